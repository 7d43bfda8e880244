#include "CMLBPPTeams.h"

#include "MLBGridRules.h"
#include "TrackedChange.h"

namespace {

constexpr platform::PropertyPageResources kResources{107, 112, 0, 0};
constexpr int kCodeColumn = 3;
constexpr int kLocationColumn = 4;
constexpr int kDisabledColumn = 8;
constexpr int kMLBIdColumn = 9;

const TrackedForm& NewTeamForm() {
  static const TrackedForm form = NewTeamsTrackedForm({u"TMID"});
  return form;
}

}  // namespace

ListPageLayout CMLBPPTeams::Layout() {
  ListPageLayout layout;
  layout.table = u"TEAMS";
  layout.keyField = u"TMID";
  layout.pageKind = mlb_page_kind::kTeams;
  layout.checkBoxes = true;
  layout.columns = TeamListColumns();
  // Has to land in column 9, since kMLBIdColumn names it by number; a change to the shared columns
  // before it moves it.
  layout.columns.push_back({QStringLiteral("MLB Team ID"), u"MLBID", LVCFMT_LEFT, 130});
  // "TRUE" and "true" are one state.
  layout.caseInsensitiveFields = {u"DISABLED"};
  // A removed team is named by its id, its league and its division.
  layout.deleteFields = {u"TMID", u"LGID", u"DIVID"};
  // A new team carries no other team's conference or division; its rank
  // and MLB id go with it when typed.
  layout.newRecordTemplate =
      u"<Record Table=\"\"><TMID/><LGID/><CODE/><LOC/><SHORTNAME/><LONGNAME/><NICKNAME/>"
      u"<DISABLED/><ROSTER_H_CODE/><TMRANK/><MLBID/></Record>";
  layout.addText = QStringLiteral("new");
  layout.addColumn = kCodeColumn;
  layout.listId = IDC_MLB_TEAMS_LIST;
  layout.addButtonId = IDC_MLB_TEAMS_ADD;
  layout.deleteButtonId = IDC_MLB_TEAMS_DELETE;
  layout.caption = QStringLiteral("MLB Teams");
  return layout;
}

CMLBPPTeams::CMLBPPTeams()
    : CTeamListPage(ThisModule(), kResources, Layout(),
                    {.conference = 0,
                     .division = 0,
                     .disabled = kDisabledColumn,
                     .comboId = IDC_MLB_TEAMS_LEAGUE,
                     .comboCharacters = 30}) {
  Grid().SetEditorTable(MLBPageEditors());
}

LRESULT CMLBPPTeams::OnAdd() {
  // The count before the insert is the new row's index. If the base class added no row, the count
  // has not grown and no text is set.
  const int row = Grid().GetItemCount();
  CTeamListPage::OnAdd();
  if (Grid().GetItemCount() > row) Grid().SetItemText(row, kLocationColumn, QStringLiteral("New Team"));
  return 0;
}

QString CMLBPPTeams::ShownText(int column, const QString& stored) const {
  if (column == kDisabledColumn && stored.isEmpty()) return QStringLiteral("false");
  return CTeamListPage::ShownText(column, stored);
}

std::optional<QString> CMLBPPTeams::FillText(int column, const std::vector<QString>& stored,
                                             const std::vector<bool>& present) const {
  // Columns 4 to 7 and column 9. For column 5 the value is at index 4 and the code at index 2, so
  // a team with code "ABC" and nothing at index 4 shows "ABC".
  const bool named = (column >= kLocationColumn && column < kDisabledColumn) || column == kMLBIdColumn;
  const auto k = static_cast<size_t>(column - 1);
  const auto code = static_cast<size_t>(kCodeColumn - 1);
  // The code stands in for what the team lacks; the stored value stays
  // empty.
  if (named && k < stored.size() && (!present[k] || stored[k].isEmpty()) && present[code])
    return stored[code];
  return CTeamListPage::FillText(column, stored, present);
}

// The league comes from the page's selection, not from a cell. A field list too short to hold the
// code gives an empty code.
HRESULT CMLBPPTeams::AppendNewRecord(RecordSetDocument& document, IXMLDOMNode* record,
                                     const std::vector<QString>& fields) {
  const auto code = static_cast<size_t>(kCodeColumn - 1);
  return AppendTrackedNew(document, NewTeamForm(), record,
                          {{u"LGID", SelectedLeague()},
                           {u"CODE", code < fields.size() ? fields[code] : QString()}});
}
