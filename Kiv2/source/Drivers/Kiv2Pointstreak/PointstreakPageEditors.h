// The Pointstreak pages' editor table for the page grid: which editor each
// cell of each Pointstreak page opens, the integer key columns of the rows
// a page adds, the configuration list's toggles and its "Monitor..." cells.
// The command wizard's grid keeps the framework's formula rows.
#pragma once

#include "PageGridEditors.h"

// The page kinds the Pointstreak pages set on their grids.
namespace pointstreak_page_kind {
constexpr int kNone = -1;
constexpr int kSchedule = 3;
constexpr int kLeagues = 4;
constexpr int kTeams = 5;
constexpr int kFormulas = 8;        // the command wizard's formula step (the framework's)
constexpr int kConfiguration = 10;  // the configuration page's league list
constexpr int kConferences = 12;
constexpr int kDivisions = 13;
}  // namespace pointstreak_page_kind

const GridEditorTable& PointstreakPageEditors();
