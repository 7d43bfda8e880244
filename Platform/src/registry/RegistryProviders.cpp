// Read-only keys answered by providers, consulted where the store has no key.
#include "registry/RegistryProviders.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/registryproviders.h"

namespace platform::registry {
namespace {

// One registered key. The two paths run in parallel: entry i of `upperPath` is the upper-cased
// form of entry i of `path`, the first for matching and the second for display.
struct ProviderEntry {
  Root root;
  std::vector<std::u16string> upperPath;
  std::vector<std::u16string> path;  // as registered, for the names of keys on the way
  RegistryKeyProvider provider;
};

// The mutex guards `entries` and is held for look-ups and changes, but not while a provider runs.
struct ProviderTable {
  std::mutex mutex;
  std::vector<ProviderEntry> entries;
};

ProviderTable& Providers() {
  // Never destroyed: providers registered by static objects may be looked up
  // while the process exits.
  static auto* table = new ProviderTable;
  return *table;
}

bool RootOf(HKEY key, Root& root) {
  const auto value = reinterpret_cast<ULONG_PTR>(key);
  if (value < 0x80000000u || value > 0x80000002u) return false;
  const Root roots[] = {kClassesRoot, kCurrentUser, kLocalMachine};
  root = roots[value - 0x80000000u];
  return true;
}

std::vector<std::u16string> SplitNames(std::u16string_view path) {
  std::vector<std::u16string> names;
  while (!path.empty()) {
    const size_t end = path.find(u'\\');
    const std::u16string_view name = path.substr(0, end);
    path.remove_prefix(end == std::u16string_view::npos ? path.size() : end + 1);
    // Doubled, leading and trailing separators give empty names, which are dropped.
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

}  // namespace

bool ProvidedKeyExists(Root root, const std::vector<std::u16string>& upperPath) {
  auto& table = Providers();
  std::lock_guard lock(table.mutex);
  // A key exists when its path is a registered path or the beginning of one. With a provider at
  // A\B\C, the keys A, A\B and A\B\C exist, but A\B\C\D does not.
  return std::any_of(table.entries.begin(), table.entries.end(), [&](const ProviderEntry& entry) {
    return entry.root == root && entry.upperPath.size() >= upperPath.size() &&
           std::equal(upperPath.begin(), upperPath.end(), entry.upperPath.begin());
  });
}

std::shared_ptr<const Key> ProvidedKey(Root root, const std::vector<std::u16string>& upperPath) {
  // The provider is copied out under the lock and called after it is released, so it can use the
  // registry or this table without blocking on the same mutex.
  RegistryKeyProvider exact;
  std::map<std::u16string, std::u16string> children;  // upper-cased name -> name
  {
    auto& table = Providers();
    std::lock_guard lock(table.mutex);
    for (const auto& entry : table.entries) {
      if (entry.root != root || entry.upperPath.size() < upperPath.size() ||
          !std::equal(upperPath.begin(), upperPath.end(), entry.upperPath.begin()))
        continue;
      if (entry.upperPath.size() == upperPath.size()) {
        exact = entry.provider;
      } else {
        // The entry lies deeper, so its next name is a subkey here: for A\B\C, asking for A yields
        // B. Several entries below B give a single child, spelled as in the first of them.
        children.emplace(entry.upperPath[upperPath.size()], entry.path[upperPath.size()]);
      }
    }
  }
  if (!exact && children.empty()) return nullptr;
  auto key = std::make_shared<Key>();
  // Children get a name and nothing else; their own content is built when they are looked up
  // themselves.
  for (const auto& [upper, name] : children) key->subkeys[upper].name = name;
  if (exact) {
    for (auto& value : exact()) {
      // When a provider returns the same value name twice, the first one counts.
      if (key->FindValue(value.name)) continue;
      key->values.emplace_back(value.name, value.type, value.data);
    }
  }
  return key;
}

}  // namespace platform::registry

namespace platform {

ProvidedRegistryValue ProvidedStringValue(std::u16string name, std::u16string_view text) {
  ProvidedRegistryValue value{std::move(name), REG_SZ, {}};
  // resize fills with zeros, so the terminator is in place before the text is copied: "Zan" takes
  // 8 bytes, the last two zero.
  value.data.resize((text.size() + 1) * sizeof(char16_t));
  if (!text.empty()) std::memcpy(value.data.data(), text.data(), text.size() * sizeof(char16_t));
  return value;
}

void SetRegistryKeyProvider(HKEY rootKey, std::u16string_view path,
                            RegistryKeyProvider provider) {
  registry::Root root;
  // A key other than the three roots is ignored without an error.
  if (!registry::RootOf(rootKey, root)) return;
  registry::ProviderEntry entry{root, {}, registry::SplitNames(path), std::move(provider)};
  for (const auto& name : entry.path) entry.upperPath.push_back(registry::UpperCase(name));
  auto& table = registry::Providers();
  std::lock_guard lock(table.mutex);
  auto& entries = table.entries;
  // Removing the old entry for the same path first means a path has at most one provider, whatever
  // the letter case it was registered with.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const registry::ProviderEntry& e) {
                                 return e.root == root && e.upperPath == entry.upperPath;
                               }),
                entries.end());
  // An empty provider is not stored, so passing one just removes the registration. The move must
  // come last, as the removal above still compares with entry.upperPath.
  if (entry.provider) entries.push_back(std::move(entry));
}

}  // namespace platform
