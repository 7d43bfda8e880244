/*
 * Turns lists of COM items into DOM elements or stream records and back, slot by slot. An XML save
 * builds a detached container and attaches it as its last step; an XML load sizes the list from
 * the child nodes, then puts each item at its position. A stream load runs RecordFits before each
 * ReadObjectFromStream, and both must start at the same offset. Each load makes one allowed-class
 * set from the item class and uses it for all its objects. Errors of single items are mostly
 * absorbed, while errors of the container or the record framing end the call.
 */
#include "TableItemLists.h"

#include "CZLAllowedClasses.h"
#include "CZLPositionRule.h"
#include "StreamPersistence.h"
#include "XmlValueEncoding.h"
#include "platform/bstr.h"
#include "platform/conversions.h"
#include "platform/variant.h"
#include "platform/xmldom.h"

namespace {

using platform::Bstr;
using platform::ComPtr;

// Shared by save and load: if the two sides differed, each loaded item would fall back to its
// child index and lists with empty slots would close up.
constexpr OLECHAR kItemPosition[] = u"item-pos";

// The set a list's records and elements may create: its class alone, and
// only as an object that answers the list's interface.
CZLAllowedClasses AllowedItems(const TableItemClass& itemClass) noexcept {
  CZLAllowedClasses set = CZLAllowedClasses::Only(*itemClass.clsid);
  set.requiredInterface = itemClass.iid;
  return set;
}

// The slot an element names: its "item-pos" as a 32-bit integer, or its
// index among the container's child nodes.
LONG ItemPosition(IXMLDOMElement* element, const Bstr& attribute, LONG index) noexcept {
  platform::Variant value;
  // A missing attribute is reported as S_FALSE, which SUCCEEDED would let through, so the test is
  // for S_OK exactly.
  if (element->getAttribute(attribute.Get(), value.Out()) != S_OK) return index;
  // Converts in place: the text "7" becomes 7, while "abc" or a number beyond 32 bits fails and
  // gives the child index.
  if (FAILED(VariantChangeType(&value, &value, 0, VT_I4))) return index;
  return value.lVal;
}

// IStream::Read may succeed with fewer bytes at the end of the stream; a short read becomes E_FAIL
// here, so callers need only test the result.
HRESULT ReadAll(IStream* stream, void* data, ULONG size) noexcept {
  ULONG read = 0;
  const HRESULT hr = stream->Read(data, size, &read);
  if (FAILED(hr)) return hr;
  return read == size ? S_OK : E_FAIL;
}

HRESULT WriteAll(IStream* stream, const void* data, ULONG size) noexcept {
  ULONG written = 0;
  const HRESULT hr = stream->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : E_FAIL;
}

// Seeking by zero from the current place moves nothing and reports the offset. The output is
// assigned on failure too, so it counts only when the result is a success.
HRESULT Position(IStream* stream, ULONGLONG* at) noexcept {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  const HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &position);
  *at = position.QuadPart;
  return hr;
}

HRESULT MoveTo(IStream* stream, ULONGLONG at) noexcept {
  LARGE_INTEGER target{};
  target.QuadPart = static_cast<LONGLONG>(at);
  return stream->Seek(target, STREAM_SEEK_SET, nullptr);
}

ULONGLONG Remaining(IStream* stream, ULONGLONG at) noexcept {
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed. An unknown size
  // counts as nothing left, so a record with any length is then refused.
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return 0;
  // The comparison keeps the unsigned subtraction from wrapping when the offset lies at or past
  // the end.
  return stat.cbSize.QuadPart > at ? stat.cbSize.QuadPart - at : 0;
}

// Whether the record at the stream's position lies whole within the stream
// (its class id, and for an object its length and that many bytes); the
// position is left where it was.
HRESULT RecordFits(IStream* stream) noexcept {
  ULONGLONG start = 0;
  HRESULT hr = Position(stream, &start);
  if (FAILED(hr)) return hr;
  CLSID clsid{};
  hr = ReadAll(stream, &clsid, sizeof(clsid));
  // A null class id is a whole record of 16 bytes with no length after it.
  if (SUCCEEDED(hr) && !IsEqualCLSID(clsid, CLSID_NULL)) {
    ULONGLONG length = 0;
    hr = ReadAll(stream, &length, sizeof(length));
    if (SUCCEEDED(hr)) {
      ULONGLONG after = 0;
      hr = Position(stream, &after);
      // For a record at offset 4 the data starts at 4 + 16 + 8 = 28; in a stream of 100 bytes a
      // length of 72 fits and 73 fails. Comparing with the rest avoids the sum of offset and
      // length, which a huge length could overflow.
      if (SUCCEEDED(hr) && length > Remaining(stream, after)) hr = E_FAIL;
    }
  }
  // Goes back after a failed check too. A failed return is itself an error, since the reader would
  // otherwise start in the middle of the record.
  const HRESULT back = MoveTo(stream, start);
  return FAILED(hr) ? hr : back;
}

}  // namespace

