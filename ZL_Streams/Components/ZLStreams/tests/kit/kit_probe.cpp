/*
 * Holds the test kit's object counts, scripted failures and logs in module-wide statics, reached
 * from two sides. Tests set and read them through KitProbe, while the kit's fakes ask the free
 * functions in namespace kit whether to fail and report what happened to them. Flags and counters
 * are atomics. The two logs and the scripted type name share logMutex. The state outlives any
 * single probe object, so a test has to call Reset to get back to the defaults.
 */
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
std::atomic<bool> failPageApply{false};
std::atomic<bool> nameMissingPage{false};
std::atomic<bool> failAddProtocol{false};
std::atomic<LONG> failStreamLoads{0};
std::mutex logMutex;
std::u16string logText;
std::u16string pageLogText;
constexpr char16_t kDefaultProtocol2Name[] = u"Fake Protocol 2";
// Kept apart from the name so that an empty name and no name at all stay different. Guarded by
// logMutex, as the name is.
bool protocol2Named = true;
std::u16string protocol2Name = kDefaultProtocol2Name;

// Entries are separated by a semicolon, so "a" and then "b" read back as "a;b;". An allocation
// failure is swallowed here because the callers are noexcept.
void Append(std::u16string& log, std::u16string_view entry) noexcept {
  std::lock_guard<std::mutex> lock(logMutex);
  try {
    log.append(entry).append(u";");
  } catch (...) {
  }
}

// The caller owns the returned string and frees it with SysFreeString. Reading does not clear the
// log.
HRESULT CopyLog(const std::u16string& log, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  std::lock_guard<std::mutex> lock(logMutex);
  *out = SysAllocStringLen(log.data(), static_cast<UINT>(log.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Kinds reach the probe as plain numbers and index counters directly, so kKinds itself, 6, is
// already out of range.
bool Valid(LONG kind) noexcept { return kind >= 0 && kind < kKinds; }

}  // namespace

bool SaveFails(Kind kind) noexcept { return counters[kind].failSave.load(); }

bool OpenFails() noexcept { return failOpen.load(); }

void Log(std::u16string_view entry) noexcept { Append(logText, entry); }

void PageLog(std::u16string_view entry) noexcept { Append(pageLogText, entry); }

bool PageApplyFails() noexcept { return failPageApply.load(); }

bool MissingPageNamed() noexcept { return nameMissingPage.load(); }

bool AddProtocolFails() noexcept { return failAddProtocol.load(); }

bool TakeStreamLoadFailure() noexcept {
  LONG left = failStreamLoads.load();
  while (left > 0) {
    // A failed exchange reloads left, so the loop tests the fresh count and never goes below zero.
    // With 2 scripted, two calls return true and the third false, whichever threads make them.
    if (failStreamLoads.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

HRESULT Protocol2TypeName(BSTR* name) noexcept {
  if (!name) return E_POINTER;
  std::lock_guard<std::mutex> lock(logMutex);
  *name = nullptr;
  if (!protocol2Named) return E_NOTIMPL;
  *name = SysAllocStringLen(protocol2Name.data(), static_cast<UINT>(protocol2Name.size()));
  return *name ? S_OK : E_OUTOFMEMORY;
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

HRESULT KitProbe::ProtocolLog(BSTR* pbstrLog) { return kit::CopyLog(kit::logText, pbstrLog); }

HRESULT KitProbe::PageLog(BSTR* pbstrLog) { return kit::CopyLog(kit::pageLogText, pbstrLog); }

HRESULT KitProbe::FailPageApply(VARIANT_BOOL vbFail) {
  kit::failPageApply = vbFail != VARIANT_FALSE;
  return S_OK;
}

// A null name makes Protocol2TypeName answer E_NOTIMPL; a non-null empty one still counts as a
// name. The length comes from the BSTR, so embedded nulls survive.
HRESULT KitProbe::SetProtocol2TypeName(BSTR bstrName) {
  std::lock_guard<std::mutex> lock(kit::logMutex);
  try {
    kit::protocol2Named = bstrName != nullptr;
    kit::protocol2Name = bstrName ? std::u16string(bstrName, SysStringLen(bstrName)) : u"";
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT KitProbe::FailStreamLoads(LONG lCount) {
  kit::failStreamLoads = lCount > 0 ? lCount : 0;
  return S_OK;
}

HRESULT KitProbe::FailAddProtocol(VARIANT_BOOL vbFail) {
  kit::failAddProtocol = vbFail != VARIANT_FALSE;
  return S_OK;
}

HRESULT KitProbe::NameMissingPage(VARIANT_BOOL vbName) {
  kit::nameMissingPage = vbName != VARIANT_FALSE;
  return S_OK;
}

// The created and live counts are left alone, so a test should compare them with values it took
// earlier rather than with zero.
HRESULT KitProbe::Reset() {
  for (auto& counter : kit::counters) counter.failSave = false;
  kit::failOpen = false;
  kit::failPageApply = false;
  kit::nameMissingPage = false;
  kit::failAddProtocol = false;
  kit::failStreamLoads = 0;
  std::lock_guard<std::mutex> lock(kit::logMutex);
  kit::logText.clear();
  kit::pageLogText.clear();
  kit::protocol2Named = true;
  kit::protocol2Name = kit::kDefaultProtocol2Name;
  return S_OK;
}
