/*
 * Maps COMPIDs to game positions with an open-addressing hash table. Building, Find and Appended
 * all go through SlotOf, which probes to the id's slot or the first empty one. Slots hold only a
 * hash and a position, so the games must outlive the index, keep their COMPIDs, and already
 * contain an appended game before the next lookup.
 */
#include "GameIdIndex.h"

#include "platform/wstring.h"

namespace {

// Equal in any case: equal folded forms, folded one unit at a time (the
// comparison EqualsNoCase makes).
bool SameFolded(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && platform::FoldCase(a[i]) != platform::FoldCase(b[i])) return false;
  return true;
}

}  // namespace

GameIdIndex::GameIdIndex(const std::vector<GameRecord>& games) : games_(&games) {
  // Ten games ask for 22 slots and get 32, so building never has to grow.
  size_t size = 16;
  while (size < games.size() * 2 + 2) size *= 2;
  slots_.resize(size);
  for (size_t i = 0; i < games.size(); ++i) Insert(games[i].COMPID, i);
}

size_t GameIdIndex::Find(std::u16string_view id) const {
  const Slot& slot = slots_[SlotOf(id, FoldedHash(id))];
  return slot.game == kEmpty ? games_->size() : slot.game;
}

void GameIdIndex::Appended(std::u16string_view id, size_t index) { Insert(id, index); }

// FNV-1a over the folded units.
uint64_t GameIdIndex::FoldedHash(std::u16string_view id) noexcept {
  uint64_t hash = 14695981039346656037ull;
  for (const char16_t c : id) {
    hash ^= platform::FoldCase(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// The mask works because the size is a power of two, and the loop ends because at least half the
// slots are empty.
size_t GameIdIndex::SlotOf(std::u16string_view id, uint64_t hash) const noexcept {
  const size_t mask = slots_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.game == kEmpty) return at;
    if (slot.hash == hash && SameFolded((*games_)[slot.game].COMPID, id)) return at;
  }
}

void GameIdIndex::Insert(std::u16string_view id, size_t game) {
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  const uint64_t hash = FoldedHash(id);
  Slot& slot = slots_[SlotOf(id, hash)];
  // The first game of a COMPID keeps it.
  if (slot.game != kEmpty) return;
  slot = Slot{hash, game};
  ++used_;
}

// Reuses the stored hashes and compares no ids, since those in the table already differ.
void GameIdIndex::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.game == kEmpty) continue;
    size_t at = static_cast<size_t>(slot.hash) & mask;
    while (slots_[at].game != kEmpty) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}
