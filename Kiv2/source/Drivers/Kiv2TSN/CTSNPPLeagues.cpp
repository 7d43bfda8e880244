/*
 * Describes the league table to the shared list page and gives its grid the TSN editors; reading
 * and saving rows is left to `CDriverListPage`. `Layout()` is static because the constructor calls
 * it for the base class before this object exists.
 */
#include "CTSNPPLeagues.h"

#include <vector>

#include "TsnPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{121, 122, 124, 123};

}  // namespace

ListPageLayout CTSNPPLeagues::Layout() {
  ListPageLayout layout;
  layout.table = u"LEAGUES";
  layout.keyField = u"LGID";
  layout.pageKind = stats_page_kind::kLeagues;
  layout.columns = {{QStringLiteral("ID"), u"LGID", LVCFMT_LEFT, 60},
                    {QStringLiteral("Code"), u"CODE", LVCFMT_CENTER, 60},
                    {QStringLiteral("Short Name"), u"NAME", LVCFMT_LEFT, 100},
                    {QStringLiteral("Description"), u"DESCRIPTION", LVCFMT_LEFT, 200},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_LEFT, 170},
                    {QStringLiteral("Sport Type"), u"SPORT", LVCFMT_LEFT, 120}};
  // The sport list offers the names capitalised; a stored "basketball" is
  // the same sport.
  layout.caseInsensitiveFields = {u"SPORT"};
  layout.addText = QStringLiteral("New League");
  layout.addColumn = 4;
  layout.listId = IDC_TSN_LEAGUES_LIST;
  layout.addButtonId = IDC_TSN_LEAGUES_ADD;
  layout.deleteButtonId = IDC_TSN_LEAGUES_DELETE;
  // Only the buttons are hidden: `buttonHandlers` keeps the default of `ListPageLayout` here.
  layout.buttonsHidden = true;
  layout.caption = QStringLiteral("TSN Leagues");
  return layout;
}

CTSNPPLeagues::CTSNPPLeagues() : CDriverListPage(ThisModule(), kResources, Layout()) {
  // Attached in the body, not through the layout, since `Grid()` can be used only after the base
  // class is built.
  Grid().SetEditorTable(TsnPageEditors());
}
