// The class table of Kiv2Pointstreak.so: the Pointstreak driver, registered
// in the core's object, driver and sports categories, under the application
// "Kiv2Pointstreak", and its property pages under the same application.
#include "CPointstreakDriver.h"
#include "CPointstreakPPCommand.h"
#include "CPointstreakPPConfig.h"
#include "CPointstreakPPConferences.h"
#include "CPointstreakPPDivisions.h"
#include "CPointstreakPPLeagues.h"
#include "CPointstreakPPSchedule.h"
#include "CPointstreakPPTeams.h"
#include "DriverHelpers.h"
#include "PageRegistration.h"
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

// The property pages: "Kiv2Pointstreak.<class without its C>" and ".1",
// under the driver's application, e.g.
//   const PageRegistration kXPage(u"Kiv2Pointstreak", u"CPointstreakPPX",
//                                 &LIBID_Kiv2PointstreakLib, &kPointstreakAppId);
// with its entry in kClasses.
const PageRegistration kConfigPage(u"Kiv2Pointstreak", u"CPointstreakPPConfig",
                                   &LIBID_Kiv2PointstreakLib, &kPointstreakAppId);
const PageRegistration kCommandPage(u"Kiv2Pointstreak", u"CPointstreakPPCommand",
                                    &LIBID_Kiv2PointstreakLib, &kPointstreakAppId);
// The lookup and schedule pages; conferences and divisions keep their short
// ProgIDs.
const PageRegistration kLeaguesPage(u"Kiv2Pointstreak", u"CPointstreakPPLeagues",
                                    &LIBID_Kiv2PointstreakLib, &kPointstreakAppId);
const PageRegistration kConferencesPage(u"Kiv2Pointstreak", u"CPointstreakPPConferences",
                                        &LIBID_Kiv2PointstreakLib, &kPointstreakAppId,
                                        u"Kiv2Pointstreak.PointstreakPPConf");
const PageRegistration kDivisionsPage(u"Kiv2Pointstreak", u"CPointstreakPPDivisions",
                                      &LIBID_Kiv2PointstreakLib, &kPointstreakAppId,
                                      u"Kiv2Pointstreak.PointstreakPPDiv");
const PageRegistration kTeamsPage(u"Kiv2Pointstreak", u"CPointstreakPPTeams",
                                  &LIBID_Kiv2PointstreakLib, &kPointstreakAppId);
const PageRegistration kSchedulePage(u"Kiv2Pointstreak", u"CPointstreakPPSchedule",
                                     &LIBID_Kiv2PointstreakLib, &kPointstreakAppId);

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CPointstreakDriver>(CLSID_CPointstreakDriver, &kPointstreakDriver),
    platform::ClassEntryFor<CPointstreakPPConfig>(CLSID_CPointstreakPPConfig, kConfigPage.Get()),
    platform::ClassEntryFor<CPointstreakPPCommand>(CLSID_CPointstreakPPCommand, kCommandPage.Get()),
    platform::ClassEntryFor<CPointstreakPPLeagues>(CLSID_CPointstreakPPLeagues, kLeaguesPage.Get()),
    platform::ClassEntryFor<CPointstreakPPConferences>(CLSID_CPointstreakPPConferences,
                                                       kConferencesPage.Get()),
    platform::ClassEntryFor<CPointstreakPPDivisions>(CLSID_CPointstreakPPDivisions,
                                                     kDivisionsPage.Get()),
    platform::ClassEntryFor<CPointstreakPPTeams>(CLSID_CPointstreakPPTeams, kTeamsPage.Get()),
    platform::ClassEntryFor<CPointstreakPPSchedule>(CLSID_CPointstreakPPSchedule,
                                                    kSchedulePage.Get()),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
