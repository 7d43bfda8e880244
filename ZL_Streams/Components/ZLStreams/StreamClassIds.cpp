/*
 * Turns a VARIANT's text into a class id and a class id back into text, each by trying one form
 * first and falling back to the other.
 */
#include "StreamClassIds.h"

#include "platform/com.h"
#include "platform/guid.h"
#include "platform/registrar.h"

HRESULT VariantToClsid(const VARIANT& value, CLSID* clsid) noexcept {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_NULL;
  if (value.vt != VT_BSTR) return E_UNEXPECTED;
  const OLECHAR* text = value.bstrVal ? value.bstrVal : u"";
  if (SUCCEEDED(CLSIDFromString(text, clsid))) return S_OK;
  return CLSIDFromProgID(text, clsid);
}

HRESULT ClsidToProgIdVariant(REFCLSID clsid, VARIANT* value) noexcept {
  if (!value) return E_POINTER;
  // VariantInit frees nothing, so the caller must not pass a VARIANT that still owns something.
  VariantInit(value);
  LPOLESTR text = nullptr;
  if (FAILED(ProgIDFromCLSID(clsid, &text))) {
    const HRESULT hr = StringFromCLSID(clsid, &text);
    if (FAILED(hr)) return hr;
  }
  value->bstrVal = SysAllocString(text);
  CoTaskMemFree(text);
  if (!value->bstrVal) return E_OUTOFMEMORY;
  // The type is set last, so a failure leaves VT_EMPTY.
  value->vt = VT_BSTR;
  return S_OK;
}
