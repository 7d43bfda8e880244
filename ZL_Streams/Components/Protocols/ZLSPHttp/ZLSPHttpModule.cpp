// The class table of ZLSPHttp.so: the HTTP protocol, registered in the
// stream-protocol category and as safe for scripting and initialising.
#include "CZLSProtocolHttp.h"
#include "platform/registrar.h"

namespace {

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLSProtocolHttp>(CLSID_CZLSProtocolHttp,
                                              &CZLSProtocolHttp::Registration()),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
