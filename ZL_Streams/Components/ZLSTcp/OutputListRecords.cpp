/*
 * Stores a list of UTF-16 texts as XML elements or as a binary stream record, and reads either
 * form back. The XML pair goes through the DOM: SaveXml builds the list element and hangs it under
 * the caller's element, and LoadXml finds it again with ChildElement. The binary pair sends each
 * count, length and text through WriteExactly and ReadExactly, which turn a short transfer into a
 * failure. Both loaders append to the caller's vector without clearing it, so entries read before
 * a failure stay there.
 */
#include "OutputListRecords.h"

#include "VariantBytes.h"
#include "platform/bstr.h"
#include "platform/conversions.h"
#include "platform/variant.h"

namespace output_list {
namespace {

// Write may succeed and still store fewer bytes than asked, so the count it reports is compared
// too; a short write becomes STG_E_MEDIUMFULL. A count of 0 never touches the stream.
HRESULT WriteExactly(IStream* stream, const void* bytes, ULONG count) noexcept {
  if (count == 0) return S_OK;
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes, count, &written);
  if (FAILED(hr)) return hr;
  return written == count ? S_OK : STG_E_MEDIUMFULL;
}

// At the stream's end Read can return a success code with fewer bytes, so a short read is made
// E_FAIL here and callers need only test FAILED.
HRESULT ReadExactly(IStream* stream, void* bytes, ULONG count) noexcept {
  if (count == 0) return S_OK;
  ULONG read = 0;
  const HRESULT hr = stream->Read(bytes, count, &read);
  if (FAILED(hr)) return hr;
  return read == count ? S_OK : E_FAIL;
}

}  // namespace

