/*
 * Shows one league's games in a grid and saves edits, with the league picked in a combo box above
 * the list. SelectLeague sets the current league, which FillList, AddTypedGames and ApplyPage then
 * use, so it must run before them. FillList lets the base page load the games and then lays the
 * teams' current ranks over the stored ones. ApplyPage first inserts new rows that carry a typed
 * Game ID, then leaves the rest to the base page and puts refused rows back into the list.
 */
#include "CPointstreakPPSchedule.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "CPointstreakListSave.h"
#include "CSportsDBClient.h"
#include "LeagueSelector.h"
#include "PageHelpers.h"
#include "PointstreakPageEditors.h"
#include "RecordLookups.h"
#include "RecordSetDocument.h"
#include "TrackedChange.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using page_helpers::FromBstr;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{111, 112, 114, 113};
// These constants are positions in the column list built by MakeSchedule, counted from 0 with the
// untitled first column. Inserting or moving a column there means changing them as well.
constexpr int kGameIdColumn = 2;
constexpr int kVisitorColumn = 5;
constexpr int kHomeColumn = 7;
constexpr int kVisitorRankColumn = 14;
constexpr int kHomeRankColumn = 15;

using Form = ScheduleCellForm;
using schedule_columns::Column;
using K = GridEditorKind;

HRESULT SelectPointstreakGames(LPCOLESTR league, IXMLDOMDocument** games) {
  return CSportsDBClient::Instance().SelectCompetitions(league, games);
}

// Builds the description that drives the shared schedule page: the columns with their fields and
// editors, the fields of a record, the query and the control ids. The league is left empty here
// and is set by SelectLeague.
LeagueSchedule MakeSchedule() {
  LeagueSchedule schedule;
  schedule.pageKind = pointstreak_page_kind::kSchedule;
  // The rank columns hold the game's VRANK and HRANK as stored; the page
  // shows the teams' current ranks over them.
  schedule.columns = {
      Column(u"", LVCFMT_LEFT, 15, u""),
      Column(u"Disabled", LVCFMT_CENTER, 55, u"DISABLED", K::Toggle, 0, Form::GameDisabled),
      Column(u"Game ID", LVCFMT_LEFT, 60, u"COMPID", K::Text),
      Column(u"Group", LVCFMT_LEFT, 45, u"GROUPID", K::Text),
      Column(u"Priority", LVCFMT_LEFT, 45, u"PRIORITY", K::Text, 3, Form::Priority),
      Column(u"Visitor", LVCFMT_CENTER, 110, u"VTMID", K::TeamList, 0, Form::Team),
      Column(u"Score", LVCFMT_CENTER, 40, u"VSCORE", K::Text, 3),
      Column(u"Home", LVCFMT_CENTER, 110, u"HTMID", K::TeamList, 0, Form::Team),
      Column(u"Score", LVCFMT_CENTER, 40, u"HSCORE", K::Text, 3),
      Column(u"Date/Time", LVCFMT_LEFT, 100, u"GAMEDATETIME", K::Text, 16),
      Column(u"Game Time", LVCFMT_LEFT, 60, u"GAMETIME", K::Text, 10),
      Column(u"Period", LVCFMT_CENTER, 50, u"PERIOD", K::Text, 10),
      Column(u"V Record", LVCFMT_LEFT, 70, u"VRECORD", K::Text, 15),
      Column(u"H Record", LVCFMT_LEFT, 70, u"HRECORD", K::Text, 15),
      Column(u"V Rank", LVCFMT_CENTER, 30, u"VRANK"),
      Column(u"H Rank", LVCFMT_CENTER, 30, u"HRANK"),
      Column(u"Game Note", LVCFMT_LEFT, 220, u"GAMENOTE", K::Text, 250),
      Column(u"Game Status", LVCFMT_CENTER, 20, u"GAMESTATUS"),
  };
  // The record holds more than the grid shows: LGID and the three star IDs have no column.
  // AddTypedGames builds the empty record for a new game from this list, in this order.
  schedule.recordFields = {
      u"COMPID",      u"DISABLED",     u"LGID",       u"GROUPID",      u"PRIORITY", u"VTMID",
      u"HTMID",       u"VSCORE",       u"HSCORE",     u"GAMEDATETIME", u"GAMETIME", u"PERIOD",
      u"VRECORD",     u"HRECORD",      u"VRANK",      u"HRANK",        u"GAMENOTE", u"GAMESTATUS",
      u"FIRSTSTARID", u"SECONDSTARID", u"THIRDSTARID"};
  schedule.form = CompetitionsForm(u"HK_COMPETITIONS");
  // The same query that AddTypedGames uses to collect the IDs already taken, so the list and the
  // duplicate check read the same games.
  schedule.selectGames = &SelectPointstreakGames;
  schedule.caption = QStringLiteral("Pointstreak Competitions");
  schedule.listId = IDC_POINTSTREAK_SCHEDULE_LIST;
  schedule.addId = IDC_POINTSTREAK_SCHEDULE_ADD;
  schedule.deleteId = IDC_POINTSTREAK_SCHEDULE_DELETE;
  schedule.refreshId = IDC_POINTSTREAK_SCHEDULE_REFRESH;
  return schedule;
}

}  // namespace

