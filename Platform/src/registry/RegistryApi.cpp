// The registry functions over the file-backed store. A handle names a root
// and a path, not a node: every call looks the path up in the root's current
// content, so a key deleted by another handle or another process answers
// ERROR_KEY_DELETED, and a change committed elsewhere is seen at once.
//
// Keys that an operating system would own (time zones, serial ports, MIME
// types) come from read-only providers (registry/RegistryProviders.cpp)
// consulted where a path is not found in the store, so that a real key always
// wins.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/dataroot.h"
#include "platform/registry.h"
#include "registry/RegistryProviders.h"
#include "registry/RegistryStore.h"

namespace platform {
namespace {

using registry::Key;
using registry::Root;
using registry::Value;

// Where an open handle points. The names are upper-cased because the subkey maps are keyed that
// way, which makes look-ups ignore case. An empty path is the root itself.
struct OpenKey {
  Root root = registry::kClassesRoot;
  std::vector<std::u16string> path;  // upper-cased names
};

// Handle values count up in steps of 8 and skip the values the roots and
// other predefined keys use (0x80000000-0x800000FF) and any value still
// open, so a handle never names a root or another open key, however long
// the process runs.
class HandleTable {
 public:
  // The counter moves before it is used, so the first handle is 0x10008. A step from 0x7FFFFFF8
  // would land on 0x80000000, in the reserved range, and goes to 0x80000100 instead. The loop then
  // repeats while the value belongs to an open key.
  HKEY Add(OpenKey key) {
    std::lock_guard lock(mutex_);
    do {
      next_ += 8;
      if (next_ < kFirst) next_ = kFirst;  // wrapped
      if (next_ >= kReservedFirst && next_ <= kReservedLast) next_ = kReservedLast + 1;
    } while (keys_.count(next_) != 0);
    keys_.emplace(next_, std::move(key));
    return reinterpret_cast<HKEY>(next_);
  }
  // Copies the entry out under the lock, so the caller can go on using it after another thread
  // closes the handle.
  bool Find(HKEY handle, OpenKey& out) {
    std::lock_guard lock(mutex_);
    const auto it = keys_.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == keys_.end()) return false;
    out = it->second;
    return true;
  }
  // False when the handle is not open, so closing it a second time is reported as
  // ERROR_INVALID_HANDLE by RegCloseKey.
  bool Remove(HKEY handle) {
    std::lock_guard lock(mutex_);
    return keys_.erase(reinterpret_cast<ULONG_PTR>(handle)) != 0;
  }
  // Add steps by 8 before it uses the counter, so 8 is taken off here to make `next` the first
  // value tried.
  void SetNext(ULONG_PTR next) {
    std::lock_guard lock(mutex_);
    next_ = next - 8;
  }

 private:
  static constexpr ULONG_PTR kFirst = 0x10000;
  static constexpr ULONG_PTR kReservedFirst = 0x80000000u;
  static constexpr ULONG_PTR kReservedLast = 0x800000FFu;

