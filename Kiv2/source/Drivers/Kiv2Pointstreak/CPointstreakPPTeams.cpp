/*
 * Shows the teams of one league in a grid and writes the edits back to the TEAMS table. Layout()
 * describes that table for display and Form() describes it for saving, so a column added to one
 * usually concerns the other. OnInitDialog settles the league before the base page starts up, and
 * ApplyPage later reads the same choice again. On a save, ApplyPage passes Form() to SaveRows with
 * two hooks, one building the change row and one asking SelectTeamById whether a Team ID is taken.
 */
#include "CPointstreakPPTeams.h"

#include <utility>

#include "CSportsDBClient.h"
#include "LeagueSelector.h"
#include "PointstreakPageEditors.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{107, 108, 110, 109};
// Grid columns: the Team ID is column 1. The cells given to the save hooks start there, so the
// code in column 3 is cells[2].
constexpr int kCodeColumn = 3;
constexpr int kLocationColumn = 4;
constexpr int kDisabledColumn = 8;

}  // namespace

ListPageLayout CPointstreakPPTeams::Layout() {
  ListPageLayout layout;
  layout.table = u"TEAMS";
  layout.keyField = u"TMID";
  layout.pageKind = pointstreak_page_kind::kTeams;
  layout.checkBoxes = true;
  layout.columns = TeamListColumns();
  layout.headerFormat = LVCFMT_CENTER;
  layout.caseInsensitiveFields = {u"DISABLED"};
  layout.optionalFields = {u"TMRANK"};
  layout.addText = QStringLiteral("new");
  layout.addColumn = kCodeColumn;
  layout.listId = IDC_POINTSTREAK_TEAMS_LIST;
  layout.addButtonId = IDC_POINTSTREAK_TEAMS_ADD;
  layout.deleteButtonId = IDC_POINTSTREAK_TEAMS_DELETE;
  layout.caption = QStringLiteral("Pointstreak Teams");
  return layout;
}

const PointstreakListForm& CPointstreakPPTeams::Form() {
  static const PointstreakListForm form = [] {
    PointstreakListForm made;
    made.table = u"TEAMS";
    made.written = {u"TMID",      u"LGID",     u"TMRANK",   u"CODE",     u"LOC",
                    u"SHORTNAME", u"LONGNAME", u"NICKNAME", u"DISABLED", u"DIVID"};
    made.optional = {u"TMRANK"};
    made.caseless = {u"DISABLED"};
    made.storedKeep = {u"TMRANK"};
    // CONFID and ROSTER_H_CODE are in the template but not among the written fields, while TMRANK
    // is written but optional and has no element here.
    made.newRecordTemplate =
        u"<Record Table=\"\"><TMID/><LGID/><CODE/><LOC/><SHORTNAME/><LONGNAME/><NICKNAME/>"
        u"<DIVID/><CONFID/><DISABLED/><ROSTER_H_CODE/></Record>";
    made.newForm = NewTeamsTrackedForm({u"TMID"});
    return made;
  }();
  return form;
}

CPointstreakPPTeams::CPointstreakPPTeams()
    : CPointstreakListPage(ThisModule(), kResources, Layout(),
                           {.conference = 0,
                            .division = 0,
                            .disabled = kDisabledColumn,
                            .comboId = IDC_POINTSTREAK_TEAMS_LEAGUE,
                            .comboCharacters = 30}) {
  Grid().SetEditorTable(PointstreakPageEditors());
}

BOOL CPointstreakPPTeams::OnInitDialog(QWidget& page) {
  // Every stored league is offered, also one without a code.
  LeagueIndex = -1;
  FillLeagueSelector(LeagueCombo(), {.nameRequired = false, .codeRequired = false}, LeagueIdArray,
                     nullptr, LeagueIndex);
  // Read after the combo is filled, and set before the base class initializes the page.
  Grid().m_bstrLeagueId = SelectedLeague();
  EnableAdd();
  return CDriverListPage::OnInitDialog(page);
}

LRESULT CPointstreakPPTeams::OnAddTeam() {
  // The old count is the index of an appended row: with 5 rows the new one is row 5. If the count
  // does not grow, nothing was added and no location is set.
  const int row = Grid().GetItemCount();
  CTeamListPage::OnAdd();
  if (Grid().GetItemCount() > row)
    Grid().SetItemText(row, kLocationColumn, QStringLiteral("New Team"));
  return 0;
}

HRESULT CPointstreakPPTeams::SelectTeamById(LPCOLESTR team, IXMLDOMDocument** document) {
  if (!team || !document) return E_POINTER;
  *document = nullptr;
  // The id goes into the statement without quotes: a number or nothing.
  if (!CSportsDBClient::IsSqlInteger(team)) return E_INVALIDARG;
  ComPtr<IZanSportsDB> database;
  HRESULT hr = CSportsDBClient::Instance().GetDatabase(database.ReleaseAndGetAddressOf());
  // A failure is passed on. Any other code but S_OK, or a missing database, becomes S_FALSE, with
  // *document still null.
  if (hr != S_OK || !database) return FAILED(hr) ? hr : S_FALSE;
  // No LGID in the condition, so an ID used in another league is found too.
  const std::u16string sql = u"SELECT * FROM TEAMS WHERE TMID = " + std::u16string(team);
  Bstr answer;
  hr = database->Query(Bstr(sql).Get(), answer.Out());
  if (FAILED(hr)) return hr;
  return LoadXmlDocument(document, answer.Get());
}

HRESULT CPointstreakPPTeams::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  // Without a league no team is shown or added: nothing is written and the
  // page keeps its edits.
  if (LeagueIndex < 0) return E_FAIL;
  const QString league = SelectedLeague();
  PointstreakListHooks hooks;
  hooks.fixed = {{u"LGID", league}};
  // Team 901 with code NTH in league 12 gives TMID 901, LGID 12, CODE NTH. The league is captured
  // by value.
  hooks.change = [league](const std::vector<QString>& cells) -> TrackedValues {
    return {{u"TMID", cells[0]}, {u"LGID", league}, {u"CODE", cells[kCodeColumn - 1]}};
  };
  // Asked after the stored teams were written: a team deleted in this save
  // may be added again with its id.
  hooks.duplicate = [this](const std::vector<QString>& cells, const std::vector<QString>&,
                           bool& duplicate) {
    // Set first, so the flag is defined on every return below.
    duplicate = false;
    if (cells[0].isEmpty()) return S_OK;
    ComPtr<IXMLDOMDocument> found;
    const HRESULT selected =
        SelectTeamById(cells[0].toStdU16String().c_str(), found.ReleaseAndGetAddressOf());
    if (FAILED(selected)) return selected;
    // S_FALSE is no answer about the ID, so it becomes a failure and the row does not pass as
    // unique.
    if (selected != S_OK || !found) return E_POINTER;
    ComPtr<IXMLDOMNode> team;
    // The path accepts a root element of any name; one Record directly below it means the ID is
    // taken.
    found->selectSingleNode(Bstr(u"/child::node()/Record").Get(), team.ReleaseAndGetAddressOf());
    duplicate = team.Get() != nullptr;
    if (duplicate)
      CPointstreakListSave::ReportTakenId(PageWindow(), QStringLiteral("Team"),
                                          cells[kCodeColumn - 1], cells[0]);
    return S_OK;
  };
  return SaveRows(Form(), std::move(hooks));
}
