#include "CommandMap.h"

#include <algorithm>

CommandMapEntry* CommandMap::Find(LONG key) noexcept {
  auto found = std::find_if(items_.begin(), items_.end(),
                            [key](const Item& item) { return item.first == key; });
  return found == items_.end() ? nullptr : &found->second;
}

const CommandMapEntry* CommandMap::Find(LONG key) const noexcept {
  return const_cast<CommandMap*>(this)->Find(key);
}

bool CommandMap::Insert(LONG key, CommandMapEntry entry) {
  if (Find(key)) return false;
  items_.emplace_back(key, std::move(entry));
  return true;
}

bool CommandMap::Erase(LONG key) {
  auto found = std::find_if(items_.begin(), items_.end(),
                            [key](const Item& item) { return item.first == key; });
  if (found == items_.end()) return false;
  items_.erase(found);
  return true;
}
