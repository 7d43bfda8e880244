// Bstr: owns one BSTR. Copies duplicate by byte length, so embedded zeros
// and odd byte lengths survive; comparisons treat a null string as "".
#pragma once

#include <compare>
#include <string_view>

#include "platform/oleauto.h"

namespace platform {

class Bstr {
 public:
  Bstr() noexcept = default;
  // Allocation failures throw std::bad_alloc, as the standard containers do.
  explicit Bstr(const OLECHAR* text);
  explicit Bstr(std::u16string_view text);
  Bstr(const Bstr& other);
  Bstr(Bstr&& other) noexcept : str_(other.Detach()) {}
  Bstr& operator=(const Bstr& other);
  Bstr& operator=(Bstr&& other) noexcept;
  ~Bstr() { SysFreeString(str_); }

  BSTR Get() const noexcept { return str_; }
  bool IsNull() const noexcept { return str_ == nullptr; }
  UINT Length() const noexcept { return SysStringLen(str_); }
  UINT ByteLength() const noexcept { return SysStringByteLen(str_); }
  // The units of the string; empty for null. An odd trailing byte is not
  // part of the view.
  std::u16string_view View() const noexcept { return {str_ ? str_ : u"", Length()}; }

  // Takes ownership of `str`, freeing what was held.
  void Attach(BSTR str) noexcept;
  // Gives up ownership; the caller frees the result.
  [[nodiscard]] BSTR Detach() noexcept;
  void Reset() noexcept { Attach(nullptr); }
  // A slot for an [out] string: frees what was held first.
  BSTR* Out() noexcept;
  // A new BSTR with the same bytes for handing out as an [out] value; null
  // for null. Returns E_OUTOFMEMORY when allocation fails.
  HRESULT CopyTo(BSTR* out) const noexcept;

  friend bool operator==(const Bstr& a, const Bstr& b) noexcept { return a.View() == b.View(); }
  friend bool operator==(const Bstr& a, std::u16string_view b) noexcept { return a.View() == b; }
  friend std::strong_ordering operator<=>(const Bstr& a, const Bstr& b) noexcept {
    return a.View() <=> b.View();
  }

 private:
  BSTR str_ = nullptr;
};

}  // namespace platform
