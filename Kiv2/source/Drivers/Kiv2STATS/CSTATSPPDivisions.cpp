#include "CSTATSPPDivisions.h"

namespace {

constexpr platform::PropertyPageResources kResources{148, 155, 153, 154};

}  // namespace

ListPageLayout CSTATSPPDivisions::Layout() {
  ListPageLayout layout;
  // The stored set is "SELECT * FROM DIVISIONS", under the client's lock.
  layout.table = u"DIVISIONS";
  layout.keyField = u"DIVID";
  // Ids repeat across leagues: a record is its id and its league.
  layout.moreKeyFields = {u"LGID"};
  layout.pageKind = stats_page_kind::kDivisions;
  layout.columns = {{QStringLiteral("Division ID"), u"DIVID", LVCFMT_CENTER, 90},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_CENTER, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_CENTER, 120},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_CENTER, 170},
                    {QStringLiteral("League ID"), u"LGID", LVCFMT_CENTER, 80}};
  layout.listId = IDC_DIVISIONS_LIST;
  layout.addButtonId = IDC_DIVISIONS_ADD;
  layout.deleteButtonId = IDC_DIVISIONS_DELETE;
  layout.buttonsHidden = true;
  layout.buttonHandlers = false;
  layout.caption = QStringLiteral("STATS Divisions");
  return layout;
}

CSTATSPPDivisions::CSTATSPPDivisions() : CDriverListPage(ThisModule(), kResources, Layout()) {}
