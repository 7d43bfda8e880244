// The class table of Kiv2TSN.so: the TSN driver, registered in the core's
// object, driver and sports categories.
#include "CTSNDriver.h"
#include "DriverHelpers.h"
#include "platform/registrar.h"

namespace {

constexpr platform::ClassRegistration kTSNDriver = {
    .progId = u"Kiv2TSN.TSNDriver.1",
    .versionIndependentProgId = PROGID_CTSNDriver,
    .friendlyName = u"CTSNDriver Object",
    .threadingModel = THREADING_CTSNDriver,
    .typeLibId = &LIBID_Kiv2TSNLib,
    .typeLibName = u"Kiv2TSN 1.0 Type Library",
    .hook = &DriverCategories};

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CTSNDriver>(CLSID_CTSNDriver, &kTSNDriver),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
