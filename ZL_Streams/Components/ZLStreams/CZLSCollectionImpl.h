// CZLSCollectionImpl<T, Entry>: what the stream collection and the protocol
// collection share: an ordered list of Entry references with named
// properties of its own, saved and loaded as one unit in XML and in a byte
// stream.
//
// T supplies, besides the persistence template's class data:
//   static const OLECHAR* ItemTagName()       "ZLStream", "ZLSProtocol"
//   static const OLECHAR* ItemIndexName()     "zlstream_index", "zlsprot_index"
//   static const CZLAllowedClasses& ItemClasses()   what a file may create
//
// A document's index attributes place the items; gaps between them are
// closed, so every position holds an item. A null item is never stored.
//
// An item element the XML load cannot build (its class is not registered
// or not allowed, its own load fails, its index is missing) is kept as it
// was read, with the named items its store could not read, and written
// back unchanged at every XML save until the next load; RemoveAll leaves
// them. The items saved take the indexes the kept ones leave free.
#pragma once

#include <map>
#include <new>
#include <string>
#include <vector>

#include "CZLAllowedClasses.h"
#include "CZLCritSecLock.h"
#include "CZLNamedPropertyStore.h"
#include "CZLUnreadXml.h"
#include "IZLXmlPersistImpl.h"
#include "StreamPersistence.h"
#include "VariantBytes.h"
#include "XmlFiles.h"
#include "XmlValueEncoding.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/stream.h"
#include "platform/sync.h"

template <class T, class Entry>
class CZLSCollectionImpl : public IZLXmlPersistImpl<T>, public CZLNamedPropertyStore {
  using Persist = IZLXmlPersistImpl<T>;

