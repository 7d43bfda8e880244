/*
 * Sets up the shared list page for the LEAGUES table and adds what a new league needs. Layout
 * fixes the columns, the ids and the empty record; OnAdd puts starting texts in the grid, while
 * FillNewRecord and AppendNewRecord complete the record that is written. The stored set comes from
 * the client's own league query.
 */
#include "CMLBPPLeagues.h"

#include "CSportsDBClient.h"
#include "MLBGridRules.h"
#include "PageHelpers.h"
#include "TrackedChange.h"

namespace {

constexpr platform::PropertyPageResources kResources{9, 116, 0, 0};

// Built on the first call and kept, so later additions reuse the same form.
const TrackedForm& NewLeagueForm() {
  static const TrackedForm form = NewLeaguesTrackedForm();
  return form;
}

}  // namespace

ListPageLayout CMLBPPLeagues::Layout() {
  ListPageLayout layout;
  layout.table = u"LEAGUES";
  layout.keyField = u"LGID";
  layout.pageKind = mlb_page_kind::kLeagues;
  layout.checkBoxes = true;
  layout.columns = LeagueListColumns();
  layout.keepFields = {u"CODE", u"SPORT"};
  layout.deleteFields = {u"LGID"};
  layout.newRecordTemplate =
      u"<Record Table=\"\"><LGID/><CODE/><NAME/><DISP_NAME/><DESCRIPTION/><SPORT/></Record>";
  layout.addText = QStringLiteral("NEW");
  layout.addColumn = 2;
  layout.listId = IDC_MLB_LEAGUES_LIST;
  layout.addButtonId = IDC_MLB_LEAGUES_ADD;
  layout.deleteButtonId = IDC_MLB_LEAGUES_DELETE;
  layout.caption = QStringLiteral("MLB Leagues");
  return layout;
}

CMLBPPLeagues::CMLBPPLeagues() : CDriverListPage(ThisModule(), kResources, Layout()) {
  Grid().SetEditorTable(MLBPageEditors());
}

CMLBPPLeagues::~CMLBPPLeagues() { CSportsDBClient::Instance().PurgeScores(); }

HRESULT CMLBPPLeagues::QueryStoredSet(IXMLDOMDocument** document) {
  return CSportsDBClient::Instance().SelectLeagues(document);
}

LRESULT CMLBPPLeagues::OnAdd() {
  const int row = Grid().GetItemCount();
  CDriverListPage::OnAdd();
  // The count taken beforehand serves twice: it shows whether the base class added a row, and it
  // is that row's index. With 5 rows before, the new one is row 5.
  if (Grid().GetItemCount() > row) Grid().SetItemText(row, 3, QStringLiteral("New League"));
  return 0;
}

HRESULT CMLBPPLeagues::FillNewRecord(IXMLDOMNode* record) {
  return page_helpers::SetChild(record, u"SPORT", QStringLiteral("Baseball"));
}

HRESULT CMLBPPLeagues::AppendNewRecord(RecordSetDocument& document, IXMLDOMNode* record,
                                       const std::vector<QString>& fields) {
  // The change record names the league by its code (the database finds the
  // new LGID by it).
  return AppendTrackedNew(document, NewLeagueForm(), record,
                          {{u"CODE", fields.size() > 1 ? fields[1] : QString()}});
}
