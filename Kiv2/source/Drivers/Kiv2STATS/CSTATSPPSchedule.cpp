/*
 * Shows the games of the selected league in a grid whose columns depend on the league's sport, and
 * writes the edited grid back to the database. SetupColumns builds the columns and notes their
 * sport in columnsSport_; FillList then queries the games and passes each one to AddScheduleRow,
 * which relies on those columns being in place. A cell has two texts, the shown one and the stored
 * one, and filled_ keeps both for each loaded game under its COMPID number. ApplyPage reads the
 * rows back, saves stored games before new ones and fills the list again.
 */
#include "CSTATSPPSchedule.h"

#include <map>
#include <utility>

#include "CSportsDBClient.h"
#include "LeagueAnswers.h"
#include "RecordLookups.h"
#include "RecordSetDocument.h"
#include "PageHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/qt_dialogs.h"
#include "platform/systemtime.h"
#include "platform/winuser.h"

using page_helpers::FromBstr;
using page_helpers::IdNumber;
using platform::Bstr;
using platform::ComPtr;
using schedule::ChildText;
using schedule::CountMatches;
using schedule::Sport;
using namespace schedule::columns;

namespace {

constexpr platform::PropertyPageResources kResources{129, 114, 116, 115};
// Points to a static member, so it is called with a roster and a player id and needs no
// LeagueAnswers object.
constexpr auto PlayerName = &LeagueAnswers::PlayerNameOn;

}  // namespace

ListPageLayout CSTATSPPSchedule::Layout() {
  ListPageLayout layout;
  // The page kind depends on the sport, so it stays open here and SetupColumns sets it on the
  // grid. The layout names no columns for the same reason.
  layout.pageKind = stats_page_kind::kNone;
  layout.listId = IDC_SCHEDULE_LIST;
  layout.addButtonId = IDC_SCHEDULE_ADD;
  layout.deleteButtonId = IDC_SCHEDULE_DELETE;
  layout.caption = QStringLiteral("STATS Competitions");
  return layout;
}

CSTATSPPSchedule::CSTATSPPSchedule()
    : CSportScheduleListPage(ThisModule(), kResources, Layout(),
                             {.league = IDC_SCHEDULE_LEAGUE,
                              .list = IDC_SCHEDULE_LIST,
                              .add = IDC_SCHEDULE_ADD,
                              .remove = IDC_SCHEDULE_DELETE,
                              .refresh = IDC_SCHEDULE_REFRESH,
                              .savePitcherOnEitherTeam = true}) {}

