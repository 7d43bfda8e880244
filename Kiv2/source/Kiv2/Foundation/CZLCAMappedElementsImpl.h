// CZLCAMappedElementsImpl<T, I, Item>: the name-keyed sets (values,
// parameters) over I, which derives from IZLCAMappedElements; Item is the
// typed item interface (IZLCAValue, IZLCAParameter), which has Value.
//
// T supplies, besides the persistence template's class data:
//   static const CLSID& ItemClass()      the class items are created as
//   static const OLECHAR* ItemsElement() "Values" or "Parameters"
//
// Items sit in an array; a name map (exact keys, the hash map's fixed
// enumeration order, which is the order of the XML and stream forms) maps
// each name to its position. Invariant: a name maps to at most one
// position, every mapped position holds an item, no name points past the
// end, and a removal lowers every mapped position above it.
//
// These sets never touch their items' OwnerMessage.
#pragma once

#include <vector>

#include "CZLCAPersistentElementImpl.h"
#include "CZLHashMap.h"
#include "CZLPositionRule.h"
#include "MessageModelCompare.h"
#include "StreamPersistence.h"
#include "XmlValueEncoding.h"
#include "platform/conversions.h"

// Keeps an ordered array of COM items that callers reach by name or by position, and carries that
// set to and from XML and a stream. Storing by name goes through StoreByName, which renames the
// item; storing by position and both loads end in StoreAtPosition, which leaves the item's own
// name alone and may leave empty positions behind. Single items are removed by RemoveAt, which
// also renumbers the names. The object lock guards the array and the map together;
// StoreAtPosition, RemoveAt and the two stream forms take no lock themselves and count on their
// caller holding it.
template <class T, class I, class Item>
class CZLCAMappedElementsImpl : public CZLCAPersistentElementImpl<T, I> {
  using Persist = IZLXmlPersistImpl<T>;

 public:
  using CZLCAPersistentElementImpl<T, I>::Load;
  using CZLCAPersistentElementImpl<T, I>::Save;

