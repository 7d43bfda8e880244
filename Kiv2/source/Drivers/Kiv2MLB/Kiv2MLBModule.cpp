// The class table of Kiv2MLB.so: the MLB driver, registered in the core's
// object, driver and sports categories, and its settings page.
#include "CMLBDriver.h"
#include "CMLBPPCommand.h"
#include "CMLBPPConfig.h"
#include "CMLBPPRosters.h"
#include "CMLBPPSchedule.h"
#include "CMLBPPDivisions.h"
#include "CMLBPPFantasy.h"
#include "CMLBPPLeagues.h"
#include "CMLBPPTeams.h"
#include "DriverHelpers.h"
#include "PageRegistration.h"
#include "platform/registrar.h"

namespace {

// Only the driver has a hand-written record, with the hook that adds its categories; the pages
// take theirs from PageRegistration objects. It lives at namespace scope because the class table
// takes its address.
constexpr platform::ClassRegistration kMLBDriver = {
    .progId = u"Kiv2MLB.MLBDriver.1",
    .versionIndependentProgId = PROGID_CMLBDriver,
    .friendlyName = u"CMLBDriver Object",
    .threadingModel = THREADING_CMLBDriver,
    .hook = &DriverCategories};

// These objects must stay above kClasses: objects in one source file are initialised in order of
// definition, and the table calls Get() on each of them while it is being built.
const PageRegistration kSettingsPage(u"Kiv2MLB", u"CMLBPPConfig", &LIBID_Kiv2MLBLib, nullptr);
const PageRegistration kRostersPage(u"Kiv2MLB", u"CMLBPPRosters", &LIBID_Kiv2MLBLib, nullptr);
const PageRegistration kSchedulePage(u"Kiv2MLB", u"CMLBPPSchedule", &LIBID_Kiv2MLBLib, nullptr);
const PageRegistration kCommandPage(u"Kiv2MLB", u"CMLBPPCommand", &LIBID_Kiv2MLBLib, nullptr);
const PageRegistration kLeaguesPage(u"Kiv2MLB", u"CMLBPPLeagues", &LIBID_Kiv2MLBLib, nullptr);
const PageRegistration kDivisionsPage(u"Kiv2MLB", u"CMLBPPDivisions", &LIBID_Kiv2MLBLib, nullptr);
const PageRegistration kTeamsPage(u"Kiv2MLB", u"CMLBPPTeams", &LIBID_Kiv2MLBLib, nullptr);
const PageRegistration kFantasyPage(u"Kiv2MLB", u"CMLBPPFantasy", &LIBID_Kiv2MLBLib, nullptr);

// Pairs each class id with its class and its registration record. A new page needs both a
// PageRegistration above and an entry here, and the two must name the same class, because the
// registration knows it only as text.
const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CMLBDriver>(CLSID_CMLBDriver, &kMLBDriver),
    platform::ClassEntryFor<CMLBPPConfig>(CLSID_CMLBPPConfig, kSettingsPage.Get()),
    platform::ClassEntryFor<CMLBPPRosters>(CLSID_CMLBPPRosters, kRostersPage.Get()),
    platform::ClassEntryFor<CMLBPPSchedule>(CLSID_CMLBPPSchedule, kSchedulePage.Get()),
    platform::ClassEntryFor<CMLBPPCommand>(CLSID_CMLBPPCommand, kCommandPage.Get()),
    platform::ClassEntryFor<CMLBPPLeagues>(CLSID_CMLBPPLeagues, kLeaguesPage.Get()),
    platform::ClassEntryFor<CMLBPPDivisions>(CLSID_CMLBPPDivisions, kDivisionsPage.Get()),
    platform::ClassEntryFor<CMLBPPTeams>(CLSID_CMLBPPTeams, kTeamsPage.Get()),
    platform::ClassEntryFor<CMLBPPFantasy>(CLSID_CMLBPPFantasy, kFantasyPage.Get()),
};

}  // namespace

// Hands the table to the module's entry points, so a class left out of it is not offered by this
// module.
ZL_MODULE_ENTRY_POINTS(kClasses);
