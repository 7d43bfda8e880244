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

#include <map>
#include <span>
#include <vector>

#include "CDriverListPage.h"
#include "ScheduleHelpers.h"
#include "platform/object.h"

class QComboBox;

constexpr int IDC_SCHEDULE_LEAGUE = 261;
constexpr int IDC_SCHEDULE_LIST = 232;
constexpr int IDC_SCHEDULE_ADD = 262;
constexpr int IDC_SCHEDULE_DELETE = 263;
constexpr int IDC_SCHEDULE_REFRESH = 259;

class CSTATSPPSchedule : public platform::ComObjectRoot<CSTATSPPSchedule>, public CDriverListPage {
 public:
  CSTATSPPSchedule();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  int LeagueIndex = -1;
  std::vector<QString> LeagueIdArray;
  std::vector<QString> SportArray;

  BOOL OnInitDialog(QWidget& page) override;
  HRESULT FillLeagueCombo();
  HRESULT SetupColumns() override;
  HRESULT FillList() override;
  HRESULT AddScheduleRow(IXMLDOMNode* record);
  LRESULT OnAdd() override;
  HRESULT OnLeagueChanged();
  HRESULT OnRefresh();
  // A row's values in stored form (element 0 empty); row -1 gives empty
  // values. E_INVALIDARG (after the box) for a name of several teams or
  // players.
  HRESULT GetRowValues(int row, std::vector<QString>& values);
  // The selected league's sport; Sport::None without a selection or for a
  // SPORT the page does not know.
  schedule::Sport SelectedSport() const;

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  // What a stored game's row showed and held when it was filled.
  struct FilledRow {
    std::vector<QString> shown;
    std::vector<QString> stored;
  };

  QString SelectedLeague() const;
  QComboBox* Combo() const;
  HRESULT MapTeam(IXMLDOMNode* teams, const QString& location, QString& id);
  HRESULT MapPlayer(const QString& team, const QString& name, QString& id);
  HRESULT SaveStoredGames(RecordSetDocument& document, const std::vector<std::vector<QString>>& rows);
  HRESULT SaveNewGames(RecordSetDocument& document, const std::vector<std::vector<QString>>& rows);

  // The sport the columns were built for.
  schedule::Sport columnsSport_ = schedule::Sport::None;
  std::map<LPARAM, FilledRow> filled_;
};
