// The process-local class table and creation by CLSID.
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "com/ComInternal.h"

namespace platform::detail {
namespace {

struct BuiltIn {
  CLSID clsid;
  CreatorFunction create;
};

// Filled by static constructors of platform sources, read afterwards.
std::vector<BuiltIn>& BuiltIns() {
  // A function-local static is built on first use, so static constructors in other source files
  // can add entries whatever order they run in.
  static std::vector<BuiltIn> classes;
  return classes;
}

struct RegisteredClass {
  CLSID clsid;
  ComPtr<IUnknown> factory;
};

class ProcessClassTable {
 public:
  static ProcessClassTable& Instance() {
    // Never destroyed: objects released from other static destructors may
    // still look classes up.
    static auto* table = new ProcessClassTable;
    return *table;
  }

  HRESULT Register(REFCLSID clsid, IUnknown* factory, DWORD* cookie) {
    std::lock_guard lock(mutex_);
    // The counter wraps to 0 after 0xFFFFFFFF has been issued; from then on registration fails.
    if (nextCookie_ == 0) return E_OUTOFMEMORY;  // cookies are never reused
    const DWORD issued = nextCookie_++;
    classes_.emplace(issued, RegisteredClass{clsid, ComPtr<IUnknown>(factory)});
    *cookie = issued;
    return S_OK;
  }

  HRESULT Revoke(DWORD cookie) {
    // Declared before the lock, so it is destroyed after it: a factory's last release may run code
    // that calls back into this table.
    ComPtr<IUnknown> released;  // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = classes_.find(cookie);
    if (it == classes_.end()) return E_INVALIDARG;
    released = std::move(it->second.factory);
    classes_.erase(it);
    return S_OK;
  }

  // The most recently registered factory for `clsid`.
  ComPtr<IUnknown> Find(REFCLSID clsid) {
    std::lock_guard lock(mutex_);
    // Cookies grow and the map is sorted by them, so walking backwards meets the newest first.
    // With cookies 1 and 3 for one CLSID, 3 wins; once 3 is revoked, 1 is found again.
    for (auto it = classes_.rbegin(); it != classes_.rend(); ++it) {
      // The copy is made under the lock, so a concurrent Revoke cannot drop the factory while the
      // caller uses it.
      if (IsEqualCLSID(it->second.clsid, clsid)) return it->second.factory;
    }
    return nullptr;
  }

 private:
  std::mutex mutex_;
  std::map<DWORD, RegisteredClass> classes_;
  // Starts at 1 because CoRegisterClassObject sets the cookie to 0 until registration succeeds.
  DWORD nextCookie_ = 1;
};

}  // namespace

BuiltInClass::BuiltInClass(const CLSID& clsid, CreatorFunction create) noexcept {
  BuiltIns().push_back({clsid, create});
}

// Takes no lock, which relies on the list no longer changing once lookups start. The first match
// wins, unlike in the registered table.
CreatorFunction FindBuiltInClass(REFCLSID clsid) noexcept {
  for (const BuiltIn& entry : BuiltIns()) {
    if (IsEqualCLSID(entry.clsid, clsid)) return entry.create;
  }
  return nullptr;
}

}  // namespace platform::detail

using platform::ComPtr;
using platform::detail::ProcessClassTable;

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD,
                              DWORD* cookie) noexcept {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!factory) return E_INVALIDARG;
  return platform::CallAtBoundary(
      [&] { return ProcessClassTable::Instance().Register(clsid, factory, cookie); });
}

HRESULT CoRevokeClassObject(DWORD cookie) noexcept {
  return platform::CallAtBoundary([&] { return ProcessClassTable::Instance().Revoke(cookie); });
}

// Searches registered factories first, then built-in classes, then outside the process, so a
// registration overrides a built-in class of the same CLSID.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD, LPVOID, REFIID iid, LPVOID* out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUnknown> factory;
  const HRESULT found = platform::CallAtBoundary([&] {
    factory = ProcessClassTable::Instance().Find(clsid);
    return S_OK;
  });
  if (FAILED(found)) return found;
  // The table's lock is already free here, so the factory's QueryInterface may register or revoke
  // classes.
  if (factory) return factory->QueryInterface(iid, out);
  if (auto create = platform::detail::FindBuiltInClass(clsid))
    return platform::CreateClassFactory(create, iid, out);
  return platform::detail::GetClassObjectOutsideProcess(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid,
                         LPVOID* out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory,
                                factory.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, out);
  // A failing factory may have left something in *out; callers get null with every failure.
  if (FAILED(hr)) *out = nullptr;
  return hr;
}
