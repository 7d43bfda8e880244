/*
 * Maps each module to the resource tables registered for it and finds entries by type name and
 * numeric id. Registering stores only a pointer and a count, and lookups return views straight
 * into the module's own table, so a table must stay in place while it is registered and while a
 * view of it is in use. Calls share one process-wide registry, whose shared mutex lets lookups run
 * side by side while registering and unregistering run alone.
 */
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/resources.h"

namespace platform {

HMODULE ModuleFromAddress(const void* address) noexcept {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0) return nullptr;
  // Any address inside one loaded object yields the same base, so the result identifies that
  // object.
  return info.dli_fbase;
}

namespace {

struct Table {
  const ResourceEntry* entries;
  std::size_t count;
};

class ResourceRegistry {
 public:
  static ResourceRegistry& Instance() {
    // Never destroyed: modules unregister from static destructors that may
    // run after this translation unit's own statics are gone.
    static auto* registry = new ResourceRegistry;
    return *registry;
  }

  void Add(HMODULE module, const ResourceEntry* entries, std::size_t count) {
    std::unique_lock lock(mutex_);
    tables_[module].push_back({entries, count});
  }

  // Matches by the table's address, so other tables of the same module stay; an unknown module or
  // table changes nothing.
  void Remove(HMODULE module, const ResourceEntry* entries) {
    std::unique_lock lock(mutex_);
    auto it = tables_.find(module);
    if (it == tables_.end()) return;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Table& t) { return t.entries == entries; }),
               list.end());
    if (list.empty()) tables_.erase(it);
  }

  // The caller's type may be in any case, but entries must store theirs in upper case, as they are
  // compared exactly. Tables are searched in the order they were added and the first hit wins.
  const ResourceEntry* Find(HMODULE module, std::string_view type, unsigned id) const {
    std::string upper(type);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::shared_lock lock(mutex_);
    auto it = tables_.find(module);
    if (it == tables_.end()) return nullptr;
    for (const Table& table : it->second) {
      // Tables are sorted by (type, id).
      const ResourceEntry* end = table.entries + table.count;
      const ResourceEntry* hit = std::lower_bound(
          table.entries, end, std::make_pair(std::string_view(upper), id),
          [](const ResourceEntry& e, const std::pair<std::string_view, unsigned>& key) {
            int c = std::string_view(e.type).compare(key.first);
            return c < 0 || (c == 0 && e.id < key.second);
          });
      // The search stops at the first entry not below the key, which may be a different one:
      // asking for id 6 among ids 5 and 7 lands on 7.
      if (hit != end && upper == hit->type && hit->id == id) return hit;
    }
    return nullptr;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<HMODULE, std::vector<Table>> tables_;
};

}  // namespace

void RegisterResourceTable(HMODULE module, const ResourceEntry* entries, std::size_t count) noexcept {
  ResourceRegistry::Instance().Add(module, entries, count);
}

void UnregisterResourceTable(HMODULE module, const ResourceEntry* entries) noexcept {
  ResourceRegistry::Instance().Remove(module, entries);
}

std::optional<std::span<const BYTE>> FindResourceData(HMODULE module, std::string_view type,
                                                      unsigned id) noexcept {
  const ResourceEntry* e = ResourceRegistry::Instance().Find(module, type, id);
  if (!e) return std::nullopt;
  return std::span<const BYTE>(static_cast<const BYTE*>(e->data), e->size);
}

std::optional<std::u16string_view> FindStringResource(HMODULE module, unsigned id) noexcept {
  const ResourceEntry* e = ResourceRegistry::Instance().Find(module, "STRING", id);
  if (!e) return std::nullopt;
  // The entry's size counts bytes, so 10 bytes give a view of 5 units.
  return std::u16string_view(static_cast<const char16_t*>(e->data), e->size / sizeof(char16_t));
}

}  // namespace platform
