#include "CSTATSPPSchedule.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

#include "CSportsDBClient.h"
#include "RecordLookups.h"
#include "RecordSetDocument.h"
#include "LeagueSelector.h"
#include "PageHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"
#include "platform/systemtime.h"
#include "platform/winuser.h"

using page_helpers::FromBstr;
using page_helpers::IdNumber;
using page_helpers::Resolve;
using page_helpers::SetChild;
using platform::Bstr;
using platform::ComPtr;
using schedule::ChildText;
using schedule::CountMatches;
using schedule::Records;
using schedule::Sport;
using namespace schedule::columns;

namespace {

constexpr platform::PropertyPageResources kResources{129, 114, 116, 115};

// The answers of one fill or one save: the league's teams and each team's
// roster, read once.
class Answers {
 public:
  explicit Answers(const QString& league) {
    CSportsDBClient::Instance().SelectTeamsOfLeague(league.toStdU16String().c_str(),
                                                    teams_.ReleaseAndGetAddressOf());
  }
  IXMLDOMDocument* Teams() const { return teams_.Get(); }
  IXMLDOMDocument* Roster(const QString& team) {
    if (team.isEmpty()) return nullptr;
    auto found = rosters_.find(team);
    if (found == rosters_.end()) {
      ComPtr<IXMLDOMDocument> roster;
      CSportsDBClient::Instance().SelectRostersOfTeam(team.toStdU16String().c_str(),
                                                      roster.ReleaseAndGetAddressOf());
      found = rosters_.emplace(team, std::move(roster)).first;
    }
    return found->second.Get();
  }

 private:
  ComPtr<IXMLDOMDocument> teams_;
  std::map<QString, ComPtr<IXMLDOMDocument>> rosters_;
};

QString PlayerName(IXMLDOMDocument* roster, const QString& id) {
  Bstr name;
  if (!roster || id.isEmpty() ||
      LookupPlayerName(roster, id.toStdU16String().c_str(), name.Out()) != S_OK)
    return {};
  return FromBstr(name);
}

}  // namespace

ListPageLayout CSTATSPPSchedule::Layout() {
  ListPageLayout layout;
  layout.pageKind = stats_page_kind::kNone;
  layout.listId = IDC_SCHEDULE_LIST;
  layout.addButtonId = IDC_SCHEDULE_ADD;
  layout.deleteButtonId = IDC_SCHEDULE_DELETE;
  layout.caption = QStringLiteral("STATS Competitions");
  return layout;
}

CSTATSPPSchedule::CSTATSPPSchedule() : CDriverListPage(ThisModule(), kResources, Layout()) {}

QWidget* CSTATSPPSchedule::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  AddLeagueSelector(page, top, IDC_SCHEDULE_LEAGUE, 24, [this] { OnLeagueChanged(); });
  top->addStretch();
  layout->addLayout(top);
  auto* list = new QTableView(page);
  platform::SetControlId(list, IDC_SCHEDULE_LIST);
  layout->addWidget(list, 1);
  auto* bottom = new QHBoxLayout;
  const std::pair<int, const char*> buttons[] = {
      {IDC_SCHEDULE_ADD, "Add"}, {IDC_SCHEDULE_DELETE, "Delete"}, {IDC_SCHEDULE_REFRESH, "Refresh"}};
  for (const auto& [id, text] : buttons) {
    auto* button = new QPushButton(QString::fromLatin1(text), page);
    platform::SetControlId(button, id);
    bottom->addWidget(button);
  }
  bottom->addStretch();
  layout->addLayout(bottom);

  const auto connect = [&](int id, auto handler) {
    auto* button = platform::FindControl<QPushButton>(page, id);
    QObject::connect(button, &QPushButton::clicked, button,
                     [this, handler] { (this->*handler)(); });
  };
  connect(IDC_SCHEDULE_ADD, &CSTATSPPSchedule::OnAdd);
  connect(IDC_SCHEDULE_DELETE, &CSTATSPPSchedule::DeleteSelectedRows);
  connect(IDC_SCHEDULE_REFRESH, &CSTATSPPSchedule::OnRefresh);
  return page;
}