  std::mutex mutex_;
  ULONG_PTR next_ = kFirst;
  std::unordered_map<ULONG_PTR, OpenKey> keys_;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// The three roots have consecutive values, so the offset from 0x80000000 picks the entry:
// 0x80000001 gives the current user's root. `root` is left alone when the result is false.
bool IsRoot(HKEY key, Root& root) {
  const auto value = reinterpret_cast<ULONG_PTR>(key);
  if (value < 0x80000000u || value > 0x80000002u) return false;
  const Root roots[] = {registry::kClassesRoot, registry::kCurrentUser, registry::kLocalMachine};
  root = roots[value - 0x80000000u];
  return true;
}

// Turns a handle into root and path. A null handle ends in ERROR_INVALID_HANDLE, because the table
// gives out no value below 0x10000.
LONG Resolve(HKEY key, OpenKey& out) {
  Root root;
  if (IsRoot(key, root)) {
    out = OpenKey{root, {}};
    return ERROR_SUCCESS;
  }
  return Handles().Find(key, out) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::u16string_view View(LPCWSTR text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// Splits "A\\B\\C" into its names, as written. Empty names (doubled or
// trailing separators) are skipped. Names the file could not carry exactly
// are refused, as are paths that would reach deeper than the limit below a
// key `depth` levels down.
LONG SplitPath(LPCWSTR subKey, size_t depth, std::vector<std::u16string>& names) {
  std::u16string_view rest = View(subKey);
  while (!rest.empty()) {
    // Without a further separator `end` is npos, so substr takes the rest and the loop ends after
    // this name. "A\\B\" yields "A", an empty name that is skipped, and "B".
    const size_t end = rest.find(u'\\');
    const std::u16string_view name = rest.substr(0, end);
    rest.remove_prefix(end == std::u16string_view::npos ? rest.size() : end + 1);
    if (name.empty()) continue;
    if (!registry::IsValidName(name, kRegMaxKeyNameLength)) return ERROR_INVALID_PARAMETER;
    // Counts the levels above the key plus the names taken so far. From a key one level short of
    // the limit, the first name is accepted and the second refused.
    if (depth + names.size() >= registry::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    names.emplace_back(name);
  }
  return ERROR_SUCCESS;
}

// A null name is checked as the empty one; both stand for the key's default value.
LONG CheckValueName(LPCWSTR name) {
  return registry::IsValidName(View(name), kRegMaxValueNameLength) ? ERROR_SUCCESS
                                                                    : ERROR_INVALID_PARAMETER;
}

// Walks down the first `count` names and gives null as soon as one is missing. K is Key or const
// Key, so the same walk serves edits and reads. The names must already be upper-cased, and a
// smaller count stops at a parent.
template <typename K>
K* Descend(K* key, const std::vector<std::u16string>& upperPath, size_t count) {
  for (size_t i = 0; key && i < count; ++i) {
    auto it = key->subkeys.find(upperPath[i]);
    key = it == key->subkeys.end() ? nullptr : &it->second;
  }
  return key;
}

template <typename K>
K* Descend(K* key, const std::vector<std::u16string>& upperPath) {
  return Descend(key, upperPath, upperPath.size());
}

// Order and number of names are kept, so entry i here belongs to entry i of the input;
// RegCreateKeyEx relies on that pairing.
std::vector<std::u16string> Upper(const std::vector<std::u16string>& names) {
  std::vector<std::u16string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(registry::UpperCase(n));
  return out;
}

// The key a handle names in the current content, for reading.
LONG ReadKey(HKEY handle, std::shared_ptr<const Key>& tree, const Key*& key) {
  OpenKey open;
  if (const LONG e = Resolve(handle, open); e != ERROR_SUCCESS) return e;
  // `key` points into the tree that `tree` owns. The caller must hold `tree` for as long as it
  // uses `key`, or the content may be freed under it.
  tree = registry::Snapshot(open.root);
  key = Descend(tree.get(), open.path);
  // A provider is asked only when the store lacks the path. What it returns is the key itself, not
  // a whole root, so there is nothing further to descend.
  if (!key && (tree = registry::ProvidedKey(open.root, open.path))) key = tree.get();
  return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Runs `edit(key, changed)` on the key a handle names, inside this thread's
// batch (a batch of its own when none is open). `edit` modifies the key only
// when it succeeds, and may run again on another copy of the tree.
template <typename Edit>
LONG ChangeKey(HKEY handle, Edit edit, bool* changed = nullptr) {
  OpenKey open;
  if (const LONG e = Resolve(handle, open); e != ERROR_SUCCESS) return e;
  // The lambda owns its path and edit and looks the key up in whatever tree it is handed. A
  // pointer kept from an earlier run would refer to another copy.
  return registry::MakeChange(
      open.root,
      [root = open.root, path = std::move(open.path), edit = std::move(edit)](
          Key& tree, bool& altered) -> LONG {
        Key* key = Descend(&tree, path);
        // A key a provider answers for cannot be changed.
        if (!key && registry::ProvidedKeyExists(root, path)) return ERROR_ACCESS_DENIED;
        if (!key) return ERROR_KEY_DELETED;
        return edit(*key, altered);
      },
      changed);
}

// On entry *cch counts the buffer with room for the terminator; on success it holds the length
// without it. "Zan" needs 4 and reports 3. When the buffer is too small, neither it nor *cch is
// changed.
LONG CopyName(std::u16string_view name, LPWSTR buffer, LPDWORD cch) {
  if (!buffer || !cch) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = u'\0';
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Shared by RegQueryValueEx and RegEnumValue.
LONG CopyData(const Value& value, LPDWORD type, LPBYTE data, LPDWORD cbData) {
  // The type is set before the size is checked, so the caller learns it even when the answer is
  // ERROR_MORE_DATA.
  if (type) *type = value.Type();
  const std::span<const BYTE> bytes = value.Data();
  const auto size = static_cast<DWORD>(bytes.size());
  // No buffer means a question about the size. Callers such as ReadString ask this way first, then
  // allocate and call again.
  if (!data) {
    if (cbData) *cbData = size;
    return ERROR_SUCCESS;
  }
  if (!cbData) return ERROR_INVALID_PARAMETER;
  // Nothing is copied in part: the needed size is reported and the buffer stays as it was.
  if (size > *cbData) {
    *cbData = size;
    return ERROR_MORE_DATA;
  }
  // An empty value may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size) std::memcpy(data, bytes.data(), size);
  *cbData = size;
  return ERROR_SUCCESS;
}

// Hands out the list together with the lock that guards it: the caller passes in an empty lock and
// may use the reference only while it holds that lock.
std::vector<RegistryResetHook>& ResetHooks(std::unique_lock<std::mutex>& lock) {
  static std::mutex mutex;
  static std::vector<RegistryResetHook> hooks;
  lock = std::unique_lock(mutex);
  return hooks;
}

}  // namespace

std::string RegistryFolder() { return DataRoot() + "/registry"; }

void SetRegistryHandleCounterForTesting(ULONG_PTR next) { Handles().SetNext(next); }

void AddRegistryResetHook(RegistryResetHook hook) {
  std::unique_lock<std::mutex> lock;
  auto& hooks = ResetHooks(lock);
  // A null hook is ignored, and adding the same hook twice keeps one entry, so it runs once per
  // reset.
  if (hook && std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

// Closes the store first, so the hooks run against a registry that has already been reset.
void RegistryResetForTesting() {
  registry::CloseStore();
  std::vector<RegistryResetHook> hooks;
  {
    std::unique_lock<std::mutex> lock;
    // Copies the list so the hooks run without the lock. A hook that calls AddRegistryResetHook
    // would otherwise lock the same mutex twice and hang.
    hooks = ResetHooks(lock);
  }
  for (RegistryResetHook hook : hooks) hook();
}

}  // namespace platform

using namespace platform;

// The options and the requested access are ignored. The result is cleared early, so the failures
// after that point leave the caller with a null handle.
LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey open;
  if (const LONG e = Resolve(key, open); e != ERROR_SUCCESS) return e;
  std::vector<std::u16string> names;
  if (const LONG e = SplitPath(subKey, open.path.size(), names); e != ERROR_SUCCESS) return e;
  Root root;
  // A root opened without a subkey gives back the root value and uses no table entry. An ordinary
  // handle in the same case gets a second handle of its own, to be closed separately.
  if (names.empty() && IsRoot(key, root)) {
    *result = key;
    return ERROR_SUCCESS;
  }
  // Both checks below use this one snapshot, so a change committed between them cannot mix two
  // states of the store.
  const auto tree = registry::Snapshot(open.root);
  const auto exists = [&] {
    return Descend(tree.get(), open.path) || registry::ProvidedKeyExists(open.root, open.path);
  };
  // The base key is tested before the names are added, to tell a handle whose key is gone
  // (ERROR_KEY_DELETED) from a subkey that is not there (ERROR_FILE_NOT_FOUND).
  if (!exists()) return ERROR_KEY_DELETED;
  // `exists` refers to `open`, so after this loop the same lambda tests the full path.
  for (auto& upper : Upper(names)) open.path.push_back(std::move(upper));
  if (!exists()) return ERROR_FILE_NOT_FOUND;
  *result = Handles().Add(std::move(open));
  return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, const void*,
                    PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey open;
  if (const LONG e = Resolve(key, open); e != ERROR_SUCCESS) return e;
  std::vector<std::u16string> names;
  if (const LONG e = SplitPath(subKey, open.path.size(), names); e != ERROR_SUCCESS) return e;
  const std::vector<std::u16string> upper = Upper(names);

  // Opening what exists needs no lock.
  OpenKey target = open;
  // `open` keeps the base path for the snapshot look-up, while `target` becomes what the new
  // handle names.
  target.path.insert(target.path.end(), upper.begin(), upper.end());
  // Only the store is asked here, not the providers, so a path that just a provider answers for
  // goes on to the creation below.
  if (Descend(registry::Snapshot(open.root).get(), target.path)) {
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    *result = Handles().Add(std::move(target));
    return ERROR_SUCCESS;
  }
  bool created = false;
  // Starts from the base handle, so ChangeKey answers ERROR_KEY_DELETED when that key is gone and
  // ERROR_ACCESS_DENIED when a provider supplies it.
  const LONG error = ChangeKey(
      key,
      [names, upper](Key& base, bool& changed) -> LONG {
        Key* node = &base;
        for (size_t i = 0; i < names.size(); ++i) {
          // try_emplace leaves an existing key alone, so its first spelling stays. With SOFTWARE
          // present, creating "software\Zan" adds just ZAN, displayed as "Zan".
          auto [it, isNew] = node->subkeys.try_emplace(upper[i]);
          if (isNew) it->second.name = names[i];
          changed = changed || isNew;
          node = &it->second;
        }
        return ERROR_SUCCESS;
      },
      &created);
  if (error != ERROR_SUCCESS) return error;
  // Another thread or process may have created the path since the look-up above. Then no name was
  // new, `created` is false and the key is reported as opened.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = Handles().Add(std::move(target));
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  Root root;
  // Roots are not in the handle table, so closing one succeeds without doing anything.
  if (IsRoot(key, root)) return ERROR_SUCCESS;
  return Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegEnumKeyEx(HKEY handle, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD, LPWSTR keyClass,
                  LPDWORD cchClass, void*) {
  std::shared_ptr<const Key> tree;
  const Key* key = nullptr;
  if (const LONG e = ReadKey(handle, tree, key); e != ERROR_SUCCESS) return e;
  // The index counts in the content at the time of this call. After subkey 0 is deleted, the
  // former subkey 1 answers to index 0, so a caller that deletes while enumerating must not
  // advance.
  if (index >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const auto it = std::next(key->subkeys.begin(), index);
  if (const LONG e = CopyName(it->second.name, name, cchName); e != ERROR_SUCCESS) return e;
  // Keys carry no class here, so the class is reported as empty with length 0.
  if (keyClass && cchClass && *cchClass > 0) keyClass[0] = u'\0';
  if (cchClass) *cchClass = 0;
  return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY handle, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD, LPDWORD type,
                  LPBYTE data, LPDWORD cbData) {
  std::shared_ptr<const Key> tree;
  const Key* key = nullptr;
  if (const LONG e = ReadKey(handle, tree, key); e != ERROR_SUCCESS) return e;
  if (index >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& value = key->values[index];
  // The name is copied before the data. If the data buffer then proves too small, *cchName already
  // holds the length without terminator, and the caller must set it back to the buffer size before
  // trying again.
  if (const LONG e = CopyName(value.Name(), name, cchName); e != ERROR_SUCCESS) return e;
  return CopyData(value, type, data, cbData);
}

// The name is checked before the handle, so an invalid name gives ERROR_INVALID_PARAMETER even
// with a closed handle.
LONG RegQueryValueEx(HKEY handle, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                     LPDWORD cbData) {
  std::shared_ptr<const Key> tree;
  const Key* key = nullptr;
  if (const LONG e = CheckValueName(name); e != ERROR_SUCCESS) return e;
  if (const LONG e = ReadKey(handle, tree, key); e != ERROR_SUCCESS) return e;
  const Value* value = key->FindValue(View(name));
  if (!value) return ERROR_FILE_NOT_FOUND;
  return CopyData(*value, type, data, cbData);
}

LONG RegSetValueEx(HKEY handle, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
  if (const LONG e = CheckValueName(name); e != ERROR_SUCCESS) return e;
  // Null data is accepted with a size of 0 and stores an empty value.
  if (!data && cbData) return ERROR_INVALID_PARAMETER;
  const std::u16string spelled(View(name));
  // The name and bytes are copied into the edit, which may run more than once.
  const std::vector<BYTE> bytes(data, data + cbData);
  return ChangeKey(handle, [spelled, type, bytes](Key& key, bool& changed) -> LONG {
    if (Value* value = key.FindValue(spelled)) {
      // Writing the same type and bytes again does not count as a change. The existing entry keeps
      // its place and its spelling of the name.
      changed = value->Type() != type || !std::ranges::equal(value->Data(), bytes);
      value->SetData(type, bytes);
    } else {
      // New values go to the end, so RegEnumValue lists them in the order they were added.
      key.values.emplace_back(spelled, type, bytes);
      changed = true;
    }
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValue(HKEY handle, LPCWSTR name) {
  if (const LONG e = CheckValueName(name); e != ERROR_SUCCESS) return e;
  const std::u16string spelled(View(name));
  return ChangeKey(handle, [spelled](Key& key, bool& changed) -> LONG {
    // SameName does the comparison, so the value is matched by the registry's rule for names and
    // not by exact spelling.
    const auto it = std::find_if(key.values.begin(), key.values.end(),
                                 [&](const Value& v) { return registry::SameName(v.Name(), spelled); });
    if (it == key.values.end()) return ERROR_FILE_NOT_FOUND;
    key.values.erase(it);
    changed = true;
    return ERROR_SUCCESS;
  });
}

namespace {

// Deletes the key `subKey` names below `handle` (the handle's own key when
// `subKey` is empty) after `allowed` agreed.
template <typename Allowed>
LONG DeleteKey(HKEY handle, LPCWSTR subKey, Allowed allowed) {
  OpenKey open;
  if (const LONG e = Resolve(handle, open); e != ERROR_SUCCESS) return e;
  std::vector<std::u16string> names;
  if (const LONG e = SplitPath(subKey, open.path.size(), names); e != ERROR_SUCCESS) return e;
  std::vector<std::u16string> path = open.path;
  for (auto& upper : Upper(names)) path.push_back(std::move(upper));
  // Must come before the edit, which takes path.size() - 1 and path.back(); neither is valid for
  // an empty path.
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root itself
  return registry::MakeChange(
      open.root, [own = open.path, path, allowed](Key& tree, bool& changed) -> LONG {
        // Checks the handle's own key first, so a stale handle gives ERROR_KEY_DELETED and a
        // missing subkey ERROR_FILE_NOT_FOUND.
        if (!Descend(&tree, own)) return ERROR_KEY_DELETED;
        // Stops one level above the target, because a key is removed from its parent's map. With
        // an empty subKey, `path` is the handle's own path and this is that key's parent.
        Key* parent = Descend(&tree, path, path.size() - 1);
        if (!parent) return ERROR_FILE_NOT_FOUND;
        const auto it = parent->subkeys.find(path.back());
        if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
        // The check runs on the same tree as the erase, so no subkey can appear between the two.
        if (const LONG e = allowed(it->second); e != ERROR_SUCCESS) return e;
        parent->subkeys.erase(it);
        changed = true;
        return ERROR_SUCCESS;
      });
}

}  // namespace

// Deletes a key only when it has no subkeys; its values go with it. The registrar counts on the
// ERROR_ACCESS_DENIED given otherwise to keep a type library that has other versions. A null
// subKey is an error, while an empty one means the handle's own key.
LONG RegDeleteKey(HKEY handle, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(handle, subKey, [](const Key& key) {
    return key.subkeys.empty() ? static_cast<LONG>(ERROR_SUCCESS) : static_cast<LONG>(ERROR_ACCESS_DENIED);
  });
}

LONG RegDeleteTree(HKEY handle, LPCWSTR subKey) {
  // Without a subkey name the key is emptied but stays, and the handle remains usable. With a
  // name, that key goes too, together with everything below it.
  if (View(subKey).empty()) {
    return ChangeKey(handle, [](Key& key, bool& changed) {
      // Must be worked out before the clearing, after which both containers are empty.
      changed = !key.subkeys.empty() || !key.values.empty();
      key.subkeys.clear();
      key.values.clear();
      return static_cast<LONG>(ERROR_SUCCESS);
    });
  }
  return DeleteKey(handle, subKey, [](const Key&) { return static_cast<LONG>(ERROR_SUCCESS); });
}
