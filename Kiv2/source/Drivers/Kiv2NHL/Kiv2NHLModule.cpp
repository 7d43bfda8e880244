// The class table of Kiv2NHL.so: the NHL driver, registered in the core's
// object, driver and sports categories.
#include "CNHLDriver.h"
#include "DriverHelpers.h"
#include "platform/registrar.h"

namespace {

constexpr platform::ClassRegistration kNHLDriver = {
    .progId = u"Kiv2NHL.NHLDriver.1",
    .versionIndependentProgId = PROGID_CNHLDriver,
    .friendlyName = u"CNHLDriver Object",
    .threadingModel = THREADING_CNHLDriver,
    .hook = &DriverCategories};

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CNHLDriver>(CLSID_CNHLDriver, &kNHLDriver),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
