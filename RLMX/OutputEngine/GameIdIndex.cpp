#include "GameIdIndex.h"

#include "platform/wstring.h"

GameIdIndex::GameIdIndex(const std::vector<GameRecord>& games) : games_(&games) {
  first_.reserve(games.size());
  for (size_t i = 0; i < games.size(); ++i) first_.try_emplace(Folded(games[i].COMPID), i);
}

size_t GameIdIndex::Find(std::u16string_view id) const {
  const auto found = first_.find(Folded(id));
  return found == first_.end() ? games_->size() : found->second;
}

void GameIdIndex::Appended(std::u16string_view id, size_t index) {
  first_.try_emplace(Folded(id), index);
}

// Two texts are equal in any case exactly when their folded forms are
// equal: the comparison folds one unit at a time.
std::u16string GameIdIndex::Folded(std::u16string_view id) {
  std::u16string folded(id);
  for (char16_t& c : folded) c = platform::FoldCase(c);
  return folded;
}
