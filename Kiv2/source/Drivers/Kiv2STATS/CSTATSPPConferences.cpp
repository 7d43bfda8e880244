#include "CSTATSPPConferences.h"

namespace {

constexpr platform::PropertyPageResources kResources{147, 152, 150, 151};

}  // namespace

ListPageLayout CSTATSPPConferences::Layout() {
  ListPageLayout layout;
  // The stored set is "SELECT * FROM CONFERENCES", under the client's lock.
  layout.table = u"CONFERENCES";
  layout.keyField = u"CONFID";
  // Ids repeat across leagues: a record is its id and its league.
  layout.moreKeyFields = {u"LGID"};
  layout.pageKind = stats_page_kind::kConferences;
  layout.columns = {{QStringLiteral("Conference ID"), u"CONFID", LVCFMT_CENTER, 90},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_CENTER, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_CENTER, 120},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_CENTER, 170},
                    {QStringLiteral("League ID"), u"LGID", LVCFMT_CENTER, 80}};
  layout.listId = IDC_CONFERENCES_LIST;
  layout.addButtonId = IDC_CONFERENCES_ADD;
  layout.deleteButtonId = IDC_CONFERENCES_DELETE;
  layout.buttonsHidden = true;
  layout.buttonHandlers = false;
  layout.caption = QStringLiteral("STATS Conferences");
  return layout;
}

CSTATSPPConferences::CSTATSPPConferences() : CDriverListPage(ThisModule(), kResources, Layout()) {}
