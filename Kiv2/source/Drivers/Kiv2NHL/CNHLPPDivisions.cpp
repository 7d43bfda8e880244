/*
 * Describes the divisions list for the shared list page: Layout() collects the table, the
 * two-field record key, the columns and the button settings, and the constructor passes the result
 * to the base class.
 */
#include "CNHLPPDivisions.h"

#include "NHLPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{110, 129, 120, 121};

}  // namespace

// Static because it runs while the base class's constructor arguments are evaluated, when there is
// no finished object to call it on.
ListPageLayout CNHLPPDivisions::Layout() {
  ListPageLayout layout;
  layout.table = u"DIVISIONS";
  layout.keyField = u"DIVID";
  // Ids repeat across leagues: a record is its id and its league.
  layout.moreKeyFields = {u"LGID"};
  // The columns keep the grid's default (left) alignment.
  layout.pageKind = nhl_page_kind::kDivisions;
  // The order within an entry is caption, field, alignment, width.
  layout.columns = {{QStringLiteral("Division ID"), u"DIVID", LVCFMT_LEFT, 90},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_LEFT, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_LEFT, 120},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_LEFT, 170},
                    {QStringLiteral("League ID"), u"LGID", LVCFMT_LEFT, 80}};
  layout.listId = 280;
  layout.addButtonId = 283;
  layout.deleteButtonId = 284;
  layout.buttonsHidden = true;
  layout.buttonHandlers = false;
  layout.caption = QStringLiteral("NHL Divisions");
  return layout;
}

CNHLPPDivisions::CNHLPPDivisions() : CNHLListPage(ThisModule(), kResources, Layout()) {}
