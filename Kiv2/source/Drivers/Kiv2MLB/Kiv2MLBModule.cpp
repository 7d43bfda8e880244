// The class table of Kiv2MLB.so: the MLB driver, registered in the core's
// object, driver and sports categories.
#include "CMLBDriver.h"
#include "DriverHelpers.h"
#include "platform/registrar.h"

namespace {

constexpr platform::ClassRegistration kMLBDriver = {
    .progId = u"Kiv2MLB.MLBDriver.1",
    .versionIndependentProgId = PROGID_CMLBDriver,
    .friendlyName = u"CMLBDriver Object",
    .threadingModel = THREADING_CMLBDriver,
    .hook = &DriverCategories};

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CMLBDriver>(CLSID_CMLBDriver, &kMLBDriver),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
