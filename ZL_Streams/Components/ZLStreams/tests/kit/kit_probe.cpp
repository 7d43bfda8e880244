#include "kit_probe.h"

#include <mutex>

namespace kit {
namespace {

struct Counter {
  std::atomic<LONG> created{0};
  std::atomic<LONG> live{0};
  std::atomic<bool> failSave{false};
};

Counter counters[kKinds];
std::atomic<bool> failOpen{false};
std::mutex logMutex;
std::u16string logText;

bool Valid(LONG kind) noexcept { return kind >= 0 && kind < kKinds; }

}  // namespace

bool SaveFails(Kind kind) noexcept { return counters[kind].failSave.load(); }

bool OpenFails() noexcept { return failOpen.load(); }

void Log(std::u16string_view entry) noexcept {
  std::lock_guard<std::mutex> lock(logMutex);
  try {
    logText.append(entry).append(u";");
  } catch (...) {
  }
}

Counted::Counted(Kind kind) noexcept : kind_(kind) {
  ++counters[kind].created;
  ++counters[kind].live;
}

Counted::~Counted() { --counters[kind_].live; }

}  // namespace kit

HRESULT KitProbe::Counts(LONG lKind, LONG* plCreated, LONG* plLive) {
  if (!kit::Valid(lKind)) return E_INVALIDARG;
  if (plCreated) *plCreated = kit::counters[lKind].created.load();
  if (plLive) *plLive = kit::counters[lKind].live.load();
  return S_OK;
}

HRESULT KitProbe::FailSaves(LONG lKind, VARIANT_BOOL vbFail) {
  if (!kit::Valid(lKind)) return E_INVALIDARG;
  kit::counters[lKind].failSave = vbFail != VARIANT_FALSE;
  return S_OK;
}

HRESULT KitProbe::FailOpen(VARIANT_BOOL vbFail) {
  kit::failOpen = vbFail != VARIANT_FALSE;
  return S_OK;
}

HRESULT KitProbe::ProtocolLog(BSTR* pbstrLog) {
  if (!pbstrLog) return E_POINTER;
  std::lock_guard<std::mutex> lock(kit::logMutex);
  *pbstrLog = SysAllocStringLen(kit::logText.data(), static_cast<UINT>(kit::logText.size()));
  return *pbstrLog ? S_OK : E_OUTOFMEMORY;
}

HRESULT KitProbe::Reset() {
  for (auto& counter : kit::counters) counter.failSave = false;
  kit::failOpen = false;
  std::lock_guard<std::mutex> lock(kit::logMutex);
  kit::logText.clear();
  return S_OK;
}
