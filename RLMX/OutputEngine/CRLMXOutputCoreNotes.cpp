// The game-note formatters of an output.
#include "CRLMXOutputCore.h"
#include "GameNoteText.h"

namespace {

// Turns one game of a command set into note text in the TSN or MLB style. Both formatters look the
// record up with bounds checks on slot and game, then pass it to FormatGameNote. An index out of
// range gives an empty string, which SendNote takes as nothing to send.
const GameRecord* FindGame(const std::vector<CommandRecordSet>& sets, size_t slot, size_t game) {
  if (slot >= sets.size() || game >= sets[slot].Games.size()) return nullptr;
  return &sets[slot].Games[game];
}

}  // namespace

std::u16string CRLMXOutputCore::FormatTSNGameNote(size_t slot, size_t game, LONG lines,
                                                  LONG chars, LONG level) {
  const GameRecord* record = FindGame(CommandRecords, slot, game);
  return record ? FormatGameNote(GameNoteStyle::TSN, *record, lines, chars, level)
                : std::u16string();
}

std::u16string CRLMXOutputCore::FormatMLBGameNote(size_t slot, size_t game, LONG lines,
                                                  LONG chars, LONG level) {
  const GameRecord* record = FindGame(CommandRecords, slot, game);
  return record ? FormatGameNote(GameNoteStyle::MLB, *record, lines, chars, level)
                : std::u16string();
}
