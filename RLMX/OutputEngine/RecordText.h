// The small text kit the record parsers and the writers share: an element's
// text, a decimal value, the game-state tests, status codes, fixed-width
// fields, the red zone and the order of the games in a record set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "GameRecord.h"
#include "platform/types.h"
#include "platform/xmldom.h"

// The text (concatenated and trimmed) of the record's first child element of
// that name; a dotted name is one element. Empty when there is none or the
// selection or the text fails. Names come from the code, never from input.
std::u16string GetChildText(IXMLDOMNode* record, std::u16string_view name);

// The integer of the text's leading digits after optional blanks and one
// sign; 0 without digits; clamped at the 32-bit limits.
LONG DecimalValue(std::u16string_view text);

// The game-state tests on a game's status text.
bool IsFinal(std::u16string_view period);           // "F", any case
bool IsHalftime(std::u16string_view period);        // "H", any case
bool IsGameUnderway(std::u16string_view period);    // halftime or a period above 0
bool IsGameNotStarted(std::u16string_view period);  // "0", "N" (any case) or empty
bool IsGameInterrupted(std::u16string_view period); // a capital P, C, R, S or D

// The longest leading run of the text made of the given characters (case
// counts).
std::u16string StatusCode(std::u16string_view text, std::u16string_view characters);

// A text cut to `width` UTF-16 units or padded with spaces to it: on the
// right ("%-*.*s") or, right-aligned, on the left ("%*.*s"). A cut keeps the
// text's start either way.
enum class FieldAlign { Left, Right };
std::u16string FixedWidth(std::u16string_view text, size_t width,
                          FieldAlign align = FieldAlign::Left);

// 1 when the side with the ball is within 20 yards of the other side's goal
// line, from BALLON ("<side> <yard line>"), HPOSS, GPOSS and the short
// names (compared exactly); else 0.
LONG IsRedZone(const GameRecord& game);

// Negative, 0 or positive: games with a priority come first by ascending
// PRIORITY, then STARTDATE, STARTTIME24 and HTEAMINFO.HLONGNAME (any case);
// games with priority 0 are equal to each other and come last.
int CompareGameRecords(const GameRecord& a, const GameRecord& b);
// Puts the games in CompareGameRecords order; stable, so games that compare
// equal keep their order.
void SortGameRecords(std::vector<GameRecord>& games);
