// The class table of Kiv2STATS.so: the STATS driver, registered in the
// core's object, driver and sports categories, its settings page, its list
// pages and its command wizard.
#include "CPPStatsCmd.h"
#include "CSTATSDriver.h"
#include "CSTATSPPConferences.h"
#include "CSTATSPPConfig.h"
#include "CSTATSPPDivisions.h"
#include "CSTATSPPLeagues.h"
#include "CSTATSPPNews.h"
#include "CSTATSPPRosters.h"
#include "CSTATSPPSchedule.h"
#include "CSTATSPPTeams.h"
#include "PageRegistration.h"
#include "DriverHelpers.h"
#include "platform/registrar.h"

namespace {

// The driver spells out its registration in full because it carries a hook, DriverCategories, and
// its own threading model. The pages below go through PageRegistration instead.
constexpr platform::ClassRegistration kSTATSDriver = {
    .progId = u"Kiv2STATS.STATSDriver.1",
    .versionIndependentProgId = PROGID_CSTATSDriver,
    .friendlyName = u"CSTATSDriver Object",
    .threadingModel = THREADING_CSTATSDriver,
    .hook = &DriverCategories};

// The page registrations are objects with static storage, so the pointers that Get hands to
// kClasses stay valid while the module is loaded. They must stay above kClasses: within one source
// file such objects are initialised in the order they are defined, and the table calls Get during
// its own initialisation.
const PageRegistration kSettingsPage(u"Kiv2STATS", u"CSTATSPPConfig", &LIBID_Kiv2STATSLib,
                                     nullptr);
const PageRegistration kLeaguesPage(u"Kiv2STATS", u"CSTATSPPLeagues", &LIBID_Kiv2STATSLib,
                                    nullptr);
const PageRegistration kConferencesPage(u"Kiv2STATS", u"CSTATSPPConferences",
                                        &LIBID_Kiv2STATSLib, nullptr);
const PageRegistration kDivisionsPage(u"Kiv2STATS", u"CSTATSPPDivisions", &LIBID_Kiv2STATSLib,
                                      nullptr);
// Registered, but not in the driver's page list: a host creates it by CLSID.
const PageRegistration kNewsPage(u"Kiv2STATS", u"CSTATSPPNews", &LIBID_Kiv2STATSLib, nullptr);
// Like the other pages it passes no ProgID; only the command wizard supplies one, as a fifth
// argument.
const PageRegistration kRostersPage(u"Kiv2STATS", u"CSTATSPPRosters", &LIBID_Kiv2STATSLib,
                                    nullptr);
const PageRegistration kSchedulePage(u"Kiv2STATS", u"CSTATSPPSchedule", &LIBID_Kiv2STATSLib,
                                     nullptr);
const PageRegistration kTeamsPage(u"Kiv2STATS", u"CSTATSPPTeams", &LIBID_Kiv2STATSLib, nullptr);
// The wizard's ProgID keeps the point after Kiv2 that hosts know it by.
const PageRegistration kCommandWizard(u"Kiv2STATS", u"CPPStatsCmd", &LIBID_Kiv2STATSLib, nullptr,
                                      PROGID_CPPStatsCmd);

// Each entry binds a CLSID to the class made for it and to its registration record. A new page
// therefore needs two additions, a PageRegistration above and an entry here, and the class, CLSID
// and registration in an entry must belong together.
const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CSTATSDriver>(CLSID_CSTATSDriver, &kSTATSDriver),
    platform::ClassEntryFor<CSTATSPPConfig>(CLSID_CSTATSPPConfig, kSettingsPage.Get()),
    platform::ClassEntryFor<CSTATSPPLeagues>(CLSID_CSTATSPPLeagues, kLeaguesPage.Get()),
    platform::ClassEntryFor<CSTATSPPConferences>(CLSID_CSTATSPPConferences, kConferencesPage.Get()),
    platform::ClassEntryFor<CSTATSPPDivisions>(CLSID_CSTATSPPDivisions, kDivisionsPage.Get()),
    platform::ClassEntryFor<CSTATSPPNews>(CLSID_CSTATSPPNews, kNewsPage.Get()),
    platform::ClassEntryFor<CSTATSPPTeams>(CLSID_CSTATSPPTeams, kTeamsPage.Get()),
    platform::ClassEntryFor<CSTATSPPRosters>(CLSID_CSTATSPPRosters, kRostersPage.Get()),
    platform::ClassEntryFor<CSTATSPPSchedule>(CLSID_CSTATSPPSchedule, kSchedulePage.Get()),
    platform::ClassEntryFor<CPPStatsCmd>(CLSID_CPPStatsCmd, kCommandWizard.Get()),
};

}  // namespace

// Builds the module's entry points over the table. It stands outside the unnamed namespace but can
// still name kClasses, because both are in the same source file.
ZL_MODULE_ENTRY_POINTS(kClasses);