// The node's tree is not changed before the final replace or append, so every earlier error return
// leaves the previous container in place.
template <class I>
HRESULT SaveItemsToXml(IUnknown* node, LPCOLESTR name, BOOL writeClsid,
                       const TableItemList<I>& list) noexcept {
  ComPtr<IXMLDOMElement> element;
  if (!node ||
      FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  ComPtr<IXMLDOMDocument> document;
  if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
    return E_FAIL;
  const Bstr containerName(name ? name : u"");
  const Bstr itemPosition(kItemPosition);
  if (containerName.IsNull() || itemPosition.IsNull()) return E_OUTOFMEMORY;
  ComPtr<IXMLDOMElement> container;
  HRESULT hr = document->createElement(containerName.Get(), container.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!container) return E_FAIL;
  for (size_t i = 0; i < list.size(); ++i) {
    // The number written is the slot's, not a running count: a list of A, empty, C gives elements
    // with positions 0 and 2.
    if (!list[i]) continue;
    ComPtr<IZLXmlPersist> persist;
    if (FAILED(list[i]->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())))
      continue;
    Bstr tag;
    if (FAILED(persist->GetTagName(tag.Out()))) continue;
    ComPtr<IXMLDOMElement> item;
    if (FAILED(document->createElement(tag.Get(), item.ReleaseAndGetAddressOf())) || !item)
      continue;
    platform::Variant position;
    position.vt = VT_I4;
    position.lVal = static_cast<LONG>(i);
    // An element without its position would load at its child index, perhaps another item's slot,
    // so the item is left out instead.
    if (FAILED(item->setAttribute(itemPosition.Get(), position))) continue;
    // The item's own result does not decide: its element stays as written.
    SaveObjectToXml(0, item.Get(), list[i].Get(), writeClsid, nullptr);
    ComPtr<IXMLDOMNode> appended;
    container->appendChild(item.Get(), appended.ReleaseAndGetAddressOf());
  }
  ComPtr<IXMLDOMNode> existing;
  element->selectSingleNode(containerName.Get(), existing.ReleaseAndGetAddressOf());
  ComPtr<IXMLDOMNode> result;
  if (existing)
    return element->replaceChild(container.Get(), existing.Get(), result.ReleaseAndGetAddressOf());
  return element->appendChild(container.Get(), result.ReleaseAndGetAddressOf());
}

