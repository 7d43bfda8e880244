#include "CZLSScriptUtil.h"

#include <climits>
#include <cstring>

#include "CZLCritSecLock.h"
#include "VariantBytes.h"
#include "platform/codepage.h"
#include "platform/registrar.h"
#include "platform/wstring.h"
#include "platform/variant.h"

using platform::Variant;

namespace {

constexpr OLECHAR kPush[] = u"push";

// The array a VT_ARRAY argument carries, directly or by reference; null
// when it carries none.
SAFEARRAY* ArrayOf(const VARIANT& value) noexcept {
  if (value.vt & VT_BYREF) return value.pparray ? *value.pparray : nullptr;
  return value.parray;
}

// Checks the argument as the three conversions take it: VT_ARRAY set (else
// E_INVALIDARG), an array present (else E_POINTER).
HRESULT TakeArray(const VARIANT& value, SAFEARRAY** array) noexcept {
  *array = nullptr;
  if (!(value.vt & VT_ARRAY)) return E_INVALIDARG;
  *array = ArrayOf(value);
  return *array ? S_OK : E_POINTER;
}

// The element type the argument declares; the array's own type, when it
// records one, must agree, so that its data is read as what it is.
HRESULT ElementType(const VARIANT& value, SAFEARRAY* array, VARTYPE* type) noexcept {
  *type = value.vt & VT_TYPEMASK;
  VARTYPE own = VT_EMPTY;
  if (SUCCEEDED(SafeArrayGetVartype(array, &own)) && own != *type) return E_INVALIDARG;
  return S_OK;
}

// Element `index` wrapped in a variant of the element type. Strings and
// objects come as copies that `element` frees.
HRESULT FetchElement(SAFEARRAY* array, VARTYPE type, LONG index, Variant& element) noexcept {
  element.Clear();
  HRESULT hr = S_OK;
  switch (type) {
    case VT_VARIANT:
      return SafeArrayGetElement(array, &index, static_cast<VARIANT*>(&element));
    case VT_DECIMAL: {
      DECIMAL value{};
      hr = SafeArrayGetElement(array, &index, &value);
      if (FAILED(hr)) return hr;
      element.decVal = value;
      element.vt = VT_DECIMAL;
      return S_OK;
    }
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      hr = SafeArrayGetElement(array, &index, &element.byref);
      break;
    default:
      if (platform::PlainElementSize(type) == 0) return DISP_E_BADVARTYPE;
      hr = SafeArrayGetElement(array, &index, &element.llVal);
      break;
  }
  if (FAILED(hr)) return hr;
  element.vt = type;
  return S_OK;
}

// The one dimension the conversions read, from its lower bound.
HRESULT Bounds(SAFEARRAY* array, LONG* lower, ULONG* count) noexcept {
  if (SafeArrayGetDim(array) != 1) return E_INVALIDARG;
  const HRESULT hr = SafeArrayGetLBound(array, 1, lower);
  if (FAILED(hr)) return hr;
  *count = array->rgsabound[0].cElements;
  return S_OK;
}

HRESULT PushElement(IDispatch* target, VARIANT& element) noexcept {
  DISPID push = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(kPush)};
  // Looked up for every element: a script array may change what it answers.
  if (FAILED(target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &push)))
    return S_FALSE;
  DISPPARAMS params{&element, nullptr, 1, 0};
  target->Invoke(push, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                 nullptr);
  return S_OK;
}

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLSScriptUtil.1",
    .versionIndependentProgId = u"ZLStreams.ZLSScriptUtil",
    .friendlyName = u"CZLSScriptUtil Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
};

}  // namespace

const platform::ClassRegistration& CZLSScriptUtil::Registration() noexcept { return kRegistration; }

HRESULT CZLSScriptUtil::get_NamedPropCount(LONG* pVal) { return GetItemCount(pVal); }

HRESULT CZLSScriptUtil::put_NamedPropCount(LONG newVal) { return SetItemCount(newVal); }

HRESULT CZLSScriptUtil::SelfTest(VARIANT* pvarTst) {
  if (!pvarTst) return E_POINTER;
  VariantClear(pvarTst);
  pvarTst->vt = VT_I4;
  pvarTst->lVal = 1234;
  return S_OK;
}

