/*
 * Describes the NFL team list to the shared league list page and supplies what that page leaves
 * open: the shown form of DISABLED, the starting row of a new team, and the record sent for it.
 * The layout, league and new-team form are static functions handed to the protected constructor,
 * so a derived page can pass its own. OnAdd changes the grid alone; a new row becomes a record
 * later, through FillNewRecord and AppendNewRecord.
 */
#include "CNFLPPTeams.h"

#include "CTeamListPage.h"
#include "NFLPageEditors.h"
#include "PageHelpers.h"

namespace {

constexpr platform::PropertyPageResources kResources{108, 109, 111, 110};
constexpr int kCodeColumn = 3;
constexpr int kLocationColumn = 4;
constexpr int kDisabledColumn = 8;

NewTeamForm MakeNewTeam() {
  NewTeamForm team;
  team.form = NewTeamsTrackedForm({u"TMID", u"TMRANK"});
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
  layout.columns = TeamListColumns();
  layout.caseInsensitiveFields = {u"DISABLED"};
  layout.optionalFields = {u"TMRANK"};
  // A new team: its own fields (no rank, and no division the page could
  // not show), its empty id and rank kept for the database.
  layout.newRecordTemplate =
      u"<Record Table=\"\"><TMID/><LGID/><CODE/><LOC/><SHORTNAME/><LONGNAME/><NICKNAME/><DIVID/>"
      u"<CONFID/><DISABLED/></Record>";
  layout.keepFields = {u"TMRANK"};
  layout.addText = QStringLiteral("new");
  layout.addColumn = kCodeColumn;
  layout.listId = IDC_NFL_TEAMS_LIST;
  layout.addButtonId = IDC_NFL_TEAMS_ADD;
  layout.deleteButtonId = IDC_NFL_TEAMS_DELETE;
  layout.caption = QStringLiteral("Teams");
  return layout;
}

LeaguePages CNFLPPTeams::League() { return {&NFLPageEditors(), kNFLLeagueId}; }

// Built once on the first call and kept for the life of the program. The page stores a reference
// to it, so a form passed to the protected constructor must likewise outlive the page.
const NewTeamForm& CNFLPPTeams::NewTeam() {
  static const NewTeamForm team = MakeNewTeam();
  return team;
}

CNFLPPTeams::CNFLPPTeams() : CNFLPPTeams(ThisModule(), kResources, Layout(), League(), NewTeam()) {}

CNFLPPTeams::CNFLPPTeams(HMODULE module, platform::PropertyPageResources resources,
                         ListPageLayout layout, LeaguePages league, const NewTeamForm& newTeam)
    : CLeagueListPage(module, resources, std::move(layout), std::move(league)), newTeam_(newTeam) {}

// The comparison is exact and case-sensitive: "1" gives "true", while "True" or an empty text
// comes back as it is.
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
  // A row that could not be inserted leaves the page as it was, without marking it dirty.
  if (row < 0) return 0;
  grid.SetItemText(row, kCodeColumn, Layout().addText);
  grid.SetItemText(row, kLocationColumn, QStringLiteral("New Team"));
  grid.SetItemText(row, kDisabledColumn, QStringLiteral("false"));
  grid.SelectCell(row, kCodeColumn);
  grid.EnsureCellVisible(row, kCodeColumn);
  MarkDirty();
  return 0;
}

HRESULT CNFLPPTeams::FillNewRecord(IXMLDOMNode* record) {
  return page_helpers::SetChild(record, u"LGID", QString::fromStdU16String(LeagueData().league));
}

HRESULT CNFLPPTeams::AppendNewRecord(RecordSetDocument& document, IXMLDOMNode* record,
                                     const std::vector<QString>& fields) {
  // The fields start at column 1 of the list, so the code in column 3 is fields[2]. A shorter list
  // gives an empty code instead of reading past its end.
  const QString code = kCodeColumn - 1 < static_cast<int>(fields.size())
                           ? fields[static_cast<size_t>(kCodeColumn - 1)]
                           : QString();
  return AppendTrackedNew(
      document, newTeam_.form, record,
      {{u"LGID", QString::fromStdU16String(LeagueData().league)}, {u"CODE", code}});
}
