// The class table of ZLSTcp.so: the TCP stream, registered in the stream
// transport category.
#include "CZLStreamTcp.h"
#include "platform/object.h"

namespace {

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLStreamTcp>(CLSID_CZLStreamTcp, &CZLStreamTcp::Registration()),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
