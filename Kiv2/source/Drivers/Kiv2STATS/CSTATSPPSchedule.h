// CSTATSPPSchedule: the STATS driver's "Schedule" page, the games of one
// league in columns that follow the league's sport. Cells show names and
// texts (team locations, player names, runners) but keep the stored value
// they were filled from: a cell the operator did not change is written back
// exactly as stored, and only an edited cell is mapped back to an id (a name
// that fits more than one team or player is refused). Apply writes each
// changed, deleted or new game with its change row for NEWUPDATE, one
// document each, and reads the list again so new games show their ids.
#pragma once

#include <QString>

#include <span>
#include <vector>

#include "CSportScheduleListPage.h"
#include "ScheduleHelpers.h"
#include "platform/object.h"

constexpr int IDC_SCHEDULE_LEAGUE = 261;
constexpr int IDC_SCHEDULE_LIST = 232;
constexpr int IDC_SCHEDULE_ADD = 262;
constexpr int IDC_SCHEDULE_DELETE = 263;
constexpr int IDC_SCHEDULE_REFRESH = 259;

class CSTATSPPSchedule : public platform::ComObjectRoot<CSTATSPPSchedule>,
                         public CSportScheduleListPage {
 public:
  CSTATSPPSchedule();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  HRESULT SetupColumns() override;
  HRESULT FillList() override;
  HRESULT AddScheduleRow(IXMLDOMNode* record);
  LRESULT OnAdd() override;

 protected:
  HRESULT ApplyPage(QWidget& page) override;
  HRESULT MapTeam(IXMLDOMDocument* teams, const QString& location, QString& id) override;
};
