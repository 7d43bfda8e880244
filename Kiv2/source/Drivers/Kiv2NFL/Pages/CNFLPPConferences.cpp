/*
 * Describes the conferences page to the shared league list page: the common group layout with this
 * page's kind and control ids, the NFL's editor table and league id. Layout and League are static
 * because the base constructor takes their results.
 */
#include "CNFLPPConferences.h"

#include "NFLPageEditors.h"

namespace {

constexpr platform::PropertyPageResources kResources{147, 126, 124, 125};

}  // namespace

ListPageLayout CNFLPPConferences::Layout() {
  ListPageLayout layout = LeagueGroupLayout(
      u"CONFERENCES", u"CONFID", QStringLiteral("Conference ID"), QStringLiteral("Conferences"));
  layout.pageKind = nfl_page_kind::kConferences;
  layout.listId = 279;
  layout.addButtonId = 281;
  layout.deleteButtonId = 282;
  return layout;
}

LeaguePages CNFLPPConferences::League() { return {&NFLPageEditors(), kNFLLeagueId}; }

CNFLPPConferences::CNFLPPConferences()
    : CLeagueListPage(ThisModule(), kResources, Layout(), League()) {}
