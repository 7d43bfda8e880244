// The process-wide global interface table. Without apartments it hands out
// the registered pointer itself (a new reference), never a proxy.
#include <map>
#include <mutex>
#include <utility>

#include "com/ComInternal.h"

namespace platform {
namespace {

class GlobalInterfaceTable : public ComObjectRoot<GlobalInterfaceTable>,
                             public IGlobalInterfaceTable {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {Interface<IGlobalInterfaceTable>()};
    return map;
  }

  HRESULT RegisterInterfaceInGlobal(IUnknown* unknown, REFIID iid, DWORD* cookie) override {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!unknown) return E_INVALIDARG;
    ComPtr<IUnknown> held;
    HRESULT hr = unknown->QueryInterface(iid, held.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    return CallAtBoundary([&] {
      std::lock_guard lock(mutex_);
      if (nextCookie_ == 0) return E_OUTOFMEMORY;  // cookies are never reused
      entries_.emplace(nextCookie_, std::move(held));
      *cookie = nextCookie_++;
      return S_OK;
    });
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    ComPtr<IUnknown> released;  // released outside the lock: it may run any code
    std::lock_guard lock(mutex_);
    auto it = entries_.find(cookie);
    if (it == entries_.end()) return E_INVALIDARG;
    released = std::move(it->second);
    entries_.erase(it);
    return S_OK;
  }

  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    ComPtr<IUnknown> held;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      held = it->second;
    }
    return held->QueryInterface(iid, out);
  }

 private:
  std::mutex mutex_;
  std::map<DWORD, ComPtr<IUnknown>> entries_;
  DWORD nextCookie_ = 1;
};

// Every creation gives the one table, which lives as long as the process.
HRESULT CreateGlobalInterfaceTable(IUnknown* outer, REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  static IUnknown* const table = [] {
    IUnknown* created = nullptr;
    ComObject<GlobalInterfaceTable>::Create(nullptr, IID_IUnknown,
                                            reinterpret_cast<void**>(&created));
    return created;
  }();
  if (!table) return E_OUTOFMEMORY;
  return table->QueryInterface(iid, out);
}

const detail::BuiltInClass globalInterfaceTableClass(CLSID_StdGlobalInterfaceTable,
                                                     &CreateGlobalInterfaceTable);

}  // namespace
}  // namespace platform
