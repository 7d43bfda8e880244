/*
 * Shows one league's games in a grid and turns its cells back into stored ids and texts for
 * saving. LeagueIndex picks the entry in the parallel arrays LeagueIdArray and SportArray, while
 * columnsSport_ tells which sport the present columns, and so the row values, belong to.
 * GetRowValues produces a row in stored form; SaveStoredGames compares such rows with the games
 * the service holds now, and SaveNewGames sends those without a game id. A change of league
 * settles unsaved edits first, while LeagueIndex still names the old league.
 */
#include "CSportScheduleListPage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <utility>

#include "CSportsDBClient.h"
#include "LeagueSelector.h"
#include "PageHelpers.h"
#include "RecordLookups.h"
#include "RecordSetDocument.h"
#include "TrackedChange.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"

using page_helpers::FromBstr;
using page_helpers::IdNumber;
using platform::Bstr;
using platform::ComPtr;
using schedule::CountMatches;
using schedule::Records;
using schedule::Sport;
using namespace schedule::columns;

CSportScheduleListPage::CSportScheduleListPage(HMODULE module,
                                               platform::PropertyPageResources resources,
                                               ListPageLayout layout, SchedulePageIds ids)
    : CDriverListPage(module, resources, std::move(layout)), ids_(ids) {}

// Builds the whole page itself instead of extending the base page's widget. The ids must be set
// before the connections are made, because the buttons are found again by id.
QWidget* CSportScheduleListPage::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  AddLeagueSelector(page, top, ids_.league, 24, [this] { OnLeagueChanged(); });
  top->addStretch();
  layout->addLayout(top);
  auto* list = new QTableView(page);
  platform::SetControlId(list, ids_.list);
  layout->addWidget(list, 1);
  auto* bottom = new QHBoxLayout;
  const std::pair<int, const char*> buttons[] = {
      {ids_.add, "Add"}, {ids_.remove, "Delete"}, {ids_.refresh, "Refresh"}};
  for (const auto& [id, text] : buttons) {
    auto* button = new QPushButton(QString::fromLatin1(text), page);
    platform::SetControlId(button, id);
    bottom->addWidget(button);
  }
  bottom->addStretch();
  layout->addLayout(bottom);

  // The handlers return different result types, so the generic lambda takes any member pointer and
  // drops the result. The button is also the connection's context, which ends the connection with
  // the button.
  const auto connect = [&](int id, auto handler) {
    auto* button = platform::FindControl<QPushButton>(page, id);
    QObject::connect(button, &QPushButton::clicked, button,
                     [this, handler] { (this->*handler)(); });
  };
  connect(ids_.add, &CSportScheduleListPage::OnAdd);
  connect(ids_.remove, &CSportScheduleListPage::DeleteSelectedRows);
  connect(ids_.refresh, &CSportScheduleListPage::OnRefresh);
  return page;
}

// Null until the page widget exists; OnLeagueChanged then falls back to index -1.
QComboBox* CSportScheduleListPage::Combo() const {
  return PageWidget() ? platform::FindControl<QComboBox>(PageWidget(), ids_.league) : nullptr;
}

QString CSportScheduleListPage::SelectedLeague() const {
  return SelectedLeagueId(LeagueIdArray, LeagueIndex);
}

// The default accepts what schedule::SportOf recognises. A driver page overrides this to give
// Sport::None for a sport it does not edit.
Sport CSportScheduleListPage::SportOfLeague(const QString& sportText) const {
  return schedule::SportOf(sportText);
}

Sport CSportScheduleListPage::SelectedSport() const {
  if (LeagueIndex < 0 || LeagueIndex >= static_cast<int>(SportArray.size())) return Sport::None;
  return SportOfLeague(SportArray[static_cast<size_t>(LeagueIndex)]);
}

// The order matters: the league combo settles LeagueIndex, the columns follow that league's sport,
// and the rows need the columns. The grid is bound to its view just once, so a repeated call keeps
// the binding.
BOOL CSportScheduleListPage::OnInitDialog(QWidget& page) {
  if (!Grid().IsBound()) Grid().SubclassWindow(platform::FindControl<QTableView>(&page, ids_.list));
  LeagueIndex = -1;
  FillLeagueCombo();
  SetupColumns();
  FillList();
  return TRUE;
}

// SportArray is filled in the same call as LeagueIdArray so that one index serves both. The grid
// gets its own copy of the league id, which has to be renewed wherever LeagueIndex changes.
HRESULT CSportScheduleListPage::FillLeagueCombo() {
  LeagueSelectorFields fields;
  fields.sportRequired = true;
  const HRESULT hr = FillLeagueSelector(Combo(), fields, LeagueIdArray, &SportArray, LeagueIndex);
  Grid().m_bstrLeagueId = SelectedLeague();
  return hr;
}