  // ---- IZLCAMappedElements ----
  HRESULT get_Item(BSTR name, IZLCAElement** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!name) return E_POINTER;
    Lock lock(this);
    const LONG* position = names_.Find(KeyOf(name));
    if (!position) return E_FAIL;
    return items_[*position]->QueryInterface(IID_IZLCAElement, reinterpret_cast<void**>(out));
  }

  HRESULT put_Item(BSTR name, IZLCAElement* item) override {
    platform::ComPtr<Item> typed;
    if (!item || FAILED(item->QueryInterface(platform::IidOf<Item>(),
                                             typed.ReleaseAndGetVoidAddressOf())))
      return E_POINTER;
    return StoreByName(name, typed.Get());
  }

  HRESULT get_ItemByIndex(LONG index, IZLCAElement** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    Lock lock(this);
    if (!InRange(index)) return E_INVALIDARG;
    // A position inside the array can be empty, because a put past the end fills the gap with null
    // pointers. That gives E_POINTER, while an index outside the array gives E_INVALIDARG.
    if (!items_[index]) return E_POINTER;
    return items_[index]->QueryInterface(IID_IZLCAElement, reinterpret_cast<void**>(out));
  }

  HRESULT put_ItemByIndex(LONG index, IZLCAElement* item) override {
    platform::ComPtr<Item> typed;
    if (!item || FAILED(item->QueryInterface(platform::IidOf<Item>(),
                                             typed.ReleaseAndGetVoidAddressOf())))
      return E_POINTER;
    // An index of -1 appends, which is how Add works. The item is filed under the name it already
    // carries, so it must have one.
    return StoreAtPositionByOwnName(index, typed.Get());
  }

  HRESULT get__NewEnum(IUnknown** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    // Empty positions count too: items at 0 and 2 give a count of 3, although two names are
    // mapped.
    Lock lock(this);
    *count = static_cast<LONG>(items_.size());
    return S_OK;
  }

  // Unlike put_Item, this refuses a name already in the set: StoreAtPosition compares the mapped
  // position with -1, finds them different and returns E_FAIL.
  HRESULT Add(IZLCAElement* item) override { return put_ItemByIndex(-1, item); }

  HRESULT Remove(BSTR name) override {
    if (!name) return E_POINTER;
    Lock lock(this);
    const LONG* position = names_.Find(KeyOf(name));
    if (!position) return S_FALSE;
    // RemoveAt takes the position by value. That matters because it erases the map entry this
    // pointer refers to before it uses the number again.
    RemoveAt(*position);
    return S_OK;
  }

  HRESULT RemoveByIndex(LONG index) override {
    Lock lock(this);
    if (!InRange(index)) return E_INVALIDARG;
    RemoveAt(index);
    return S_OK;
  }

  HRESULT RemoveElement(IZLCAElement* item) override {
    platform::ComPtr<Item> typed;
    if (!item || FAILED(item->QueryInterface(platform::IidOf<Item>(),
                                             typed.ReleaseAndGetVoidAddressOf())))
      return E_POINTER;
    platform::ComPtr<IUnknown> identity;
    // COM promises a stable pointer only for IUnknown, so objects are compared through it; other
    // interface pointers of one object may differ.
    item->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
    Lock lock(this);
    // Runs from the end down because RemoveAt shifts the later items: with the object at 1 and 3,
    // removing 3 leaves 1 where it was. An object that is not in the set still gives S_OK.
    for (LONG i = static_cast<LONG>(items_.size()) - 1; i >= 0; --i) {
      if (!items_[i]) continue;
      platform::ComPtr<IUnknown> own;
      items_[i]->QueryInterface(IID_IUnknown, own.ReleaseAndGetVoidAddressOf());
      if (own.Get() == identity.Get()) RemoveAt(i);
    }
    return S_OK;
  }

  HRESULT RemoveAll() override {
    Lock lock(this);
    Clear();
    return S_OK;
  }

  // ---- XML form ----
  HRESULT Save(ULONG flags, IUnknown* node) override {
    Lock lock(this);
    HRESULT hr = Persist::Save(flags, node);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    platform::ComPtr<IXMLDOMDocument> document;
    if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
      return E_FAIL;
    const platform::Bstr itemsName(T::ItemsElement());
    platform::ComPtr<IXMLDOMElement> list;
    if (FAILED(document->createElement(itemsName.Get(), list.ReleaseAndGetAddressOf())) || !list)
      return E_FAIL;
    names_.ForEach([&](const std::u16string& key, const LONG& position) {
      platform::ComPtr<IZLXmlPersist> persist;
      if (FAILED(items_[position]->QueryInterface(IID_IZLXmlPersist,
                                                  persist.ReleaseAndGetVoidAddressOf())))
        return;
      platform::Bstr tag;
      persist->GetTagName(tag.Out());
      platform::ComPtr<IXMLDOMElement> child;
      if (FAILED(document->createElement(tag.Get(), child.ReleaseAndGetAddressOf())) || !child)
        return;
      child->setAttribute(platform::Bstr(u"MapName").Get(), platform::Variant(std::u16string_view{key}));
      // The map's order need not be the array's order, so the position travels with the item and
      // Load can put it back where it was.
      child->setAttribute(platform::Bstr(u"Index").Get(),
                          platform::Variant(static_cast<UINT>(position)));
      persist->Save(0, child.Get());
      platform::ComPtr<IXMLDOMNode> appended;
      list->appendChild(child.Get(), appended.ReleaseAndGetAddressOf());
    });
    platform::ComPtr<IXMLDOMNode> existing;
    element->selectSingleNode(itemsName.Get(), existing.ReleaseAndGetAddressOf());
    platform::ComPtr<IXMLDOMNode> result;
    // Replacing the list of an earlier save keeps a second save into the same node from leaving
    // two lists, of which Load would read the first.
    if (existing)
      return element->replaceChild(list.Get(), existing.Get(), result.ReleaseAndGetAddressOf());
    return element->appendChild(list.Get(), result.ReleaseAndGetAddressOf());
  }

  HRESULT Load(ULONG flags, IUnknown* node) override {
    Lock lock(this);
    // Cleared before anything can fail, so a failed load does not keep old items; those read
    // before the failure stay in the set.
    Clear();
    HRESULT hr = Persist::Load(flags, node);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IXMLDOMElement> element;
    if (!node ||
        FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    platform::ComPtr<IXMLDOMNode> list;
    // selectSingleNode answers S_FALSE when nothing matches, hence the test against S_OK. Save
    // writes the list even for an empty set, so its absence fails the load.
    if (element->selectSingleNode(platform::Bstr(T::ItemsElement()).Get(),
                                  list.ReleaseAndGetAddressOf()) != S_OK ||
        !list)
      return E_FAIL;
    platform::ComPtr<IXMLDOMNodeList> children;
    if (FAILED(list->get_childNodes(children.ReleaseAndGetAddressOf())) || !children)
      return E_POINTER;
    LONG count = 0;
    children->get_length(&count);
    const ULONG entries = static_cast<ULONG>(count > 0 ? count : 0);
    for (LONG i = 0; i < count; ++i) {
      platform::ComPtr<IXMLDOMNode> child;
      if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child) continue;
      hr = LoadChild(child.Get(), entries);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // ---- stream form ----
  HRESULT SaveToStream(IStream* stream) {
    if (!stream) return E_POINTER;
    // The layout is the number of names, then name, position and object for each, then the
    // template's state block. LoadFromStream reads in the same order, so the two must change
    // together. With items at 0 and 2 the count written is 2, not the array's 3.
    const ULONG count = static_cast<ULONG>(names_.Count());
    ULONG written = 0;
    HRESULT hr = stream->Write(&count, sizeof(count), &written);
    if (FAILED(hr)) return hr;
    if (written != sizeof(count)) return E_FAIL;
    HRESULT result = S_OK;
    names_.ForEach([&](const std::u16string& key, const LONG& position) {
      if (!items_[position]) return;
      const platform::Variant name(std::u16string_view{key});
      const platform::Variant index(static_cast<UINT>(position));
      if (FAILED(WriteVariantToStream(name, stream)) ||
          FAILED(WriteVariantToStream(index, stream)) ||
          FAILED(WriteObjectToStream(items_[position].Get(), stream)))
        result = E_FAIL;
    });
    if (FAILED(result)) return result;
    return Persist::Save(stream, FALSE);
  }

  HRESULT LoadFromStream(IStream* stream) {
    if (!stream) return E_INVALIDARG;
    Clear();
    ULONG count = 0;
    ULONG read = 0;
    HRESULT hr = stream->Read(&count, sizeof(count), &read);
    if (FAILED(hr)) return hr;
    // The count comes from the stream, so the rule must accept it before it bounds the loop and
    // serves to judge the positions.
    if (read != sizeof(count) || !CZLPositionRule::AcceptsStreamCount(stream, count)) return E_FAIL;
    static constexpr CLSID kItemClass[] = {T::ItemClass()};
    static constexpr CZLAllowedClasses kAllowed{kItemClass, {}, nullptr, false};
    for (ULONG i = 0; i < count; ++i) {
      platform::Variant name;
      if (FAILED(ReadVariantFromStream(stream, name.Out(), nullptr)) || name.vt != VT_BSTR ||
          !name.bstrVal)
        return E_FAIL;
      platform::Variant index;
      if (FAILED(ReadVariantFromStream(stream, index.Out(), nullptr)) ||
          FAILED(VariantChangeType(&index, &index, 0, VT_UI4)))
        return E_FAIL;
      const LONG position = static_cast<LONG>(index.ulVal);  // 4294967295: the end
      platform::ComPtr<IUnknown> object;
      if (FAILED(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, &kAllowed)))
        return E_FAIL;
      platform::ComPtr<Item> typed;
      if (!object || FAILED(object->QueryInterface(platform::IidOf<Item>(),
                                                   typed.ReleaseAndGetVoidAddressOf())))
        return E_FAIL;
      // Name, position and object have all been read by now, so skipping a refused position leaves
      // the stream at the start of the next record.
      if (!CZLPositionRule::AcceptsLoadedPosition(position, count, true)) continue;
      hr = StoreAtPosition(position, typed.Get(), name.bstrVal, false);
      if (FAILED(hr)) return hr;
    }
    Persist::Load(stream);
    return S_OK;
  }

 protected:
  CZLCAMappedElementsImpl() = default;
  ~CZLCAMappedElementsImpl() { Clear(); }

  // PutItemValue holds this lock while it calls StoreByName, which takes it again, so the lock has
  // to admit the thread that already owns it.
  struct Lock : platform::CriticalSectionLock {
    explicit Lock(CZLCAMappedElementsImpl* self)
        : platform::CriticalSectionLock(self->ObjectLock()) {}
  };

  // ---- the typed members, shared by the value and parameter sets ----
  HRESULT GetTyped(BSTR name, Item** out) {
    if (!name || !out) return E_POINTER;
    *out = nullptr;
    Lock lock(this);
    const LONG* position = names_.Find(KeyOf(name));
    if (!position) return E_FAIL;
    *out = TypedAt(*position);
    (*out)->AddRef();
    return S_OK;
  }

  HRESULT PutTyped(BSTR name, Item* item) {
    if (!item) return E_POINTER;
    return StoreByName(name, item);
  }

  HRESULT GetTypedByIndex(LONG index, Item** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Lock lock(this);
    if (!InRange(index)) return E_INVALIDARG;
    *out = TypedAt(index);
    // An empty position gives S_OK with a null result here, where get_ItemByIndex answers
    // E_POINTER, so callers have to test the pointer.
    if (*out) (*out)->AddRef();
    return S_OK;
  }

  HRESULT PutTypedByIndex(LONG index, Item* item) {
    if (!item) return E_POINTER;
    return StoreAtPositionByOwnName(index, item);
  }

  HRESULT GetItemValue(BSTR name, VARIANT* value) {
    if (!name) return E_POINTER;
    Lock lock(this);
    const LONG* position = names_.Find(KeyOf(name));
    if (!position) return E_POINTER;
    return TypedAt(*position)->get_Value(value);
  }

  HRESULT PutItemValue(BSTR name, VARIANT value) {
    if (!name) return E_POINTER;
    Lock lock(this);
    const LONG* position = names_.Find(KeyOf(name));
    if (position) return TypedAt(*position)->put_Value(value);
    platform::ComPtr<Item> created;
    if (FAILED(CoCreateInstance(T::ItemClass(), nullptr, CLSCTX_ALL, platform::IidOf<Item>(),
                                created.ReleaseAndGetVoidAddressOf())) ||
        !created)
      return E_FAIL;
    // The new item is stored under its name before the value is set: if put_Value fails, the
    // caller gets that error and the item remains in the set.
    const HRESULT hr = StoreByName(name, created.Get());
    if (FAILED(hr)) return hr;
    return created->put_Value(value);
  }

  // The first value whose ElementID equals `id`; one whose ElementID cannot
  // be read compares as empty.
  HRESULT GetTypedById(const VARIANT& id, Item** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Lock lock(this);
    for (size_t i = 0; i < items_.size(); ++i) {
      if (!items_[i]) continue;
      platform::Variant own;
      if (FAILED(items_[i]->get_ElementID(own.Out()))) own.Clear();
      if (!MessageModelCompare::SameId(own, id)) continue;
      *out = TypedAt(i);
      (*out)->AddRef();
      return S_OK;
    }
    return E_INVALIDARG;
  }

 private:
  // The length comes from the BSTR itself, so embedded null characters are part of the key. The
  // view borrows the caller's string and must not outlive it.
  static std::u16string_view KeyOf(BSTR name) noexcept { return {name, SysStringLen(name)}; }

  bool InRange(LONG index) const noexcept {
    return index >= 0 && static_cast<size_t>(index) < items_.size();
  }

  // The array holds the typed pointers as elements; this gives them back.
  Item* TypedAt(size_t position) const noexcept { return static_cast<Item*>(items_[position].Get()); }

  // The item is renamed to `name` (cleared first, so a value named once
  // takes it), then stored under it: appended when new, else in place of the
  // item the name maps to.
  HRESULT StoreByName(BSTR name, Item* item) {
    if (!name) return E_POINTER;
    Lock lock(this);
    HRESULT hr = item->put_Name(nullptr);
    if (SUCCEEDED(hr)) hr = item->put_Name(name);
    if (FAILED(hr)) return hr;
    const LONG* position = names_.Find(KeyOf(name));
    try {
      if (position) {
        items_[*position] = item;
        return S_OK;
      }
      items_.emplace_back(item);
      // Set can throw after the item is appended. Taking the item off again keeps the array and
      // the map in step, so a failed store leaves no nameless item.
      try {
        names_.Set(KeyOf(name), static_cast<LONG>(items_.size() - 1));
      } catch (...) {
        items_.pop_back();
        throw;
      }
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT StoreAtPositionByOwnName(LONG position, Item* item) {
    Lock lock(this);
    if (position < -1) return E_INVALIDARG;
    platform::Bstr name;
    const HRESULT hr = item->get_Name(name.Out());
    if (FAILED(hr)) return hr;
    if (!name.Get()) return E_POINTER;
    return StoreAtPosition(position, item, name.Get(), true);
  }

  // Stores `item` at `position` (-1: the end) under `name`. A put from a
  // caller may not add more than the position limit's empty positions; a
  // load has checked its positions already.
  HRESULT StoreAtPosition(LONG position, Item* item, BSTR name, bool fromCaller) {
    if (position < -1) return E_INVALIDARG;
    if (!name) return E_POINTER;
    const LONG* mapped = names_.Find(KeyOf(name));
    // A name mapped elsewhere is refused, so that it cannot come to stand for two positions. With
    // "a" at 2, storing "a" at 2 replaces the item, while 3 or -1 gives E_FAIL.
    if (mapped && *mapped != position) return E_FAIL;
    if (mapped) {
      items_[position] = item;
      return S_OK;
    }
    if (position == -1) position = static_cast<LONG>(items_.size());
    if (fromCaller && !CZLPositionRule::AcceptsPut(position, items_.size())) return E_OUTOFMEMORY;
    try {
      const size_t oldSize = items_.size();
      // Growing leaves null pointers in between: size 2 and position 5 give size 6 with 2, 3 and 4
      // empty.
      if (static_cast<size_t>(position) >= oldSize) items_.resize(position + 1);
      try {
        // For a moment two names can map to this position: if "a" held 1 and "b" is stored there,
        // ForgetNameAt below drops "a" and spares "b". Mapping the new name first means that a
        // throw here leaves the old item and its name in place.
        names_.Set(KeyOf(name), position);
      } catch (...) {
        items_.resize(oldSize);
        throw;
      }
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    // The item replaced here no longer answers to its old name.
    if (items_[position]) ForgetNameAt(position, name);
    items_[position] = item;
    return S_OK;
  }

  // Erases the map entry that points at `position`, unless it is `except`.
  void ForgetNameAt(LONG position, BSTR except = nullptr) {
    // The key is copied and removed after the walk, because removing an entry inside ForEach would
    // change the map while it is being enumerated.
    std::u16string stale;
    bool found = false;
    names_.ForEach([&](const std::u16string& key, const LONG& mapped) {
      if (!found && mapped == position && (!except || key != KeyOf(except))) {
        stale = key;
        found = true;
      }
    });
    if (found) names_.Remove(stale);
  }

  void RemoveAt(LONG position) {
    // The name goes first, while the position still identifies it. With a, b and c at 0, 1 and 2,
    // removing 1 drops b and then lowers c to 1; lowering first would put b and c both at 1.
    ForgetNameAt(position);
    items_.erase(items_.begin() + position);
    names_.ForEach([&](const std::u16string&, LONG& mapped) {
      if (mapped > position) --mapped;
    });
  }

  void Clear() {
    names_.RemoveAll();
    items_.clear();
  }

  // One child of the items element.
  HRESULT LoadChild(IXMLDOMNode* node, ULONG entries) {
    // S_OK here means loaded or passed over: a child that is no element, cannot be created or has
    // no MapName does not stop the load. A missing or unconvertible Index does, and so does a name
    // already stored at another position.
    platform::ComPtr<IXMLDOMElement> child;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, child.ReleaseAndGetVoidAddressOf())))
      return S_OK;
    static constexpr CLSID kItemClass[] = {T::ItemClass()};
    static constexpr CZLAllowedClasses kAllowed{kItemClass, {}, nullptr, false};
    platform::ComPtr<IUnknown> object;
    if (FAILED(CreateObjectFromXml(child.Get(), object.ReleaseAndGetAddressOf(), &kItemClass[0],
                                   &kAllowed)))
      return S_OK;
    LoadObjectFromXml(0, child.Get(), object.Get());
    platform::Variant mapName;
    if (child->getAttribute(platform::Bstr(u"MapName").Get(), mapName.Out()) != S_OK ||
        mapName.vt != VT_BSTR || SysStringLen(mapName.bstrVal) == 0)
      return S_OK;
    platform::Variant index;
    HRESULT hr = child->getAttribute(platform::Bstr(u"Index").Get(), index.Out());
    if (FAILED(hr)) return hr;
    // A missing attribute comes back as S_FALSE, which FAILED lets through, so it is caught here.
    if (hr != S_OK || FAILED(VariantChangeType(&index, &index, 0, VT_I4))) return E_FAIL;
    if (!CZLPositionRule::AcceptsLoadedPosition(index.lVal, entries, true)) return S_OK;
    platform::ComPtr<Item> typed;
    if (FAILED(object->QueryInterface(platform::IidOf<Item>(), typed.ReleaseAndGetVoidAddressOf())))
      return S_OK;
    return StoreAtPosition(index.lVal, typed.Get(), mapName.bstrVal, false);
  }

  // Both storing routes take an Item pointer, which is what allows TypedAt to cast these back;
  // storing some other IZLCAElement would break it. Entries can be null.
  std::vector<platform::ComPtr<IZLCAElement>> items_;
  CZLHashMap<LONG> names_;
};