 public:
  CRITICAL_SECTION* ObjectLock() noexcept { return lock_.get(); }

  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    static auto map = MakeXmlPropMap();
    return XmlPropMapOf(map, count);
  }

  void FinalRelease() noexcept { RemoveAllEntries(); }

  // ---- The collection interface ----
  HRESULT EntryCount(LONG* count) noexcept {
    if (!count) return E_POINTER;
    CZLCritSecLock lock(lock_);
    *count = static_cast<LONG>(entries_.size());
    return S_OK;
  }

  HRESULT EntryAt(LONG index, Entry** item) noexcept {
    if (!item) return E_POINTER;
    *item = nullptr;
    CZLCritSecLock lock(lock_);
    if (index < 0 || index >= static_cast<LONG>(entries_.size())) return E_INVALIDARG;
    *item = platform::ComPtr<Entry>(entries_[static_cast<size_t>(index)]).Detach();
    return S_OK;
  }

  HRESULT AddEntry(Entry* item) noexcept {
    // A null item would be handed out later as a successful empty answer.
    if (!item) return E_POINTER;
    CZLCritSecLock lock(lock_);
    try {
      entries_.emplace_back(item);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT RemoveEntry(LONG index) noexcept {
    CZLCritSecLock lock(lock_);
    if (index < 0 || index >= static_cast<LONG>(entries_.size())) return E_INVALIDARG;
    entries_.erase(entries_.begin() + index);
    return S_OK;
  }

  HRESULT RemoveAllEntries() noexcept {
    CZLCritSecLock lock(lock_);
    while (!entries_.empty()) RemoveEntry(0);
    return S_OK;
  }

  // ---- What the last XML load kept unread (IZLUnreadXml) ----
  // The store's named items first, then the collection's items.
  HRESULT UnreadCount(LONG* count) noexcept {
    if (!count) return E_POINTER;
    CZLCritSecLock lock(lock_);
    CZLCritSecLock store(StoreLock());
    *count = static_cast<LONG>(UnreadItems().Count() + unread_.Count());
    return S_OK;
  }

  HRESULT UnreadAt(LONG index, IUnknown** element, BSTR* cause) noexcept {
    if (!element || !cause) return E_POINTER;
    *element = nullptr;
    *cause = nullptr;
    CZLCritSecLock lock(lock_);
    CZLCritSecLock store(StoreLock());
    const size_t named = UnreadItems().Count();
    if (index < 0 || static_cast<size_t>(index) >= named + unread_.Count()) return E_INVALIDARG;
    const CZLUnreadXml::Entry& entry = static_cast<size_t>(index) < named
                                           ? UnreadItems().At(static_cast<size_t>(index))
                                           : unread_.At(static_cast<size_t>(index) - named);
    // A copy: the kept element stays as it was read whatever the caller does.
    platform::ComPtr<IXMLDOMNode> copy;
    HRESULT hr = entry.Element->cloneNode(VARIANT_TRUE, copy.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!copy) return E_OUTOFMEMORY;
    *cause = SysAllocStringLen(entry.Cause.data(), static_cast<UINT>(entry.Cause.size()));
    if (!*cause) return E_OUTOFMEMORY;
    return copy->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(element));
  }

  HRESULT KeepUnread(IUnknown* element, BSTR cause) noexcept {
    if (!element) return E_POINTER;
    platform::ComPtr<IXMLDOMNode> node;
    if (FAILED(element->QueryInterface(IID_IXMLDOMNode, node.ReleaseAndGetVoidAddressOf())) ||
        !node)
      return E_NOINTERFACE;
    CZLCritSecLock lock(lock_);
    return KeepUnreadItem(node.Get(), cause ? std::u16string_view(cause, SysStringLen(cause))
                                            : std::u16string_view());
  }

  // CZLNamedPropertyStore
  HRESULT AccessProperty(VARIANT* key, VARIANT* value, bool get) noexcept override {
    CZLCritSecLock lock(StoreLock());
    return CZLNamedPropertyStore::AccessProperty(key, value, get);
  }
  HRESULT ExecuteNamed(BSTR, VARIANT*) noexcept override {
    CZLCritSecLock lock(StoreLock());
    return S_OK;
  }

  // ---- IZLXmlPersist ----
  using Persist::Load;
  using Persist::Save;

  HRESULT Save(ULONG flags, IUnknown* node) override {
    if (!node) return E_POINTER;
    CZLCritSecLock lock(lock_);
    platform::ComPtr<IXMLDOMNode> domNode;
    if (FAILED(node->QueryInterface(IID_IXMLDOMNode, domNode.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    HRESULT hr = SaveToXml(domNode.Get());
    if (FAILED(hr)) return hr;
    platform::ComPtr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      return E_NOINTERFACE;
    if (entries_.empty() && unread_.Count() == 0) return S_OK;
    platform::ComPtr<IXMLDOMDocument> document;
    if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
      return E_FAIL;
    const platform::Bstr tag(T::ItemTagName());
    const platform::Bstr indexName(T::ItemIndexName());
    // Every item is written; the first that fails is reported.
    HRESULT result = S_OK;
    LONG written = 0;
    for (const platform::ComPtr<Entry>& item : entries_) {
      platform::ComPtr<IXMLDOMElement> child;
      if (FAILED(document->createElement(tag.Get(), child.ReleaseAndGetAddressOf())) || !child)
        continue;
      hr = SaveObjectToXml(flags, child.Get(), item.Get(), TRUE, nullptr);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      platform::Variant index;
      index.vt = VT_I4;
      written = unread_.NextFreeIndex(written);
      index.lVal = written;
      hr = child->setAttribute(indexName.Get(), index);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      platform::ComPtr<IXMLDOMNode> appended;
      hr = element->appendChild(child.Get(), appended.ReleaseAndGetAddressOf());
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    hr = unread_.AppendTo(domNode.Get());
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    return result;
  }

  HRESULT Load(ULONG flags, IUnknown* node) override {
    if (!node) return E_POINTER;
    CZLCritSecLock lock(lock_);
    RemoveAllEntries();
    unread_.Clear();
    platform::ComPtr<IXMLDOMNode> domNode;
    if (FAILED(node->QueryInterface(IID_IXMLDOMNode, domNode.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    HRESULT hr = LoadFromXml(domNode.Get());
    if (FAILED(hr)) return hr;
    platform::ComPtr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      return E_NOINTERFACE;
    platform::ComPtr<IXMLDOMNodeList> children;
    if (FAILED(element->get_childNodes(children.ReleaseAndGetAddressOf())) || !children)
      return E_FAIL;
    LONG length = 0;
    hr = children->get_length(&length);
    if (FAILED(hr)) return hr;
    const platform::Bstr indexName(T::ItemIndexName());
    // By index, a later element replacing an earlier one; the gaps between
    // indexes are closed when the items are taken over.
    std::map<LONG, platform::ComPtr<Entry>> placed;
    try {
      for (LONG i = 0; i < length; ++i) {
        platform::ComPtr<IXMLDOMNode> child;
        if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child) continue;
        platform::ComPtr<IXMLDOMElement> childElement;
        if (FAILED(child->QueryInterface(IID_IXMLDOMElement,
                                         childElement.ReleaseAndGetVoidAddressOf())) ||
            !childElement)
          continue;
        // The named properties' element is the store's.
        platform::Bstr tag;
        if (SUCCEEDED(child->get_nodeName(tag.Out())) &&
            tag.View() == std::u16string_view(CZLNamedPropertyStore::kXmlListName))
          continue;
        // What cannot be built is kept as it was read, with the cause.
        const auto keep = [&](const std::u16string& cause) {
          if (unread_.Keep(child.Get(), T::ItemIndexName(), cause) == E_OUTOFMEMORY)
            throw std::bad_alloc();
        };
        platform::ComPtr<IUnknown> object;
        hr = CreateObjectFromXml(child.Get(), object.ReleaseAndGetAddressOf(), nullptr,
                                 &T::ItemClasses());
        if (FAILED(hr)) {
          keep(CZLUnreadXml::CreateCause(child.Get(), hr));
          continue;
        }
        platform::Variant index;
        if (childElement->getAttribute(indexName.Get(), index.Out()) != S_OK ||
            FAILED(VariantChangeType(&index, &index, 0, VT_I4)) || index.lVal < 1) {
          keep(u"its \"" + std::u16string(T::ItemIndexName()) +
               u"\" is missing or not a number above 0");
          continue;
        }
        platform::ComPtr<Entry> item;
        if (FAILED(object->QueryInterface(platform::IidOf<Entry>(),
                                          item.ReleaseAndGetVoidAddressOf()))) {
          keep(u"its object is of no class this collection holds");
          continue;
        }
        // An item that loads only in part (a stream whose transport cannot
        // be made) would be written back without what it could not read.
        hr = LoadObjectFromXml(flags, child.Get(), object.Get());
        if (FAILED(hr)) {
          keep(u"it could not be loaded: " + CZLUnreadXml::ResultText(hr));
          continue;
        }
        placed[index.lVal] = item;
      }
      for (auto& [index, item] : placed) entries_.push_back(std::move(item));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // ---- IPersistStreamInit and IPersistStream ----
  HRESULT Save(IStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    CZLCritSecLock lock(lock_);
    HRESULT hr = SaveToStream(stream);
    if (FAILED(hr)) return hr;
    hr = WriteClassStm(stream, T::XmlClsid());
    if (FAILED(hr)) return hr;
    const ULONG count = static_cast<ULONG>(entries_.size());
    ULONG written = 0;
    hr = stream->Write(&count, sizeof count, &written);
    if (FAILED(hr)) return hr;
    if (written != sizeof count) return E_FAIL;
    // The count is already written: a record left out would make every
    // later one misread, so the first failure ends the save.
    for (const platform::ComPtr<Entry>& item : entries_) {
      hr = WriteObjectToStream(item.Get(), stream);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    CZLCritSecLock lock(lock_);
    HRESULT hr = LoadFromStream(stream);
    if (FAILED(hr)) return hr;
    RemoveAllEntries();
    unread_.Clear();
    CLSID clsid{};
    hr = ReadClassStm(stream, &clsid);
    if (FAILED(hr)) return hr;
    ULONG count = 0;
    ULONG read = 0;
    hr = stream->Read(&count, sizeof count, &read);
    if (FAILED(hr)) return hr;
    if (read != sizeof count) return E_FAIL;
    for (ULONG i = 0; i < count && GetStreamRemaining(stream) > 0; ++i) {
      platform::ComPtr<IUnknown> object;
      if (FAILED(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, &T::ItemClasses())) ||
          !object)
        continue;
      platform::ComPtr<Entry> item;
      if (FAILED(object->QueryInterface(platform::IidOf<Entry>(),
                                        item.ReleaseAndGetVoidAddressOf())))
        continue;
      try {
        entries_.push_back(std::move(item));
      } catch (...) {
        return E_OUTOFMEMORY;
      }
    }
    return S_OK;
  }

 protected:
  CZLSCollectionImpl() = default;
  ~CZLSCollectionImpl() = default;

  std::vector<platform::ComPtr<Entry>>& Entries() noexcept { return entries_; }

 private:
  platform::AutoCriticalSection lock_;
  std::vector<platform::ComPtr<Entry>> entries_;
  CZLUnreadXml unread_;
};