HRESULT CSportScheduleListPage::OnLeagueChanged() {
  // Asked before LeagueIndex moves, since a save reads the league through SelectedLeague and must
  // still reach the one being left. On failure the method returns with the index, columns and rows
  // untouched.
  const HRESULT hr = ConfirmSaveOnChange(CDriverListPage::Layout().caption, Combo(), LeagueIndex);
  if (FAILED(hr)) return hr;
  QComboBox* combo = Combo();
  LeagueIndex = combo ? combo->currentIndex() : -1;
  // A combo entry without a league id counts as no selection: with three ids, index 3 becomes -1.
  if (LeagueIndex >= static_cast<int>(LeagueIdArray.size())) LeagueIndex = -1;
  Grid().m_bstrLeagueId = SelectedLeague();
  SetupColumns();
  FillList();
  return hr;
}

HRESULT CSportScheduleListPage::OnRefresh() {
  const HRESULT hr = ConfirmSaveOnChange(CDriverListPage::Layout().caption);
  if (FAILED(hr)) return hr;
  FillList();
  return hr;
}

// Finds a player's id by display name on one team's roster. An empty team or name, a roster that
// cannot be read and an unknown name all give S_OK with an empty id; a name borne by several
// players is refused.
HRESULT CSportScheduleListPage::MapPlayer(const QString& team, const QString& name, QString& id) {
  id.clear();
  if (team.isEmpty() || name.isEmpty()) return S_OK;
  ComPtr<IXMLDOMDocument> roster;
  if (CSportsDBClient::Instance().SelectRostersOfTeam(team.toStdU16String().c_str(),
                                                      roster.ReleaseAndGetAddressOf()) != S_OK ||
      !roster)
    return S_OK;
  // Counted before the lookup, which yields a single id and could not tell two players of the same
  // name apart.
  if (CountMatches(roster.Get(), u"DISP_NAME", name) > 1) return ReportAmbiguousText(name);
  Bstr player;
  if (LookupPlayerId(roster.Get(), name.toStdU16String().c_str(), player.Out()) == S_OK)
    id = FromBstr(player);
  return S_OK;
}