HRESULT CZLSScriptUtil::SaToBSTR(VARIANT varSA, VARIANT_BOOL vbUnicode, BSTR* pbstrData) {
  if (!pbstrData) return E_POINTER;
  *pbstrData = nullptr;
  if (varSA.vt == VT_EMPTY) return S_OK;
  SAFEARRAY* array = nullptr;
  HRESULT hr = TakeArray(varSA, &array);
  if (FAILED(hr)) return hr;
  VARTYPE type = VT_EMPTY;
  hr = ElementType(varSA, array, &type);
  if (FAILED(hr)) return hr;
  // Pointer elements are addresses in this process, not text.
  if (platform::PlainElementSize(type) == 0) return E_INVALIDARG;
  const ULONGLONG bytes = SafeArrayByteSize(array);
  if (bytes > UINT_MAX / 2) return E_OUTOFMEMORY;

  void* data = nullptr;
  hr = SafeArrayAccessData(array, &data);
  if (FAILED(hr)) return hr;
  const auto* source = static_cast<const unsigned char*>(data);
  BSTR text = nullptr;
  if (vbUnicode) {
    // UTF-16 units from the byte pairs; an odd last byte is dropped.
    const UINT units = static_cast<UINT>(bytes / 2);
    text = SysAllocStringLen(nullptr, units);
    if (text && units) std::memcpy(text, source, units * sizeof(char16_t));
  } else {
    // Windows-1252 maps every byte, zeros included, to one character, so
    // the string has exactly as many characters as the array has bytes and
    // nothing past the array is read.
    const UINT units = static_cast<UINT>(bytes);
    text = SysAllocStringLen(nullptr, units);
    if (text) {
      for (UINT i = 0; i < units; ++i) text[i] = platform::AnsiByteToWide(source[i]);
    }
  }
  SafeArrayUnaccessData(array);
  if (!text) return E_OUTOFMEMORY;
  *pbstrData = text;
  return S_OK;
}

HRESULT CZLSScriptUtil::SaToVBArray(VARIANT varSA, VARIANT* pVBArray) {
  if (!pVBArray) return E_POINTER;
  VariantInit(pVBArray);
  SAFEARRAY* array = nullptr;
  HRESULT hr = TakeArray(varSA, &array);
  if (FAILED(hr)) return hr;
  VARTYPE type = VT_EMPTY;
  hr = ElementType(varSA, array, &type);
  if (FAILED(hr)) return hr;
  if (type == VT_VARIANT) return S_OK;  // already what scripts read
  LONG lower = 0;
  ULONG count = 0;
  hr = Bounds(array, &lower, &count);
  if (FAILED(hr)) return hr;

  Variant result;
  result.parray = SafeArrayCreateVector(VT_VARIANT, 0, count);
  if (!result.parray) return E_OUTOFMEMORY;
  result.vt = VT_ARRAY | VT_VARIANT;
  Variant element;
  for (ULONG i = 0; i < count; ++i) {
    LONG target = static_cast<LONG>(i);
    hr = FetchElement(array, type, lower + target, element);
    if (FAILED(hr)) continue;
    if (FAILED(hr = SafeArrayPutElement(result.parray, &target, &element))) {
      Variant failure = Variant::FromError(hr);
      SafeArrayPutElement(result.parray, &target, &failure);
    }
    element.Clear();
  }
  return result.Detach(pVBArray);
}

HRESULT CZLSScriptUtil::AppendSaToJsArray(VARIANT varSA, VARIANT varJsArray) {
  SAFEARRAY* array = nullptr;
  HRESULT hr = TakeArray(varSA, &array);
  if (FAILED(hr)) return hr;
  if (varJsArray.vt != VT_DISPATCH) return E_INVALIDARG;
  IDispatch* target = varJsArray.pdispVal;
  if (!target) return E_POINTER;
  VARTYPE type = VT_EMPTY;
  hr = ElementType(varSA, array, &type);
  if (FAILED(hr)) return hr;
  LONG lower = 0;
  ULONG count = 0;
  hr = Bounds(array, &lower, &count);
  if (FAILED(hr)) return hr;

  Variant element;
  for (ULONG i = 0; i < count; ++i) {
    if (FAILED(FetchElement(array, type, lower + static_cast<LONG>(i), element))) continue;
    PushElement(target, element);
    element.Clear();
  }
  return S_OK;
}

HRESULT CZLSScriptUtil::GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) {
  return AccessProperty(pvarKey, pvarProperty, true);
}

HRESULT CZLSScriptUtil::PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) {
  return AccessProperty(pvarKey, &varProperty, false);
}

HRESULT CZLSScriptUtil::ExecuteNamed(BSTR, VARIANT*) noexcept {
  CZLCritSecLock lock(StoreLock());
  return S_OK;
}

HRESULT CZLSScriptUtil::AccessProperty(VARIANT* key, VARIANT* value, bool get) noexcept {
  CZLCritSecLock lock(StoreLock());
  return CZLNamedPropertyStore::AccessProperty(key, value, get);
}
