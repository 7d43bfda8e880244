// The note texts every Enhanced RTD writer shares: the matrix layout of a
// note block, the display text of a game's note by the driver's style, and
// the line breaks of the note echo. Pure functions: the record is read,
// never changed, so the parsers go on comparing incoming notes with the
// note as it was received.
#pragma once

#include <string>
#include <string_view>

#include "GameRecord.h"
#include "platform/types.h"

// The text broken at blanks into centred lines of `chars` characters and
// centred vertically in `lines` + 2 lines; empty when it needs more than
// `lines` lines, holds a word longer than a line, or either size is below 1.
std::u16string FormatMatrixText(std::u16string_view text, LONG lines, LONG chars);

// Whose note rules apply.
enum class GameNoteStyle { TSN, MLB };

// The note block of the game's GAMENOTE: "<visitor> AT <home>: <note>" in
// capitals, kept or rejected by `level` (2 every note, 1 the style's key
// list, anything else none), laid out by FormatMatrixText. Empty for an
// empty or rejected note or one that does not fit.
std::u16string FormatGameNote(GameNoteStyle style, const GameRecord& game, LONG lines,
                              LONG chars, LONG level);

// A note block as the main dialog's note preview shows it: a carriage
// return and a line feed after every `chars` characters, none at the end.
// The block unchanged for `chars` below 1.
std::u16string BreakNoteLines(std::u16string_view block, LONG chars);
