// The class table of Kiv2STATS.so: the STATS driver, registered in the
// core's object, driver and sports categories.
#include "CSTATSDriver.h"
#include "CZLCategoryClasses.h"
#include "platform/registrar.h"

namespace {

constexpr ZLCategoryMapEntry kDriverCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Object},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Driver},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Sports},
    {0, nullptr},
};

HRESULT DriverCategories(REFCLSID clsid, bool registering) {
  return CZLCategoryClasses::UpdateRegistry(clsid, kDriverCategories, u"Driver", registering);
}

constexpr platform::ClassRegistration kSTATSDriver = {
    .progId = u"Kiv2STATS.STATSDriver.1",
    .versionIndependentProgId = PROGID_CSTATSDriver,
    .friendlyName = u"CSTATSDriver Object",
    .threadingModel = THREADING_CSTATSDriver,
    .hook = &DriverCategories};

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CSTATSDriver>(CLSID_CSTATSDriver, &kSTATSDriver),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
