// VARIANT life cycle: init, clear and the two copies.
#include <cstring>

#include "automation/InterfaceRefs.h"
#include "platform/oleauto.h"

using platform::automation::AddRefInterface;
using platform::automation::AsUnknown;
using platform::automation::ReleaseInterface;

namespace {

// VT_VARIANT is absent because a variant can refer to another one but not hold it directly.
bool IsScalarType(VARTYPE base) noexcept {
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN: return true;
    default: return platform::PlainElementSize(base) != 0;
  }
}

// Unlike a lone value, an element may be a VARIANT, but not VT_EMPTY or VT_NULL.
bool IsArrayElementType(VARTYPE base) noexcept {
  switch (base) {
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_VARIANT: return true;
    default: return platform::PlainElementSize(base) != 0;
  }
}

// Whether `vt` may be stored in a VARIANT.
bool IsStorableType(VARTYPE vt) noexcept {
  const VARTYPE base = vt & VT_TYPEMASK;
  // Flags other than VT_ARRAY and VT_BYREF are refused. The array test comes next, so VT_ARRAY |
  // VT_BYREF | VT_I4 is judged by its element type, while VT_BYREF | VT_EMPTY fails.
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  if (vt & VT_ARRAY) return IsArrayElementType(base);
  if (vt & VT_BYREF) return base == VT_VARIANT || (base != VT_EMPTY && base != VT_NULL && IsScalarType(base));
  return IsScalarType(base);
}

// Copies the owned parts of `src` into `dst`, which holds a byte copy of it.
HRESULT DeepenCopy(VARIANT* dst) noexcept {
  // A by-reference variant does not own its target, so copying the pointer is enough.
  if (dst->vt & VT_BYREF) return S_OK;
  if (dst->vt & VT_ARRAY) {
    SAFEARRAY* source = dst->parray;
    // dst still holds the source's pointer, which must not remain there if the copy fails. Callers
    // also reset vt on failure.
    dst->parray = nullptr;
    return SafeArrayCopy(source, &dst->parray);
  }
  switch (dst->vt) {
    case VT_BSTR:
      if (dst->bstrVal) {
        dst->bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(dst->bstrVal),
                                             SysStringByteLen(dst->bstrVal));
        if (!dst->bstrVal) return E_OUTOFMEMORY;
      }
      return S_OK;
    case VT_UNKNOWN: AddRefInterface(dst->punkVal); return S_OK;
    case VT_DISPATCH: AddRefInterface(AsUnknown(dst->pdispVal)); return S_OK;
    default: return S_OK;
  }
}

// Builds in `out` (uninitialised) an owned copy of the value a by-reference
// variant refers to.
HRESULT CopyReferenced(VARIANT* out, const VARIANT* src) noexcept {
  VariantInit(out);
  if (!src->byref) return E_INVALIDARG;
  const VARTYPE vt = src->vt & ~VT_BYREF;
  if (vt == VT_VARIANT) {
    // One level of indirection is followed; a reference to another reference is an error.
    if (src->pvarVal->vt & VT_BYREF) return E_INVALIDARG;
    return VariantCopy(out, src->pvarVal);
  }
  if (vt & VT_ARRAY) {
    out->vt = vt;
    out->parray = nullptr;
    HRESULT hr = SafeArrayCopy(*src->pparray, &out->parray);
    if (FAILED(hr)) out->vt = VT_EMPTY;
    return hr;
  }
  if (vt == VT_DECIMAL) {
    out->decVal = *src->pdecVal;
    // decVal overlays the whole VARIANT, vt included, so the type has to be set after the value.
    out->vt = VT_DECIMAL;
    return S_OK;
  }
  switch (vt) {
    case VT_BSTR: out->bstrVal = *src->pbstrVal; break;
    case VT_UNKNOWN: out->punkVal = *src->ppunkVal; break;
    case VT_DISPATCH: out->pdispVal = *src->ppdispVal; break;
    // VT_DECIMAL was handled above, so at most 8 bytes are copied, which fit llVal.
    default: std::memcpy(&out->llVal, src->byref, platform::PlainElementSize(vt)); break;
  }
  // Set before DeepenCopy, which picks its branch by vt. On failure VT_EMPTY disowns any pointer
  // borrowed from the source.
  out->vt = vt;
  HRESULT hr = DeepenCopy(out);
  if (FAILED(hr)) out->vt = VT_EMPTY;
  return hr;
}

}  // namespace

// Releases nothing, so it suits raw storage; a variant that owns a value needs VariantClear
// instead.
void VariantInit(VARIANTARG* pvarg) noexcept {
  if (!pvarg) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) noexcept {
  if (!pvarg) return E_INVALIDARG;
  const VARTYPE vt = pvarg->vt;
  if (!IsStorableType(vt)) return DISP_E_BADVARTYPE;
  // Checked before the variant is emptied, so a refused clear leaves it still holding its array.
  if ((vt & VT_ARRAY) && !(vt & VT_BYREF) && pvarg->parray && pvarg->parray->cLocks != 0)
    return DISP_E_ARRAYISLOCKED;
  // Emptied before anything is released, so that a release that reaches
  // this variant again finds nothing to free twice.
  VARIANT held = *pvarg;
  VariantInit(pvarg);
  if (vt & VT_BYREF) return S_OK;
  if (vt & VT_ARRAY) return SafeArrayDestroy(held.parray);
  switch (vt) {
    case VT_BSTR: SysFreeString(held.bstrVal); break;
    case VT_UNKNOWN: ReleaseInterface(held.punkVal); break;
    case VT_DISPATCH: ReleaseInterface(AsUnknown(held.pdispVal)); break;
    default: break;
  }
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) noexcept {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  // Without this test, clearing the destination would destroy the source.
  if (pvargDest == pvargSrc) return S_OK;
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) return hr;
  if (!IsStorableType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  std::memcpy(static_cast<void*>(pvargDest), pvargSrc, sizeof(VARIANT));
  hr = DeepenCopy(pvargDest);
  // Drops the pointers taken over by the byte copy, which still belong to the source.
  if (FAILED(hr)) VariantInit(pvargDest);
  return hr;
}

// Turns a reference into an owned value: VT_BYREF | VT_I4 pointing at 7 becomes VT_I4 holding 7.
// On failure a separate destination is cleared where possible, while a source used as its own
// destination is left as it was.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) noexcept {
  if (!pvarDest || !pvargSrc) return E_INVALIDARG;
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  if (!IsStorableType(pvargSrc->vt)) {
    if (pvarDest != pvargSrc) VariantClear(pvarDest);
    return DISP_E_BADVARTYPE;
  }
  // Built aside first: the destination may be the source itself.
  VARIANT value;
  HRESULT hr = CopyReferenced(&value, pvargSrc);
  if (FAILED(hr)) {
    if (pvarDest != pvargSrc) VariantClear(pvarDest);
    return hr;
  }
  hr = VariantClear(pvarDest);
  if (FAILED(hr)) {
    // The destination could not be cleared, for instance because its array is locked, so the
    // finished copy is released here.
    VariantClear(&value);
    return hr;
  }
  // Ownership moves with the bytes, so value must not be cleared afterwards.
  std::memcpy(static_cast<void*>(pvarDest), &value, sizeof(VARIANT));
  return S_OK;
}