// The schedule sits in a base class of its own because bases are constructed in declaration order.
// This one must stay ahead of CLeagueSchedulePage, whose constructor receives the schedule.
PointstreakScheduleHolder::PointstreakScheduleHolder() : schedule(MakeSchedule()) {}

CPointstreakPPSchedule::CPointstreakPPSchedule()
    : CLeagueSchedulePage(ThisModule(), kResources, schedule) {
  Grid().SetEditorTable(PointstreakPageEditors());
  // Every league of this driver keeps its games in HK_COMPETITIONS, and no
  // league stands for another's conference.
  CSportsDBClient& client = CSportsDBClient::Instance();
  // Both settings are made on the shared client instance and not kept per page, so they also apply
  // to its other users.
  client.SetConferenceLeagues({});
  client.SetCompetitionsTable(u"HK_COMPETITIONS");
}

QWidget* CPointstreakPPSchedule::CreatePageWidget(QWidget* parent) {
  QWidget* page = CLeagueSchedulePage::CreatePageWidget(parent);
  auto* top = new QHBoxLayout;
  AddLeagueSelector(page, top, IDC_POINTSTREAK_SCHEDULE_LEAGUE, 30, [this] { OnLeagueChanged(); });
  top->addStretch();
  // Index 0 puts the selector above everything the base page has laid out. The cast relies on the
  // base giving the page a QVBoxLayout.
  static_cast<QVBoxLayout*>(page->layout())->insertLayout(0, top);
  return page;
}

// Keeps the index, the schedule's league ID and the grid's league ID in step; change the league
// only through here. An index of -1 means that no league is chosen.
void CPointstreakPPSchedule::SelectLeague(int index) {
  LeagueIndex = index;
  schedule.league = SelectedLeagueId(LeagueIdArray, LeagueIndex).toStdU16String();
  Grid().m_bstrLeagueId = QString::fromStdU16String(schedule.league);
}

BOOL CPointstreakPPSchedule::OnInitDialog(QWidget& page) {
  int index = -1;
  FillLeagueSelector(platform::FindControl<QComboBox>(&page, IDC_POINTSTREAK_SCHEDULE_LEAGUE),
                     {.nameRequired = false, .codeRequired = false}, LeagueIdArray, nullptr, index);
  // The league is set before the base initialises, so that whatever is loaded there already finds
  // it.
  SelectLeague(index);
  return CLeagueSchedulePage::OnInitDialog(page);
}

// Asks about unsaved edits while the old league is still current, because ApplyPage saves to
// schedule.league. Only then does it switch and refill. If the question or the save fails, the old
// league stays selected in the page's state.
HRESULT CPointstreakPPSchedule::OnLeagueChanged() {
  auto* combo =
      PageWidget() ? platform::FindControl<QComboBox>(PageWidget(), IDC_POINTSTREAK_SCHEDULE_LEAGUE)
                   : nullptr;
  const HRESULT hr = ConfirmSaveOnChange(schedule.caption, combo, LeagueIndex);
  if (FAILED(hr)) return hr;
  SelectLeague(combo ? combo->currentIndex() : -1);
  FillList();
  return hr;
}

HRESULT CPointstreakPPSchedule::FillList() {
  // Without a league the grid is emptied, so that the previous league's games do not stay on
  // screen.
  if (LeagueIndex < 0 || schedule.league.empty()) {
    Grid().DeleteAllItems();
    Grid().SetCurrentRow(-1);
    return E_FAIL;
  }
  const HRESULT hr = CLeagueSchedulePage::FillList();
  // Any result other than S_OK, including other success codes, goes back unchanged, and no ranks
  // are filled in.
  if (hr != S_OK) return hr;
  // The teams' current ranks; the cells keep the game's own ranks as their
  // stored values, which a save writes back.
  ComPtr<IXMLDOMDocument> teams;
  // The result is not checked: if no document arrives, root stays null and the loop below blanks
  // the ranks, while the games remain usable.
  CSportsDBClient::Instance().SelectTeamsOfLeague(schedule.league.c_str(),
                                                  teams.ReleaseAndGetAddressOf());
  ComPtr<IXMLDOMNode> root;
  if (teams) teams->QueryInterface(IID_IXMLDOMNode, root.ReleaseAndGetVoidAddressOf());
  CPageGridCtrl& grid = Grid();
  for (int row = 0; row < grid.GetItemCount(); ++row) {
    // Each pair joins a team column to its rank column: 5 to 14 for the visitor and 7 to 15 for
    // the home team.
    for (const auto& [team, rank] :
         {std::pair{kVisitorColumn, kVisitorRankColumn}, std::pair{kHomeColumn, kHomeRankColumn}}) {
      // The stored value is the team's ID, while the cell shows a text for it. A missing ID or a
      // failed lookup gives an empty rank.
      const QString id = grid.GetCellStoredValue(row, team).value_or(QString());
      Bstr text;
      if (!root || id.isEmpty() ||
          LookupTeamRank(root.Get(), id.toStdU16String().c_str(), text.Out()) != S_OK)
        text = Bstr(u"");
      grid.SetItemText(row, rank, FromBstr(text));
    }
  }
  return S_OK;
}

