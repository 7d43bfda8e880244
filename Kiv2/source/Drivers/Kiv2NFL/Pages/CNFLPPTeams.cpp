#include "CNFLPPTeams.h"

#include "NFLPageEditors.h"
#include "PageHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"

using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{108, 109, 111, 110};
constexpr int kCodeColumn = 3;
constexpr int kLocationColumn = 4;
constexpr int kDisabledColumn = 8;

NewTeamForm MakeNewTeam() {
  NewTeamForm team;
  team.recordTemplate =
      u"<Record Table=\"\"><TMID/><LGID/><CODE/><LOC/><SHORTNAME/><LONGNAME/><NICKNAME/><DIVID/>"
      u"<CONFID/><DISABLED/></Record>";
  TrackedForm& form = team.form;
  form.table = u"TEAMS";
  form.idField = u"TMID";
  form.newRecordKeep = {u"TMID", u"TMRANK"};
  form.newUpdateParameters = {u"TMID", u"TABLENAME"};
  form.changeTemplate =
      u"<Record Table=\"NEWUPDATE\"><TMID/><UPDATEID/><LGID/><TABLENAME>TEAMS</TABLENAME>"
      u"<FLAG>1</FLAG><TIME_STAMP/><CODE/></Record>";
  form.newChangeKeep = {u"TMID", u"UPDATEID"};
  form.idParameters = {u"LGID", u"CODE"};
  form.newTableAction = u"Update";
  form.newUpdateAction = u"Update";
  return team;
}

}  // namespace

ListPageLayout CNFLPPTeams::Layout() {
  ListPageLayout layout;
  layout.table = u"TEAMS";
  layout.keyField = u"TMID";
  layout.pageKind = nfl_page_kind::kTeams;
  layout.checkBoxes = true;
  layout.headerFormat = LVCFMT_CENTER;
  layout.columns = {{QStringLiteral("Team ID"), u"TMID", LVCFMT_CENTER, 60},
                    {QStringLiteral("Rank"), u"TMRANK", LVCFMT_CENTER, 50},
                    {QStringLiteral("Code"), u"CODE", LVCFMT_CENTER, 60},
                    {QStringLiteral("Location"), u"LOC", LVCFMT_LEFT, 100},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_CENTER, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_LEFT, 130},
                    {QStringLiteral("Nickname"), u"NICKNAME", LVCFMT_LEFT, 80},
                    {QStringLiteral("Disabled"), u"DISABLED", LVCFMT_CENTER, 60}};
  layout.caseInsensitiveFields = {u"DISABLED"};
  layout.optionalFields = {u"TMRANK"};
  layout.addText = QStringLiteral("new");
  layout.addColumn = kCodeColumn;
  layout.listId = IDC_NFL_TEAMS_LIST;
  layout.addButtonId = IDC_NFL_TEAMS_ADD;
  layout.deleteButtonId = IDC_NFL_TEAMS_DELETE;
  layout.caption = QStringLiteral("Teams");
  return layout;
}

LeaguePages CNFLPPTeams::League() { return {&NFLPageEditors(), kNFLLeagueId}; }

const NewTeamForm& CNFLPPTeams::NewTeam() {
  static const NewTeamForm team = MakeNewTeam();
  return team;
}

CNFLPPTeams::CNFLPPTeams() : CNFLPPTeams(ThisModule(), kResources, Layout(), League(), NewTeam()) {}

CNFLPPTeams::CNFLPPTeams(HMODULE module, platform::PropertyPageResources resources,
                         ListPageLayout layout, LeaguePages league, const NewTeamForm& newTeam)
    : CLeagueListPage(module, resources, std::move(layout), std::move(league)), newTeam_(newTeam) {}

QString CNFLPPTeams::DisabledText(const QString& stored) {
  if (stored == u"0" || stored == u"false") return QStringLiteral("false");
  if (stored == u"1" || stored == u"true") return QStringLiteral("true");
  return stored;
}

QString CNFLPPTeams::ShownText(int column, const QString& stored) const {
  return column == kDisabledColumn ? DisabledText(stored) : stored;
}

LRESULT CNFLPPTeams::OnAdd() {
  CPageGridCtrl& grid = Grid();
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return 0;
  grid.SetItemText(row, kCodeColumn, Layout().addText);
  grid.SetItemText(row, kLocationColumn, QStringLiteral("New Team"));
  grid.SetItemText(row, kDisabledColumn, QStringLiteral("false"));
  grid.SelectCell(row, kCodeColumn);
  grid.EnsureCellVisible(row, kCodeColumn);
  MarkDirty();
  return 0;
}

HRESULT CNFLPPTeams::SendNewRecord(RecordSetDocument& document, int,
                                   const std::vector<QString>& rowFields) {
  // The fields of the new team: the row's Code to Disabled (its Rank is not
  // sent), the league's id, an empty id for the database to give.
  const std::vector<ListPageColumn>& columns = Layout().columns;
  ComPtr<IXMLDOMNode> team;
  HRESULT hr = LoadXmlRootNode(team.ReleaseAndGetAddressOf(), newTeam_.recordTemplate.c_str());
  if (SUCCEEDED(hr) && !team) hr = E_FAIL;
  const QString league = QString::fromStdU16String(LeagueData().league);
  QString code;
  for (size_t k = kCodeColumn - 1; SUCCEEDED(hr) && k < columns.size() && k < rowFields.size();
       ++k) {
    hr = page_helpers::SetChild(team.Get(), columns[k].field.c_str(), rowFields[k]);
    if (columns[k].field == u"CODE") code = rowFields[k];
  }
  if (SUCCEEDED(hr)) hr = page_helpers::SetChild(team.Get(), u"LGID", league);
  if (FAILED(hr)) return hr;
  hr = AppendTrackedNew(document, newTeam_.form, team.Get(), {{u"LGID", league}, {u"CODE", code}});
  if (FAILED(hr)) return hr;
  return SendDocument(document);
}
