// BSTR allocation. One allocator (this library's) serves every module, so a
// string allocated in one module may be freed in any other.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/bstr.h"

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);
constexpr std::size_t kTerminator = sizeof(OLECHAR);
// The byte length is stored in 32 bits; leave room for prefix and terminator.
constexpr std::size_t kMaxBytes = 0xFFFFFFFFu - kPrefix - kTerminator;

std::byte* Block(BSTR str) noexcept { return reinterpret_cast<std::byte*>(str) - kPrefix; }

// A new string of `cb` bytes copied from `data` (zeros when null), followed
// by a zero unit. An odd `cb` leaves one more zero byte before the
// terminator, so the terminator stays a whole unit.
BSTR Allocate(const void* data, std::size_t cb) noexcept {
  if (cb > kMaxBytes) return nullptr;
  const std::size_t total = kPrefix + cb + kTerminator + (cb & 1);
  auto* block = static_cast<std::byte*>(std::malloc(total));
  if (!block) return nullptr;
  const auto length = static_cast<std::uint32_t>(cb);
  std::memcpy(block, &length, kPrefix);
  if (data)
    std::memcpy(block + kPrefix, data, cb);
  else
    std::memset(block + kPrefix, 0, cb);
  std::memset(block + kPrefix + cb, 0, total - kPrefix - cb);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

std::size_t UnitCount(const OLECHAR* psz) noexcept {
  std::size_t n = 0;
  while (psz[n] != 0) ++n;
  return n;
}

// Allocates the replacement before freeing, so a failure leaves *pbstr as
// it was. A source inside the old string (growing a string in place) gives
// the old units it covers and zeros beyond them.
INT Replace(BSTR* pbstr, const OLECHAR* psz, std::size_t cch) noexcept {
  if (!pbstr) return FALSE;
  if (cch > kMaxBytes / sizeof(OLECHAR)) return FALSE;
  const std::size_t bytes = cch * sizeof(OLECHAR);
  std::size_t copied = psz ? bytes : 0;
  if (psz && *pbstr) {
    const auto* begin = reinterpret_cast<const std::byte*>(*pbstr);
    const auto* end = begin + SysStringByteLen(*pbstr);
    const auto* from = reinterpret_cast<const std::byte*>(psz);
    if (from >= begin && from <= end) copied = std::min<std::size_t>(bytes, end - from);
  }
  BSTR fresh = Allocate(nullptr, bytes);
  if (!fresh) return FALSE;
  if (copied) std::memcpy(fresh, psz, copied);
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) noexcept {
  if (!psz) return nullptr;
  return Allocate(psz, UnitCount(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* psz, UINT cch) noexcept {
  return Allocate(psz, static_cast<std::size_t>(cch) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT cb) noexcept { return Allocate(psz, cb); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) noexcept {
  if (!pbstr) return FALSE;
  if (!psz) {
    SysFreeString(*pbstr);
    *pbstr = nullptr;
    return TRUE;
  }
  return Replace(pbstr, psz, UnitCount(psz));
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT cch) noexcept {
  return Replace(pbstr, psz, cch);
}

void SysFreeString(BSTR bstr) noexcept {
  if (bstr) std::free(Block(bstr));
}

UINT SysStringByteLen(BSTR bstr) noexcept {
  if (!bstr) return 0;
  std::uint32_t length = 0;
  std::memcpy(&length, Block(bstr), kPrefix);
  return length;
}

UINT SysStringLen(BSTR bstr) noexcept { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

namespace platform {

namespace {

BSTR Duplicate(BSTR str) {
  if (!str) return nullptr;
  BSTR copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(str), SysStringByteLen(str));
  if (!copy) throw std::bad_alloc();
  return copy;
}

}  // namespace

Bstr::Bstr(const OLECHAR* text) : str_(SysAllocString(text)) {
  if (text && !str_) throw std::bad_alloc();
}

Bstr::Bstr(std::u16string_view text) {
  if (text.size() > kMaxBytes / sizeof(OLECHAR)) throw std::bad_alloc();
  str_ = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!str_) throw std::bad_alloc();
}

Bstr::Bstr(const Bstr& other) : str_(Duplicate(other.str_)) {}

Bstr& Bstr::operator=(const Bstr& other) {
  if (this != &other) Attach(Duplicate(other.str_));
  return *this;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) Attach(other.Detach());
  return *this;
}

void Bstr::Attach(BSTR str) noexcept {
  if (str == str_) return;
  SysFreeString(str_);
  str_ = str;
}

BSTR Bstr::Detach() noexcept {
  BSTR str = str_;
  str_ = nullptr;
  return str;
}

BSTR* Bstr::Out() noexcept {
  Reset();
  return &str_;
}

HRESULT Bstr::CopyTo(BSTR* out) const noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!str_) return S_OK;
  *out = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(str_), SysStringByteLen(str_));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace platform
