// CZLCASchemaNodeImpl<T, I>: what schema elements and schemas share: the
// element type, the MIME type and the ordered child list, with its XML form
// ("sdElements" of "sdElement" children carrying "item-pos") and its stream
// form (a child count and one object record per entry), both only for nodes
// that are not simple.
//
// The child lists form a tree: Append and InsertBefore refuse an element
// whose subtree holds this node (the node itself included), so saving can
// never recurse without end. The check and the insertion happen under one
// lock for structural changes of all schema trees, always taken before any
// node's own lock; a node may still be listed under several parents.
//
// Locks go from a node down to its children, never upwards.
#pragma once

#include <mutex>
#include <unordered_set>
#include <vector>

#include "CZLPositionRule.h"
#include "IZLXmlPersistImpl.h"
#include "Kiv2.h"
#include "XmlPropMapPages.h"
#include "platform/PlatformInterfaces.h"
#include "platform/conversions.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

template <class T, class I>
class CZLCASchemaNodeImpl : public platform::ComObjectRoot<T>,
                            public platform::DispatchImpl<I>,
                            public IZLXmlPersistImpl<T>,
                            public ISpecifyPropertyPages {
  using Persist = IZLXmlPersistImpl<T>;

 public:
  static constexpr bool kAggregatable = true;

  static const OLECHAR* XmlNamespace() noexcept { return kKiv2XmlNamespace; }
  // Guards the fields of this one node. The thread that holds a critical section may enter it
  // again, so a locked method can call another that locks.
  CRITICAL_SECTION* ObjectLock() noexcept { return lock_.get(); }

  // The marshaler is created as part of the controlling object, and a failure here is returned as
  // the result of the construction step.
  HRESULT FinalConstruct() noexcept {
    return CoCreateFreeThreadedMarshaler(this->GetControllingUnknown(),
                                         marshaler_.ReleaseAndGetAddressOf());
  }

  // ---- IZLCASchemaElement: the shared members ----
  HRESULT get_ElementType(ZLCASchemaElemType* type) override {
    if (!type) return E_POINTER;
    platform::CriticalSectionLock lock(ObjectLock());
    *type = static_cast<ZLCASchemaElemType>(elementType_);
    return S_OK;
  }

  // A null value clears the type; PutText does the copying under the node's lock.
  HRESULT put_MIMEType(BSTR value) override {
    platform::CriticalSectionLock lock(ObjectLock());
    return PutText(mimeType_, value);
  }
  HRESULT get_MIMEType(BSTR* value) override {
    if (!value) return E_POINTER;
    platform::CriticalSectionLock lock(ObjectLock());
    return mimeType_.CopyTo(value);
  }

  HRESULT get_ChildCount(LONG* count) override {
    if (!count) return E_POINTER;
    platform::CriticalSectionLock lock(ObjectLock());
    *count = static_cast<LONG>(children_.size());
    return S_OK;
  }

  // The out pointer is cleared although the lookup is not implemented, so a caller that releases
  // it regardless does no harm.
  HRESULT get_ChildByName(BSTR, IZLCASchemaElement** child) override {
    if (child) *child = nullptr;
    return E_NOTIMPL;
  }

  // Valid positions run from 0 to the child count less one. A position inside that range can still
  // be empty after a load; the call then returns S_OK with a null child, so callers must test the
  // pointer as well as the result. A child handed out carries a reference that the caller
  // releases.
  HRESULT get_Child(LONG index, IZLCASchemaElement** child) override {
    if (!child) return E_POINTER;
    *child = nullptr;
    platform::CriticalSectionLock lock(ObjectLock());
    if (index < 0 || static_cast<size_t>(index) >= children_.size()) return E_INVALIDARG;
    *child = children_[index].Get();
    if (*child) (*child)->AddRef();
    return S_OK;
  }

  HRESULT Append(IZLCASchemaElement* element) override {
    if (!element) return E_POINTER;
    std::lock_guard tree(TreeLock());
    // The walk asks other nodes for their children and so enters their locks. It runs before this
    // node's own lock is taken, which keeps this node's lock from being held while unrelated nodes
    // are visited.
    if (HoldsThisNode(element)) return E_INVALIDARG;
    platform::CriticalSectionLock lock(ObjectLock());
    try {
      children_.emplace_back(element);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // A null `before` means the end of the list. Otherwise the element goes in front of the first
  // entry that is the same object: with A, B, A, inserting X before A gives X, A, B, A. When
  // `before` is not listed, the list stays as it was and the call fails.
  HRESULT InsertBefore(IZLCASchemaElement* before, IZLCASchemaElement* element) override {
    if (!element) return E_POINTER;
    if (!before) return Append(element);
    std::lock_guard tree(TreeLock());
    if (HoldsThisNode(element)) return E_INVALIDARG;
    platform::CriticalSectionLock lock(ObjectLock());
    for (size_t i = 0; i < children_.size(); ++i) {
      if (!platform::IsSameObject(children_[i].Get(), before)) continue;
      try {
        children_.emplace(children_.begin() + i, element);
      } catch (...) {
        return E_OUTOFMEMORY;
      }
      return S_OK;
    }
    return E_INVALIDARG;
  }

  HRESULT Remove(IZLCASchemaElement* element) override {
    std::lock_guard tree(TreeLock());
    platform::CriticalSectionLock lock(ObjectLock());
    for (size_t i = 0; i < children_.size(); ++i) {
      IZLCASchemaElement* child = children_[i].Get();
      // Two real objects are compared by identity, anything else by plain pointer. Passing null
      // therefore removes the first empty entry, and an empty entry never matches a real element.
      // Only the first match goes, so an element listed twice stays listed once.
      const bool same = child && element ? platform::IsSameObject(child, element) : child == element;
      if (!same) continue;
      children_.erase(children_.begin() + i);
      return S_OK;
    }
    return E_INVALIDARG;
  }

  HRESULT Select(BSTR, IZLCASchemaElement*) override { return E_NOTIMPL; }

  // ---- ISpecifyPropertyPages ----
  HRESULT GetPages(CAUUID* pages) override {
    return GetXmlPropMapPages(T::GetXmlPropMap(nullptr), pages);
  }

  // ---- the XML form: the map, then the children ----
  using Persist::Load;
  using Persist::Save;

  HRESULT Save(ULONG flags, IUnknown* node) override {
    // Held while the children save themselves and take their own locks, which follows the
    // parent-to-child lock order.
    platform::CriticalSectionLock lock(ObjectLock());
    HRESULT hr = Persist::Save(flags, node);
    if (FAILED(hr) || elementType_ == ZLCAElementSimple || children_.empty()) return hr;
    platform::ComPtr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    platform::ComPtr<IXMLDOMDocument> document;
    if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
      return E_FAIL;
    const platform::Bstr listName(u"sdElements");
    platform::ComPtr<IXMLDOMElement> list;
    hr = document->createElement(listName.Get(), list.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !list) return FAILED(hr) ? hr : E_FAIL;
    // `i` counts empty entries too, although they are not written. With children at 0 and 2 and
    // nothing at 1, the two elements carry item-pos 0 and 2, so the gap is recorded.
    for (size_t i = 0; i < children_.size(); ++i) {
      platform::ComPtr<IZLXmlPersist> persist;
      if (!children_[i] || FAILED(children_[i]->QueryInterface(
                               IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())))
        continue;
      platform::Bstr tag;
      persist->GetTagName(tag.Out());
      platform::ComPtr<IXMLDOMElement> child;
      if (FAILED(document->createElement(tag.Get(), child.ReleaseAndGetAddressOf())) || !child)
        continue;
      child->setAttribute(platform::Bstr(u"item-pos").Get(), platform::Variant(static_cast<INT>(i)));
      persist->Save(0, child.Get());
      platform::ComPtr<IXMLDOMNode> appended;
      list->appendChild(child.Get(), appended.ReleaseAndGetAddressOf());
    }
    // The new list is complete before it touches the element. Replacing a list already there keeps
    // a second save into the same element from leaving two.
    platform::ComPtr<IXMLDOMNode> existing;
    element->selectSingleNode(listName.Get(), existing.ReleaseAndGetAddressOf());
    platform::ComPtr<IXMLDOMNode> result;
    if (existing)
      return element->replaceChild(list.Get(), existing.Get(), result.ReleaseAndGetAddressOf());
    return element->appendChild(list.Get(), result.ReleaseAndGetAddressOf());
  }

  HRESULT Load(ULONG flags, IUnknown* node) override {
    platform::CriticalSectionLock lock(ObjectLock());
    HRESULT hr = Persist::Load(flags, node);
    // The old children are dropped only after this test, so a failure while loading the mapped
    // properties keeps them.
    if (FAILED(hr) || elementType_ == ZLCAElementSimple) return hr;
    children_.clear();
    platform::ComPtr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    platform::ComPtr<IXMLDOMNode> list;
    // A search without a match returns S_FALSE, which SUCCEEDED would accept; hence the comparison
    // with S_OK. A missing list is no error: the node ends up without children and the call
    // reports S_FALSE.
    if (element->selectSingleNode(platform::Bstr(u"sdElements").Get(),
                                  list.ReleaseAndGetAddressOf()) != S_OK ||
        !list)
      return S_FALSE;
    platform::ComPtr<IXMLDOMNodeList> nodes;
    if (FAILED(list->get_childNodes(nodes.ReleaseAndGetAddressOf())) || !nodes) return S_OK;
    LONG count = 0;
    nodes->get_length(&count);
    // Counts child nodes of whatever kind, so it is a starting size and not the number of schema
    // elements. Nodes that are not elements are skipped below.
    const ULONG entries = static_cast<ULONG>(count > 0 ? count : 0);
    try {
      children_.resize(entries);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    for (LONG c = 0; c < count; ++c) {
      platform::ComPtr<IXMLDOMNode> item;
      platform::ComPtr<IXMLDOMElement> child;
      if (FAILED(nodes->get_item(c, item.ReleaseAndGetAddressOf())) || !item ||
          FAILED(item->QueryInterface(IID_IXMLDOMElement, child.ReleaseAndGetVoidAddressOf())))
        continue;
      // The place among the nodes serves as position when item-pos is missing or cannot be
      // converted to a number. The attribute text is converted in place, so "3" becomes 3.
      LONG index = c;
      platform::Variant position;
      if (child->getAttribute(platform::Bstr(u"item-pos").Get(), position.Out()) == S_OK &&
          SUCCEEDED(VariantChangeType(&position, &position, 0, VT_I4)))
        index = position.lVal;
      // The position comes from the document, so it is put to the rule before it may size the list
      // or index into it.
      if (!CZLPositionRule::AcceptsLoadedPosition(index, entries, false)) continue;
      platform::ComPtr<IZLCASchemaElement> loaded;
      if (FAILED(CoCreateInstance(CLSID_CXSchemaElement, nullptr, CLSCTX_ALL,
                                  IID_IZLCASchemaElement, loaded.ReleaseAndGetVoidAddressOf())) ||
          !loaded)
        continue;
      platform::ComPtr<IZLXmlPersist> persist;
      if (SUCCEEDED(loaded->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())))
        persist->Load(0, child.Get());
      try {
        // An accepted position may still lie past the starting size: position 5 in a list of 4
        // grows it to 6 and leaves place 4 empty.
        if (static_cast<size_t>(index) >= children_.size()) children_.resize(index + 1);
      } catch (...) {
        return E_OUTOFMEMORY;
      }
      // When two elements carry the same position, the later one replaces the earlier.
      children_[index] = std::move(loaded);
    }
    return S_OK;
  }

  // ---- the stream form: the map's block, then the children ----
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    platform::CriticalSectionLock lock(ObjectLock());
    HRESULT hr = Persist::Save(stream, clearDirty);
    if (FAILED(hr) || elementType_ == ZLCAElementSimple) return hr;
    // The count includes empty entries, and each of them gets a record of its own below. A,
    // nothing, B is written as the count 3 and three records, so B is read back at position 2.
    const ULONG count = static_cast<ULONG>(children_.size());
    ULONG written = 0;
    hr = stream->Write(&count, sizeof(count), &written);
    if (FAILED(hr)) return hr;
    // A stream may report success for a partial write; a shortened count would make the rest
    // unreadable, so it is an error.
    if (written != sizeof(count)) return E_FAIL;
    for (const platform::ComPtr<IZLCASchemaElement>& child : children_) {
      hr = child ? WriteObjectToStream(child.Get(), stream) : WriteAbsentObjectToStream(stream);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    platform::CriticalSectionLock lock(ObjectLock());
    HRESULT hr = Persist::Load(stream);
    if (FAILED(hr) || elementType_ == ZLCAElementSimple) return hr;
    // From here on a failure does not bring the previous children back.
    children_.clear();
    ULONG count = 0;
    ULONG read = 0;
    hr = stream->Read(&count, sizeof(count), &read);
    if (FAILED(hr)) return hr;
    // The count is checked before the resize, because the list is allocated from a number found in
    // the stream.
    if (read != sizeof(count) || !CZLPositionRule::AcceptsStreamCount(stream, count)) return E_FAIL;
    static constexpr CLSID kNodes[] = {CLSID_CXSchemaElement, CLSID_CXSchema};
    // Goes with each record to ReadObjectFromStream and names the two node classes and the
    // interface expected of a child.
    static constexpr CZLAllowedClasses kAllowed{kNodes, {}, &IID_IZLCASchemaElement, false};
    try {
      children_.resize(count);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    for (ULONG i = 0; i < count; ++i) {
      platform::ComPtr<IUnknown> object;
      // A record that yields no object leaves its place null; the next one still goes to its own
      // index.
      if (FAILED(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, &kAllowed)) ||
          !object)
        continue;
      object->QueryInterface(IID_IZLCASchemaElement, children_[i].ReleaseAndGetVoidAddressOf());
    }
    return S_OK;
  }

 protected:
  // The derived class gives the element type, which this class offers no interface method to
  // change.
  explicit CZLCASchemaNodeImpl(ZLCASchemaElemType type) noexcept : elementType_(type) {}
  ~CZLCASchemaNodeImpl() = default;

  // Copies by byte length, so embedded zero characters survive. Null clears the field, while an
  // empty string is stored as an empty string and stays distinct from null. If the copy cannot be
  // allocated, the field is left empty and E_OUTOFMEMORY is returned.
  static HRESULT PutText(platform::Bstr& field, BSTR value) noexcept {
    // Assigning the field its own buffer has to stop here: Reset would free the text before it
    // could be copied.
    if (value == field.Get()) return S_OK;
    field.Reset();
    if (!value) return S_OK;
    field.Attach(
        SysAllocStringByteLen(reinterpret_cast<const char*>(value), SysStringByteLen(value)));
    return field.IsNull() ? E_OUTOFMEMORY : S_OK;
  }

  LONG elementType_;
  platform::Bstr mimeType_;

 private:
  static std::recursive_mutex& TreeLock() {
    static std::recursive_mutex lock;
    return lock;
  }

  // Whether `candidate`'s subtree, the candidate included, holds this node.
  // Each node is visited once, so a node shared by many parents costs once.
  bool HoldsThisNode(IZLCASchemaElement* candidate) {
    // COM promises one IUnknown pointer per object, while other interface pointers to it may
    // differ. Asking the controlling object gives the outer identity when this node is aggregated.
    platform::ComPtr<IUnknown> self;
    this->GetControllingUnknown()->QueryInterface(IID_IUnknown, self.ReleaseAndGetVoidAddressOf());
    std::unordered_set<IUnknown*> visited;
    // An explicit list of nodes still to visit replaces recursion, so a deep tree uses heap and
    // not call stack.
    std::vector<platform::ComPtr<IZLCASchemaElement>> pending{platform::ComPtr(candidate)};
    while (!pending.empty()) {
      platform::ComPtr<IZLCASchemaElement> node = std::move(pending.back());
      pending.pop_back();
      platform::ComPtr<IUnknown> identity;
      node->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
      if (identity.Get() == self.Get()) return true;
      // If B and C both list D, D is queued twice, but its children are read only the first time.
      if (!visited.insert(identity.Get()).second) continue;
      LONG count = 0;
      // Count and children are read in separate calls, each under that node's lock. Should the
      // list shrink in between, get_Child fails for the missing positions and they are passed
      // over.
      node->get_ChildCount(&count);
      for (LONG i = 0; i < count; ++i) {
        platform::ComPtr<IZLCASchemaElement> child;
        if (SUCCEEDED(node->get_Child(i, child.ReleaseAndGetAddressOf())) && child)
          pending.push_back(std::move(child));
      }
    }
    return false;
  }

  platform::AutoCriticalSection lock_;
  // The order is the one that is saved. Entries may be null after a load, so each use has to allow
  // for that.
  std::vector<platform::ComPtr<IZLCASchemaElement>> children_;
  platform::ComPtr<IUnknown> marshaler_;  // created as the class asks; never handed out
};