QComboBox* CSTATSPPSchedule::Combo() const {
  return PageWidget() ? platform::FindControl<QComboBox>(PageWidget(), IDC_SCHEDULE_LEAGUE)
                      : nullptr;
}

QString CSTATSPPSchedule::SelectedLeague() const {
  return SelectedLeagueId(LeagueIdArray, LeagueIndex);
}

Sport CSTATSPPSchedule::SelectedSport() const {
  if (LeagueIndex < 0 || LeagueIndex >= static_cast<int>(SportArray.size())) return Sport::None;
  return schedule::SportOf(SportArray[static_cast<size_t>(LeagueIndex)]);
}

BOOL CSTATSPPSchedule::OnInitDialog(QWidget& page) {
  if (!Grid().IsBound())
    Grid().SubclassWindow(platform::FindControl<QTableView>(&page, IDC_SCHEDULE_LIST));
  LeagueIndex = -1;
  FillLeagueCombo();
  SetupColumns();
  FillList();
  return TRUE;
}

HRESULT CSTATSPPSchedule::FillLeagueCombo() {
  LeagueSelectorFields fields;
  fields.sportRequired = true;
  const HRESULT hr = FillLeagueSelector(Combo(), fields, LeagueIdArray, &SportArray, LeagueIndex);
  Grid().m_bstrLeagueId = SelectedLeague();
  return hr;
}

HRESULT CSTATSPPSchedule::SetupColumns() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  grid.DeleteAllColumns();
  filled_.clear();
  grid.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
  grid.SetRowHeader(true);
  grid.SetOptions(grid.Options() | CGridListCtrl::kCheckBoxCells);
  const Sport sport = SelectedSport();
  const std::vector<schedule::ScheduleColumn> columns = schedule::ScheduleColumns(sport);
  for (size_t k = 0; k < columns.size(); ++k)
    grid.InsertColumn(static_cast<int>(k), QString::fromUtf16(columns[k].caption),
                      columns[k].format, columns[k].width);
  columnsSport_ = sport;
  // Without a known sport only the common columns stand and the editors of
  // the last sport stay; Apply refuses such a league.
  if (sport == Sport::None) return E_FAIL;
  grid.m_nPageKind = schedule::PageKindOf(sport);
  return S_OK;
}

HRESULT CSTATSPPSchedule::FillList() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  grid.SetCurrentRow(-1);
  filled_.clear();
  if (LeagueIndex < 0) return E_FAIL;
  ComPtr<IXMLDOMDocument> games;
  HRESULT hr = CSportsDBClient::Instance().SelectCompetitions(
      SelectedLeague().toStdU16String().c_str(), games.ReleaseAndGetAddressOf());
  if (hr != S_OK || !games) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNodeList> records;
  hr = Records(games.Get(), records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (FAILED(records->get_item(i, record.ReleaseAndGetAddressOf())) || !record) break;
    AddScheduleRow(record.Get());
  }
  return S_OK;
}

