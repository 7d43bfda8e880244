// CTSNPPSchedule: the TSN driver's "Schedule" page, the games of one league
// in columns that follow the league's sport (baseball, basketball, football,
// hockey). Cells show names and texts (team locations and ranks, player
// names, runners) but keep the stored value they were filled from: a cell
// the operator did not change is written back exactly as stored, and only an
// edited cell is mapped back to an id (a name that fits more than one team
// or player is refused). A league of any other sport is shown but not
// edited, so its games never land in another sport's table. Apply writes
// each changed, deleted or new game in the tracked form, one document each,
// and reads the list again so new games show their ids.
#pragma once

#include <QString>

#include <span>
#include <vector>

#include "CSportScheduleListPage.h"
#include "ScheduleHelpers.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/systemtime.h"

constexpr int IDC_TSN_SCHEDULE_LEAGUE = 261;
constexpr int IDC_TSN_SCHEDULE_LIST = 232;
constexpr int IDC_TSN_SCHEDULE_ADD = 262;
constexpr int IDC_TSN_SCHEDULE_DELETE = 263;
constexpr int IDC_TSN_SCHEDULE_REFRESH = 259;

class CTSNPPSchedule : public platform::ComObjectRoot<CTSNPPSchedule>,
                       public CSportScheduleListPage {
 public:
  CTSNPPSchedule();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  // The sport of a league's SPORT (without case): the four the driver's
  // feed has; anything else (Soccer too) is Sport::None.
  static schedule::Sport SportOf(const QString& sportText);
  // A new game's date ("%d-%02d-%02d %d:%02d") and game time ("%d:%02d AM").
  static void AddStamps(const SYSTEMTIME& now, QString& date, QString& time);

  HRESULT SetupColumns() override;
  HRESULT FillList() override;
  LRESULT OnAdd() override;

 protected:
  HRESULT ApplyPage(QWidget& page) override;
  schedule::Sport SportOfLeague(const QString& sportText) const override;
  HRESULT MapTeam(IXMLDOMDocument* teams, const QString& location, QString& id) override;

 private:
  // The league's teams and each team's roster, read once per fill.
  class Answers;

  void UpdateButtons();
  HRESULT AddCompetitionRow(IXMLDOMNode* record, Answers& answers);
};
