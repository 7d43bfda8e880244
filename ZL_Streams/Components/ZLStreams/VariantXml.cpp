#include "VariantXml.h"

#include "XmlValueEncoding.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

constexpr OLECHAR kVt[] = u"vt";

// The attribute name as a BSTR; E_OUTOFMEMORY rather than an exception.
HRESULT VtName(Bstr& name) noexcept {
  name.Attach(SysAllocString(kVt));
  return name.IsNull() ? E_OUTOFMEMORY : S_OK;
}

bool IsObjectType(VARTYPE vt) noexcept { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// Arrays the byte form can carry: VT_ARRAY over one plain element type and
// no other flag. Strings, variants, interfaces and records are pointers in
// memory; their bytes must never be written or rebuilt.
bool HasByteForm(VARTYPE vt) noexcept {
  if (!(vt & VT_ARRAY)) return false;
  if (vt & ~(VT_ARRAY | VT_TYPEMASK)) return false;
  return platform::PlainElementSize(vt & VT_TYPEMASK) != 0;
}

HRESULT CheckArray(const VARIANT& value) noexcept {
  if (!HasByteForm(value.vt) || !value.parray) return E_INVALIDARG;
  if (SafeArrayGetDim(value.parray) != 1) return E_INVALIDARG;
  if (SafeArrayGetElemsize(value.parray) != platform::PlainElementSize(value.vt & VT_TYPEMASK))
    return E_INVALIDARG;
  return S_OK;
}

HRESULT AsElement(IXMLDOMNode* node, ComPtr<IXMLDOMElement>& element) noexcept {
  if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
      !element)
    return E_NOINTERFACE;
  return S_OK;
}

HRESULT AppendText(IXMLDOMNode* element, const VARIANT& value) noexcept {
  ComPtr<IXMLDOMDocument> document;
  if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
    return E_FAIL;
  Bstr empty;
  empty.Attach(SysAllocString(u""));
  if (empty.IsNull()) return E_OUTOFMEMORY;
  ComPtr<IXMLDOMText> text;
  HRESULT hr = document->createTextNode(empty.Get(), text.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!text) return E_FAIL;
  hr = text->put_nodeValue(value);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> appended;
  return element->appendChild(text.Get(), appended.ReleaseAndGetAddressOf());
}

// The raw value of the element's first text node; "" when it has none.
HRESULT FirstText(IXMLDOMNode* element, Variant& text) noexcept {
  ComPtr<IXMLDOMNode> child;
  HRESULT hr = element->get_firstChild(child.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  while (child) {
    DOMNodeType type = NODE_INVALID;
    hr = child->get_nodeType(&type);
    if (FAILED(hr)) return hr;
    if (type == NODE_TEXT) {
      hr = child->get_nodeValue(text.Out());
      if (FAILED(hr)) return hr;
      if (text.vt == VT_BSTR) return S_OK;
      break;
    }
    ComPtr<IXMLDOMNode> next;
    hr = child->get_nextSibling(next.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    child = std::move(next);
  }
  text.Clear();
  text.bstrVal = SysAllocString(u"");
  if (!text.bstrVal) return E_OUTOFMEMORY;
  text.vt = VT_BSTR;
  return S_OK;
}

HRESULT LoadObject(DWORD flags, IXMLDOMNode* element, VARTYPE vt, VARIANT* result,
                   const CZLAllowedClasses* allowed) noexcept {
  ComPtr<IUnknown> object;
  HRESULT hr = CreateObjectFromXml(element, object.ReleaseAndGetAddressOf(), nullptr, allowed);
  if (FAILED(hr)) return hr;
  if (!object) return E_UNEXPECTED;
  if (vt == VT_DISPATCH) {
    // The result never holds a plain IUnknown under VT_DISPATCH.
    IDispatch* dispatch = nullptr;
    if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) ||
        !dispatch)
      return E_NOINTERFACE;
    result->pdispVal = dispatch;
  } else {
    object->AddRef();
    result->punkVal = object.Get();
  }
  result->vt = vt;
  // An object that fails to load stays in the result, for the caller to clear.
  return LoadObjectFromXml(flags, element, object.Get());
}

// The text converted in place to the stored type. The platform turns no
// text into VT_ERROR, so its SCODE is read as the 32-bit integer it was
// written as.
HRESULT ConvertText(VARIANT* result, VARTYPE vt) noexcept {
  const VARTYPE target = vt == VT_ERROR ? VT_I4 : vt;
  if (FAILED(VariantChangeType(result, result, 0, target))) return S_FALSE;
  if (vt == VT_ERROR) result->vt = VT_ERROR;
  return S_OK;
}

}  // namespace

HRESULT SaveVariantToXml(DWORD flags, const VARIANT& value, IXMLDOMNode* element) noexcept {
  if (!element) return E_POINTER;
  ComPtr<IXMLDOMElement> target;
  HRESULT hr = AsElement(element, target);
  if (FAILED(hr)) return hr;
  // Refused before anything is written, so the element stays as it came.
  if (value.vt & VT_ARRAY) {
    hr = CheckArray(value);
    if (FAILED(hr)) return hr;
  }
  Variant vt;
  vt.vt = VT_UI2;
  vt.uiVal = value.vt;
  Bstr name;
  hr = VtName(name);
  if (FAILED(hr)) return hr;
  hr = target->setAttribute(name.Get(), vt);
  if (FAILED(hr)) return hr;

  // The platform's conversion turns anything into VT_EMPTY and refuses
  // VT_NULL both ways, so these two carry no text at all.
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return S_OK;
  if (IsObjectType(value.vt)) return SaveObjectToXml(flags, element, value.punkVal, TRUE, nullptr);
  if (value.vt & VT_ARRAY) return WriteBinaryVariant(flags, element, value);
  return AppendText(element, value);
}

HRESULT LoadVariantFromXml(DWORD flags, IXMLDOMNode* element, VARIANT* result,
                           const CZLAllowedClasses* allowed) noexcept {
  if (!element || !result) return E_POINTER;
  VariantInit(result);
  ComPtr<IXMLDOMElement> source;
  HRESULT hr = AsElement(element, source);
  if (FAILED(hr)) return hr;

  Variant raw;
  Bstr name;
  hr = VtName(name);
  if (FAILED(hr)) return hr;
  hr = source->getAttribute(name.Get(), raw.Out());
  if (FAILED(hr)) return hr;
  Variant stored;
  hr = VariantChangeType(&stored, &raw, 0, VT_UI2);
  if (FAILED(hr)) return hr;
  const VARTYPE vt = stored.uiVal;

  if (vt == VT_EMPTY || vt == VT_NULL) {
    result->vt = vt;
    return S_OK;
  }
  if (IsObjectType(vt)) return LoadObject(flags, element, vt, result, allowed);
  if (vt & VT_ARRAY) {
    if (!HasByteForm(vt)) return E_INVALIDARG;
    return ReadBinaryVariant(element, result);
  }
  Variant text;
  hr = FirstText(element, text);
  if (FAILED(hr)) return hr;
  hr = ConvertText(&text, vt);
  text.Detach(result);
  return hr;
}
