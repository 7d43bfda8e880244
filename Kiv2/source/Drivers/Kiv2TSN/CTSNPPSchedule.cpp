/*
 * Shows one league's games in the page grid and writes edits back, with columns that depend on the
 * league's sport. `SetupColumns` builds the columns and records their sport in `columnsSport_`,
 * which row filling, the buttons and Add go by, so it has to run before `FillList`. `FillList`
 * reads the games in order of their start and creates an `Answers` object, with which
 * `AddCompetitionRow` turns team and player ids into readable text. Each filled row keeps its
 * stored and shown texts in `filled_`. `ApplyPage` reads the grid back, saves stored games before
 * new ones and refills the list.
 */
#include "CTSNPPSchedule.h"

#include <QHash>
#include <QPushButton>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>

#include "CSportsDBClient.h"
#include "PageHelpers.h"
#include "RecordLookups.h"
#include "RecordSetDocument.h"
#include "TsnPageEditors.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/qt_dialogs.h"
#include "platform/unicode.h"
#include "platform/winuser.h"
#include "platform/xmlelementview.h"

using page_helpers::FromBstr;
using page_helpers::IdNumber;
using platform::Bstr;
using platform::ComPtr;
using schedule::ChildText;
using schedule::CountMatches;
using schedule::Records;
using schedule::Sport;
using namespace schedule::columns;

