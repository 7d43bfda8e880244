// The class table of Kiv2Pointstreak.so: the Pointstreak driver, registered
// in the core's object, driver and sports categories, under the application
// "Kiv2Pointstreak".
#include "CPointstreakDriver.h"
#include "DriverHelpers.h"
#include "platform/registrar.h"

namespace {

// The application the module's file is mapped to.
constexpr GUID kPointstreakAppId = platform::MakeGuid("5C3E9B71-2A64-4F0D-9E58-B7D1A04C6F23");

constexpr platform::ClassRegistration kPointstreakDriver = {
    .progId = u"Kiv2Pointstreak.PointstreakDriver.1",
    .versionIndependentProgId = PROGID_CPointstreakDriver,
    .friendlyName = u"CPointstreakDriver Object",
    .threadingModel = THREADING_CPointstreakDriver,
    .appId = &kPointstreakAppId,
    .appName = u"Kiv2Pointstreak",
    .hook = &DriverCategories};

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CPointstreakDriver>(CLSID_CPointstreakDriver, &kPointstreakDriver),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
