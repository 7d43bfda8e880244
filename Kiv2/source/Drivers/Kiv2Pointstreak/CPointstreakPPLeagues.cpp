/*
 * Describes the league table to the shared list page and supplies what is special about saving it.
 * Layout sets up the grid, and Form names the stored fields and the empty record for new rows.
 * ApplyPage passes Form to SaveRows with hooks that add fixed values, identify the change and
 * refuse IDs already taken.
 */
#include "CPointstreakPPLeagues.h"

#include <algorithm>
#include <utility>

#include "CSportsDBClient.h"
#include "PointstreakPageEditors.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

namespace {

constexpr platform::PropertyPageResources kResources{103, 104, 106, 105};
// A grid column number. The cells passed to the save hooks start at grid column 1, so the name in
// column 3 is cells[2], the code cells[1] and the ID cells[0].
constexpr int kNameColumn = 3;

}  // namespace

ListPageLayout CPointstreakPPLeagues::Layout() {
  ListPageLayout layout;
  layout.table = u"LEAGUES";
  layout.keyField = u"LGID";
  layout.pageKind = pointstreak_page_kind::kLeagues;
  layout.checkBoxes = true;
  layout.columns = LeagueListColumns();
  layout.addText = QStringLiteral("NEW");
  layout.addColumn = 2;
  layout.listId = IDC_POINTSTREAK_LEAGUES_LIST;
  layout.addButtonId = IDC_POINTSTREAK_LEAGUES_ADD;
  layout.deleteButtonId = IDC_POINTSTREAK_LEAGUES_DELETE;
  layout.caption = QStringLiteral("Pointstreak Leagues");
  return layout;
}

const PointstreakListForm& CPointstreakPPLeagues::Form() {
  // Built once on first use and then shared, so the returned reference stays valid.
  static const PointstreakListForm form = [] {
    PointstreakListForm made;
    made.table = u"LEAGUES";
    made.written = {u"LGID", u"CODE", u"NAME", u"DESCRIPTION", u"DISP_NAME", u"SPORT"};
    made.newRecordTemplate =
        u"<Record Table=\"\"><LGID/><CODE/><NAME/><DISP_NAME/><DESCRIPTION/><SPORT/></Record>";
    made.newForm = NewLeaguesTrackedForm();
    return made;
  }();
  return form;
}

CPointstreakPPLeagues::CPointstreakPPLeagues()
    : CPointstreakListPage(ThisModule(), kResources, Layout()) {
  Grid().SetEditorTable(PointstreakPageEditors());
}

HRESULT CPointstreakPPLeagues::QueryStoredSet(IXMLDOMDocument** document) {
  return CSportsDBClient::Instance().SelectLeagues(document);
}

LRESULT CPointstreakPPLeagues::OnAddLeague() {
  const int row = Grid().GetItemCount();
  // The qualified call is needed: a plain OnAdd() would dispatch back to this method and recurse
  // without end. The count is compared afterwards because the name may be set only if a row was
  // really added.
  CDriverListPage::OnAdd();
  if (Grid().GetItemCount() > row)
    Grid().SetItemText(row, kNameColumn, QStringLiteral("New League"));
  return 0;
}

HRESULT CPointstreakPPLeagues::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  PointstreakListHooks hooks;
  hooks.newFixed = {{u"SPORT", QStringLiteral("Hockey")}};
  hooks.change = [](const std::vector<QString>& cells) -> TrackedValues {
    return {{u"LGID", cells[0]}, {u"CODE", cells[1]}};
  };
  // The IDs stored when the save began: a league deleted in this save is
  // still taken.
  hooks.duplicate = [this](const std::vector<QString>& cells, const std::vector<QString>& ids,
                           bool& duplicate) {
    duplicate = std::find(ids.begin(), ids.end(), cells[0]) != ids.end();
    if (duplicate)
      CPointstreakListSave::ReportTakenId(PageWindow(), QStringLiteral("League"),
                                          cells[kNameColumn - 1], cells[0]);
    // A refusal is not an error: it travels through the flag, and S_OK tells the save that the
    // check itself worked.
    return S_OK;
  };
  return SaveRows(Form(), std::move(hooks));
}
