#include "CMLBPPDivisions.h"

#include "CSportsDBClient.h"
#include "MLBGridRules.h"

namespace {

constexpr platform::PropertyPageResources kResources{148, 133, 0, 0};

}  // namespace

ListPageLayout CMLBPPDivisions::Layout() {
  ListPageLayout layout;
  // The stored set is "SELECT * FROM DIVISIONS", under the client's lock.
  layout.table = u"DIVISIONS";
  layout.keyField = u"DIVID";
  layout.pageKind = mlb_page_kind::kDivisions;
  layout.columns = {{QStringLiteral("Division ID"), u"DIVID", LVCFMT_LEFT, 90},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_LEFT, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_LEFT, 120},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_LEFT, 170},
                    {QStringLiteral("League ID"), u"LGID", LVCFMT_LEFT, 80}};
  // A stored division without an id is written from its own record, its
  // empty id kept for the database to fill.
  layout.storedKeepFields = {u"DIVID"};
  layout.listId = IDC_MLB_DIVISIONS_LIST;
  layout.addButtonId = IDC_MLB_DIVISIONS_ADD;
  layout.deleteButtonId = IDC_MLB_DIVISIONS_DELETE;
  layout.buttonsHidden = true;
  layout.buttonHandlers = false;
  layout.caption = QStringLiteral("MLB Divisions");
  return layout;
}

CMLBPPDivisions::CMLBPPDivisions() : CDriverListPage(ThisModule(), kResources, Layout()) {
  Grid().SetEditorTable(MLBPageEditors());
}

CMLBPPDivisions::~CMLBPPDivisions() { CSportsDBClient::Instance().PurgeScores(); }
