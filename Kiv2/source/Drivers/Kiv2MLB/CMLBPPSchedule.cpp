/*
 * Fills a grid with one league's games and writes the operator's edits back to the database. A
 * fill queries the games, sorts them by start and keeps each one in two parallel forms, the stored
 * ids and the shown names, in a map by game id. Apply goes the other way: it first turns every
 * grid row back into stored values, then queries the games afresh and matches each to its row to
 * decide between update, delete and nothing, and last sends the rows that have no id. The chosen
 * league index steers both paths, so it must be set before a fill and must not move until pending
 * edits are dealt with.
 */
#include "CMLBPPSchedule.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <utility>

#include "CSportsDBClient.h"
#include "LeagueAnswers.h"
#include "LeagueSelector.h"
#include "MLBGridRules.h"
#include "PageHelpers.h"
#include "RecordLookups.h"
#include "RecordSetDocument.h"
#include "ScheduleHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"
#include "platform/systemtime.h"
#include "platform/winuser.h"

using page_helpers::FromBstr;
using platform::Bstr;
using platform::ComPtr;
using schedule::Records;
namespace col = mlb_schedule::column;

namespace {

constexpr platform::PropertyPageResources kResources{109, 124, 126, 125};
const QString kCaption = QStringLiteral("MLB Competitions");

}  // namespace

// The league's teams and the rosters of the teams asked for, read once for
// one fill or one save.
class CMLBPPSchedule::Answers : public LeagueAnswers {
 public:
  using LeagueAnswers::LeagueAnswers;
  // The teams are fetched at this call, but a roster only when the returned function is asked for
  // a team. That function holds this object's pointer, so the sources must not outlive it.
  mlb_schedule::NameSources Sources() {
    return {Teams(), [this](const QString& team) -> IXMLDOMNode* { return Roster(team); }};
  }
};

// Static because the constructor passes the result to its base class, before the page object
// itself exists.
ListPageLayout CMLBPPSchedule::Layout() {
  ListPageLayout layout;
  layout.pageKind = mlb_page_kind::kSchedule;
  layout.checkBoxes = true;
  layout.listId = IDC_MLB_SCHEDULE_LIST;
  layout.addButtonId = IDC_MLB_SCHEDULE_ADD;
  layout.deleteButtonId = IDC_MLB_SCHEDULE_DELETE;
  layout.caption = kCaption;
  return layout;
}

CMLBPPSchedule::CMLBPPSchedule() : CDriverListPage(ThisModule(), kResources, Layout()) {
  Grid().SetEditorTable(MLBPageEditors());
}

QWidget* CMLBPPSchedule::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  AddLeagueSelector(page, top, IDC_MLB_SCHEDULE_LEAGUE, 24, [this] { OnLeagueChanged(); });
  top->addStretch();
  layout->addLayout(top);
  auto* list = new QTableView(page);
  platform::SetControlId(list, IDC_MLB_SCHEDULE_LIST);
  // The stretch factor of 1 gives the list all spare height; the rows above and below keep their
  // own.
  layout->addWidget(list, 1);
  auto* bottom = new QHBoxLayout;
  const std::pair<int, const char*> buttons[] = {{IDC_MLB_SCHEDULE_REFRESH, "Refresh"},
                                                 {IDC_MLB_SCHEDULE_ADD, "Add"},
                                                 {IDC_MLB_SCHEDULE_DELETE, "Delete"}};
  for (const auto& [id, text] : buttons) {
    auto* button = new QPushButton(QString::fromLatin1(text), page);
    platform::SetControlId(button, id);
    bottom->addWidget(button);
    // The stretch right after Refresh keeps that button at the left and pushes Add and Delete to
    // the right edge.
    if (id == IDC_MLB_SCHEDULE_REFRESH) bottom->addStretch();
  }
  layout->addLayout(bottom);

  // Looks each button up by the control id given above, so it can run only once the buttons exist.
  // The button is also the connection's context, which ends the connection when the button is
  // destroyed; the handlers' return values are dropped.
  const auto connect = [&](int id, auto handler) {
    auto* button = platform::FindControl<QPushButton>(page, id);
    QObject::connect(button, &QPushButton::clicked, button,
                     [this, handler] { (this->*handler)(); });
  };
  connect(IDC_MLB_SCHEDULE_ADD, &CMLBPPSchedule::OnAdd);
  connect(IDC_MLB_SCHEDULE_DELETE, &CMLBPPSchedule::DeleteSelectedRows);
  connect(IDC_MLB_SCHEDULE_REFRESH, &CMLBPPSchedule::OnRefresh);
  return page;
}