template <class I>
HRESULT LoadItemsFromXml(LPCOLESTR name, IUnknown* node, const TableItemClass& itemClass,
                         TableItemList<I>& list) noexcept {
  list.clear();
  ComPtr<IXMLDOMElement> element;
  if (!node ||
      FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  const Bstr containerName(name ? name : u"");
  const Bstr itemPosition(kItemPosition);
  if (containerName.IsNull() || itemPosition.IsNull()) return E_OUTOFMEMORY;
  ComPtr<IXMLDOMNode> container;
  HRESULT hr = element->selectSingleNode(containerName.Get(), container.ReleaseAndGetAddressOf());
  // No match is a success with a null pointer, so the pointer decides first and the result only
  // tells a failed search from an absent container.
  if (!container) return FAILED(hr) ? hr : S_FALSE;
  // Every kind of child node counts: the list starts with one slot each.
  ComPtr<IXMLDOMNodeList> nodes;
  LONG count = 0;
  if (SUCCEEDED(container->get_childNodes(nodes.ReleaseAndGetAddressOf())) && nodes)
    nodes->get_length(&count);
  const ULONG entries = count > 0 ? static_cast<ULONG>(count) : 0;
  try {
    // An exception leaving a noexcept function ends the process, so a failed allocation is turned
    // into a result here.
    list.resize(entries);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  const CZLAllowedClasses allowed = AllowedItems(itemClass);
  ComPtr<IXMLDOMNode> child;
  container->get_firstChild(child.ReleaseAndGetAddressOf());
  // The index advances for text and comment nodes too: in element, comment, element the last one
  // defaults to slot 2, which the initial size of 3 covers.
  for (LONG index = 0; child; ++index) {
    ComPtr<IXMLDOMNode> next;
    child->get_nextSibling(next.ReleaseAndGetAddressOf());
    ComPtr<IXMLDOMElement> itemElement;
    if (SUCCEEDED(child->QueryInterface(IID_IXMLDOMElement,
                                        itemElement.ReleaseAndGetVoidAddressOf()))) {
      // The position is read first, so a position that is refused never
      // creates an object.
      const LONG position = ItemPosition(itemElement.Get(), itemPosition, index);
      ComPtr<IUnknown> object;
      if (CZLPositionRule::AcceptsLoadedPosition(position, entries, false) &&
          SUCCEEDED(CZLAllowedClasses::Create(&allowed, *itemClass.clsid,
                                              object.ReleaseAndGetAddressOf()))) {
        // The result is ignored, so an item that fails to load still takes its slot, in whatever
        // state the load left it.
        LoadObjectFromXml(0, itemElement.Get(), object.Get());
        platform::ComPtr<I> item;
        if (SUCCEEDED(object->QueryInterface(*itemClass.iid, item.ReleaseAndGetVoidAddressOf()))) {
          try {
            // An accepted position may lie past the initial size: position 5 in a list of 3 grows
            // it to 6 and leaves slots 3 and 4 empty. If the growth fails, only this item is
            // dropped.
            if (static_cast<size_t>(position) >= list.size()) list.resize(position + 1);
            list[position] = std::move(item);
          } catch (...) {
          }
        }
      }
    }
    child = std::move(next);
  }
  return S_OK;
}

template <class I>
HRESULT SaveItemsToStream(IStream* stream, const TableItemList<I>& list) noexcept {
  if (!stream) return E_INVALIDARG;
  const ULONG count = static_cast<ULONG>(list.size());
  // The count covers empty slots as well, which is why every slot below has to account for one
  // record.
  const HRESULT hr = WriteAll(stream, &count, sizeof(count));
  if (FAILED(hr)) return hr;
  for (const auto& item : list) {
    if (!item) {
      WriteAbsentObjectToStream(stream);
      continue;
    }
    ULONGLONG before = 0;
    const HRESULT placed = Position(stream, &before);
    if (SUCCEEDED(WriteObjectToStream(item.Get(), stream))) continue;
    // A record that wrote nothing still takes its slot, or every record
    // after it would be read one slot early.
    ULONGLONG after = 0;
    // The substitute is written only when both offsets are known and equal; where the failed call
    // did leave bytes, no second record is added for the slot.
    if (SUCCEEDED(placed) && SUCCEEDED(Position(stream, &after)) && after == before)
      WriteAbsentObjectToStream(stream);
  }
  return S_OK;
}

template <class I>
HRESULT LoadItemsFromStream(IStream* stream, const TableItemClass& itemClass,
                            TableItemList<I>& list) noexcept {
  if (!stream) return E_INVALIDARG;
  list.clear();
  ULONG count = 0;
  HRESULT hr = ReadAll(stream, &count, sizeof(count));
  if (FAILED(hr)) return hr;
  // Must come before the resize, so that a count read from the stream is checked before it sets
  // the size of an allocation.
  if (!CZLPositionRule::AcceptsStreamCount(stream, count)) return E_FAIL;
  try {
    list.resize(count);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  const CZLAllowedClasses allowed = AllowedItems(itemClass);
  for (ULONG i = 0; i < count; ++i) {
    // Without a whole record there is no known start for the next one, so the load stops and gives
    // up the items already read.
    if (FAILED(RecordFits(stream))) {
      list.clear();
      return E_FAIL;
    }
    ComPtr<IUnknown> object;
    // The loop never repositions the stream itself: the next record is read from wherever this
    // call leaves off.
    if (FAILED(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, &allowed)) || !object)
      continue;
    // Writes straight into the slot; an object that refuses the interface yields null, so the slot
    // stays empty.
    object->QueryInterface(*itemClass.iid, list[i].ReleaseAndGetVoidAddressOf());
  }
  return S_OK;
}

// The template bodies are visible only here, so each item interface needs its own line below; a
// use with another one would compile and then fail to link.
#define TABLE_ITEM_LIST(I)                                                                       \
  template HRESULT SaveItemsToXml<I>(IUnknown*, LPCOLESTR, BOOL, const TableItemList<I>&) noexcept; \
  template HRESULT LoadItemsFromXml<I>(LPCOLESTR, IUnknown*, const TableItemClass&,               \
                                       TableItemList<I>&) noexcept;                               \
  template HRESULT SaveItemsToStream<I>(IStream*, const TableItemList<I>&) noexcept;              \
  template HRESULT LoadItemsFromStream<I>(IStream*, const TableItemClass&,                        \
                                          TableItemList<I>&) noexcept;
TABLE_ITEM_LIST(IKiv2Column)
TABLE_ITEM_LIST(IKiv2Row)
TABLE_ITEM_LIST(IKiv2Field)
#undef TABLE_ITEM_LIST
