// The class table of ZLStreams.so and its four entry points.
#include "CZLSScriptUtil.h"
#include "platform/object.h"
#include "platform/registrar.h"

namespace {

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLSScriptUtil>(CLSID_CZLSScriptUtil, &CZLSScriptUtil::Registration()),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