// Null until the page widget has been made, so a caller that uses the combo directly has to check
// it, as OnLeagueChanged does.
QComboBox* CMLBPPSchedule::Combo() const {
  return PageWidget() ? platform::FindControl<QComboBox>(PageWidget(), IDC_MLB_SCHEDULE_LEAGUE)
                      : nullptr;
}

QString CMLBPPSchedule::SelectedLeague() const {
  return SelectedLeagueId(LeagueIdArray, LeagueIndex);
}

// The order matters: the grid is bound before it gets columns, and the league is chosen before
// FillList, which gives up while LeagueIndex is negative. Results are ignored, so a page with no
// league still opens, with an empty list. The IsBound test keeps a second call from binding the
// grid again.
BOOL CMLBPPSchedule::OnInitDialog(QWidget& page) {
  if (!Grid().IsBound())
    Grid().SubclassWindow(platform::FindControl<QTableView>(&page, IDC_MLB_SCHEDULE_LIST));
  LeagueIndex = -1;
  FillLeagueCombo();
  SetupColumns();
  FillList();
  return TRUE;
}

HRESULT CMLBPPSchedule::FillLeagueCombo() {
  LeagueSelectorFields fields;
  fields.sportRequired = true;
  const HRESULT hr = FillLeagueSelector(Combo(), fields, LeagueIdArray, nullptr, LeagueIndex);
  // Set here and again in OnLeagueChanged, so that the grid and the page name the same league
  // after each change of LeagueIndex.
  Grid().m_bstrLeagueId = SelectedLeague();
  return hr;
}

// Dropping the rows also drops what was remembered about them; otherwise a later save could
// compare or delete games that are no longer listed. Columns go in the order of the column table,
// so a grid column number is also the index into that table and into a row's values.
HRESULT CMLBPPSchedule::SetupColumns() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  grid.DeleteAllColumns();
  filled_.clear();
  ForgetRemovedRows();
  grid.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
  grid.SetRowHeader(true);
  grid.SetOptions(CGridListCtrl::kCheckBoxCells);
  grid.m_nPageKind = mlb_page_kind::kSchedule;
  int index = 0;
  for (const mlb_schedule::Column& column : mlb_schedule::Columns())
    grid.InsertColumn(index++, QString::fromUtf16(column.caption), column.format, column.width);
  return S_OK;
}

HRESULT CMLBPPSchedule::QueryGames(IXMLDOMDocument** games) {
  const std::u16string league = SelectedLeague().toStdU16String();
  // The league goes into the statement unquoted: a decimal integer only.
  if (!CSportsDBClient::IsSqlInteger(league)) return E_INVALIDARG;
  // Both joins are inner joins: a game whose visiting or home team has no TEAMS record is not
  // returned, so it is neither listed nor touched by a save. For league 12 the statement ends in
  // "BA_COMPETITIONS.LGID = 12 ORDER BY GAMEDATETIME".
  const std::u16string sql =
      u"SELECT BA_COMPETITIONS.*, VIS.VNAME, HOME.HNAME FROM BA_COMPETITIONS JOIN (SELECT TMID, "
      u"SHORTNAME AS VNAME FROM TEAMS) VIS ON BA_COMPETITIONS.VTMID = VIS.TMID JOIN (SELECT TMID, "
      u"SHORTNAME AS HNAME FROM TEAMS) HOME ON BA_COMPETITIONS.HTMID = HOME.TMID AND "
      u"BA_COMPETITIONS.LGID = " +
      league + u" ORDER BY GAMEDATETIME";
  return CSportsDBClient::Instance().QueryDocument(sql.c_str(), games);
}

