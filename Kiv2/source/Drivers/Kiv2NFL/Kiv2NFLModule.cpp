// The class table of Kiv2NFL.so: the NFL driver, registered in the core's
// object, driver and sports categories, under the application "Kiv2NFL",
// and its league pages.
#include "CNFLDriver.h"
#include "CNFLPPCommand.h"
#include "CNFLPPConferences.h"
#include "CNFLPPConfig.h"
#include "CNFLPPFantasy.h"
#include "CNFLPPDivisions.h"
#include "CNFLPPSchedule.h"
#include "CNFLPPTeams.h"
#include "DriverHelpers.h"
#include "PageRegistration.h"
#include "platform/registrar.h"

namespace {

// The application the module's file is mapped to.
constexpr GUID kNFLAppId = platform::MakeGuid("D09259FD-A23D-49E4-BCBD-EEEA8B0B13B8");

constexpr platform::ClassRegistration kNFLDriver = {
    .progId = u"Kiv2NFL.NFLDriver.1",
    .versionIndependentProgId = PROGID_CNFLDriver,
    .friendlyName = u"CNFLDriver Object",
    .threadingModel = THREADING_CNFLDriver,
    .appId = &kNFLAppId,
    .appName = u"Kiv2NFL",
    .hook = &DriverCategories};

// The league pages (the module's application is the driver's).
const PageRegistration kConferencesPage(u"Kiv2NFL", u"CNFLPPConferences", &LIBID_Kiv2NFLLib,
                                        nullptr);
const PageRegistration kDivisionsPage(u"Kiv2NFL", u"CNFLPPDivisions", &LIBID_Kiv2NFLLib, nullptr);
const PageRegistration kTeamsPage(u"Kiv2NFL", u"CNFLPPTeams", &LIBID_Kiv2NFLLib, nullptr);
const PageRegistration kSchedulePage(u"Kiv2NFL", u"CNFLPPSchedule", &LIBID_Kiv2NFLLib, nullptr);
// The configuration, command and fantasy pages.
const PageRegistration kConfigPage(u"Kiv2NFL", u"CNFLPPConfig", &LIBID_Kiv2NFLLib, nullptr);
const PageRegistration kCommandPage(u"Kiv2NFL", u"CNFLPPCommand", &LIBID_Kiv2NFLLib, nullptr);
const PageRegistration kFantasyPage(u"Kiv2NFL", u"CNFLPPFantasy", &LIBID_Kiv2NFLLib, nullptr);

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CNFLDriver>(CLSID_CNFLDriver, &kNFLDriver),
    platform::ClassEntryFor<CNFLPPConferences>(CLSID_CNFLPPConferences, kConferencesPage.Get()),
    platform::ClassEntryFor<CNFLPPDivisions>(CLSID_CNFLPPDivisions, kDivisionsPage.Get()),
    platform::ClassEntryFor<CNFLPPTeams>(CLSID_CNFLPPTeams, kTeamsPage.Get()),
    platform::ClassEntryFor<CNFLPPSchedule>(CLSID_CNFLPPSchedule, kSchedulePage.Get()),
    platform::ClassEntryFor<CNFLPPConfig>(CLSID_CNFLPPConfig, kConfigPage.Get()),
    platform::ClassEntryFor<CNFLPPCommand>(CLSID_CNFLPPCommand, kCommandPage.Get()),
    platform::ClassEntryFor<CNFLPPFantasy>(CLSID_CNFLPPFantasy, kFantasyPage.Get()),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