HRESULT CSTATSPPSchedule::SetupColumns() {
  CPageGridCtrl& grid = Grid();
  grid.DeleteAllItems();
  grid.DeleteAllColumns();
  // The kept rows are indexed by column, so they cannot outlive the columns they were read for.
  filled_.clear();
  grid.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
  grid.SetRowHeader(true);
  grid.SetOptions(grid.Options() | CGridListCtrl::kCheckBoxCells);
  const Sport sport = SelectedSport();
  const std::vector<schedule::ScheduleColumn> columns = schedule::ScheduleColumns(sport);
  for (size_t k = 0; k < columns.size(); ++k)
    grid.InsertColumn(static_cast<int>(k), QString::fromUtf16(columns[k].caption),
                      columns[k].format, columns[k].width);
  // Noted before the return below, so it matches the grid even when the sport is None.
  // AddScheduleRow picks its fields by it, and ApplyPage refuses to write when the selected
  // league's sport is a different one.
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
  // A success code other than S_OK, or S_OK without a document, becomes E_FAIL. The list was
  // cleared above, so it stays empty in that case.
  if (hr != S_OK || !games) return FAILED(hr) ? hr : E_FAIL;
  // In the order the games are played, whatever form each date came in.
  std::vector<ComPtr<IXMLDOMNode>> records;
  hr = schedule::RecordsByStart(games.Get(), records);
  if (FAILED(hr)) return hr;
  // The result is not looked at: a record without a COMPID gets no row, and the games after it are
  // still listed.
  for (const ComPtr<IXMLDOMNode>& record : records) AddScheduleRow(record.Get());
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
  // Starts at 1, leaving entry 0 empty, so that an index into stored or shown is also the grid's
  // column number.
  for (size_t k = 1; k < columns.size(); ++k)
    filled.stored[k] = ChildText(record, columns[k].field);
  filled.shown = filled.stored;
  std::vector<QString>& shown = filled.shown;
  const std::vector<QString>& stored = filled.stored;

  LeagueAnswers answers(SelectedLeague());
  IXMLDOMDocument* teams = answers.Teams();
  const QString visitors = stored[kVisitorColumn];
  const QString home = stored[kHomeColumn];
  // Both team cells turn from id to location. An id that no team answers to shows as a blank cell,
  // while stored keeps the id.
  for (int column : {kVisitorColumn, kHomeColumn}) {
    Bstr location;
    shown[column].clear();
    if (teams && !stored[column].isEmpty() &&
        LookupTeamLocation(teams, stored[column].toStdU16String().c_str(), location.Out()) == S_OK)
      shown[column] = FromBstr(location);
  }
  // A disabled team disables its games in the display only: with stored "false" and a disabled
  // visitor the cell shows "true", and the stored value stays "false". An empty value shows as
  // "false".
  if (answers.Disabled(visitors) || answers.Disabled(home))
    shown[kDisabledColumn] = QStringLiteral("true");
  else if (shown[kDisabledColumn].isEmpty())
    shown[kDisabledColumn] = QStringLiteral("false");
  if (shown[kPriorityColumn] == u"0") shown[kPriorityColumn].clear();
  const int rank = sport == Sport::Baseball ? kBaseballRankColumn : kOtherRankColumn;
  // The two rank cells are neighbours, and their place depends on the sport. The test on rank + 1
  // covers both, so a table too short for them is left alone.
  if (static_cast<size_t>(rank + 1) < shown.size()) {
    if (shown[rank] == u"0") shown[rank].clear();
    if (shown[rank + 1] == u"0") shown[rank + 1].clear();
  }
  if (sport == Sport::Baseball) {
    IXMLDOMDocument* visitorsRoster = answers.Roster(visitors);
    IXMLDOMDocument* homeRoster = answers.Roster(home);
    shown[kRunnersColumn] = schedule::RunnersText(stored[kRunnersColumn]);
    // The visitors bat in the top half, "T". Any other value, an empty one included, takes the
    // batter and the runners on base from the home roster.
    IXMLDOMDocument* batting = stored[kTopBottomColumn] == u"T" ? visitorsRoster : homeRoster;
    for (int column = kBatterColumn; column <= kThirdBaseColumn; ++column)
      shown[column] = PlayerName(batting, stored[column]);
    shown[kVisitorPitcherColumn] = PlayerName(visitorsRoster, stored[kVisitorPitcherColumn]);
    shown[kHomePitcherColumn] = PlayerName(homeRoster, stored[kHomePitcherColumn]);
    // The save pitcher may belong to either team: the visitors' roster is asked first, the home
    // roster only when that gives no name.
    shown[kSavePitcherColumn] = PlayerName(visitorsRoster, stored[kSavePitcherColumn]);
    if (shown[kSavePitcherColumn].isEmpty())
      shown[kSavePitcherColumn] = PlayerName(homeRoster, stored[kSavePitcherColumn]);
  } else if (sport == Sport::Hockey) {
    IXMLDOMDocument* visitorsRoster = answers.Roster(visitors);
    IXMLDOMDocument* homeRoster = answers.Roster(home);
    // A star's cell keeps the id as its text if either roster knows the player, and is blanked if
    // neither does. The stored id is untouched.
    for (int column = kFirstStarColumn; column < kFirstStarColumn + 3; ++column) {
      const QString& id = stored[column];
      if (PlayerName(visitorsRoster, id).isEmpty() && PlayerName(homeRoster, id).isEmpty())
        shown[column].clear();
    }
  }

  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return E_FAIL;
  // The numeric COMPID ties the grid row to its entry in filled_. A row made by OnAdd gets no such
  // entry.
  const LPARAM data = IdNumber(FromBstr(compId));
  grid.SetItemData(row, data);
  for (size_t k = 1; k < columns.size(); ++k) {
    grid.SetItemText(row, static_cast<int>(k), shown[k]);
    grid.SetCellStoredValue(row, static_cast<int>(k), stored[k]);
  }
  // Moved last, because shown and stored are references into filled and the loop above still reads
  // through them.
  filled_[data] = std::move(filled);
  return S_OK;
}

// Appends a game stamped with the local date and time and puts the selection on its date. The page
// is marked dirty at once, so Apply does not skip a new row that was never edited.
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

HRESULT CSTATSPPSchedule::MapTeam(IXMLDOMDocument* teams, const QString& location, QString& id) {
  id.clear();
  if (!teams || location.isEmpty()) return S_OK;
  // Counted before the lookup, which yields a single id: if two teams share the location "New
  // York", the count is 2 and the text is refused. A location no team has gives S_OK with an empty
  // id.
  if (CountMatches(teams, u"LOC", location) > 1) return ReportAmbiguousText(location);
  Bstr team;
  if (LookupTeamIdByLocation(teams, location.toStdU16String().c_str(), team.Out()) == S_OK)
    id = FromBstr(team);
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
  // Both saves share the one document. A failure in either returns before the list is refilled, so
  // the rows on screen are not replaced by a fresh read.
  hr = SaveStoredGames(document, rows);
  if (FAILED(hr)) return hr;
  hr = SaveNewGames(document, rows);
  if (FAILED(hr)) return hr;
  // New games carry their generated COMPID from now on.
  FillList();
  // Reached even when the refill fails, since the games are already saved by then.
  PostDataSaved();
  return S_OK;
}
