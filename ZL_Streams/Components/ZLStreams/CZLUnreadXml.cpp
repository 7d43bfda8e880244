#include "CZLUnreadXml.h"

#include "platform/bstr.h"
#include "platform/conversions.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

HRESULT CZLUnreadXml::Keep(IXMLDOMNode* element, const OLECHAR* indexName,
                           std::u16string_view cause) noexcept {
  if (!element) return E_POINTER;
  try {
    Entry entry;
    HRESULT hr = element->cloneNode(VARIANT_TRUE, entry.Element.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!entry.Element) return E_OUTOFMEMORY;
    ComPtr<IXMLDOMElement> asElement;
    Variant index;
    if (indexName &&
        SUCCEEDED(element->QueryInterface(IID_IXMLDOMElement,
                                          asElement.ReleaseAndGetVoidAddressOf())) &&
        asElement && asElement->getAttribute(Bstr(indexName).Get(), index.Out()) == S_OK &&
        SUCCEEDED(VariantChangeType(&index, &index, 0, VT_I4)) && index.lVal > 0)
      entry.Index = index.lVal;
    entry.Cause = cause;
    entries_.push_back(std::move(entry));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

bool CZLUnreadXml::HoldsIndex(LONG index) const noexcept {
  for (const Entry& entry : entries_)
    if (entry.Index == index) return true;
  return false;
}

LONG CZLUnreadXml::NextFreeIndex(LONG index) const noexcept {
  do ++index;
  while (HoldsIndex(index));
  return index;
}

HRESULT CZLUnreadXml::AppendTo(IXMLDOMNode* parent) const noexcept {
  if (!parent) return E_POINTER;
  for (const Entry& entry : entries_) {
    // A copy each time: the kept one stays for the next save.
    ComPtr<IXMLDOMNode> copy;
    HRESULT hr = entry.Element->cloneNode(VARIANT_TRUE, copy.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!copy) return E_OUTOFMEMORY;
    ComPtr<IXMLDOMNode> appended;
    hr = parent->appendChild(copy.Get(), appended.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

std::u16string CZLUnreadXml::ResultText(HRESULT hr) {
  std::u16string text = platform::GetSystemMessageText(hr);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ' ||
                           text.back() == u'.'))
    text.pop_back();
  const std::u16string code = platform::FormatWide(u"0x%08X", static_cast<ULONG>(hr));
  return text.empty() ? u"error " + code : text + u" (" + code + u")";
}

std::u16string CZLUnreadXml::CreateCause(IXMLDOMNode* element, HRESULT hr) {
  ComPtr<IXMLDOMElement> asElement;
  Variant text;
  CLSID clsid{};
  if (!element ||
      FAILED(element->QueryInterface(IID_IXMLDOMElement, asElement.ReleaseAndGetVoidAddressOf())) ||
      !asElement || asElement->getAttribute(Bstr(u"clsid").Get(), text.Out()) != S_OK ||
      text.vt != VT_BSTR || FAILED(CLSIDFromString(text.bstrVal, &clsid)))
    return u"it names no class";
  OLECHAR shown[39] = {};
  if (!StringFromGUID2(clsid, shown, 39)) return u"it names no class";
  const std::u16string name = u"the class " + std::u16string(shown);
  // The registry alone is asked: a class the file may not make is not
  // loaded to find out why.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + std::u16string(shown)).c_str(), 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return name + u" is not registered";
  RegCloseKey(key);
  if (hr == E_ACCESSDENIED) return name + u" may not be made here";
  return name + u" could not be made: " + ResultText(hr);
}