HRESULT CSTATSPPSchedule::AddScheduleRow(IXMLDOMNode* record) {
  if (!record) return E_POINTER;
  Bstr compId;
  HRESULT hr = GetXmlChildText(u"COMPID", record, compId.Out());
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  const Sport sport = columnsSport_;
  const std::vector<schedule::ScheduleColumn> columns = schedule::ScheduleColumns(sport);
  FilledRow filled;
  filled.stored.assign(columns.size(), QString());
  for (size_t k = 1; k < columns.size(); ++k)
    filled.stored[k] = ChildText(record, columns[k].field);
  filled.shown = filled.stored;
  std::vector<QString>& shown = filled.shown;
  const std::vector<QString>& stored = filled.stored;

  Answers answers(SelectedLeague());
  IXMLDOMDocument* teams = answers.Teams();
  const QString visitors = stored[kVisitorColumn];
  const QString home = stored[kHomeColumn];
  for (int column : {kVisitorColumn, kHomeColumn}) {
    Bstr location;
    shown[column].clear();
    if (teams && !stored[column].isEmpty() &&
        LookupTeamLocation(teams, stored[column].toStdU16String().c_str(), location.Out()) == S_OK)
      shown[column] = FromBstr(location);
  }
  int visitorsDisabled = 1;
  int homeDisabled = 1;
  if (teams) {
    IsTeamDisabled(teams, visitors.toStdU16String().c_str(), &visitorsDisabled);
    IsTeamDisabled(teams, home.toStdU16String().c_str(), &homeDisabled);
  }
  if (visitorsDisabled || homeDisabled)
    shown[kDisabledColumn] = QStringLiteral("true");
  else if (shown[kDisabledColumn].isEmpty())
    shown[kDisabledColumn] = QStringLiteral("false");
  if (shown[kPriorityColumn] == u"0") shown[kPriorityColumn].clear();
  const int rank = sport == Sport::Baseball ? kBaseballRankColumn : kOtherRankColumn;
  if (static_cast<size_t>(rank + 1) < shown.size()) {
    if (shown[rank] == u"0") shown[rank].clear();
    if (shown[rank + 1] == u"0") shown[rank + 1].clear();
  }
  if (sport == Sport::Baseball) {
    IXMLDOMDocument* visitorsRoster = answers.Roster(visitors);
    IXMLDOMDocument* homeRoster = answers.Roster(home);
    shown[kRunnersColumn] = schedule::RunnersText(stored[kRunnersColumn]);
    IXMLDOMDocument* batting = stored[kTopBottomColumn] == u"T" ? visitorsRoster : homeRoster;
    for (int column = kBatterColumn; column <= kThirdBaseColumn; ++column)
      shown[column] = PlayerName(batting, stored[column]);
    shown[kVisitorPitcherColumn] = PlayerName(visitorsRoster, stored[kVisitorPitcherColumn]);
    shown[kHomePitcherColumn] = PlayerName(homeRoster, stored[kHomePitcherColumn]);
    shown[kSavePitcherColumn] = PlayerName(visitorsRoster, stored[kSavePitcherColumn]);
    if (shown[kSavePitcherColumn].isEmpty())
      shown[kSavePitcherColumn] = PlayerName(homeRoster, stored[kSavePitcherColumn]);
  } else if (sport == Sport::Hockey) {
    IXMLDOMDocument* visitorsRoster = answers.Roster(visitors);
    IXMLDOMDocument* homeRoster = answers.Roster(home);
    for (int column = kFirstStarColumn; column < kFirstStarColumn + 3; ++column) {
      const QString& id = stored[column];
      if (PlayerName(visitorsRoster, id).isEmpty() && PlayerName(homeRoster, id).isEmpty())
        shown[column].clear();
    }
  }

  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return E_FAIL;
  const LPARAM data = IdNumber(FromBstr(compId));
  grid.SetItemData(row, data);
  for (size_t k = 1; k < columns.size(); ++k) {
    grid.SetItemText(row, static_cast<int>(k), shown[k]);
    grid.SetCellStoredValue(row, static_cast<int>(k), stored[k]);
  }
  filled_[data] = std::move(filled);
  return S_OK;
}

LRESULT CSTATSPPSchedule::OnAdd() {
  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return 0;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  QString date;
  QString time;
  schedule::NewGameStamps(now, '-', date, time);
  grid.SetItemText(row, kDateColumn, date);
  grid.SetItemText(row, kTimeColumn, time);
  grid.EnsureCellVisible(row, kDateColumn);
  grid.SelectCell(row, kDateColumn);
  MarkDirty();
  return 0;
}

HRESULT CSTATSPPSchedule::OnLeagueChanged() {
  const HRESULT hr =
      ConfirmSaveOnChange(QStringLiteral("STATS Competitions"), Combo(), LeagueIndex);
  if (FAILED(hr)) return hr;
  QComboBox* combo = Combo();
  LeagueIndex = combo ? combo->currentIndex() : -1;
  if (LeagueIndex >= static_cast<int>(LeagueIdArray.size())) LeagueIndex = -1;
  Grid().m_bstrLeagueId = SelectedLeague();
  SetupColumns();
  FillList();
  return hr;
}

HRESULT CSTATSPPSchedule::OnRefresh() {
  const HRESULT hr = ConfirmSaveOnChange(QStringLiteral("STATS Competitions"));
  if (FAILED(hr)) return hr;
  FillList();
  return hr;
}

