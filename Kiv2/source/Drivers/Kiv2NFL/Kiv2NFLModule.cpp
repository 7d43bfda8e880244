// The class table of Kiv2NFL.so: the NFL driver, registered in the core's
// object, driver and sports categories, under the application "Kiv2NFL".
#include "CNFLDriver.h"
#include "DriverHelpers.h"
#include "platform/registrar.h"

namespace {

// The application the module's file is mapped to.
constexpr GUID kNFLAppId = platform::MakeGuid("D09259FD-A23D-49E4-BCBD-EEEA8B0B13B8");

constexpr platform::ClassRegistration kNFLDriver = {
    .progId = u"Kiv2NFL.NFLDriver.1",
    .versionIndependentProgId = PROGID_CNFLDriver,
    .friendlyName = u"CNFLDriver Object",
    .threadingModel = THREADING_CNFLDriver,
    .appId = &kNFLAppId,
    .appName = u"Kiv2NFL",
    .hook = &DriverCategories};

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CNFLDriver>(CLSID_CNFLDriver, &kNFLDriver),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
