// Creation through the registry. Only absolute module paths are loaded, so
// that the registry's own private files, and never a library search path,
// decide which code runs. Modules are loaded once and never unloaded:
// pages, detached worker threads and cached factories may still run their
// code. The per-process cache maps a CLSID to its module's
// DllGetClassObject (never to a factory, so the module's lock count keeps
// its meaning) and is trusted only while HKEY_CLASSES_ROOT is the content it
// was built from, so a registration by another process takes effect on the
// next creation.

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/com.h"
#include "platform/errors.h"
#include "platform/guid.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "registry/RegistryStore.h"

namespace platform {
namespace {

struct GuidHash {
  // Both halves go through memcpy, which needs no alignment. The multiplication keeps the halves
  // from cancelling: with a plain xor, GUIDs whose two halves match would all share one hash.
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a = 0;
    uint64_t b = 0;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

struct GuidEqual {
  bool operator()(const GUID& a, const GUID& b) const noexcept { return IsEqualGUID(a, b); }
};

constexpr HRESULT kModuleNotFound = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
constexpr HRESULT kProcNotFound = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);

// ---- Loaded modules ------------------------------------------------------------------

struct LoadedModules {
  // Recursive: a module's static initialisers may create classes of others.
  std::recursive_mutex mutex;
  // Keyed by the path text, so two spellings of one file get separate entries. Failed loads are
  // not stored and are tried again.
  std::unordered_map<std::string, void*> handles;
};

LoadedModules& Modules() {
  static LoadedModules modules;
  return modules;
}

// The lock stays held across dlopen, so a second thread asking for the same path waits and then
// finds the handle. The handle is usable only on S_OK; detail may be null.
HRESULT LoadModule(const std::string& path, void*& handle, std::string* detail) {
  if (path.empty() || path.front() != '/') {
    const std::string message = "refused to load module \"" + path + "\": the path is not absolute";
    PlatformLog(LogLevel::Error, message);
    if (detail) *detail = message;
    return kModuleNotFound;
  }
  LoadedModules& modules = Modules();
  std::lock_guard lock(modules.mutex);
  if (auto it = modules.handles.find(path); it != modules.handles.end()) {
    handle = it->second;
    return S_OK;
  }
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the module's symbols out of the lookup of modules loaded later.
  handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    const std::string message =
        "cannot load module " + path + ": " + (reason ? reason : "unknown loader error");
    PlatformLog(LogLevel::Error, message);
    if (detail) *detail = message;
    return kModuleNotFound;
  }
  modules.handles.emplace(path, handle);
  return S_OK;
}

template <typename Function>
HRESULT FindEntryPoint(void* handle, const std::string& path, const char* name, Function& out,
                       std::string* detail) {
  out = reinterpret_cast<Function>(::dlsym(handle, name));
  if (out) return S_OK;
  const std::string message = "module " + path + " has no " + name;
  PlatformLog(LogLevel::Error, message);
  if (detail) *detail = message;
  return kProcNotFound;
}

// ---- The CLSID cache -------------------------------------------------------------------

struct ClassCache {
  std::mutex mutex;
  // Holding the reference also keeps the old tree's address from being reused, so comparing
  // pointers is enough to tell whether the content changed.
  std::shared_ptr<const registry::Key> basis;  // the content the entries were read from
  std::unordered_map<GUID, LPFNGETCLASSOBJECT, GuidHash, GuidEqual> entries;
};

ClassCache& Cache() {
  static ClassCache cache;
  return cache;
}

void ResetClassCache() {
  ClassCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  cache.basis.reset();
  cache.entries.clear();
}

[[maybe_unused]] const bool g_resetHookAdded = (AddRegistryResetHook(&ResetClassCache), true);

// A tree other than the basis empties the cache and becomes the new basis, so the miss that
// follows lets Remember store under it.
LPFNGETCLASSOBJECT CachedEntry(const std::shared_ptr<const registry::Key>& tree, REFCLSID clsid) {
  ClassCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  if (cache.basis != tree) {
    cache.basis = tree;
    cache.entries.clear();
    return nullptr;
  }
  const auto it = cache.entries.find(clsid);
  return it == cache.entries.end() ? nullptr : it->second;
}

void Remember(const std::shared_ptr<const registry::Key>& tree, REFCLSID clsid,
              LPFNGETCLASSOBJECT entry) {
  ClassCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  // The lock was free while the module loaded, so another thread may have moved the cache to a
  // different tree; an entry read from this one is then dropped.
  if (cache.basis == tree) cache.entries[clsid] = entry;
}

// The default value of CLSID\{clsid}\InprocServer32 in `tree`.
bool ServerPath(const registry::Key& tree, REFCLSID clsid, std::u16string& path) {
  const registry::Key* key = &tree;
  for (const std::u16string& name :
       {std::u16string(u"CLSID"), GuidToString(clsid), std::u16string(u"INPROCSERVER32")}) {
    // Subkeys are stored under upper-cased names, so the lookup ignores case.
    const auto it = key->subkeys.find(registry::UpperCase(name));
    if (it == key->subkeys.end()) return false;
    key = &it->second;
  }
  const registry::Value* value = key->FindValue(u"");
  if (!value || (value->Type() != REG_SZ && value->Type() != REG_EXPAND_SZ)) return false;
  const std::span<const BYTE> data = value->Data();
  path.clear();
  // Joins little-endian byte pairs: 0x2F, 0x00 gives '/'. An odd last byte is skipped, and the
  // text ends at the first null character if there is one.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    path.push_back(c);
  }
  return !path.empty();
}

