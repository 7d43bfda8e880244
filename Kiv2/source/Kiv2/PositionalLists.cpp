/*
 * Saves and loads lists of objects in which an item's index matters and a slot may be empty. In
 * XML each written item carries its index in an item-pos attribute and empty slots are left out;
 * in a stream the item count comes first, followed by one record per slot, with an absent-object
 * record for an empty one. Loading is tolerant in both forms: an item that cannot be restored
 * leaves its slot as it was and the rest go on. The loaders clear the caller's list before
 * anything else.
 */
#include "PositionalLists.h"

#include "CZLPositionRule.h"
#include "StreamPersistence.h"
#include "XmlValueEncoding.h"
#include "platform/bstr.h"
#include "platform/conversions.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

HRESULT SavePositionalListToXml(IUnknown* node, LPCOLESTR container, const ZLPositionalList& items,
                                bool writeClsid) noexcept {
  try {
    ComPtr<IXMLDOMElement> element;
    if (!node ||
        FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    // New elements must be created by the document that is to hold them, so it is fetched from the
    // target element.
    ComPtr<IXMLDOMDocument> document;
    if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
      return E_FAIL;
    const Bstr name(container);
    ComPtr<IXMLDOMElement> list;
    HRESULT hr = document->createElement(name.Get(), list.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !list) return FAILED(hr) ? hr : E_FAIL;
    // Skipped items still use up their index: a list of A, empty, C writes two children with
    // item-pos 0 and 2. Empty slots after the last written item leave no trace in the XML.
    for (size_t i = 0; i < items.size(); ++i) {
      ComPtr<IZLXmlPersist> persist;
      if (!items[i] || FAILED(items[i]->QueryInterface(IID_IZLXmlPersist,
                                                       persist.ReleaseAndGetVoidAddressOf())))
        continue;
      Bstr tag;
      if (FAILED(persist->GetTagName(tag.Out())) || tag.Length() == 0) continue;
      ComPtr<IXMLDOMElement> child;
      if (FAILED(document->createElement(tag.Get(), child.ReleaseAndGetAddressOf())) || !child)
        continue;
      child->setAttribute(Bstr(u"item-pos").Get(), Variant(static_cast<INT>(i)));
      SaveObjectToXml(0, child.Get(), items[i].Get(), writeClsid ? TRUE : FALSE, nullptr);
      ComPtr<IXMLDOMNode> appended;
      list->appendChild(child.Get(), appended.ReleaseAndGetAddressOf());
    }
    // The new container is attached once it is complete. Replacing an earlier one of the same name
    // matters because loading reads just the first match, and appending again would leave the old
    // list in front.
    ComPtr<IXMLDOMNode> existing;
    element->selectSingleNode(name.Get(), existing.ReleaseAndGetAddressOf());
    ComPtr<IXMLDOMNode> result;
    if (existing)
      return element->replaceChild(list.Get(), existing.Get(), result.ReleaseAndGetAddressOf());
    return element->appendChild(list.Get(), result.ReleaseAndGetAddressOf());
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT LoadPositionalListFromXml(IUnknown* node, LPCOLESTR container,
                                  const std::function<HRESULT(IXMLDOMNode*, IUnknown**)>& create,
                                  const IID& required, ZLPositionalList& items) noexcept {
  items.clear();
  try {
    ComPtr<IXMLDOMNode> element;
    if (!node || FAILED(node->QueryInterface(IID_IXMLDOMNode, element.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    ComPtr<IXMLDOMNode> list;
    // A missing container gives S_FALSE, which still counts as success but lets the caller tell it
    // from an empty list.
    if (element->selectSingleNode(Bstr(container).Get(), list.ReleaseAndGetAddressOf()) != S_OK ||
        !list)
      return S_FALSE;
    ComPtr<IXMLDOMNodeList> children;
    if (FAILED(list->get_childNodes(children.ReleaseAndGetAddressOf())) || !children) return S_OK;
    LONG count = 0;
    children->get_length(&count);
    // A failed or negative length becomes zero entries, and the loop below then does not run.
    const ULONG entries = static_cast<ULONG>(count > 0 ? count : 0);
    items.resize(entries);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> child;
      ComPtr<IXMLDOMElement> childElement;
      if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child ||
          FAILED(child->QueryInterface(IID_IXMLDOMElement,
                                       childElement.ReleaseAndGetVoidAddressOf())))
        continue;
      // Without a usable item-pos the child's place among the nodes serves as its position. That
      // count includes nodes that are not elements, such as comments.
      LONG position = i;
      Variant attribute;
      if (childElement->getAttribute(Bstr(u"item-pos").Get(), attribute.Out()) == S_OK &&
          SUCCEEDED(VariantChangeType(&attribute, &attribute, 0, VT_I4)))
        position = attribute.lVal;
      // The position comes from the document and is checked before it can size the list, and
      // before an object is created for it.
      if (!CZLPositionRule::AcceptsLoadedPosition(position, entries, false)) continue;
      ComPtr<IUnknown> object;
      if (FAILED(create(child.Get(), object.ReleaseAndGetAddressOf())) || !object) continue;
      LoadObjectFromXml(0, child.Get(), object.Get());
      ComPtr<IUnknown> placed;
      // The slot must hold the interface the caller asked for, so an object lacking it is dropped
      // even though it has been loaded.
      if (FAILED(object->QueryInterface(required, placed.ReleaseAndGetVoidAddressOf())) || !placed)
        continue;
      // Left-out empty slots make positions run past the child count. Two children at 0 and 2
      // start with two slots, and the second, if its position is accepted, grows the list to
      // three.
      if (static_cast<size_t>(position) >= items.size()) items.resize(position + 1);
      // If two children name the same position, the later one replaces the earlier.
      items[position] = std::move(placed);
    }
    return S_OK;
  } catch (...) {
    // An exception discards what was loaded so far, unlike a single failing item, which costs just
    // its own slot.
    items.clear();
    return E_OUTOFMEMORY;
  }
}

HRESULT SavePositionalListToStream(IStream* stream, const ZLPositionalList& items) noexcept {
  if (!stream) return E_POINTER;
  // The count covers empty slots too, since the loader reads exactly this many records and takes
  // their order as the positions.
  const ULONG count = static_cast<ULONG>(items.size());
  ULONG written = 0;
  HRESULT hr = stream->Write(&count, sizeof(count), &written);
  if (FAILED(hr)) return hr;
  if (written != sizeof(count)) return E_FAIL;
  HRESULT first = S_OK;
  for (const auto& item : items) {
    hr = item ? WriteObjectToStream(item.Get(), stream) : WriteAbsentObjectToStream(stream);
    if (SUCCEEDED(hr)) continue;
    // The first failure is remembered but the loop goes on, so that the number of records still
    // agrees with the count already written. The caller can thus get an error code although the
    // later items were saved.
    if (SUCCEEDED(first)) first = hr;
    // A record that failed before writing anything is kept in place as the
    // absent object; a failing stream fails this write as well.
    hr = WriteAbsentObjectToStream(stream);
    if (FAILED(hr)) return first;
  }
  return first;
}

HRESULT LoadPositionalListFromStream(IStream* stream, const CZLAllowedClasses* allowed,
                                     const IID& required, ZLPositionalList& items) noexcept {
  items.clear();
  if (!stream) return E_POINTER;
  ULONG count = 0;
  ULONG read = 0;
  const HRESULT hr = stream->Read(&count, sizeof(count), &read);
  if (FAILED(hr)) return hr;
  // The count is checked before it is used to allocate, and a short read is refused because the
  // value would be incomplete.
  if (read != sizeof(count) || !CZLPositionRule::AcceptsStreamCount(stream, count)) return E_FAIL;
  try {
    items.resize(count);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  for (ULONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> object;
    // An unreadable record and an absent one are treated alike: the slot stays null and later
    // items keep their index.
    if (FAILED(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, allowed)) || !object)
      continue;
    // The result needs no check, as a failed QueryInterface leaves the slot null, which already
    // means no item.
    object->QueryInterface(required, items[i].ReleaseAndGetVoidAddressOf());
  }
  return S_OK;
}
