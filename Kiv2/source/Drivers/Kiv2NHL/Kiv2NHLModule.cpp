// The class table of Kiv2NHL.so: the NHL driver, registered in the core's
// object, driver and sports categories, its pages and its command page.
#include "CNHLDriver.h"
#include "CNHLPPCommand.h"
#include "CNHLPPConferences.h"
#include "CNHLPPConfig.h"
#include "CNHLPPDivisions.h"
#include "CNHLPPSchedule.h"
#include "CNHLPPTeams.h"
#include "PageRegistration.h"
#include "DriverHelpers.h"
#include "platform/registrar.h"

namespace {

constexpr platform::ClassRegistration kNHLDriver = {
    .progId = u"Kiv2NHL.NHLDriver.1",
    .versionIndependentProgId = PROGID_CNHLDriver,
    .friendlyName = u"CNHLDriver Object",
    .threadingModel = THREADING_CNHLDriver,
    .hook = &DriverCategories};

const PageRegistration kConfigPage(u"Kiv2NHL", u"CNHLPPConfig", &LIBID_Kiv2NHLLib, nullptr);
const PageRegistration kConferencesPage(u"Kiv2NHL", u"CNHLPPConferences", &LIBID_Kiv2NHLLib,
                                        nullptr);
const PageRegistration kDivisionsPage(u"Kiv2NHL", u"CNHLPPDivisions", &LIBID_Kiv2NHLLib, nullptr);
const PageRegistration kTeamsPage(u"Kiv2NHL", u"CNHLPPTeams", &LIBID_Kiv2NHLLib, nullptr);
const PageRegistration kSchedulePage(u"Kiv2NHL", u"CNHLPPSchedule", &LIBID_Kiv2NHLLib, nullptr);
const PageRegistration kCommandPage(u"Kiv2NHL", u"CNHLPPCommand", &LIBID_Kiv2NHLLib, nullptr);

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CNHLDriver>(CLSID_CNHLDriver, &kNHLDriver),
    platform::ClassEntryFor<CNHLPPConfig>(CLSID_CNHLPPConfig, kConfigPage.Get()),
    platform::ClassEntryFor<CNHLPPConferences>(CLSID_CNHLPPConferences, kConferencesPage.Get()),
    platform::ClassEntryFor<CNHLPPDivisions>(CLSID_CNHLPPDivisions, kDivisionsPage.Get()),
    platform::ClassEntryFor<CNHLPPTeams>(CLSID_CNHLPPTeams, kTeamsPage.Get()),
    platform::ClassEntryFor<CNHLPPSchedule>(CLSID_CNHLPPSchedule, kSchedulePage.Get()),
    platform::ClassEntryFor<CNHLPPCommand>(CLSID_CNHLPPCommand, kCommandPage.Get()),
};

}  // namespace

ZL_MODULE_ENTRY_POINTS(kClasses);
