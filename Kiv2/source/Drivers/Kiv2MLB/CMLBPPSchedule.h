// CMLBPPSchedule: the MLB driver's "Schedule" page, one league's games in 34
// columns. Cells show names and texts (team locations and ranks, player
// names, runners) but keep the ids and stored texts they were filled from:
// a cell the operator did not change is written back as it is stored now,
// and only an edited name is turned back into an id (a name of no entry or
// of several is refused). A row keeps its game's competition key as item
// data; Apply writes each changed, removed or new game in the tracked form,
// one document each, stops at the first refusal of the database, and reads
// the list again so that new games show their ids.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "CDriverListPage.h"
#include "MLBPageRules.h"
#include "platform/object.h"

class QComboBox;

constexpr int IDC_MLB_SCHEDULE_LIST = 220;
constexpr int IDC_MLB_SCHEDULE_ADD = 224;
constexpr int IDC_MLB_SCHEDULE_REFRESH = 225;
constexpr int IDC_MLB_SCHEDULE_DELETE = 226;
constexpr int IDC_MLB_SCHEDULE_LEAGUE = 230;

class CMLBPPSchedule : public platform::ComObjectRoot<CMLBPPSchedule>, public CDriverListPage {
 public:
  using KeyFunction = std::uint32_t (*)(std::u16string_view);

  CMLBPPSchedule();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  int LeagueIndex = -1;
  std::vector<QString> LeagueIdArray;

  BOOL OnInitDialog(QWidget& page) override;
  HRESULT FillLeagueCombo();
  HRESULT SetupColumns() override;
  HRESULT FillList() override;
  LRESULT OnAdd() override;
  HRESULT OnLeagueChanged();
  HRESULT OnRefresh();

  // The rows' competition keys come from `key` (tests make keys collide).
  void SetKeyFunctionForTest(KeyFunction key) { key_ = key; }

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  class Answers;

  QString SelectedLeague() const;
  QComboBox* Combo() const;
  HRESULT QueryGames(IXMLDOMDocument** games);
  HRESULT AddGameRow(IXMLDOMNode* record, Answers& answers);
  // Every row's values; a refused name is shown and returned.
  HRESULT ReadRows(Answers& answers, std::vector<std::vector<QString>>& values,
                   std::vector<std::vector<bool>>& edited);
  // The row of a stored game: among the rows with its key, the one showing
  // its id; -1 when none does.
  int RowOfGame(const QString& compId, const std::vector<std::vector<QString>>& values);

  KeyFunction key_ = &mlb_schedule::CompetitionKey;
  // Each stored game's row as filled, by COMPID.
  std::map<QString, mlb_schedule::FilledGame> filled_;
};
