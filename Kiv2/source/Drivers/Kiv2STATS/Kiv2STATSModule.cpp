// The class table of Kiv2STATS.so: the STATS driver, registered in the
// core's object, driver and sports categories, its settings page and its
// command wizard.
#include "CPPStatsCmd.h"
#include "CSTATSDriver.h"
#include "CSTATSPPConfig.h"
#include "PageRegistration.h"
#include "DriverHelpers.h"
#include "platform/registrar.h"

namespace {

constexpr platform::ClassRegistration kSTATSDriver = {
    .progId = u"Kiv2STATS.STATSDriver.1",
    .versionIndependentProgId = PROGID_CSTATSDriver,
    .friendlyName = u"CSTATSDriver Object",
    .threadingModel = THREADING_CSTATSDriver,
    .hook = &DriverCategories};

const PageRegistration kSettingsPage(u"Kiv2STATS", u"CSTATSPPConfig", &LIBID_Kiv2STATSLib,
                                     nullptr);
// The wizard's ProgID keeps the point after Kiv2 that hosts know it by.
const PageRegistration kCommandWizard(u"Kiv2STATS", u"CPPStatsCmd", &LIBID_Kiv2STATSLib, nullptr,
                                      PROGID_CPPStatsCmd);

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CSTATSDriver>(CLSID_CSTATSDriver, &kSTATSDriver),
    platform::ClassEntryFor<CSTATSPPConfig>(CLSID_CSTATSPPConfig, kSettingsPage.Get()),
    platform::ClassEntryFor<CPPStatsCmd>(CLSID_CPPStatsCmd, kCommandWizard.Get()),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