std::string RealPath(const char* path) {
  char resolved[PATH_MAX];
  return ::realpath(path, resolved) ? std::string(resolved) : std::string();
}

// The load base of the program itself, which the loader names only by the
// name it was started with.
void* ProgramBase() {
  Dl_info info{};
  // AT_ENTRY is the address of the program's entry point, which lies inside its image, so dladdr
  // on it yields the base.
  const auto entry = reinterpret_cast<void*>(::getauxval(AT_ENTRY));
  return entry && ::dladdr(entry, &info) ? info.dli_fbase : nullptr;
}

}  // namespace

HRESULT GetClassObjectFromRegistry(REFCLSID clsid, REFIID iid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  return CallAtBoundary([&]() -> HRESULT {
    // One snapshot serves the whole call, so the path and the cache entry belong to the same
    // content even if the registry changes meanwhile.
    const std::shared_ptr<const registry::Key> tree = registry::Snapshot(registry::kClassesRoot);
    // The cache lock is not held here, since CachedEntry has released it; the module's code may
    // therefore ask for further classes.
    if (LPFNGETCLASSOBJECT entry = CachedEntry(tree, clsid)) return entry(clsid, iid, object);

    std::u16string widePath;
    if (!ServerPath(*tree, clsid, widePath)) return REGDB_E_CLASSNOTREG;
    const std::string path = Utf16ToUtf8(widePath);
    void* handle = nullptr;
    HRESULT hr = LoadModule(path, handle, nullptr);
    if (FAILED(hr)) return hr;
    LPFNGETCLASSOBJECT entry = nullptr;
    hr = FindEntryPoint(handle, path, "DllGetClassObject", entry, nullptr);
    if (FAILED(hr)) return hr;
    // Reached only when the entry point was found, so failures are looked up afresh on the next
    // call.
    Remember(tree, clsid, entry);
    return entry(clsid, iid, object);
  });
}

HRESULT RegisterModule(const std::string& path, bool unregister, std::string* detail) noexcept {
  return CallAtBoundary([&]() -> HRESULT {
    // A relative path is resolved against the working directory. If that fails, the result is
    // empty and LoadModule gets the original text, which it refuses by name.
    const std::string absolute = path.empty() || path.front() == '/' ? path : RealPath(path.c_str());
    void* handle = nullptr;
    HRESULT hr = LoadModule(absolute.empty() ? path : absolute, handle, detail);
    if (FAILED(hr)) return hr;
    using EntryPoint = HRESULT (*)();
    EntryPoint entry = nullptr;
    hr = FindEntryPoint(handle, absolute, unregister ? "DllUnregisterServer" : "DllRegisterServer",
                        entry, detail);
    if (FAILED(hr)) return hr;
    return entry();
  });
}

std::string ModulePath(HMODULE module) {
  if (!module || module == ProgramBase()) return RealPath("/proc/self/exe");
  Dl_info info{};
  // The module is treated as an address inside its image, as dladdr expects, and not as a dlopen
  // handle.
  if (!::dladdr(module, &info) || !info.dli_fname || !*info.dli_fname) return {};
  return RealPath(info.dli_fname);
}

}  // namespace platform

// Returns the length without the terminator, the buffer size when the path was cut, and 0 on
// failure.
DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) {
  const std::string path = platform::ModulePath(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::u16string wide = platform::Utf8ToUtf16(path);
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A path of 4 characters needs a size of 5. With size 4 the buffer gets 3 characters and the
  // terminator, and 4 is returned.
  if (wide.size() + 1 > size) {
    std::copy_n(wide.begin(), size - 1, buffer);
    buffer[size - 1] = u'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = u'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}