// Resolves each cell in a fixed order of preference: the team id chosen from the list, then the
// stored value of an unchanged cell, then a lookup or the plain text. Columns run from left to
// right, and the team columns have to come before the player columns, whose lookups use the team
// ids already in `values`. On failure `values` is left partly filled.
HRESULT CSportScheduleListPage::GetRowValues(int row, std::vector<QString>& values) {
  CPageGridCtrl& grid = Grid();
  const int columns = grid.GetColumnCount();
  values.assign(static_cast<size_t>(columns > 0 ? columns : 0), QString());
  if (row < 0 || row >= grid.GetItemCount()) return S_OK;
  const Sport sport = columnsSport_;
  // Item data 0 counts as a row that was never filled, so its cells are read from their text.
  const auto found = filled_.find(grid.GetItemData(row));
  const FilledRow* filled =
      found != filled_.end() && grid.GetItemData(row) != 0 ? &found->second : nullptr;
  // Fetched when the first typed team needs it, then shared by both team columns; a row whose
  // teams are unchanged costs no query.
  ComPtr<IXMLDOMDocument> teams;
  for (int column = 1; column < columns; ++column) {
    const QString text = grid.GetCellText(row, column);
    const size_t k = static_cast<size_t>(column);
    // A team chosen from the list is that team, also where two teams share
    // the location shown.
    if (column == kVisitorColumn || column == kHomeColumn) {
      if (auto chosen = grid.GetCellChosenId(row, column)) {
        values[k] = *chosen;
        continue;
      }
    }
    // A cell shown as it was filled holds its stored value, edited or not
    // (a toggle clicked twice is back where it was).
    if (filled && k < filled->stored.size() &&
        (!grid.IsCellEdited(row, column) || text == filled->shown[k])) {
      values[k] = filled->stored[k];
      continue;
    }
    HRESULT hr = S_OK;
    if (column == kVisitorColumn || column == kHomeColumn) {
      if (!teams)
        CSportsDBClient::Instance().SelectTeamsOfLeague(SelectedLeague().toStdU16String().c_str(),
                                                        teams.ReleaseAndGetAddressOf());
      hr = MapTeam(teams.Get(), text, values[k]);
    } else if (sport == Sport::Baseball && column == kRunnersColumn) {
      // An empty cell (a new game's) stores nothing; a text not in the
      // table stores "None on".
      if (!text.isEmpty()) values[k] = schedule::RunnersValue(text);
    } else if (sport == Sport::Baseball && column >= kBatterColumn &&
               column <= kSavePitcherColumn) {
      const bool eitherTeam = ids_.savePitcherOnEitherTeam && column == kSavePitcherColumn;
      // The home team is the default. The visitors' roster serves the visiting pitcher, the
      // columns from the batter up to that pitcher when the half-inning cell reads "T", and the
      // first try for a save pitcher who may be on either team. With "B" the batter is looked up
      // on the home team.
      QString team = values[kHomeColumn];
      if (column == kVisitorPitcherColumn || eitherTeam ||
          (column < kVisitorPitcherColumn && grid.GetCellText(row, kTopBottomColumn) == u"T"))
        team = values[kVisitorColumn];
      hr = MapPlayer(team, text, values[k]);
      // The home roster is tried only after the visitors' roster gave no id; a name that is
      // ambiguous among the visitors ends the row at once.
      if (SUCCEEDED(hr) && eitherTeam && values[k].isEmpty())
        hr = MapPlayer(values[kHomeColumn], text, values[k]);
    } else {
      values[k] = text;
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Walks the games the service holds now, not the grid: a game with no row is deleted, one whose
// values differ is updated. `rows` must be indexed like the grid's rows. Each game is sent by
// itself, so a failure stops the loop but leaves the earlier ones sent.
HRESULT CSportScheduleListPage::SaveStoredGames(RecordSetDocument& document,
                                                const std::vector<std::vector<QString>>& rows) {
  const Sport sport = columnsSport_;
  const QString league = SelectedLeague();
  ComPtr<IXMLDOMDocument> stored;
  HRESULT hr = CSportsDBClient::Instance().SelectCompetitions(league.toStdU16String().c_str(),
                                                              stored.ReleaseAndGetAddressOf());
  // A success code without a document becomes E_FAIL, because without the stored games nothing can
  // be compared.
  if (hr != S_OK || !stored) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNodeList> records;
  hr = Records(stored.Get(), records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  CPageGridCtrl& grid = Grid();
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    std::vector<QString> storedValues;
    hr = schedule::ReadCompetitionRecord(record.Get(), sport, storedValues);
    if (FAILED(hr)) return hr;
    const QString& storedId = storedValues[kGameIdColumn];
    const int row = grid.FindItemByData(IdNumber(storedId), -1);
    std::vector<QString> values;
    // A deleted game is sent as empty values plus its id. The resize gives them the stored
    // record's length, which need not equal the grid's column count.
    if (row < 0) {
      GetRowValues(-1, values);
      values.resize(storedValues.size());
      values[kGameIdColumn] = storedId;
    } else {
      values = rows[static_cast<size_t>(row)];
      // Rows are found by the number made from the id, so the id texts are compared too; a row
      // with another id is neither updated nor taken for a deletion.
      if (values[kGameIdColumn].compare(storedId, Qt::CaseInsensitive) != 0) continue;
    }
    // The row test keeps a deletion from being skipped when the stored game is itself empty apart
    // from its id.
    if (row >= 0 && schedule::StringArraysEqual(storedValues, values)) continue;
    ComPtr<IXMLDOMNode> game;
    hr = LoadXmlRootNode(game.ReleaseAndGetAddressOf(), schedule::RecordTemplate(sport));
    if (SUCCEEDED(hr)) hr = schedule::WriteCompetitionRecord(game.Get(), sport, values, league);
    if (SUCCEEDED(hr))
      hr = AppendStoredGame(document, game.Get(), row < 0 ? u"Delete" : u"Update", values, league);
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// An empty game id marks a new game. The rows are not given their ids here, so a second call with
// the same rows would send the games again.
HRESULT CSportScheduleListPage::SaveNewGames(RecordSetDocument& document,
                                             const std::vector<std::vector<QString>>& rows) {
  const Sport sport = columnsSport_;
  const QString league = SelectedLeague();
  for (const std::vector<QString>& values : rows) {
    if (!values[kGameIdColumn].isEmpty()) continue;
    ComPtr<IXMLDOMNode> game;
    HRESULT hr = LoadXmlRootNode(game.ReleaseAndGetAddressOf(), schedule::RecordTemplate(sport));
    if (SUCCEEDED(hr)) hr = schedule::WriteCompetitionRecord(game.Get(), sport, values, league);
    if (SUCCEEDED(hr)) hr = AppendNewGame(document, game.Get(), values, league);
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The league is passed separately because a deleted game's `values` hold nothing but its id.
HRESULT CSportScheduleListPage::AppendStoredGame(RecordSetDocument& document, IXMLDOMNode* game,
                                                 const char16_t* action,
                                                 const std::vector<QString>& values,
                                                 const QString& league) {
  const QString table = QString::fromUtf16(schedule::CompetitionsTable(columnsSport_));
  return AppendTrackedChange(
      document, schedule::GamesForm(table.toStdU16String()), game, action,
      {{u"COMPID", values[kGameIdColumn]}, {u"LGID", league}, {u"TABLENAME", table}});
}

// A new game has no COMPID yet, so the change record describes it by league, both team ids, date
// and table.
HRESULT CSportScheduleListPage::AppendNewGame(RecordSetDocument& document, IXMLDOMNode* game,
                                              const std::vector<QString>& values,
                                              const QString& league) {
  const QString table = QString::fromUtf16(schedule::CompetitionsTable(columnsSport_));
  return AppendTrackedNew(document, schedule::GamesForm(table.toStdU16String()), game,
                          {{u"LGID", league},
                           {u"VTMID", values[kVisitorColumn]},
                           {u"HTMID", values[kHomeColumn]},
                           {u"GAMEDATETIME", values[kDateColumn]},
                           {u"TABLENAME", table}});
}