namespace {

constexpr platform::PropertyPageResources kResources{129, 114, 116, 115};

// Serves as the page caption and as the title of the refusal box in `ApplyPage`.
const QString kCaption = QStringLiteral("TSN Competitions");

// The child elements of a record by name (the first of a name; only those in
// `wanted` when it is not empty), read in one walk of its children straight
// from the tree: a fill reads thousands of roster records, and a node object
// per field costs more than the walk.
QHash<QString, QString> RecordFields(IXMLDOMNode* record,
                                     std::initializer_list<std::string_view> wanted) {
  QHash<QString, QString> fields;
  platform::XmlElementView::Read(record, [&](const platform::XmlElementView& view) {
    for (auto child = view.FirstChildElement(); child; child = child.NextSiblingElement()) {
      // Unwanted children are dropped before their name and text are converted, which is what
      // makes the filter worthwhile on long rosters.
      if (wanted.size() != 0 &&
          std::none_of(wanted.begin(), wanted.end(),
                       [&child](std::string_view name) { return child.NameIs(name); }))
        continue;
      const std::string name = child.Name();
      const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
      // Keeps the first child of a name; without this check `insert` would replace it with the
      // last.
      if (fields.contains(key)) continue;
      const std::string text = child.Text();
      fields.insert(key, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    return S_OK;
  });
  return fields;
}

}  // namespace

// The league's teams and each team's roster, read once and indexed by id,
// so a row costs lookups in memory rather than searches of the answers.
class CTSNPPSchedule::Answers {
 public:
  struct Team {
    QString location;
    QString rank;
    // As the teams list reads it: "true" in any case, or no DISABLED.
    bool disabled = true;
  };

  // Teams without an id are skipped, and the first record of a repeated id counts. If no document
  // comes back, the index stays empty, and the rows then show blank team names and count as
  // disabled.
  explicit Answers(const QString& league) {
    ComPtr<IXMLDOMDocument> teams;
    CSportsDBClient::Instance().SelectTeamsOfLeague(league.toStdU16String().c_str(),
                                                    teams.ReleaseAndGetAddressOf());
    ForEachRecord(teams.Get(), {}, [this](const QHash<QString, QString>& fields) {
      const QString id = fields.value(QStringLiteral("TMID"));
      if (id.isEmpty() || teams_.contains(id)) return;
      Team team;
      team.location = fields.value(QStringLiteral("LOC"));
      team.rank = fields.value(QStringLiteral("TMRANK"));
      const auto disabled = fields.constFind(QStringLiteral("DISABLED"));
      // A missing DISABLED and "TRUE" both give true; "false" or an empty element gives false.
      team.disabled = disabled == fields.constEnd() ||
                      disabled->compare(u"true", Qt::CaseInsensitive) == 0;
      teams_.insert(id, team);
    });
  }
  // Null for a team that is not among the league's.
  const Team* FindTeam(const QString& id) const {
    const auto found = teams_.constFind(id);
    // The pointer refers into `teams_`, which is not changed after the constructor, so it stays
    // valid as long as this object does.
    return found == teams_.constEnd() ? nullptr : &*found;
  }
  // The player's display name on the team's roster; empty when not on it.
  QString PlayerName(const QString& team, const QString& player) {
    if (team.isEmpty() || player.isEmpty()) return {};
    // A roster is fetched the first time one of its players is asked for, so teams that no row
    // needs cost no query.
    auto found = rosters_.find(team);
    if (found == rosters_.end()) {
      ComPtr<IXMLDOMDocument> roster;
      CSportsDBClient::Instance().SelectRostersOfTeam(team.toStdU16String().c_str(),
                                                      roster.ReleaseAndGetAddressOf());
      QHash<QString, QString> names;
      ForEachRecord(roster.Get(), {"PLRID", "DISP_NAME"},
                    [&names](const QHash<QString, QString>& fields) {
        const QString id = fields.value(QStringLiteral("PLRID"));
        if (!id.isEmpty() && !names.contains(id))
          names.insert(id, fields.value(QStringLiteral("DISP_NAME")));
      });
      // An empty answer is stored too, so a team whose roster cannot be read is not queried again
      // for each cell.
      found = rosters_.emplace(team, std::move(names)).first;
    }
    return found->second.value(player);
  }

 private:
  // Calls `fn` with the fields of each record in document order. No document means no calls, and a
  // record that cannot be fetched ends the walk. An empty `wanted` passes all fields on.
  template <class Fn>
  static void ForEachRecord(IXMLDOMDocument* answer,
                            std::initializer_list<std::string_view> wanted, Fn&& fn) {
    ComPtr<IXMLDOMNodeList> records;
    if (!answer || FAILED(Records(answer, records))) return;
    LONG count = 0;
    records->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> record;
      if (FAILED(records->get_item(i, record.ReleaseAndGetAddressOf())) || !record) break;
      fn(RecordFields(record.Get(), wanted));
    }
  }

  // Teams of the league by TMID, filled once by the constructor.
  QHash<QString, Team> teams_;
  // Team id to that team's display names by PLRID, growing as `PlayerName` is called. It lives
  // only as long as one fill, so the next refresh reads the rosters anew.
  std::map<QString, QHash<QString, QString>> rosters_;
};

// Names no table, key or columns: the columns depend on the sport and are made in `SetupColumns`,
// which also replaces the page kind set here.
ListPageLayout CTSNPPSchedule::Layout() {
  ListPageLayout layout;
  layout.pageKind = stats_page_kind::kNone;
  layout.listId = IDC_TSN_SCHEDULE_LIST;
  layout.addButtonId = IDC_TSN_SCHEDULE_ADD;
  layout.deleteButtonId = IDC_TSN_SCHEDULE_DELETE;
  layout.caption = kCaption;
  return layout;
}

Sport CTSNPPSchedule::SportOf(const QString& sportText) {
  const Sport sport = schedule::SportOf(sportText);
  // Soccer is turned into `None`, so its leagues are treated like those of an unknown sport:
  // shown, but with Add and Delete disabled and Apply refused.
  return sport == Sport::Soccer ? Sport::None : sport;
}

Sport CTSNPPSchedule::SportOfLeague(const QString& sportText) const { return SportOf(sportText); }

// The caller supplies the clock reading, and the '-' fixes the separator this page uses in its
// dates.
void CTSNPPSchedule::AddStamps(const SYSTEMTIME& now, QString& date, QString& time) {
  schedule::NewGameStamps(now, '-', date, time);
}

CTSNPPSchedule::CTSNPPSchedule()
    : CSportScheduleListPage(ThisModule(), kResources, Layout(),
                             {.league = IDC_TSN_SCHEDULE_LEAGUE,
                              .list = IDC_TSN_SCHEDULE_LIST,
                              .add = IDC_TSN_SCHEDULE_ADD,
                              .remove = IDC_TSN_SCHEDULE_DELETE,
                              .refresh = IDC_TSN_SCHEDULE_REFRESH}) {
  Grid().SetEditorTable(TsnPageEditors());
}

void CTSNPPSchedule::UpdateButtons() {
  if (!PageWidget()) return;
  // Goes by the sport the columns were built for, not by the current selection, so the buttons
  // match what the grid really shows.
  const bool editable = columnsSport_ != Sport::None;
  for (int id : {IDC_TSN_SCHEDULE_ADD, IDC_TSN_SCHEDULE_DELETE})
    if (auto* button = platform::FindControl<QPushButton>(PageWidget(), id))
      button->setEnabled(editable);
}

HRESULT CTSNPPSchedule::SetupColumns() {
  CPageGridCtrl& grid = Grid();
  // Rows go before columns, and `filled_` with them, because its texts are indexed by the old
  // columns.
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
  // Has to be set before `UpdateButtons`, which reads it.
  columnsSport_ = sport;
  // A league of another sport is shown but opens no editor.
  grid.m_nPageKind = sport == Sport::None ? stats_page_kind::kNone : schedule::PageKindOf(sport);
  UpdateButtons();
  // E_FAIL only reports that the sport has no editable table; the columns are complete by then and
  // the league can still be filled.
  return sport == Sport::None ? E_FAIL : S_OK;
}

HRESULT CTSNPPSchedule::FillList() {
  CPageGridCtrl& grid = Grid();
  // Emptied before anything can fail, so no selection or a failed query leaves an empty grid
  // instead of another league's games.
  grid.DeleteAllItems();
  grid.SetCurrentRow(-1);
  filled_.clear();
  if (LeagueIndex < 0) return E_FAIL;
  const QString league = SelectedLeague();
  ComPtr<IXMLDOMDocument> games;
  HRESULT hr = CSportsDBClient::Instance().SelectCompetitions(league.toStdU16String().c_str(),
                                                              games.ReleaseAndGetAddressOf());
  // Success codes other than S_OK also count as failure and become E_FAIL, as does a missing
  // document.
  if (hr != S_OK || !games) return FAILED(hr) ? hr : E_FAIL;
  // In the order the games are played, whatever form each date came in.
  std::vector<ComPtr<IXMLDOMNode>> records;
  hr = schedule::RecordsByStart(games.Get(), records);
  if (FAILED(hr)) return hr;
  // The league's teams and the rosters are read once for all the rows.
  Answers answers(league);
  // The result of a single row is ignored on purpose of the loop: a record without a COMPID is
  // left out and the remaining games still appear.
  for (const ComPtr<IXMLDOMNode>& record : records) AddCompetitionRow(record.Get(), answers);
  return S_OK;
}

HRESULT CTSNPPSchedule::AddCompetitionRow(IXMLDOMNode* record, Answers& answers) {
  if (!record) return E_POINTER;
  Bstr compId;
  HRESULT hr = GetXmlChildText(u"COMPID", record, compId.Out());
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  const Sport sport = columnsSport_;
  const std::vector<schedule::ScheduleColumn> columns = schedule::ScheduleColumns(sport);
  FilledRow filled;
  // One entry per column, so texts and grid share their index. Entry 0 stays empty because column
  // 0 is the row header, which is why the loops start at 1.
  filled.stored.assign(columns.size(), QString());
  // One walk of the record's children puts each field into its column.
  {
    std::vector<bool> seen(columns.size(), false);
    // The field names are converted once before the walk, since `NameIs` compares in UTF-8 and
    // would otherwise need a conversion per child and column.
    std::vector<std::string> fields(columns.size());
    for (size_t k = 1; k < columns.size(); ++k)
      if (columns[k].field) fields[k] = platform::Utf16ToUtf8(columns[k].field);
    platform::XmlElementView::Read(record, [&](const platform::XmlElementView& view) {
      for (auto child = view.FirstChildElement(); child; child = child.NextSiblingElement()) {
        for (size_t k = 1; k < columns.size(); ++k) {
          // A column takes the first child of its field and is then closed by `seen`, even if that
          // child was empty. Columns without a field keep an empty text.
          if (seen[k] || !columns[k].field || !child.NameIs(fields[k])) continue;
          const std::string text = child.Text();
          filled.stored[k] = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
          seen[k] = true;
          break;
        }
      }
      return S_OK;
    });
  }
  // From here on only `shown` is changed. `stored` keeps the database's own ids and values, which
  // the cells carry along beside the readable text.
  filled.shown = filled.stored;
  std::vector<QString>& shown = filled.shown;
  const std::vector<QString>& stored = filled.stored;

  const QString visitors = stored[kVisitorColumn];
  const QString home = stored[kHomeColumn];
  const Answers::Team* visitorsTeam = answers.FindTeam(visitors);
  const Answers::Team* homeTeam = answers.FindTeam(home);
  shown[kVisitorColumn] = visitorsTeam ? visitorsTeam->location : QString();
  shown[kHomeColumn] = homeTeam ? homeTeam->location : QString();
  // A team that is not among the league's counts as disabled.
  if (!visitorsTeam || visitorsTeam->disabled || !homeTeam || homeTeam->disabled)
    shown[kDisabledColumn] = QStringLiteral("true");
  else if (shown[kDisabledColumn].isEmpty())
    shown[kDisabledColumn] = QStringLiteral("false");
  // A priority of "0" appears as a blank cell, while the stored value remains "0".
  if (shown[kPriorityColumn] == u"0") shown[kPriorityColumn].clear();
  // The rank columns show the teams' current ranks over the game's own.
  if (sport != Sport::None) {
    // The ranks stand in two neighbouring columns, visitors first and home at `rank + 1`; baseball
    // has them at a different position. Without a sport there are no such columns to write to.
    const int rank = sport == Sport::Baseball ? kBaseballRankColumn : kOtherRankColumn;
    shown[rank] = visitorsTeam ? visitorsTeam->rank : QString();
    shown[rank + 1] = homeTeam ? homeTeam->rank : QString();
  }
  if (sport == Sport::Baseball) {
    shown[kRunnersColumn] = schedule::RunnersText(stored[kRunnersColumn]);
    // In the top half, marked "T", the visitors bat; any other value, an empty one included,
    // counts the home team as batting. The batter and the runners up to third base are therefore
    // looked up on that one roster, the pitchers each on their own team's.
    const QString& batting = stored[kTopBottomColumn] == u"T" ? visitors : home;
    for (int column = kBatterColumn; column <= kThirdBaseColumn; ++column)
      shown[column] = answers.PlayerName(batting, stored[column]);
    shown[kVisitorPitcherColumn] = answers.PlayerName(visitors, stored[kVisitorPitcherColumn]);
    shown[kHomePitcherColumn] = answers.PlayerName(home, stored[kHomePitcherColumn]);
    shown[kSavePitcherColumn].clear();
  } else if (sport == Sport::Hockey) {
    for (int column = kFirstStarColumn; column < kFirstStarColumn + 3; ++column) {
      const QString& id = stored[column];
      // A star may come from either team, so both rosters are asked, and the shown text is cleared
      // only when neither gives a name for the id.
      if (answers.PlayerName(visitors, id).isEmpty() && answers.PlayerName(home, id).isEmpty())
        shown[column].clear();
    }
  }

  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return E_FAIL;
  // The number of the COMPID ties the grid row to its entry in `filled_`, so the row can be
  // matched to its game without relying on its position.
  const LPARAM data = IdNumber(FromBstr(compId));
  grid.SetItemData(row, data);
  for (size_t k = 1; k < columns.size(); ++k) {
    grid.SetItemText(row, static_cast<int>(k), shown[k]);
    grid.SetCellStoredValue(row, static_cast<int>(k), stored[k]);
  }
  // Moved only after the cells are written, because `shown` and `stored` are references into
  // `filled`.
  filled_[data] = std::move(filled);
  return S_OK;
}

// Appends an empty row stamped with the current local date and time and selects its date cell. The
// row gets no entry in `filled_` here, as there is no stored game behind it. Without an editable
// sport nothing is added.
LRESULT CTSNPPSchedule::OnAdd() {
  if (columnsSport_ == Sport::None) return 0;
  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return 0;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  QString date;
  QString time;
  AddStamps(now, date, time);
  grid.SetItemText(row, kDateColumn, date);
  grid.SetItemText(row, kTimeColumn, time);
  grid.EnsureCellVisible(row, kDateColumn);
  grid.SelectCell(row, kDateColumn);
  // Needed for saving: `ApplyPage` returns at once when the page is not dirty.
  MarkDirty();
  return 0;
}

// Finds the TMID for a location the operator sees. One match gives its id; two teams sharing a
// location give a count of 2, and the text is reported as ambiguous instead of one being picked.
// An empty or unknown location gives S_OK with an empty `id`, so callers must look at `id` as well
// as the result.
HRESULT CTSNPPSchedule::MapTeam(IXMLDOMDocument* teams, const QString& location, QString& id) {
  id.clear();
  if (!teams || location.isEmpty()) return S_OK;
  ComPtr<IXMLDOMNode> record;
  const int matches = CountMatches(teams, u"LOC", location, &record);
  if (matches > 1) return ReportAmbiguousText(location);
  if (matches == 1) id = ChildText(record.Get(), u"TMID");
  return S_OK;
}

HRESULT CTSNPPSchedule::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  // A league of another sport has no table of its own here: its games are
  // never written into one of the four.
  if (LeagueIndex < 0 || SelectedSport() == Sport::None || columnsSport_ != SelectedSport()) {
    MessageBoxW(PageWindow(), u"The games of this league cannot be edited here.",
                kCaption.toStdU16String().c_str(), MB_OK | MB_ICONERROR);
    return E_FAIL;
  }
  // Every row is read back before anything is sent, so a refused name
  // leaves the database as it was.
  std::vector<std::vector<QString>> rows(static_cast<size_t>(Grid().GetItemCount()));
  // The texts are collected by row number, so `rows[k]` belongs to grid row k when the two save
  // steps receive them.
  for (size_t row = 0; row < rows.size(); ++row) {
    const HRESULT hr = GetRowValues(static_cast<int>(row), rows[row]);
    if (FAILED(hr)) return hr;
  }
  RecordSetDocument document;
  HRESULT hr = document.Create();
  if (FAILED(hr)) return hr;
  // Both steps work with the same document, stored games first. A failure in either returns before
  // the refill and the notice below, so the grid is not read again from here and nothing is
  // posted.
  hr = SaveStoredGames(document, rows);
  if (FAILED(hr)) return hr;
  hr = SaveNewGames(document, rows);
  if (FAILED(hr)) return hr;
  // New games carry their generated COMPID from now on.
  FillList();
  // Posted only after both save steps have succeeded; the outcome of the refill does not change
  // the result, as the games are already saved.
  PostDataSaved();
  return S_OK;
}
