// The blocks of the Enhanced RTD scores page: one game as 301 characters,
// its pitcher as 22 and its extended information as 10, each field cut or
// padded to its width; and the normalising that says what a game over or a
// game not started must not show.
#pragma once

#include <string>

#include "GameRecord.h"

inline constexpr size_t kScoreGameBlockWidth = 301;
inline constexpr size_t kScorePitcherBlockWidth = 22;
inline constexpr size_t kScoreExtendedBlockWidth = 10;

// What a normalised game shows besides its record.
struct ScoreGameState {
  std::u16string status;       // the status code at 70, none for a game not started
  std::u16string shownStatus;  // the status code at 295, before it, or " ~"
  bool first = false;
  bool second = false;
  bool third = false;
  // Shown empty: the play (count, outs, half-inning and its marks, batter,
  // runners) of a game over, at halftime, interrupted or not started; the
  // scores, hits and errors of a game not started; the game time of those
  // but a game not started, and of a game whose half-inning is shown.
  bool hidePlay = false;
  bool hideScores = false;
  bool hideGameTime = false;
};

// What the page shows of the game. The record itself is left as the last
// refresh set it: the outputs' records are what the feed gave, whatever a
// page shows of them, and a page between two refreshes loses nothing.
ScoreGameState NormaliseScoreGame(const GameRecord& game);

void AppendScoreGameBlock(std::u16string& text, const GameRecord& game,
                          const ScoreGameState& state);
void AppendScorePitcherBlock(std::u16string& text, const GameRecord& game,
                             const ScoreGameState& state);
void AppendScoreExtendedBlock(std::u16string& text, const GameRecord& game,
                              const ScoreGameState& state);

// The expanded page's block of one game: 1000 characters, everything the
// record holds about the game with its lamps, runners, pitchers of record
// and home runs. The lamps and runners are the record's own, all put out for
// a game whose play the state hides.
inline constexpr size_t kExpandedScoreBlockWidth = 1000;
void AppendExpandedScoreBlock(std::u16string& text, const GameRecord& game,
                              const ScoreGameState& state);
// "1st", "2nd", "3rd", "4th" .. "11th" .. "21st" of a period, the period
// itself when it is no number above 0.
std::u16string InningText(std::u16string_view period);
