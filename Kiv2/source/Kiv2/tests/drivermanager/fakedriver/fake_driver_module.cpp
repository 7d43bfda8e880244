// The fake-driver module: registered in the core's categories as a driver
// module of the system would be.
#include "fake_driver.h"
#include "fake_object.h"
#include "CZLCategoryClasses.h"
#include "platform/registrar.h"

namespace {

// The entry of zero and null ends the list. A driver is entered under both categories, so it
// counts as an object as well as a driver.
constexpr ZLCategoryMapEntry kDriverCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Object},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Driver},
    {0, nullptr},
};
// Leaves out the driver category, which is what sets this class apart from the fake driver.
constexpr ZLCategoryMapEntry kObjectCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Object},
    {0, nullptr},
};

// One hook serves registering and unregistering; the flag is passed through, so both directions
// work from the same table.
HRESULT DriverCategories(REFCLSID clsid, bool registering) {
  return CZLCategoryClasses::UpdateRegistry(clsid, kDriverCategories, u"FakeDriver", registering);
}
HRESULT ObjectCategories(REFCLSID clsid, bool registering) {
  return CZLCategoryClasses::UpdateRegistry(clsid, kObjectCategories, u"FakeObject", registering);
}

constexpr platform::ClassRegistration kFakeDriver = {
    .progId = u"ZLFixture.FakeDriver.1",
    .versionIndependentProgId = PROGID_CFakeDriver,
    .friendlyName = u"Fake Driver Object",
    .threadingModel = THREADING_CFakeDriver,
    .hook = &DriverCategories};
constexpr platform::ClassRegistration kFakeObject = {
    .progId = u"ZLFixture.FakeObject.1",
    .versionIndependentProgId = PROGID_CFakeObject,
    .friendlyName = u"Fake Object",
    .threadingModel = THREADING_CFakeObject,
    .hook = &ObjectCategories};

// Keeps pointers to the two registrations above, which must therefore live as long as this table.
const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CFakeDriver>(CLSID_CFakeDriver, &kFakeDriver),
    platform::ClassEntryFor<CFakeObject>(CLSID_CFakeObject, &kFakeObject),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
