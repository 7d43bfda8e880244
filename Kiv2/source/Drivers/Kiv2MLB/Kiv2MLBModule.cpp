// The class table of Kiv2MLB.so: the MLB driver, registered in the core's
// object, driver and sports categories, and its settings page.
#include "CMLBDriver.h"
#include "CMLBPPCommand.h"
#include "CMLBPPConfig.h"
#include "DriverHelpers.h"
#include "PageRegistration.h"
#include "platform/registrar.h"

namespace {

constexpr platform::ClassRegistration kMLBDriver = {
    .progId = u"Kiv2MLB.MLBDriver.1",
    .versionIndependentProgId = PROGID_CMLBDriver,
    .friendlyName = u"CMLBDriver Object",
    .threadingModel = THREADING_CMLBDriver,
    .hook = &DriverCategories};

const PageRegistration kSettingsPage(u"Kiv2MLB", u"CMLBPPConfig", &LIBID_Kiv2MLBLib, nullptr);
const PageRegistration kCommandPage(u"Kiv2MLB", u"CMLBPPCommand", &LIBID_Kiv2MLBLib, nullptr);

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CMLBDriver>(CLSID_CMLBDriver, &kMLBDriver),
    platform::ClassEntryFor<CMLBPPConfig>(CLSID_CMLBPPConfig, kSettingsPage.Get()),
    platform::ClassEntryFor<CMLBPPCommand>(CLSID_CMLBPPCommand, kCommandPage.Get()),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
