// The NHL pages' rows of the page grid's editor table: which cell of which
// NHL page opens which in-place editor. The page kinds are the NHL's own.
#pragma once

#include "PageGridEditors.h"

namespace nhl_page_kind {
constexpr int kSchedule = 0;
constexpr int kTeams = 1;
// The command page's formula step: no cell is edited there.
constexpr int kFormulas = 3;
constexpr int kConferences = 6;
constexpr int kDivisions = 7;
}  // namespace nhl_page_kind

// The league whose teams the NHL pages list and offer.
constexpr const char16_t* kNHLLeagueId = u"1";

const GridEditorTable& NHLPageEditors();
