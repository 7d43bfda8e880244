/*
 * Describes the divisions page to the shared league list page: the common group layout with this
 * page's kind and control ids, the NFL's editor table and league id. Layout and League are static
 * because the base constructor takes their results.
 */
#include "CNFLPPDivisions.h"

#include "NFLPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{148, 129, 127, 128};

}  // namespace

ListPageLayout CNFLPPDivisions::Layout() {
  ListPageLayout layout = LeagueGroupLayout(u"DIVISIONS", u"DIVID", QStringLiteral("Division ID"),
                                            QStringLiteral("Divisions"));
  layout.pageKind = nfl_page_kind::kDivisions;
  layout.listId = 280;
  layout.addButtonId = 283;
  layout.deleteButtonId = 284;
  return layout;
}

LeaguePages CNFLPPDivisions::League() { return {&NFLPageEditors(), kNFLLeagueId}; }

CNFLPPDivisions::CNFLPPDivisions()
    : CLeagueListPage(ThisModule(), kResources, Layout(), League()) {}
