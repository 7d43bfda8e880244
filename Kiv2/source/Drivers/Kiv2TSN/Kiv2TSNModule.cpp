// The class table of Kiv2TSN.so: the TSN driver, registered in the core's
// object, driver and sports categories, and its list pages.
#include "CPPTsnCmd.h"
#include "CTSNDriver.h"
#include "CTSNPPConfig.h"
#include "CTSNPPConferences.h"
#include "CTSNPPDivisions.h"
#include "CTSNPPLeagues.h"
#include "CTSNPPNews.h"
#include "CTSNPPRosters.h"
#include "CTSNPPSchedule.h"
#include "CTSNPPTeams.h"
#include "DriverHelpers.h"
#include "PageRegistration.h"
#include "platform/registrar.h"

namespace {

// The driver's registration is written out field by field and carries the DriverCategories hook;
// the pages and the wizard get theirs from PageRegistration objects. The first ProgID ends in its
// version, the second does not.
constexpr platform::ClassRegistration kTSNDriver = {
    .progId = u"Kiv2TSN.TSNDriver.1",
    .versionIndependentProgId = PROGID_CTSNDriver,
    .friendlyName = u"CTSNDriver Object",
    .threadingModel = THREADING_CTSNDriver,
    .typeLibId = &LIBID_Kiv2TSNLib,
    .typeLibName = u"Kiv2TSN 1.0 Type Library",
    .hook = &DriverCategories};

// These objects must stay above kClasses: its initializer calls Get() on each of them, and statics
// of one source file are initialized in the order they are declared. Being static, they also live
// as long as the table that uses them.
const PageRegistration kSettingsPage(u"Kiv2TSN", u"CTSNPPConfig", &LIBID_Kiv2TSNLib, nullptr);
const PageRegistration kLeaguesPage(u"Kiv2TSN", u"CTSNPPLeagues", &LIBID_Kiv2TSNLib, nullptr);
const PageRegistration kConferencesPage(u"Kiv2TSN", u"CTSNPPConferences", &LIBID_Kiv2TSNLib,
                                        nullptr);
const PageRegistration kDivisionsPage(u"Kiv2TSN", u"CTSNPPDivisions", &LIBID_Kiv2TSNLib, nullptr);
const PageRegistration kTeamsPage(u"Kiv2TSN", u"CTSNPPTeams", &LIBID_Kiv2TSNLib, nullptr);
const PageRegistration kRostersPage(u"Kiv2TSN", u"CTSNPPRosters", &LIBID_Kiv2TSNLib, nullptr);
const PageRegistration kSchedulePage(u"Kiv2TSN", u"CTSNPPSchedule", &LIBID_Kiv2TSNLib,
                                      nullptr);
const PageRegistration kNewsPage(u"Kiv2TSN", u"CTSNPPNews", &LIBID_Kiv2TSNLib, nullptr);
// The wizard's ProgID keeps the point after Kiv2 that hosts know it by.
const PageRegistration kCommandWizard(u"Kiv2TSN", u"CPPTsnCmd", &LIBID_Kiv2TSNLib, nullptr,
                                      PROGID_CPPTsnCmd);

// Each entry ties a C++ class to its CLSID and its registration. A new page needs its header, a
// PageRegistration above and an entry here; without the entry the module's entry points are not
// told of the class.
const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CTSNDriver>(CLSID_CTSNDriver, &kTSNDriver),
    platform::ClassEntryFor<CTSNPPConfig>(CLSID_CTSNPPConfig, kSettingsPage.Get()),
    platform::ClassEntryFor<CTSNPPLeagues>(CLSID_CTSNPPLeagues, kLeaguesPage.Get()),
    platform::ClassEntryFor<CTSNPPConferences>(CLSID_CTSNPPConferences, kConferencesPage.Get()),
    platform::ClassEntryFor<CTSNPPDivisions>(CLSID_CTSNPPDivisions, kDivisionsPage.Get()),
    platform::ClassEntryFor<CTSNPPTeams>(CLSID_CTSNPPTeams, kTeamsPage.Get()),
    platform::ClassEntryFor<CTSNPPRosters>(CLSID_CTSNPPRosters, kRostersPage.Get()),
    platform::ClassEntryFor<CTSNPPSchedule>(CLSID_CTSNPPSchedule, kSchedulePage.Get()),
    platform::ClassEntryFor<CTSNPPNews>(CLSID_CTSNPPNews, kNewsPage.Get()),
    platform::ClassEntryFor<CPPTsnCmd>(CLSID_CPPTsnCmd, kCommandWizard.Get()),
};

}  // namespace

// This stands outside the unnamed namespace because functions defined in there have internal
// linkage and could not be exported from the shared library.
ZL_MODULE_ENTRY_POINTS(kClasses);
