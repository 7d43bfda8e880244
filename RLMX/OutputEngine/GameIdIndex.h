// The games of one record set by COMPID as the parsers match them, in any
// case: each COMPID to the first game that has it. Every output builds one
// at every refresh, so that each record finds its game without comparing it
// with every game before it; it allocates only its table: the keys are the
// games' own COMPIDs, hashed and compared folded one unit at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "GameRecord.h"

class GameIdIndex {
 public:
  explicit GameIdIndex(const std::vector<GameRecord>& games);

  // The games the index was built from.
  const std::vector<GameRecord>* Games() const noexcept { return games_; }
  // The first game whose COMPID equals `id` in any case; the number of
  // games when there is none.
  size_t Find(std::u16string_view id) const;
  // Records the game just appended with that COMPID.
  void Appended(std::u16string_view id, size_t index);

 private:
  struct Slot {
    uint64_t hash = 0;
    size_t game = kEmpty;
  };
  static constexpr size_t kEmpty = SIZE_MAX;

  static uint64_t FoldedHash(std::u16string_view id) noexcept;
  // The slot holding the first game of `id`, or the empty slot where it goes.
  size_t SlotOf(std::u16string_view id, uint64_t hash) const noexcept;
  void Insert(std::u16string_view id, size_t game);
  void Grow();

  const std::vector<GameRecord>* games_;
  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t used_ = 0;
};
