/*
 * Expands the record's field list into one static table of element names and member pointers,
 * which callers walk as a span or search by name, entry by entry from the start.
 */
#include "GameRecord.h"

namespace {

#define GAME_RECORD_TEXT_ROW(member, element) {element, &GameRecord::member, nullptr},
#define GAME_RECORD_INT_ROW(member, element) {element, nullptr, &GameRecord::member},
const GameRecordField kFields[] = {
    GAME_RECORD_FIELDS(GAME_RECORD_TEXT_ROW, GAME_RECORD_INT_ROW)};
#undef GAME_RECORD_TEXT_ROW
#undef GAME_RECORD_INT_ROW

}  // namespace

std::span<const GameRecordField> GameRecordFields() noexcept { return kFields; }

const GameRecordField* FindGameRecordField(std::u16string_view element) noexcept {
  for (const GameRecordField& field : kFields)
    if (element == field.element) return &field;
  return nullptr;
}
