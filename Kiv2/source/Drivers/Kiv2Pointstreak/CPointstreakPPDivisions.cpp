/*
 * Takes the NFL division page's layout, replaces its page kind and caption, and passes it to
 * CLeagueListPage with this driver's editors; changes to the NFL layout therefore show here too.
 */
#include "CPointstreakPPDivisions.h"

#include "CNFLPPDivisions.h"
#include "PointstreakPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{148, 128, 126, 127};

}  // namespace

ListPageLayout CPointstreakPPDivisions::Layout() {
  ListPageLayout layout = CNFLPPDivisions::Layout();
  layout.pageKind = pointstreak_page_kind::kDivisions;
  layout.caption = QStringLiteral("Pointstreak Divisions");
  return layout;
}

CPointstreakPPDivisions::CPointstreakPPDivisions()
    : CLeagueListPage(ThisModule(), kResources, Layout(), {&PointstreakPageEditors(), u""}) {}
