// The class table of ZLSPRtd.so: the RTD protocol, registered in the
// stream-protocol category and as safe for scripting and initialising.
#include "CZLSProtocolRtd.h"
#include "platform/registrar.h"

namespace {

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLSProtocolRtd>(CLSID_CZLSProtocolRtd,
                                             &CZLSProtocolRtd::Registration()),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
