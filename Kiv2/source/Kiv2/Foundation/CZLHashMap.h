// CZLHashMap: the string-keyed hash map behind the attribute store, the
// object base's child map and the keyed sets' name maps. Its enumeration
// order is visible to hosts (attribute positions, child order, "item-pos"),
// so the hash, the starting size and the placement of new entries are fixed:
//
//   hash     h = h * 33 + c over the UTF-16 code units, from 0, 32-bit wrapping
//   bin      h modulo the bin count; 17 bins at construction
//   insert   a new entry goes first in its bin
//   order    bins in increasing order, within a bin newest first
//
// Keys compare exactly (case-sensitive, embedded zeros included).
//
// Resizing: the map grows when the entry count exceeds 2.25 times the bin
// count and shrinks when it falls below 0.25 times the bin count; either way
// the new bin count is the smallest prime at or above count / 0.75 (the
// optimal load), and never below 17. Up to 38 entries the map therefore never
// resizes and the order is exactly the one above; after a resize the order
// is still a pure function of the map's content and history, so it is stable
// while the map is unchanged.
//
// Not thread-safe: its owner guards it with the owner's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

template <class Value>
class CZLHashMap {
 public:
  static constexpr std::size_t kInitialBins = 17;

  struct Entry {
    std::u16string key;
    Value value;
    std::unique_ptr<Entry> next;
  };

  CZLHashMap() : bins_(kInitialBins) {}
  CZLHashMap(const CZLHashMap&) = delete;
  CZLHashMap& operator=(const CZLHashMap&) = delete;
  ~CZLHashMap() { Unlink(); }

  static std::uint32_t Hash(std::u16string_view key) noexcept {
    std::uint32_t h = 0;
    for (char16_t c : key) h = h * 33u + static_cast<std::uint32_t>(c);
    return h;
  }

  std::size_t Count() const noexcept { return count_; }
  std::size_t BinCount() const noexcept { return bins_.size(); }
  bool Empty() const noexcept { return count_ == 0; }

  Value* Find(std::u16string_view key) noexcept {
    Entry* entry = FindEntry(key);
    return entry ? &entry->value : nullptr;
  }
  const Value* Find(std::u16string_view key) const noexcept {
    const Entry* entry = const_cast<CZLHashMap*>(this)->FindEntry(key);
    return entry ? &entry->value : nullptr;
  }

  // Replaces the value of an existing key (its position stays) or adds a new
  // entry first in its bin. May throw std::bad_alloc; the map is then
  // unchanged.
  Value& Set(std::u16string_view key, Value value) {
    if (Entry* existing = FindEntry(key)) {
      existing->value = std::move(value);
      return existing->value;
    }
    auto entry = std::make_unique<Entry>(Entry{std::u16string(key), std::move(value), nullptr});
    if (NeedsGrowth(count_ + 1)) Rehash(BinCountFor(count_ + 1));  // may throw: nothing added yet
    Entry& added = *entry;
    PushFront(std::move(entry));
    ++count_;
    return added.value;
  }

  // False when the key is not in the map.
  bool Remove(std::u16string_view key) noexcept {
    std::unique_ptr<Entry>* link = &bins_[BinOf(key)];
    while (*link && (*link)->key != key) link = &(*link)->next;
    if (!*link) return false;
    std::unique_ptr<Entry> removed = std::move(*link);
    *link = std::move(removed->next);
    --count_;
    ShrinkIfSparse();
    return true;
  }

  void RemoveAll() noexcept {
    Unlink();
    ShrinkIfSparse();
  }

  void Swap(CZLHashMap& other) noexcept {
    bins_.swap(other.bins_);
    std::swap(count_, other.count_);
  }

  // Calls f(key, value) for every entry in enumeration order.
  template <class F>
  void ForEach(F&& f) const {
    for (const std::unique_ptr<Entry>& bin : bins_) {
      for (const Entry* entry = bin.get(); entry; entry = entry->next.get())
        f(entry->key, entry->value);
    }
  }

  // The same, with the values open to change (never the keys).
  template <class F>
  void ForEach(F&& f) {
    for (std::unique_ptr<Entry>& bin : bins_) {
      for (Entry* entry = bin.get(); entry; entry = entry->next.get())
        f(static_cast<const std::u16string&>(entry->key), entry->value);
    }
  }

  // The entry at a 0-based position of the enumeration order, or null.
  const Entry* At(std::size_t index) const noexcept {
    if (index >= count_) return nullptr;
    for (const std::unique_ptr<Entry>& bin : bins_) {
      for (const Entry* entry = bin.get(); entry; entry = entry->next.get()) {
        if (index-- == 0) return entry;
      }
    }
    return nullptr;
  }
  Entry* At(std::size_t index) noexcept {
    return const_cast<Entry*>(static_cast<const CZLHashMap*>(this)->At(index));
  }

 private:
  // count > 2.25 * bins, in integers.
  bool NeedsGrowth(std::size_t count) const noexcept { return count * 4 > bins_.size() * 9; }
  // count < 0.25 * bins.
  bool IsSparse() const noexcept {
    return bins_.size() > kInitialBins && count_ * 4 < bins_.size();
  }

  static bool IsPrime(std::size_t n) noexcept {
    if (n < 2) return false;
    for (std::size_t d = 2; d * d <= n; ++d) {
      if (n % d == 0) return false;
    }
    return true;
  }
  // The smallest prime at or above count / 0.75, never below 17.
  static std::size_t BinCountFor(std::size_t count) noexcept {
    std::size_t bins = (count * 4 + 2) / 3;
    if (bins < kInitialBins) return kInitialBins;
    while (!IsPrime(bins)) ++bins;
    return bins;
  }

  std::size_t BinOf(std::u16string_view key) const noexcept { return Hash(key) % bins_.size(); }

  Entry* FindEntry(std::u16string_view key) noexcept {
    for (Entry* entry = bins_[BinOf(key)].get(); entry; entry = entry->next.get()) {
      if (entry->key == key) return entry;
    }
    return nullptr;
  }

  void PushFront(std::unique_ptr<Entry> entry) noexcept {
    std::unique_ptr<Entry>& bin = bins_[BinOf(entry->key)];
    entry->next = std::move(bin);
    bin = std::move(entry);
  }

  // Moves every entry into a table of `binCount` bins, taking them in the old
  // enumeration order. Only the new bin vector is allocated, so a failure
  // (std::bad_alloc) leaves the map as it was.
  void Rehash(std::size_t binCount) {
    std::vector<std::unique_ptr<Entry>> old(binCount);
    old.swap(bins_);
    for (std::unique_ptr<Entry>& bin : old) {
      while (bin) {
        std::unique_ptr<Entry> entry = std::move(bin);
        bin = std::move(entry->next);
        PushFront(std::move(entry));
      }
    }
  }

  void Unlink() noexcept {
    for (std::unique_ptr<Entry>& bin : bins_) {
      // One by one, so that a long chain does not free itself recursively.
      while (bin) bin = std::move(bin->next);
    }
    count_ = 0;
  }

  void ShrinkIfSparse() noexcept {
    if (!IsSparse()) return;
    try {
      Rehash(BinCountFor(count_));
    } catch (...) {
      // A map that cannot shrink stays correct, only sparser.
    }
  }

  std::vector<std::unique_ptr<Entry>> bins_;
  std::size_t count_ = 0;
};