// Rows, filled values and removed rows are cleared before anything can fail, so an early return
// leaves an empty list with no leftovers from the previous league.
HRESULT CMLBPPSchedule::FillList() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  grid.SetCurrentRow(-1);
  filled_.clear();
  ForgetRemovedRows();
  if (LeagueIndex < 0) return E_FAIL;
  ComPtr<IXMLDOMDocument> games;
  HRESULT hr = QueryGames(games.ReleaseAndGetAddressOf());
  // A success code other than S_OK, or a missing document, counts as a failure here and becomes
  // E_FAIL.
  if (hr != S_OK || !games) return FAILED(hr) ? hr : E_FAIL;
  // In the order the games are played, whatever form each date came in.
  std::vector<ComPtr<IXMLDOMNode>> records;
  hr = schedule::RecordsByStart(games.Get(), records);
  if (FAILED(hr)) return hr;
  Answers answers(SelectedLeague());
  for (const ComPtr<IXMLDOMNode>& record : records) AddGameRow(record.Get(), answers);
  return S_OK;
}

// Builds the stored form first, copies it to the shown form and then replaces only the cells whose
// text differs from what is stored. A record without a COMPID is skipped with S_FALSE, and the
// fill goes on with the next one.
HRESULT CMLBPPSchedule::AddGameRow(IXMLDOMNode* record, Answers& answers) {
  Bstr compId;
  if (GetXmlChildText(u"COMPID", record, compId.Out()) != S_OK) return S_FALSE;
  // A field the record lacks leaves its cell empty.
  std::vector<QString> stored;
  const bool hasDisabled = mlb_schedule::ReadGameFields(record, stored)[col::kDisabled];
  mlb_schedule::FilledGame filled;
  filled.stored = mlb_schedule::RowForm(stored);
  filled.shown = filled.stored;
  std::vector<QString>& shown = filled.shown;
  const QString visitors = filled.stored[col::kVisitor];
  const QString home = filled.stored[col::kHome];

  // A priority of 0 is shown as blank, while the stored form keeps the "0".
  if (shown[col::kPriority] == u"0") shown[col::kPriority].clear();
  shown[col::kVisitor] = answers.TeamText(&LookupTeamLocation, visitors);
  shown[col::kHome] = answers.TeamText(&LookupTeamLocation, home);
  shown[col::kVisitorRank] = answers.TeamText(&LookupTeamRank, visitors);
  shown[col::kHomeRank] = answers.TeamText(&LookupTeamRank, home);
  // The ranks are the teams' own, never the game's: what the save compares
  // is the same as what was shown.
  filled.stored[col::kVisitorRank] = shown[col::kVisitorRank];
  filled.stored[col::kHomeRank] = shown[col::kHomeRank];
  // One disabled team is enough to show the game as disabled, whatever its own field says. With
  // both teams enabled, an empty field shows "false" but stays empty in the stored form. A record
  // without the field gets neither.
  if (hasDisabled) {
    if (answers.Disabled(visitors) || answers.Disabled(home))
      shown[col::kDisabled] = QStringLiteral("true");
    else if (shown[col::kDisabled].isEmpty())
      shown[col::kDisabled] = QStringLiteral("false");
  }
  shown[col::kRunners] = mlb_schedule::RunnerText(filled.stored[col::kRunners]);
  // "T" means the visitors bat; any other value, an empty one included, takes the home team. The
  // batter and the runners up to third base are then looked up in that team's roster.
  const QString& batting = filled.stored[col::kTopBottom] == u"T" ? visitors : home;
  for (int c = col::kBatter; c <= col::kThirdBase; ++c)
    shown[static_cast<size_t>(c)] = answers.PlayerName(batting, filled.stored[static_cast<size_t>(c)]);
  shown[col::kVisitorPitcher] = answers.PlayerName(visitors, filled.stored[col::kVisitorPitcher]);
  shown[col::kHomePitcher] = answers.PlayerName(home, filled.stored[col::kHomePitcher]);
  // The save pitcher can belong to either side: the visitors' roster is tried first and the home
  // roster only when that gives no name.
  shown[col::kSavePitcher] = answers.PlayerName(visitors, filled.stored[col::kSavePitcher]);
  if (shown[col::kSavePitcher].isEmpty())
    shown[col::kSavePitcher] = answers.PlayerName(home, filled.stored[col::kSavePitcher]);

  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return E_FAIL;
  const QString id = FromBstr(compId);
  // The key is only 32 bits wide and different ids can yield the same one, so RowOfGame checks the
  // id as well.
  grid.SetItemData(row, static_cast<LPARAM>(key_(id.toStdU16String())));
  // Each cell holds the id or stored text it shows: a removed row is known
  // by its game, and a cell shown again as filled is no edit.
  for (int c = 1; c < mlb_schedule::kColumnCount; ++c) {
    grid.SetItemText(row, c, shown[static_cast<size_t>(c)]);
    grid.SetCellStoredValue(row, c, filled.stored[static_cast<size_t>(c)]);
  }
  // Moved last, because shown refers into this object. Should a COMPID occur twice, the later
  // record replaces the earlier one here, although both have a row.
  filled_[id] = std::move(filled);
  return S_OK;
}

