// The class table of ZLSPRtd.so: the RTD protocol, registered in the
// stream-protocol category and as safe for scripting and initialising, and
// its two pages.
#include "CZLSPPRtdProtocol.h"
#include "CZLSPPRtdProtocolAdv.h"
#include "CZLSProtocolRtd.h"
#include "platform/registrar.h"

namespace {

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLSProtocolRtd>(CLSID_CZLSProtocolRtd,
                                             &CZLSProtocolRtd::Registration()),
    platform::ClassEntryFor<CZLSPPRtdProtocol>(CLSID_CZLSPPRtdProtocol,
                                               &CZLSPPRtdProtocol::Registration()),
    platform::ClassEntryFor<CZLSPPRtdProtocolAdv>(CLSID_CZLSPPRtdProtocolAdv,
                                                  &CZLSPPRtdProtocolAdv::Registration()),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
