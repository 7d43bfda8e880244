// The blocks of the football pages: a game of the scores page as 364
// characters, a game of the expanded page as 1000, the frame a game's sign
// shows, and what a game's state keeps off the page.
#pragma once

#include <string>

#include "GameRecord.h"

inline constexpr size_t kFootballGameBlockWidth = 364;
inline constexpr size_t kExpandedFootballBlockWidth = 1000;

// What a game's state hides. The record itself is left as the last refresh
// set it: a refresh stores only what the feed changed, so a field emptied
// here would stay empty until the feed happened to change it again.
struct FootballGameState {
  // Over, at halftime or interrupted: no clock, down, distance, ball
  // position or possession.
  bool hideSituation = false;
  // Not started: no period, scores, down, distance, ball position or
  // leaders; the clock, the start and the possession stay.
  bool notStarted = false;
};

FootballGameState NormaliseFootballGame(const GameRecord& game);

// The frame of a game's sign, from the record as the feed gave it: 3 final,
// 4 interrupted, 1 not under way, 7 in the red zone, else 2.
LONG FootballFrame(const GameRecord& game);

// "1ST" .. "4TH", "OVERTIME", "HALFTIME", "FINAL" or empty; and the down
// and distance ("3RD AND 7 ON NTH 35") or empty.
std::u16string FootballPeriodText(const GameRecord& game, const FootballGameState& state);
std::u16string FootballDownText(const GameRecord& game, const FootballGameState& state);

void AppendFootballGameBlock(std::u16string& text, const GameRecord& game,
                             const FootballGameState& state);
void AppendExpandedFootballBlock(std::u16string& text, const GameRecord& game,
                                 const FootballGameState& state);