HRESULT CSTATSPPSchedule::MapTeam(IXMLDOMNode* teams, const QString& location, QString& id) {
  id.clear();
  if (!teams || location.isEmpty()) return S_OK;
  ComPtr<IXMLDOMDocument> document;
  if (SUCCEEDED(teams->QueryInterface(IID_IXMLDOMDocument, document.ReleaseAndGetVoidAddressOf())) &&
      CountMatches(document.Get(), u"LOC", location) > 1)
    return ReportAmbiguousText(location);
  Bstr team;
  if (LookupTeamIdByLocation(teams, location.toStdU16String().c_str(), team.Out()) == S_OK)
    id = FromBstr(team);
  return S_OK;
}

HRESULT CSTATSPPSchedule::MapPlayer(const QString& team, const QString& name, QString& id) {
  id.clear();
  if (team.isEmpty() || name.isEmpty()) return S_OK;
  ComPtr<IXMLDOMDocument> roster;
  if (CSportsDBClient::Instance().SelectRostersOfTeam(team.toStdU16String().c_str(),
                                                      roster.ReleaseAndGetAddressOf()) != S_OK ||
      !roster)
    return S_OK;
  if (CountMatches(roster.Get(), u"DISP_NAME", name) > 1) return ReportAmbiguousText(name);
  Bstr player;
  if (LookupPlayerId(roster.Get(), name.toStdU16String().c_str(), player.Out()) == S_OK)
    id = FromBstr(player);
  return S_OK;
}

HRESULT CSTATSPPSchedule::GetRowValues(int row, std::vector<QString>& values) {
  CPageGridCtrl& grid = Grid();
  const int columns = grid.GetColumnCount();
  values.assign(static_cast<size_t>(columns > 0 ? columns : 0), QString());
  if (row < 0 || row >= grid.GetItemCount()) return S_OK;
  const Sport sport = columnsSport_;
  const auto found = filled_.find(grid.GetItemData(row));
  const FilledRow* filled =
      found != filled_.end() && grid.GetItemData(row) != 0 ? &found->second : nullptr;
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
      QString team = values[kHomeColumn];
      if (column == kVisitorPitcherColumn || column == kSavePitcherColumn ||
          (column < kVisitorPitcherColumn && grid.GetCellText(row, kTopBottomColumn) == u"T"))
        team = values[kVisitorColumn];
      hr = MapPlayer(team, text, values[k]);
      if (SUCCEEDED(hr) && column == kSavePitcherColumn && values[k].isEmpty())
        hr = MapPlayer(values[kHomeColumn], text, values[k]);
    } else {
      values[k] = text;
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CSTATSPPSchedule::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  // A league of no known sport has no table and no fields to write with.
  if (LeagueIndex < 0 || SelectedSport() == Sport::None || columnsSport_ != SelectedSport())
    return E_FAIL;
  // Every row is read back before anything is sent, so a refused name
  // leaves the database as it was.
  std::vector<std::vector<QString>> rows(static_cast<size_t>(Grid().GetItemCount()));
  for (size_t row = 0; row < rows.size(); ++row) {
    const HRESULT hr = GetRowValues(static_cast<int>(row), rows[row]);
    if (FAILED(hr)) return hr;
  }
  RecordSetDocument document;
  HRESULT hr = document.Create();
  if (FAILED(hr)) return hr;
  hr = SaveStoredGames(document, rows);
  if (FAILED(hr)) return hr;
  hr = SaveNewGames(document, rows);
  if (FAILED(hr)) return hr;
  // New games carry their generated COMPID from now on.
  FillList();
  PostDataSaved();
  return S_OK;
}