// Returns an empty pointer for a null parent, for no match and for a failed DOM call alike, so
// callers cannot tell these apart.
platform::ComPtr<IXMLDOMElement> ChildElement(IXMLDOMNode* parent,
                                              std::u16string_view name) noexcept {
  platform::ComPtr<IXMLDOMNodeList> children;
  if (!parent || FAILED(parent->get_childNodes(children.ReleaseAndGetAddressOf())) || !children)
    return {};
  LONG length = 0;
  if (FAILED(children->get_length(&length))) return {};
  for (LONG i = 0; i < length; ++i) {
    platform::ComPtr<IXMLDOMNode> child;
    platform::ComPtr<IXMLDOMElement> element;
    // Text and comment nodes have no IXMLDOMElement interface, so the query fails and they are
    // passed over, as is a child that cannot be fetched.
    if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child ||
        FAILED(child->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      continue;
    platform::Bstr baseName;
    if (SUCCEEDED(child->get_baseName(baseName.Out())) && !baseName.IsNull() &&
        std::u16string_view(baseName.Get(), SysStringLen(baseName.Get())) == name)
      return element;
  }
  return {};
}

HRESULT SaveXml(IXMLDOMElement* parent, const std::vector<std::u16string>& outputs) noexcept {
  if (outputs.empty()) return S_OK;
  platform::ComPtr<IXMLDOMDocument> document;
  if (FAILED(parent->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
    return E_FAIL;
  platform::ComPtr<IXMLDOMElement> list;
  HRESULT hr =
      document->createElement(platform::Bstr(u"OutputList").Get(), list.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !list) return FAILED(hr) ? hr : E_FAIL;
  // The list joins the parent only after every item is built, so a failure within this loop leaves
  // the parent's children as they were.
  for (size_t i = 0; i < outputs.size(); ++i) {
    platform::ComPtr<IXMLDOMElement> item;
    hr = document->createElement(platform::Bstr(u"Output").Get(), item.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !item) return FAILED(hr) ? hr : E_FAIL;
    // Counting starts at 1 because LoadXml skips every index below 1; the first entry written as 0
    // would be lost on loading.
    hr = item->setAttribute(platform::Bstr(u"output_index").Get(),
                            platform::Variant(static_cast<LONG>(i + 1)));
    if (SUCCEEDED(hr))
      hr = item->setAttribute(platform::Bstr(u"Value").Get(),
                              platform::Variant(std::u16string_view(outputs[i])));
    platform::ComPtr<IXMLDOMNode> appended;
    if (SUCCEEDED(hr)) hr = list->appendChild(item.Get(), appended.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
  }
  platform::ComPtr<IXMLDOMNode> appended;
  return parent->appendChild(list.Get(), appended.ReleaseAndGetAddressOf());
}

HRESULT LoadXml(IXMLDOMElement* parent, std::vector<std::u16string>& outputs) noexcept {
  const platform::ComPtr<IXMLDOMElement> list = ChildElement(parent, u"OutputList");
  platform::ComPtr<IXMLDOMNodeList> children;
  LONG length = 0;
  // With no list element, or no children to be had, length stays 0, the loop does not run and the
  // result is S_OK with nothing added.
  if (list && SUCCEEDED(list->get_childNodes(children.ReleaseAndGetAddressOf())) && children)
    children->get_length(&length);
  for (LONG i = 0; i < length; ++i) {
    platform::ComPtr<IXMLDOMNode> child;
    platform::ComPtr<IXMLDOMElement> item;
    if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child ||
        FAILED(child->QueryInterface(IID_IXMLDOMElement, item.ReleaseAndGetVoidAddressOf())) ||
        !item)
      continue;
    platform::Variant index;
    platform::Variant number;
    // A missing attribute gives S_FALSE, which FAILED would let through, hence the test against
    // S_OK. An index that is no number, or is 0 or negative, skips the element without ending the
    // load.
    if (item->getAttribute(platform::Bstr(u"output_index").Get(), index.Out()) != S_OK ||
        FAILED(VariantChangeType(&number, &index, 0, VT_I4)) || number.lVal < 1)
      continue;
    platform::Variant value;
    const HRESULT found = item->getAttribute(platform::Bstr(u"Value").Get(), value.Out());
    platform::Variant text;
    if (found != S_OK || FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
      return found != S_OK ? found : E_FAIL;
    try {
      // SysStringLen gives the stored length, so the text is not cut at an embedded null; a null
      // BSTR stands for an empty text.
      outputs.emplace_back(text.bstrVal ? std::u16string(text.bstrVal, SysStringLen(text.bstrVal))
                                        : std::u16string());
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

HRESULT SaveBinary(IStream* stream, const std::vector<std::u16string>& outputs) noexcept {
  const ULONG count = static_cast<ULONG>(outputs.size());
  HRESULT hr = WriteExactly(stream, &count, sizeof count);
  for (const std::u16string& output : outputs) {
    // Catches a failed write of the count or of the entry before, so nothing more is written after
    // an error; the last entry's result is returned after the loop.
    if (FAILED(hr)) return hr;
    // The length counts bytes with the terminator: "ab" gives (2 + 1) * 2 = 6, while an empty text
    // gives 0 and no characters follow.
    const ULONG bytes =
        output.empty() ? 0 : static_cast<ULONG>((output.size() + 1) * sizeof(char16_t));
    hr = WriteExactly(stream, &bytes, sizeof bytes);
    if (SUCCEEDED(hr) && bytes > 0) hr = WriteExactly(stream, output.c_str(), bytes);
  }
  return hr;
}

HRESULT LoadBinary(IStream* stream, ULONG maxCount, std::vector<std::u16string>& outputs) noexcept {
  ULONG count = 0;
  HRESULT hr = ReadExactly(stream, &count, sizeof count);
  if (FAILED(hr)) return hr;
  // Checked before any entry is read, so a count over the limit leaves the vector unchanged.
  if (count > maxCount) return E_UNEXPECTED;
  try {
    for (ULONG i = 0; i < count; ++i) {
      ULONG bytes = 0;
      hr = ReadExactly(stream, &bytes, sizeof bytes);
      if (FAILED(hr)) return hr;
      // An odd length cannot hold whole UTF-16 units. Comparing with what the stream still holds
      // comes before the allocation, so a damaged length cannot ask for a huge buffer.
      if (bytes % 2 != 0 || bytes > GetStreamRemaining(stream)) return E_FAIL;
      std::u16string text(bytes / 2, u'\0');
      hr = ReadExactly(stream, text.data(), bytes);
      if (FAILED(hr)) return hr;
      // A length of 6 reads three units, "ab" and its terminator, and dropping the last one leaves
      // "ab". A text stored without a terminator is kept whole.
      if (!text.empty() && text.back() == u'\0') text.pop_back();
      outputs.push_back(std::move(text));
    }
  } catch (...) {
    // The function is noexcept, so an allocation failure that got out of it would end the process.
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace output_list