// The new row's game id stays empty, and by that ApplyPage knows it as a new game. Without
// MarkDirty the save would return before looking at it.
LRESULT CMLBPPSchedule::OnAdd() {
  if (LeagueIndex < 0) return 0;
  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return 0;
  // Date and time come from one reading of the clock, so they agree even around midnight.
  SYSTEMTIME now{};
  GetLocalTime(&now);
  QString date;
  QString time;
  mlb_schedule::AddStamps(now, date, time);
  grid.SetItemText(row, col::kDate, date);
  grid.SetItemText(row, col::kDisabled, QStringLiteral("false"));
  grid.SetItemText(row, col::kTime, time);
  grid.EnsureCellVisible(row, col::kDate);
  grid.SelectCell(row, col::kDate);
  MarkDirty();
  return 0;
}

HRESULT CMLBPPSchedule::OnLeagueChanged() {
  // LeagueIndex still names the old league during this call, so a save made here writes the rows
  // to the league they came from. On failure the index and the list stay as they are.
  const HRESULT hr = ConfirmSaveOnChange(kCaption, Combo(), LeagueIndex);
  if (FAILED(hr)) return hr;
  QComboBox* combo = Combo();
  LeagueIndex = combo ? combo->currentIndex() : -1;
  // An index past the known ids means no league: with three ids, index 3 becomes -1 and FillList
  // just empties the list.
  if (LeagueIndex >= static_cast<int>(LeagueIdArray.size())) LeagueIndex = -1;
  Grid().m_bstrLeagueId = SelectedLeague();
  FillList();
  return hr;
}

// Pending edits are settled first because the fill discards them; if that fails, the list is left
// alone.
HRESULT CMLBPPSchedule::OnRefresh() {
  const HRESULT hr = ConfirmSaveOnChange(kCaption);
  if (FAILED(hr)) return hr;
  FillList();
  return hr;
}

