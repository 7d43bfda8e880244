// The blocks of the Enhanced RTD scores page: one game as 301 characters,
// its pitcher as 22 and its extended information as 10, each field cut or
// padded to its width; and the normalising that empties what a game over
// or a game not started must not show.
#pragma once

#include <string>

#include "GameRecord.h"

inline constexpr size_t kScoreGameBlockWidth = 301;
inline constexpr size_t kScorePitcherBlockWidth = 22;
inline constexpr size_t kScoreExtendedBlockWidth = 10;

// What a normalised game shows besides its record.
struct ScoreGameState {
  std::u16string status;       // the status code at 70, after the clearing
  std::u16string shownStatus;  // the status code at 295, before it, or " ~"
  bool first = false;
  bool second = false;
  bool third = false;
};

// Empties, in the record itself, the fields a game over, at halftime,
// interrupted or not started does not show, and the game time of a game in
// progress. The emptied fields stay empty until the next refresh.
ScoreGameState NormaliseScoreGame(GameRecord& game);

void AppendScoreGameBlock(std::u16string& text, const GameRecord& game,
                          const ScoreGameState& state);
void AppendScorePitcherBlock(std::u16string& text, const GameRecord& game);
void AppendScoreExtendedBlock(std::u16string& text, const GameRecord& game,
                              const ScoreGameState& state);