// Inserts new rows with a typed Game ID one by one. Item data of 0 marks a row that is not stored
// yet; new rows without an ID are not touched here. No row is removed meanwhile, so the collected
// row numbers stay valid.
HRESULT CPointstreakPPSchedule::AddTypedGames(std::vector<int>& refused) {
  CPageGridCtrl& grid = Grid();
  std::vector<int> typed;
  for (int row = 0; row < grid.GetItemCount(); ++row)
    if (grid.GetItemData(row) == 0 && !grid.GetCellText(row, kGameIdColumn).isEmpty())
      typed.push_back(row);
  if (typed.empty()) return S_OK;
  // The league's games as stored when the save began.
  ComPtr<IXMLDOMDocument> games;
  HRESULT hr = CSportsDBClient::Instance().SelectCompetitions(schedule.league.c_str(),
                                                              games.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // Without the stored games a taken ID could not be recognised, so nothing is inserted then.
  if (hr != S_OK || !games) return E_POINTER;
  std::vector<QString> ids;
  {
    ComPtr<IXMLDOMNodeList> records;
    // The first step of the path matches the root element whatever its name is.
    hr = games->selectNodes(Bstr(u"/child::node()/Record/COMPID").Get(),
                            records.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
    LONG count = 0;
    records->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> id;
      Bstr text;
      if (records->get_item(i, id.ReleaseAndGetAddressOf()) == S_OK && id &&
          SUCCEEDED(id->get_text(text.Out())))
        ids.push_back(FromBstr(text));
    }
  }
  RecordSetDocument document;
  hr = document.Create();
  if (FAILED(hr)) return hr;
  // Composes a record with one empty element for each field. The text is made once and parsed anew
  // for each game, so no values carry over from one row to the next.
  std::u16string text = u"<Record Table=\"\">";
  for (const std::u16string& field : schedule.recordFields) text += u"<" + field + u"/>";
  text += u"</Record>";
  const QString league = QString::fromStdU16String(schedule.league);
  for (const int row : typed) {
    std::vector<QString> values;
    // The values are indexed by grid column, so values[2] is the Game ID and values[5] and
    // values[7] are the teams.
    hr = GetRowValues(row, values);
    if (FAILED(hr)) return hr;
    if (std::find(ids.begin(), ids.end(), values[kGameIdColumn]) != ids.end()) {
      CPointstreakListSave::ReportTakenId(
          PageWindow(), QStringLiteral("Competition"),
          QStringLiteral("%1 vs %2").arg(values[kVisitorColumn], values[kHomeColumn]),
          values[kGameIdColumn]);
      // A refused row does not stop the others. The caller gets its number to keep the typed text.
      refused.push_back(row);
      continue;
    }
    ComPtr<IXMLDOMNode> record;
    hr = LoadXmlRootNode(record.ReleaseAndGetAddressOf(), text.c_str());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    hr = Engine().WriteCompetitionRecord(record.Get(), values);
    if (FAILED(hr)) return hr;
    hr = AppendTrackedNew(document, schedule.form, record.Get(),
                          {{u"LGID", league},
                           {u"VTMID", values[kVisitorColumn]},
                           {u"HTMID", values[kHomeColumn]},
                           {u"GAMEDATETIME", values[schedule.ColumnOf(u"GAMEDATETIME")]},
                           {u"TABLENAME", QString::fromStdU16String(schedule.form.table)}});
    if (FAILED(hr)) return hr;
    // Each game is sent by itself and its row marked right after, so if a later one fails, the
    // next save does not insert the earlier ones again.
    hr = SendDocument(document);
    if (FAILED(hr)) return hr;
    // Stored: the row is that game from now on, never inserted again.
    grid.SetItemData(row, static_cast<LPARAM>(page_helpers::IdNumber(values[kGameIdColumn])));
  }
  return S_OK;
}

HRESULT CPointstreakPPSchedule::ApplyPage(QWidget& page) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  // Without a league no game is shown or added: nothing is written and the
  // page keeps its edits.
  if (LeagueIndex < 0 || schedule.league.empty()) return E_FAIL;
  // Filled by AddTypedGames with the rows whose ID was taken; it stays empty if there were none.
  std::vector<int> refused;
  HRESULT hr = AddTypedGames(refused);
  if (FAILED(hr)) return hr;
  // A refused game stays in the list as the operator typed it.
  const auto kept = CPointstreakListSave::RowTexts(Grid(), refused);
  // Row numbers would not survive a refill of the list, so the texts of the refused rows are
  // copied before this call. They are appended again only on S_OK.
  hr = CLeagueSchedulePage::ApplyPage(page);
  if (hr == S_OK) CPointstreakListSave::AppendRows(Grid(), kept);
  return hr;
}