HRESULT CSTATSPPSchedule::SaveStoredGames(RecordSetDocument& document,
                                          const std::vector<std::vector<QString>>& rows) {
  const Sport sport = columnsSport_;
  const char16_t* table = schedule::CompetitionsTable(sport);
  const QString league = SelectedLeague();
  ComPtr<IXMLDOMDocument> stored;
  HRESULT hr = CSportsDBClient::Instance().SelectCompetitions(league.toStdU16String().c_str(),
                                                              stored.ReleaseAndGetAddressOf());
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
    if (row < 0) {
      GetRowValues(-1, values);
      values.resize(storedValues.size());
      values[kGameIdColumn] = storedId;
    } else {
      values = rows[static_cast<size_t>(row)];
      if (values[kGameIdColumn].compare(storedId, Qt::CaseInsensitive) != 0) continue;
    }
    if (row >= 0 && schedule::StringArraysEqual(storedValues, values)) continue;
    ComPtr<IXMLDOMNode> game;
    hr = LoadXmlRootNode(game.ReleaseAndGetAddressOf(), schedule::RecordTemplate(sport));
    if (SUCCEEDED(hr)) hr = schedule::WriteCompetitionRecord(game.Get(), sport, values, league);
    if (SUCCEEDED(hr)) hr = SetXmlAttributeText(u"Table", game.Get(), table);
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(game.Get(), {u"PRIORITY", u"GROUPID"});
    ComPtr<IXMLDOMNode> resolve;
    if (SUCCEEDED(hr))
      hr = Resolve(u"UPDATEID", u"NEWUPDATE", {u"TABLENAME", u"COMPID", u"LGID"}, resolve);
    ComPtr<IXMLDOMNode> change;
    if (SUCCEEDED(hr))
      hr = LoadXmlRootNode(change.ReleaseAndGetAddressOf(), schedule::kChangeRowTemplate);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"COMPID", values[kGameIdColumn]);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"LGID", league);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"TABLENAME", QString::fromUtf16(table));
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(change.Get(), {u"COMPID", u"UPDATEID"});
    hr = document.AppendChange(hr, table, row < 0 ? u"Delete" : u"Update",
                               {game.Get(), resolve.Get(), change.Get()}, u"Resolve");
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CSTATSPPSchedule::SaveNewGames(RecordSetDocument& document,
                                       const std::vector<std::vector<QString>>& rows) {
  const Sport sport = columnsSport_;
  const char16_t* table = schedule::CompetitionsTable(sport);
  const QString league = SelectedLeague();
  for (const std::vector<QString>& values : rows) {
    if (!values[kGameIdColumn].isEmpty()) continue;
    ComPtr<IXMLDOMNode> game;
    HRESULT hr = LoadXmlRootNode(game.ReleaseAndGetAddressOf(), schedule::RecordTemplate(sport));
    if (SUCCEEDED(hr)) hr = schedule::WriteCompetitionRecord(game.Get(), sport, values, league);
    if (SUCCEEDED(hr)) hr = SetXmlAttributeText(u"Table", game.Get(), table);
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(game.Get(), {u"LGID", u"COMPID"});
    ComPtr<IXMLDOMNode> changeId;
    if (SUCCEEDED(hr))
      hr = Resolve(u"UPDATEID", u"NEWUPDATE", {u"TABLENAME", u"LGID", u"COMPID"}, changeId);
    ComPtr<IXMLDOMNode> change;
    if (SUCCEEDED(hr))
      hr = LoadXmlRootNode(change.ReleaseAndGetAddressOf(), schedule::kChangeRowTemplate);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"LGID", league);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"VTMID", values[kVisitorColumn]);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"HTMID", values[kHomeColumn]);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"GAMEDATETIME", values[kDateColumn]);
    if (SUCCEEDED(hr)) hr = SetChild(change.Get(), u"TABLENAME", QString::fromUtf16(table));
    if (SUCCEEDED(hr))
      hr = RemoveEmptyFieldNodes(change.Get(), {u"COMPID", u"UPDATEID", u"VTMID", u"HTMID",
                                                u"GAMEDATETIME", u"TABLENAME"});
    ComPtr<IXMLDOMNode> gameId;
    if (SUCCEEDED(hr))
      hr = Resolve(u"COMPID", table, {u"LGID", u"VTMID", u"HTMID", u"GAMEDATETIME"}, gameId);
    hr = document.AppendChange(
        hr, table, u"Update", {game.Get(), changeId.Get(), change.Get(), gameId.Get()}, u"Resolve");
    if (FAILED(hr)) return hr;
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
