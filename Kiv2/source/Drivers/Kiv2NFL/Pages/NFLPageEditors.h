// The NFL pages' rows of the page grid's editor table: which cell of which
// NFL page opens which in-place editor. The page kinds are the NFL's own;
// the command wizard's list has none of them and edits nothing.
#pragma once

#include "PageGridEditors.h"

namespace nfl_page_kind {
constexpr int kSchedule = 2;
constexpr int kTeams = 5;
constexpr int kKicking = 11;
constexpr int kPassing = 12;
constexpr int kReceiving = 13;
constexpr int kRushing = 14;
constexpr int kConferences = 15;
constexpr int kDivisions = 16;
}  // namespace nfl_page_kind

// The single league of the NFL database: the league whose teams the pages
// list, offer and write.
constexpr const char16_t* kNFLLeagueId = u"1";

const GridEditorTable& NFLPageEditors();
