// The MLB pages' grid rules: for each page kind and column which editor the
// page grid opens, as one table, and the two choices of the schedule that
// depend on the row (whose players the batter and save-pitcher cells offer).
#pragma once

#include "PageGridEditors.h"

// The page kinds of the MLB pages.
namespace mlb_page_kind {
constexpr int kNone = -1;  // the fantasy statistics: nothing is edited there
constexpr int kSchedule = 0;
constexpr int kLeagues = 4;
constexpr int kTeams = 5;
constexpr int kRosters = 6;
constexpr int kFormulas = 8;  // the command wizard's formula step: read-only
constexpr int kFeedList = 10;
constexpr int kDivisions = 12;
}  // namespace mlb_page_kind

// The schedule's columns that the row-dependent choices read.
namespace mlb_schedule_column {
constexpr int kVisitor = 5;
constexpr int kVisitorScore = 6;
constexpr int kHome = 7;
constexpr int kHomeScore = 8;
constexpr int kTopBottom = 12;
constexpr int kStatus = 33;
}  // namespace mlb_schedule_column

const GridEditorTable& MLBPageEditors();

// The team column of the side at bat: the visitor's while T/B reads "T"
// (any case), else the home side's.
int MLBBattingSideColumn(const GridRowText& cell);
// The team column of the save pitcher's side, -1 (no editor) unless the game
// is final ("F", any case): the home side when the visitor's score is below
// the home score, else the visitor's (a tie included).
int MLBSaveSideColumn(const GridRowText& cell);
