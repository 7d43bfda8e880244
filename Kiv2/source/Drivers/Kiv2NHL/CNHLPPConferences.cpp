/*
 * Describes the conferences list for the shared list page: Layout() gathers table, record key,
 * columns and button settings in one value, which the constructor hands to the base class.
 */
#include "CNHLPPConferences.h"

#include "NHLPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{109, 126, 120, 121};

}  // namespace

// Must stay static: the constructor calls it for the base class's argument, before the base is
// built.
ListPageLayout CNHLPPConferences::Layout() {
  ListPageLayout layout;
  layout.table = u"CONFERENCES";
  layout.keyField = u"CONFID";
  // Ids repeat across leagues: a record is its id and its league.
  layout.moreKeyFields = {u"LGID"};
  // The columns keep the grid's default (left) alignment.
  layout.pageKind = nhl_page_kind::kConferences;
  // An entry holds caption, record field, alignment and width in that order.
  layout.columns = {{QStringLiteral("Conference ID"), u"CONFID", LVCFMT_LEFT, 90},
                    {QStringLiteral("Short Name"), u"SHORTNAME", LVCFMT_LEFT, 80},
                    {QStringLiteral("Long Name"), u"LONGNAME", LVCFMT_LEFT, 120},
                    {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_LEFT, 170},
                    {QStringLiteral("League ID"), u"LGID", LVCFMT_LEFT, 80}};
  layout.listId = 279;
  layout.addButtonId = 281;
  layout.deleteButtonId = 282;
  layout.buttonsHidden = true;
  layout.buttonHandlers = false;
  layout.caption = QStringLiteral("NHL Conferences");
  return layout;
}

CNHLPPConferences::CNHLPPConferences() : CNHLListPage(ThisModule(), kResources, Layout()) {}
