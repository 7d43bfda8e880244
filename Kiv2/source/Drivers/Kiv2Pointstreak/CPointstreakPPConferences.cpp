/*
 * Takes the NFL conferences layout, replaces its page kind and caption with this driver's, and
 * hands it with the driver's resources and editors to the shared league list page.
 */
#include "CPointstreakPPConferences.h"

#include "CNFLPPConferences.h"
#include "PointstreakPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{147, 125, 123, 124};

}  // namespace

ListPageLayout CPointstreakPPConferences::Layout() {
  ListPageLayout layout = CNFLPPConferences::Layout();
  layout.pageKind = pointstreak_page_kind::kConferences;
  layout.caption = QStringLiteral("Pointstreak Conferences");
  return layout;
}

CPointstreakPPConferences::CPointstreakPPConferences()
    : CLeagueListPage(ThisModule(), kResources, Layout(), {&PointstreakPageEditors(), u""}) {}
