// CSportScheduleListPage: the common part of the drivers' "Schedule" pages
// whose columns follow the chosen league's sport: the league selector, the
// grid and its buttons, the way back from a row's cells to stored values,
// and the saves of changed, deleted and new games in the games' tracked
// form, one document each. The driver page fills the rows and says which
// sports it edits and how a location names a team.
#pragma once

#include <QString>

#include <map>
#include <vector>

#include "CDriverListPage.h"
#include "ScheduleHelpers.h"

class QComboBox;

// The control ids of a schedule page, and how it finds a save pitcher.
struct SchedulePageIds {
  int league = 0;
  int list = 0;
  int add = 0;
  int remove = 0;
  int refresh = 0;
  // An edited save pitcher is looked for on the visitors' roster, then on
  // the home team's (else on the home team's alone).
  bool savePitcherOnEitherTeam = false;
};

class CSportScheduleListPage : public CDriverListPage {
 public:
  int LeagueIndex = -1;
  std::vector<QString> LeagueIdArray;
  std::vector<QString> SportArray;

  BOOL OnInitDialog(QWidget& page) override;
  HRESULT FillLeagueCombo();
  HRESULT OnLeagueChanged();
  HRESULT OnRefresh();
  // A row's values in stored form (element 0 empty); row -1 gives empty
  // values. E_INVALIDARG (after the box) for a name of several teams or
  // players.
  HRESULT GetRowValues(int row, std::vector<QString>& values);
  // The selected league's sport; Sport::None without a selection or for a
  // sport the page does not edit.
  schedule::Sport SelectedSport() const;

 protected:
  // What a stored game's row showed and held when it was filled.
  struct FilledRow {
    std::vector<QString> shown;
    std::vector<QString> stored;
  };

  CSportScheduleListPage(HMODULE module, platform::PropertyPageResources resources,
                         ListPageLayout layout, SchedulePageIds ids);

  QWidget* CreatePageWidget(QWidget* parent) override;
  QString SelectedLeague() const;
  QComboBox* Combo() const;
  // The sport a league's SPORT text stands for on this page.
  virtual schedule::Sport SportOfLeague(const QString& sportText) const;
  // The id of the team at `location` among the league's `teams`; empty for
  // none. A location of several teams is refused with the box.
  virtual HRESULT MapTeam(IXMLDOMDocument* teams, const QString& location, QString& id) = 0;
  // The id of the player `name` on the team's roster; empty for none. A
  // name of several players is refused with the box.
  HRESULT MapPlayer(const QString& team, const QString& name, QString& id);
  // The changed and deleted stored games, then the new ones (rows without
  // a COMPID), each sent at once.
  HRESULT SaveStoredGames(RecordSetDocument& document,
                          const std::vector<std::vector<QString>>& rows);
  HRESULT SaveNewGames(RecordSetDocument& document, const std::vector<std::vector<QString>>& rows);
  // A changed ("Update") or deleted ("Delete") stored game, and a new one,
  // appended to `document` in the games' tracked form; `game` is the filled
  // record of the sport's competitions table.
  HRESULT AppendStoredGame(RecordSetDocument& document, IXMLDOMNode* game, const char16_t* action,
                           const std::vector<QString>& values, const QString& league);
  HRESULT AppendNewGame(RecordSetDocument& document, IXMLDOMNode* game,
                        const std::vector<QString>& values, const QString& league);

  // The sport the columns were built for.
  schedule::Sport columnsSport_ = schedule::Sport::None;
  std::map<LPARAM, FilledRow> filled_;

 private:
  SchedulePageIds ids_;
};
