#include "CTSNPPConferences.h"

#include "TsnPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{147, 152, 150, 151};

}  // namespace

ListPageLayout CTSNPPConferences::Layout() {
  ListPageLayout layout;
  layout.table = u"CONFERENCES";
  layout.keyField = u"CONFID";
  // Ids repeat across leagues: a record is its id and its league.
  layout.moreKeyFields = {u"LGID"};
  layout.pageKind = stats_page_kind::kConferences;
  layout.columns = {{QStringLiteral("Conference ID"), u"CONFID", LVCFMT_LEFT, 90},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_LEFT, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_LEFT, 120},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_LEFT, 170},
                    {QStringLiteral("League ID"), u"LGID", LVCFMT_LEFT, 80}};
  layout.listId = IDC_TSN_CONFERENCES_LIST;
  layout.addButtonId = IDC_TSN_CONFERENCES_ADD;
  layout.deleteButtonId = IDC_TSN_CONFERENCES_DELETE;
  layout.buttonsHidden = true;
  layout.buttonHandlers = false;
  layout.caption = QStringLiteral("TSN Conferences");
  return layout;
}

CTSNPPConferences::CTSNPPConferences() : CDriverListPage(ThisModule(), kResources, Layout()) {
  Grid().SetEditorTable(TsnPageEditors());
}
