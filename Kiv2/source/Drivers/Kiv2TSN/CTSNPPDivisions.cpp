/*
 * Describes the division table to the shared list page and gives its grid the TSN editors; reading
 * and saving rows is left to `CDriverListPage`. The static `Layout()` is passed to the base
 * constructor, and the editors are attached afterwards because `Grid()` needs a built base.
 */
#include "CTSNPPDivisions.h"

#include "TsnPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{148, 155, 153, 154};

}  // namespace

ListPageLayout CTSNPPDivisions::Layout() {
  ListPageLayout layout;
  layout.table = u"DIVISIONS";
  layout.keyField = u"DIVID";
  // Ids repeat across leagues: a record is its id and its league.
  layout.moreKeyFields = {u"LGID"};
  layout.pageKind = stats_page_kind::kDivisions;
  layout.columns = {{QStringLiteral("Division ID"), u"DIVID", LVCFMT_LEFT, 90},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_LEFT, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_LEFT, 120},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_LEFT, 170},
                    {QStringLiteral("League ID"), u"LGID", LVCFMT_LEFT, 80}};
  layout.listId = IDC_TSN_DIVISIONS_LIST;
  layout.addButtonId = IDC_TSN_DIVISIONS_ADD;
  layout.deleteButtonId = IDC_TSN_DIVISIONS_DELETE;
  // Hiding the buttons and switching off their handlers are separate settings, and this page needs
  // both.
  layout.buttonsHidden = true;
  layout.buttonHandlers = false;
  layout.caption = QStringLiteral("TSN Divisions");
  return layout;
}

CTSNPPDivisions::CTSNPPDivisions() : CDriverListPage(ThisModule(), kResources, Layout()) {
  Grid().SetEditorTable(TsnPageEditors());
}
