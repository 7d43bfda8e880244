// The games of one record set by COMPID as the parsers match them, in any
// case: each COMPID, folded, to the first game that has it. A refresh builds
// it once, so that each record finds its game without comparing it with
// every game before it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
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
  static std::u16string Folded(std::u16string_view id);

  const std::vector<GameRecord>* games_;
  std::unordered_map<std::u16string, size_t> first_;
};
