/*
 * Converts between VARIANTs and COM objects for the commands; the helpers do not call each other,
 * and they report failure by HRESULT or by answering false.
 */
#include "ObjectCommands.h"

#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/registrar.h"

bool IsCommandVariant(const VARIANT& value) noexcept {
  if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) return false;
  IUnknown* object = value.vt == VT_UNKNOWN ? value.punkVal : value.pdispVal;
  if (!object) return false;
  platform::ComPtr<IZLCACommand> command;
  return SUCCEEDED(object->QueryInterface(IID_IZLCACommand, command.ReleaseAndGetVoidAddressOf())) &&
         command;
}

HRESULT UnknownToVariant(IUnknown* object, VARIANT* out) noexcept {
  if (!object) return E_POINTER;
  if (!out) return E_INVALIDARG;
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_UNKNOWN;
  source.punkVal = object;
  // The copy adds the reference; source only borrows the pointer and is therefore not cleared.
  // VariantCopy frees what out held, so out must be initialised.
  return VariantCopy(out, &source);
}

HRESULT MakeByRefVariant(VARIANT* source, VARIANT* out) noexcept {
  if (!source || !out) return E_INVALIDARG;
  if (source->vt & VT_BYREF) return VariantCopy(out, source);
  const VARTYPE type = source->vt;
  const VARTYPE base = type & VT_TYPEMASK;
  const bool array = (type & VT_ARRAY) != 0;
  // Types 12 (VT_VARIANT) and 14 (VT_DECIMAL) are among those left out. A VT_I4 source, type 3,
  // gives out the type 0x4003 and the address of its lVal.
  const bool allowed = array || (base >= 2 && base <= 11) || base == 13 || (base >= 16 && base <= 23);
  if (!allowed || (type & ~(VT_TYPEMASK | VT_ARRAY))) return E_INVALIDARG;
  VariantClear(out);
  out->vt = type | VT_BYREF;
  // Every by-reference member of the union points at the same storage, the
  // value held in the source.
  out->byref = array ? static_cast<void*>(&source->parray) : static_cast<void*>(&source->lVal);
  return S_OK;
}

HRESULT ElementIdAsInt32(IZLCAElement* element, LONG* id) noexcept {
  if (!element || !id) return E_POINTER;
  platform::Variant raw;
  HRESULT hr = element->get_ElementID(raw.Out());
  if (FAILED(hr)) return hr;
  platform::Variant converted;
  hr = VariantChangeType(&converted, &raw, 0, VT_I4);
  // When the conversion fails, as for text that is no number or a value beyond 32 bits, id keeps
  // its old content.
  if (FAILED(hr)) return hr;
  *id = converted.lVal;
  return S_OK;
}

HRESULT CreateMessageValue(IZLCAValue** value) noexcept {
  if (!value) return E_POINTER;
  *value = nullptr;
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"ZKiv2.Value", &clsid);
  if (FAILED(hr)) return hr;
  hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLCAValue,
                          reinterpret_cast<void**>(value));
  if (SUCCEEDED(hr) && !*value) return E_FAIL;
  return hr;
}
