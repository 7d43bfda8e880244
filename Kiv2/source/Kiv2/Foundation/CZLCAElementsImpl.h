// CZLCAElementsImpl<T, I>: the index-ordered collections of message-model
// elements (any elements, commands, messages) over I, which is IZLCAElements
// or an interface derived from it.
//
// T supplies, besides the persistence template's class data:
//   static const CLSID* ItemClass()      the class items are created as on
//                                        load; null for any element ("clsid")
//   static const IID& ItemIid()          what is stored: IZLCAElement, or the
//                                        typed item interface
//   static const CZLAllowedClasses& ItemClasses()  what a load may create
//
// Ownership: the collection hands its OwnerMessage to every item it takes
// and, whenever it lets an item go (removal, replacement, a load that
// empties it, its own end), clears the item's OwnerMessage if it still names
// the collection's, so no item is left pointing at a message that may be
// gone, and an item since claimed by another collection keeps its owner.
//
// Empty positions exist only after an XML load whose "ElementIndex" values
// skip positions. Lookups by id, name and CID pass over them; saving closes
// them (XML writes no child, the stream an absent object).
//
// Lock order: the collection's lock, then an item's.
#pragma once

#include <vector>

#include "CZLCAPersistentElementImpl.h"
#include "CZLPositionRule.h"
#include "MessageModelCompare.h"
#include "StreamPersistence.h"
#include "XmlValueEncoding.h"
#include "platform/conversions.h"

template <class T, class I>
class CZLCAElementsImpl : public CZLCAPersistentElementImpl<T, I> {
  using Persist = IZLXmlPersistImpl<T>;

 public:
  using CZLCAPersistentElementImpl<T, I>::Load;
  using CZLCAPersistentElementImpl<T, I>::Save;

  // ---- IZLCAElements ----
  HRESULT get_Item(LONG index, IZLCAElement** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    Lock lock(this);
    if (!InRange(index)) return E_INVALIDARG;
    IZLCAElement* item = items_[index].Get();
    if (!item) return E_POINTER;
    return item->QueryInterface(IID_IZLCAElement, reinterpret_cast<void**>(out));
  }

  HRESULT put_Item(LONG index, IZLCAElement* item) override {
    Lock lock(this);
    if (!InRange(index)) return E_INVALIDARG;
    platform::ComPtr<IZLCAElement> stored;
    HRESULT hr = Accept(item, stored, E_NOINTERFACE);
    if (FAILED(hr)) return hr;
    TakeOwnership(stored.Get());
    Release(items_[index]);
    items_[index] = std::move(stored);
    return S_OK;
  }

  HRESULT get__NewEnum(IUnknown** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    Lock lock(this);
    *count = static_cast<LONG>(items_.size());
    return S_OK;
  }

