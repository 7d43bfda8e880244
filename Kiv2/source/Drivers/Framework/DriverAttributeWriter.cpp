/*
 * Holds each setting as a name and a variant until WriteTo puts them on the element. The names are
 * kept as bare pointers, so the strings behind them must outlive the writer.
 */
#include "DriverAttributeWriter.h"

#include "XmlPropMapEntry.h"
#include "XmlValueEncoding.h"
#include "platform/comptr.h"
#include "platform/xmldom.h"

void DriverAttributeWriter::Text(const OLECHAR* name, std::u16string_view text) {
  platform::Variant value;
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  attributes_.emplace_back(name, std::move(value));
}

void DriverAttributeWriter::Number(const OLECHAR* name, LONG number) {
  platform::Variant value;
  value.vt = VT_I4;
  value.lVal = number;
  attributes_.emplace_back(name, std::move(value));
}

void DriverAttributeWriter::PersistFlag(VARIANT_BOOL persist) {
  platform::Variant flag;
  flag.vt = VT_I2;
  // -1 is VARIANT_TRUE held in a short; a persist value of 1 is not VARIANT_TRUE and gives 0.
  flag.iVal = persist == VARIANT_TRUE ? -1 : 0;
  attributes_.emplace_back(u"@PersistConfig", std::move(flag));
}

HRESULT DriverAttributeWriter::WriteTo(ULONG flags, IUnknown* node) const {
  if (!node) return E_POINTER;
  platform::ComPtr<IXMLDOMElement> element;
  HRESULT hr = node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  platform::ComPtr<IXMLDOMDocument> document;
  hr = element->get_ownerDocument(document.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  for (const auto& [name, value] : attributes_) {
    // Text cannot report a failed copy, so it shows here as a null string; attributes earlier in
    // the list are on the element by then.
    if (value.vt == VT_BSTR && !value.bstrVal) return E_OUTOFMEMORY;
    hr = XmlWriteValue(flags, document.Get(), element.Get(), name, value, FALSE, nullptr, value.vt);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
