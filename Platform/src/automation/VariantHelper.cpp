/*
 * Gives VARIANT values C++ ownership: the constructors tag and fill the union, while copying,
 * moving and handing over rest on two helpers. CopyOrThrow duplicates the held resource and turns
 * failure into an exception; MoveBits transfers it and leaves the source empty. Strings and
 * interface pointers stored here belong to the variant, so assignment and Attach clear the old
 * value before taking a new one.
 */
#include <cstring>
#include <new>

#include "automation/InterfaceRefs.h"
#include "platform/variant.h"

namespace platform {

namespace {

// The target must already be initialised, because VariantCopy clears it before copying. A failure
// becomes std::bad_alloc whatever its HRESULT was.
void CopyOrThrow(VARIANT* target, const VARIANT& source) {
  HRESULT hr = VariantCopy(target, &source);
  if (FAILED(hr)) throw std::bad_alloc();
}

// Moves the bytes of `from` into `to` without touching reference counts.
void MoveBits(VARIANT* to, VARIANT* from) noexcept {
  // `to` is overwritten without being cleared. The two must differ, or the VariantInit below would
  // empty the only copy.
  std::memcpy(static_cast<void*>(to), from, sizeof(VARIANT));
  VariantInit(from);
}

}  // namespace

Variant::Variant(const Variant& other) : Variant() { CopyOrThrow(this, other); }
Variant::Variant(const VARIANT& other) : Variant() { CopyOrThrow(this, other); }
Variant::Variant(Variant&& other) noexcept : Variant() { MoveBits(this, &other); }

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // Copying first means a throw leaves the old value in place.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    VariantClear(this);
    MoveBits(this, &other);
  }
  return *this;
}

Variant::Variant(bool value) noexcept : Variant() {
  vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1.
  boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}
Variant::Variant(CHAR value) noexcept : Variant() { vt = VT_I1; cVal = value; }
Variant::Variant(BYTE value) noexcept : Variant() { vt = VT_UI1; bVal = value; }
Variant::Variant(SHORT value) noexcept : Variant() { vt = VT_I2; iVal = value; }
Variant::Variant(USHORT value) noexcept : Variant() { vt = VT_UI2; uiVal = value; }
Variant::Variant(INT value) noexcept : Variant() { vt = VT_I4; lVal = value; }
Variant::Variant(UINT value) noexcept : Variant() { vt = VT_UI4; ulVal = value; }
Variant::Variant(LONGLONG value) noexcept : Variant() { vt = VT_I8; llVal = value; }
Variant::Variant(ULONGLONG value) noexcept : Variant() { vt = VT_UI8; ullVal = value; }
Variant::Variant(FLOAT value) noexcept : Variant() { vt = VT_R4; fltVal = value; }
Variant::Variant(DOUBLE value) noexcept : Variant() { vt = VT_R8; dblVal = value; }
Variant::Variant(CY value) noexcept : Variant() { vt = VT_CY; cyVal = value; }
Variant::Variant(const DECIMAL& value) noexcept : Variant() {
  decVal = value;
  // DECIMAL overlays the whole VARIANT, vt included, so the tag must be written after the value.
  vt = VT_DECIMAL;
}

Variant::Variant(const OLECHAR* text) : Variant() {
  // The tag follows the allocation: if Bstr throws, the destructor finds no VT_BSTR tag and frees
  // no string.
  bstrVal = Bstr(text).Detach();
  vt = VT_BSTR;
}
Variant::Variant(std::u16string_view text) : Variant() {
  bstrVal = Bstr(text).Detach();
  vt = VT_BSTR;
}
Variant::Variant(const Bstr& text) : Variant() {
  bstrVal = Bstr(text).Detach();
  vt = VT_BSTR;
}
Variant::Variant(Bstr&& text) noexcept : Variant() {
  bstrVal = text.Detach();
  vt = VT_BSTR;
}

Variant::Variant(IUnknown* unk) noexcept : Variant() {
  // VariantClear will release this pointer later, so the variant needs a reference of its own.
  automation::AddRefInterface(unk);
  punkVal = unk;
  vt = VT_UNKNOWN;
}
Variant::Variant(IDispatch* disp) noexcept : Variant() {
  automation::AddRefInterface(automation::AsUnknown(disp));
  pdispVal = disp;
  vt = VT_DISPATCH;
}

// DATE is a typedef of double, so a constructor for it would collide with the VT_R8 one.
Variant Variant::FromDate(DATE value) noexcept {
  Variant v;
  v.vt = VT_DATE;
  v.date = value;
  return v;
}

Variant Variant::FromError(SCODE value) noexcept {
  Variant v;
  v.vt = VT_ERROR;
  v.scode = value;
  return v;
}

Variant Variant::Null() noexcept {
  Variant v;
  v.vt = VT_NULL;
  return v;
}

VARIANT* Variant::Out() noexcept {
  VariantClear(this);
  return this;
}

HRESULT Variant::Attach(VARIANT* source) noexcept {
  if (!source) return E_POINTER;
  if (source == this) return S_OK;
  HRESULT hr = VariantClear(this);
  // Returning before the move leaves the source owning its value.
  if (FAILED(hr)) return hr;
  MoveBits(this, source);
  return S_OK;
}

HRESULT Variant::Detach(VARIANT* target) noexcept {
  if (!target) return E_POINTER;
  if (target == this) return S_OK;
  MoveBits(target, this);
  return S_OK;
}

HRESULT Variant::CopyTo(VARIANT* target) const noexcept { return VariantCopy(target, this); }

}  // namespace platform