  HRESULT Add(IZLCAElement* item) override {
    Lock lock(this);
    platform::ComPtr<IZLCAElement> stored;
    HRESULT hr = Accept(item, stored, E_NOINTERFACE);
    if (FAILED(hr)) return hr;
    hr = this->Self()->BeforeAdd(stored.Get());
    if (FAILED(hr)) return hr;
    TakeOwnership(stored.Get());
    try {
      items_.push_back(std::move(stored));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT Insert(LONG index, IZLCAElement* item) override {
    Lock lock(this);
    if (index < 0 || static_cast<size_t>(index) > items_.size()) return E_INVALIDARG;
    if (!item) return E_POINTER;
    platform::ComPtr<IZLCAElement> stored;
    HRESULT hr = Accept(item, stored, E_NOINTERFACE);
    if (FAILED(hr)) return hr;
    TakeOwnership(stored.Get());
    try {
      items_.insert(items_.begin() + index, std::move(stored));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT Remove(LONG index) override {
    Lock lock(this);
    if (!InRange(index)) return E_INVALIDARG;
    Release(items_[index]);
    items_.erase(items_.begin() + index);
    return S_OK;
  }

  // An empty position matches only a null item.
  HRESULT RemoveElement(IZLCAElement* item) override {
    Lock lock(this);
    const platform::ComPtr<IUnknown> identity = IdentityOf(item);
    HRESULT result = S_FALSE;
    for (LONG i = static_cast<LONG>(items_.size()) - 1; i >= 0; --i) {
      if (!SameIdentity(items_[i].Get(), identity.Get())) continue;
      const HRESULT hr = Remove(i);
      if (FAILED(hr)) return hr;
      result = S_OK;
    }
    return result;
  }

  HRESULT RemoveByID(VARIANT id) override {
    return RemoveWhere([&](IZLCAElement* item, bool& match) {
      platform::Variant own;
      const HRESULT hr = item->get_ElementID(own.Out());
      if (FAILED(hr)) return hr;
      match = MessageModelCompare::SameId(own, id);
      return S_OK;
    });
  }

  // Null names compare as empty here.
  HRESULT RemoveByName(BSTR name) override {
    return RemoveWhere([&](IZLCAElement* item, bool& match) {
      platform::Bstr own;
      const HRESULT hr = item->get_Name(own.Out());
      if (FAILED(hr)) return hr;
      match = MessageModelCompare::SameName(own.Get(), name);
      return S_OK;
    });
  }

  HRESULT RemoveAll() override {
    Lock lock(this);
    ReleaseAll();
    return S_OK;
  }

  HRESULT GetItemByID(VARIANT id, IZLCAElement** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    Lock lock(this);
    IZLCAElement* item = FindById(id);
    if (!item) return E_INVALIDARG;
    return item->QueryInterface(IID_IZLCAElement, reinterpret_cast<void**>(out));
  }

  HRESULT GetItemByName(BSTR name, IZLCAElement** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!name) return E_POINTER;
    Lock lock(this);
    IZLCAElement* item = FindByName(name);
    if (!item) return E_INVALIDARG;
    return item->QueryInterface(IID_IZLCAElement, reinterpret_cast<void**>(out));
  }

  HRESULT GetIndex(IZLCAElement* item, LONG* index) override {
    if (!item || !index) return E_POINTER;
    Lock lock(this);
    const platform::ComPtr<IUnknown> identity = IdentityOf(item);
    for (size_t i = 0; i < items_.size(); ++i) {
      if (SameIdentity(items_[i].Get(), identity.Get())) {
        *index = static_cast<LONG>(i);
        return S_OK;
      }
    }
    return S_FALSE;
  }

  // ---- XML form ----
  HRESULT Save(ULONG flags, IUnknown* node) override {
    platform::ComPtr<IXMLDOMElement> element;
    if (!node ||
        FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    Lock lock(this);
    HRESULT hr = Persist::Save(flags, node);
    if (FAILED(hr)) return hr;
    if (items_.empty()) return S_OK;
    platform::ComPtr<IXMLDOMDocument> document;
    if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
      return E_FAIL;
    const bool writeClsid = T::ItemClass() == nullptr;
    LONG written = 0;
    hr = S_OK;
    for (const platform::ComPtr<IZLCAElement>& item : items_) {
      if (!item) continue;
      platform::Bstr tag;
      if (FAILED(item->get_Typename(tag.Out())) || SysStringLen(tag.Get()) == 0)
        tag = platform::Bstr(u"Item");
      platform::ComPtr<IXMLDOMElement> child;
      hr = document->createElement(tag.Get(), child.ReleaseAndGetAddressOf());
      if (FAILED(hr) || !child) continue;
      SaveObjectToXml(flags, child.Get(), item.Get(), writeClsid ? TRUE : FALSE, nullptr);
      child->setAttribute(platform::Bstr(u"ElementIndex").Get(), platform::Variant(++written));
      platform::ComPtr<IXMLDOMNode> appended;
      element->appendChild(child.Get(), appended.ReleaseAndGetAddressOf());
    }
    return FAILED(hr) ? hr : S_OK;
  }

  HRESULT Load(ULONG flags, IUnknown* node) override {
    Lock lock(this);
    ReleaseAll();
    HRESULT hr = Persist::Load(flags, node);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IXMLDOMElement> element;
    if (!node ||
        FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    platform::ComPtr<IXMLDOMNodeList> children;
    if (FAILED(element->get_childNodes(children.ReleaseAndGetAddressOf())) || !children)
      return E_FAIL;
    LONG count = 0;
    children->get_length(&count);
    const ULONG entries = static_cast<ULONG>(count > 0 ? count : 0);
    for (LONG i = 0; i < count; ++i) {
      platform::ComPtr<IXMLDOMNode> child;
      if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child) continue;
      LoadChild(flags, child.Get(), entries);
    }
    return S_OK;
  }

  // ---- stream form ----
  HRESULT SaveToStream(IStream* stream) {
    if (!stream) return E_POINTER;
    const ULONG count = static_cast<ULONG>(items_.size());
    HRESULT hr = WriteExact(stream, &count, sizeof(count));
    if (FAILED(hr)) return hr;
    for (const platform::ComPtr<IZLCAElement>& item : items_) {
      hr = item ? WriteObjectToStream(item.Get(), stream) : WriteAbsentObjectToStream(stream);
      if (FAILED(hr)) return hr;
    }
    return Persist::Save(stream, FALSE);
  }

  HRESULT LoadFromStream(IStream* stream) {
    if (!stream) return E_POINTER;
    ReleaseAll();
    ULONG count = 0;
    ULONG read = 0;
    HRESULT hr = stream->Read(&count, sizeof(count), &read);
    if (FAILED(hr)) return hr;
    if (read != sizeof(count)) return E_FAIL;
    if (!CZLPositionRule::AcceptsStreamCount(stream, count)) return E_FAIL;
    for (ULONG i = 0; i < count; ++i) {
      platform::ComPtr<IUnknown> object;
      if (FAILED(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, &T::ItemClasses())) ||
          !object)
        continue;
      platform::ComPtr<IZLCAElement> stored;
      if (FAILED(object->QueryInterface(T::ItemIid(), stored.ReleaseAndGetVoidAddressOf())))
        continue;
      TakeOwnership(stored.Get());
      try {
        items_.push_back(std::move(stored));
      } catch (...) {
        return E_OUTOFMEMORY;
      }
    }
    Persist::Load(stream);
    return S_OK;
  }

 protected:
  CZLCAElementsImpl() = default;
  ~CZLCAElementsImpl() { ReleaseAll(); }

  // What Add does before it appends (the command ids); S_OK by default.
  HRESULT BeforeAdd(IZLCAElement*) noexcept { return S_OK; }

  struct Lock : platform::CriticalSectionLock {
    explicit Lock(CZLCAElementsImpl* self) : platform::CriticalSectionLock(self->ObjectLock()) {}
  };

  bool InRange(LONG index) const noexcept {
    return index >= 0 && static_cast<size_t>(index) < items_.size();
  }

  // The first item (in position order) whose ElementID equals `id`; items
  // whose ElementID cannot be read are passed over.
  IZLCAElement* FindById(const VARIANT& id) {
    for (const platform::ComPtr<IZLCAElement>& item : items_) {
      if (!item) continue;
      platform::Variant own;
      if (FAILED(item->get_ElementID(own.Out()))) continue;
      if (MessageModelCompare::SameId(own, id)) return item.Get();
    }
    return nullptr;
  }

  // The first item whose Name equals `name`; null names are passed over.
  IZLCAElement* FindByName(BSTR name) {
    for (const platform::ComPtr<IZLCAElement>& item : items_) {
      if (!item) continue;
      platform::Bstr own;
      if (FAILED(item->get_Name(own.Out())) || !own.Get()) continue;
      if (MessageModelCompare::SameName(own.Get(), name)) return item.Get();
    }
    return nullptr;
  }

  std::vector<platform::ComPtr<IZLCAElement>> items_;

 private:
  // The pointer to store for `item`: itself for any element, else its typed
  // item interface. `missing` answers a null item.
  HRESULT Accept(IZLCAElement* item, platform::ComPtr<IZLCAElement>& stored,
                 HRESULT missing) noexcept {
    if (!item) return missing;
    if (T::ItemClass() == nullptr) {
      stored = item;
      return S_OK;
    }
    if (FAILED(item->QueryInterface(T::ItemIid(), stored.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    return S_OK;
  }

  void TakeOwnership(IZLCAElement* item) {
    if (item) item->put_OwnerMessage(this->WeakOwnerMessage());
  }

  // Clears the item's OwnerMessage when it still names this collection's.
  // The item's getter adds a reference, which is dropped without touching
  // the message again: the comparison needs only the address.
  void Release(platform::ComPtr<IZLCAElement>& item) {
    if (item) {
      IZLCAMessage* current = nullptr;
      if (SUCCEEDED(item->get_OwnerMessage(&current)) && current) {
        const bool ours = current == this->WeakOwnerMessage();
        current->Release();
        if (ours) item->put_OwnerMessage(nullptr);
      }
    }
    item.Reset();
  }

  void ReleaseAll() {
    for (platform::ComPtr<IZLCAElement>& item : items_) Release(item);
    items_.clear();
  }

  template <class Match>
  HRESULT RemoveWhere(Match&& match) {
    Lock lock(this);
    HRESULT result = S_FALSE;
    for (size_t i = 0; i < items_.size();) {
      IZLCAElement* item = items_[i].Get();
      bool matched = false;
      if (item) {
        const HRESULT hr = match(item, matched);
        if (FAILED(hr)) return hr;
      }
      if (!matched) {
        ++i;
        continue;
      }
      const HRESULT hr = Remove(static_cast<LONG>(i));
      if (FAILED(hr)) return hr;
      result = S_OK;
    }
    return result;
  }

  // One child of an XML load. Its position is read first, so a child that
  // will be dropped never creates an object.
  void LoadChild(ULONG flags, IXMLDOMNode* node, ULONG entries) {
    platform::ComPtr<IXMLDOMElement> child;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, child.ReleaseAndGetVoidAddressOf())))
      return;
    platform::Variant index;
    if (child->getAttribute(platform::Bstr(u"ElementIndex").Get(), index.Out()) != S_OK) return;
    if (FAILED(VariantChangeType(&index, &index, 0, VT_I4)) || index.lVal <= 0) return;
    const LONG position = index.lVal - 1;
    if (!CZLPositionRule::AcceptsLoadedPosition(position, entries, false)) return;
    platform::ComPtr<IUnknown> object;
    if (FAILED(CreateObjectFromXml(child.Get(), object.ReleaseAndGetAddressOf(), T::ItemClass(),
                                   &T::ItemClasses())))
      return;
    LoadObjectFromXml(flags, child.Get(), object.Get());
    platform::ComPtr<IZLCAElement> stored;
    if (FAILED(object->QueryInterface(T::ItemIid(), stored.ReleaseAndGetVoidAddressOf()))) return;
    try {
      if (static_cast<size_t>(position) >= items_.size()) items_.resize(position + 1);
    } catch (...) {
      return;
    }
    TakeOwnership(stored.Get());
    Release(items_[position]);
    items_[position] = std::move(stored);
  }

  static platform::ComPtr<IUnknown> IdentityOf(IUnknown* object) {
    platform::ComPtr<IUnknown> identity;
    if (object) object->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
    return identity;
  }
  static bool SameIdentity(IUnknown* stored, IUnknown* identity) {
    if (!stored) return identity == nullptr;
    return identity && IdentityOf(stored).Get() == identity;
  }

  static HRESULT WriteExact(IStream* stream, const void* data, ULONG size) {
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, size, &written);
    if (FAILED(hr)) return hr;
    return written == size ? S_OK : E_FAIL;
  }
};
