// Variant: owns one VARIANT. It is a VARIANT (as the class library's variant
// wrapper is), so `&v` and `v.Out()` can be passed where a VARIANT* is
// expected. Copies use VariantCopy, destruction VariantClear.
#pragma once

#include <string_view>
#include <type_traits>

#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/oleauto.h"

namespace platform {

class Variant : public VARIANT {
 public:
  Variant() noexcept { VariantInit(this); }
  // Allocation failures throw std::bad_alloc, as the standard containers do.
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  explicit Variant(const VARIANT& other);
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() { VariantClear(this); }

  // Scalars, each with its own type. DATE is a double, so dates go through
  // FromDate; VARIANT_BOOL is a SHORT, so booleans come from bool.
  Variant(bool value) noexcept;
  Variant(CHAR value) noexcept;
  Variant(BYTE value) noexcept;
  Variant(SHORT value) noexcept;
  Variant(USHORT value) noexcept;
  Variant(INT value) noexcept;
  Variant(UINT value) noexcept;
  Variant(LONGLONG value) noexcept;
  Variant(ULONGLONG value) noexcept;
  Variant(FLOAT value) noexcept;
  Variant(DOUBLE value) noexcept;
  Variant(CY value) noexcept;
  Variant(const DECIMAL& value) noexcept;
  Variant(const OLECHAR* text);
  Variant(std::u16string_view text);
  Variant(const Bstr& text);
  Variant(Bstr&& text) noexcept;
  // Adds a reference; a null pointer gives a VT_UNKNOWN / VT_DISPATCH null.
  Variant(IUnknown* unk) noexcept;
  Variant(IDispatch* disp) noexcept;
  // VT_DISPATCH for dispatch interfaces, VT_UNKNOWN for the others.
  template <class T>
  Variant(const ComPtr<T>& p) noexcept : Variant() {
    if constexpr (std::is_same_v<T, IDispatch> || std::is_base_of_v<IDispatch, T>)
      *this = Variant(static_cast<IDispatch*>(p.Get()));
    else
      *this = Variant(static_cast<IUnknown*>(p.Get()));
  }

  static Variant FromDate(DATE value) noexcept;
  static Variant FromError(SCODE value) noexcept;
  static Variant Null() noexcept;
  // A missing optional argument.
  static Variant Missing() noexcept { return FromError(DISP_E_PARAMNOTFOUND); }

  VARTYPE Type() const noexcept { return vt; }
  HRESULT Clear() noexcept { return VariantClear(this); }
  // A slot for an [out] VARIANT: clears what was held first.
  VARIANT* Out() noexcept;
  // Takes over the content of `source`, which is left VT_EMPTY.
  HRESULT Attach(VARIANT* source) noexcept;
  // Moves the content into `target` (uninitialised or empty), leaving this
  // VT_EMPTY.
  HRESULT Detach(VARIANT* target) noexcept;
  // Deep copy into `target`, clearing what it held.
  HRESULT CopyTo(VARIANT* target) const noexcept;
};

}  // namespace platform