// Both results are indexed by grid row, and RowOfGame and ApplyPage rely on that, so no row may be
// added or removed between this call and their use.
HRESULT CMLBPPSchedule::ReadRows(Answers& answers, std::vector<std::vector<QString>>& values,
                                 std::vector<std::vector<bool>>& edited) {
  CPageGridCtrl& grid = Grid();
  const int count = grid.GetItemCount();
  values.assign(static_cast<size_t>(count), {});
  edited.assign(static_cast<size_t>(count), {});
  const mlb_schedule::NameSources sources = answers.Sources();
  for (int row = 0; row < count; ++row) {
    const QString id = grid.GetCellText(row, col::kGameId);
    const auto found = id.isEmpty() ? filled_.end() : filled_.find(id);
    // Null for a new row, which has no id, and for an id that was not part of the last fill.
    const mlb_schedule::FilledGame* filled = found == filled_.end() ? nullptr : &found->second;
    mlb_schedule::Refusal refusal;
    const HRESULT hr = mlb_schedule::RowValues(
        filled, [&](int c) { return grid.GetCellText(row, c); },
        [&](int c) { return grid.IsCellEdited(row, c); }, sources,
        values[static_cast<size_t>(row)], edited[static_cast<size_t>(row)], refusal,
        [&](int c) { return grid.GetCellChosenId(row, c); });
    // Only this code stands for a refused name and gets a message; other failures are returned
    // without one. The row is counted from 1 for the operator, so grid row 0 is reported as row 1.
    if (hr == E_INVALIDARG) {
      const QString caption = QString::fromUtf16(mlb_schedule::Columns()[static_cast<size_t>(refusal.column)].caption);
      const QString text =
          (refusal.ambiguous
               ? QStringLiteral("'%1' in the %2 cell of row %3 matches more than one entry. Choose an entry that is unique.")
               : QStringLiteral("'%1' in the %2 cell of row %3 matches no entry. Choose one from the list."))
              .arg(refusal.text, caption)
              .arg(row + 1);
      MessageBoxW(PageWindow(), text.toStdU16String().c_str(), kCaption.toStdU16String().c_str(),
                  MB_OK | MB_ICONERROR);
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

int CMLBPPSchedule::RowOfGame(const QString& compId,
                              const std::vector<std::vector<QString>>& values) {
  CPageGridCtrl& grid = Grid();
  const LPARAM key = static_cast<LPARAM>(key_(compId.toStdU16String()));
  // Two ids may share a key: the row is the one with the key that shows
  // this game's id.
  for (int row = grid.FindItemByData(key, -1); row >= 0; row = grid.FindItemByData(key, row)) {
    // If games 17 and 18 share a key and 18 is wanted, the row showing 17 fails this test and the
    // search resumes after it.
    if (values[static_cast<size_t>(row)][col::kGameId].compare(compId, Qt::CaseInsensitive) == 0)
      return row;
  }
  return -1;
}

HRESULT CMLBPPSchedule::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  if (LeagueIndex < 0) return S_OK;
  const QString league = SelectedLeague();
  Answers answers(league);
  // Every row is read back before anything is sent, so a refused name
  // leaves the database as it was.
  std::vector<std::vector<QString>> values;
  std::vector<std::vector<bool>> edited;
  HRESULT hr = ReadRows(answers, values, edited);
  if (FAILED(hr)) return hr;
  RecordSetDocument document;
  hr = document.Create();
  if (FAILED(hr)) return hr;

  // The stored games: changed ones updated, removed ones deleted.
  ComPtr<IXMLDOMDocument> games;
  // Queried again instead of using the fill, so the edits are merged into what the database holds
  // at this moment.
  hr = QueryGames(games.ReleaseAndGetAddressOf());
  if (hr != S_OK || !games) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNodeList> records;
  hr = Records(games.Get(), records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    std::vector<QString> stored;
    hr = mlb_schedule::ReadStoredGame(record.Get(), stored);
    if (FAILED(hr)) return hr;
    const QString& id = stored[col::kGameId];
    const int row = RowOfGame(id, values);
    std::vector<QString> game(mlb_schedule::kColumnCount);
    const char16_t* action = u"Update";
    if (row < 0) {
      // Only a game the operator removed is deleted: one the feed stored
      // after the fill has no row and stays.
      if (!WasRemoved(col::kGameId, id)) continue;
      // A delete carries the game's id and leaves the other columns empty.
      game[col::kGameId] = id;
      action = u"Delete";
    } else {
      game = mlb_schedule::GameToWrite(values[static_cast<size_t>(row)],
                                       edited[static_cast<size_t>(row)], stored);
      // Compared in stored form, so a row that would write back what is already there sends
      // nothing.
      if (mlb_schedule::StoredForm(game) == stored) continue;
    }
    hr = mlb_schedule::AppendStoredGame(document, action, game, league);
    if (SUCCEEDED(hr)) hr = SendDocument(document);
    // Games sent before the failure stay written, and the list is not refilled, so the operator's
    // remaining edits are still in the grid.
    if (FAILED(hr)) return hr;
  }

  // The new games, in list order.
  for (const std::vector<QString>& game : values) {
    // A row with an id that is no longer among the stored games is passed over by both loops and
    // vanishes at the refill.
    if (!game[col::kGameId].isEmpty()) continue;
    hr = mlb_schedule::AppendNewGame(document, game, league);
    if (SUCCEEDED(hr)) hr = SendDocument(document);
    if (FAILED(hr)) return hr;
  }
  // New games show the ids the database gave them, and are never sent twice.
  FillList();
  // The games are written by now, so a refill that fails does not make Apply fail.
  return S_OK;
}
