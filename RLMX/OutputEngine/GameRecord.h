// One game of a data command's result as the writers show it: league,
// teams, scores, period, start date and time, the baseball and football
// situations and the latest game note. A value: copies are independent.
// Fields are named after the elements that fill them, with each "." of the
// element name replaced by "_"; GameRecordFields() lists them with their
// element names.
#pragma once

#include <span>
#include <string>

#include "GameRecordFields.h"
#include "platform/types.h"

struct GameRecord {
#define GAME_RECORD_TEXT_MEMBER(member, element) std::u16string member;
#define GAME_RECORD_INT_MEMBER(member, element) LONG member = 0;
  GAME_RECORD_FIELDS(GAME_RECORD_TEXT_MEMBER, GAME_RECORD_INT_MEMBER)
#undef GAME_RECORD_TEXT_MEMBER
#undef GAME_RECORD_INT_MEMBER

  // The serial of the score update whose fields the record holds as it set
  // them; 0 when none does, or when anything else has changed a field
  // since. A refresh with the same update then has nothing to set.
  unsigned long long AppliedUpdate = 0;
};

// One field of GameRecord: its element name and its member (one of the two
// pointers is set).
struct GameRecordField {
  const char16_t* element;
  std::u16string GameRecord::*text;
  LONG GameRecord::*number;
};

// Every field of GameRecord in the record's order.
std::span<const GameRecordField> GameRecordFields() noexcept;
// The field filled by the element of that name (exact), or null.
const GameRecordField* FindGameRecordField(std::u16string_view element) noexcept;
