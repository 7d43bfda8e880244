// CZLNumberedSets<Set>: numbered sets created on demand: the value sets of a
// response and the parameter sets of a command. A set's number is its slot;
// readers never create a set, writers do, and lower slots stay empty.
//
// XML: a container element ("ValueSets", "ParamSets") with one child per
// non-empty slot, named by the set's own element name and carrying
// "item-pos"; stream: the slot count, then one object record per slot (an
// empty slot as an absent object).
//
// Numbers from files and streams follow the position rule; a writer may add
// at most kPositionLimit empty slots. Not thread-safe: the owner's lock
// guards it, and calls into a set are made under it (owner, then set).
#pragma once

#include <vector>

#include "CZLAllowedClasses.h"
#include "CZLPositionRule.h"
#include "StreamPersistence.h"
#include "XmlValueEncoding.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/variant.h"
#include "platform/xmldom.h"

template <class Set>
class CZLNumberedSets {
 public:
  explicit CZLNumberedSets(const CLSID& setClass) noexcept : setClass_(setClass) {}
  CZLNumberedSets(const CZLNumberedSets&) = delete;
  CZLNumberedSets& operator=(const CZLNumberedSets&) = delete;

  LONG Count() const noexcept { return static_cast<LONG>(slots_.size()); }
  Set* At(size_t slot) const noexcept { return slot < slots_.size() ? slots_[slot].Get() : nullptr; }

  // The set numbered `number` with a reference added. A negative number is
  // E_INVALIDARG, a null `set` E_POINTER (both leave *set untouched); a
  // missing set is E_INVALIDARG unless `create` makes it (E_POINTER when no
  // set came back, E_OUTOFMEMORY when the slots cannot grow).
  HRESULT Lookup(LONG number, bool create, Set** set) {
    if (number < 0) return E_INVALIDARG;
    if (!set) return E_POINTER;
    if (static_cast<size_t>(number) < slots_.size() && slots_[number]) {
      *set = slots_[number].Get();
      (*set)->AddRef();
      return S_OK;
    }
    if (!create) return E_INVALIDARG;
    if (!CZLPositionRule::AcceptsPut(number, slots_.size())) return E_OUTOFMEMORY;
    platform::ComPtr<Set> made;
    CoCreateInstance(setClass_, nullptr, CLSCTX_ALL, platform::IidOf<Set>(),
                     made.ReleaseAndGetVoidAddressOf());
    if (!made) return E_POINTER;
    try {
      if (static_cast<size_t>(number) >= slots_.size()) slots_.resize(number + 1);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    slots_[number] = made;
    *set = made.Detach();
    return S_OK;
  }

  // A negative number drops every set; any other below the count removes
  // that slot and moves the later sets down; the rest is E_INVALIDARG.
  HRESULT Remove(LONG number) {
    if (number >= Count()) return E_INVALIDARG;
    if (number < 0) {
      slots_.clear();
      return S_OK;
    }
    slots_.erase(slots_.begin() + number);
    return S_OK;
  }

  void Clear() noexcept { slots_.clear(); }

  // ---- XML ----
  HRESULT SaveXml(IXMLDOMElement* element, const OLECHAR* containerName) const {
    platform::ComPtr<IXMLDOMDocument> document;
    if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
      return E_FAIL;
    const platform::Bstr name(containerName);
    platform::ComPtr<IXMLDOMElement> list;
    HRESULT hr = document->createElement(name.Get(), list.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !list) return FAILED(hr) ? hr : E_FAIL;
    for (size_t i = 0; i < slots_.size(); ++i) {
      platform::ComPtr<IZLXmlPersist> persist;
      if (!slots_[i] || FAILED(slots_[i]->QueryInterface(IID_IZLXmlPersist,
                                                         persist.ReleaseAndGetVoidAddressOf())))
        continue;
      platform::Bstr tag;
      persist->GetTagName(tag.Out());
      platform::ComPtr<IXMLDOMElement> child;
      if (FAILED(document->createElement(tag.Get(), child.ReleaseAndGetAddressOf())) || !child)
        continue;
      child->setAttribute(platform::Bstr(u"item-pos").Get(),
                          platform::Variant(static_cast<INT>(i)));
      persist->Save(0, child.Get());
      platform::ComPtr<IXMLDOMNode> appended;
      list->appendChild(child.Get(), appended.ReleaseAndGetAddressOf());
    }
    platform::ComPtr<IXMLDOMNode> existing;
    element->selectSingleNode(name.Get(), existing.ReleaseAndGetAddressOf());
    platform::ComPtr<IXMLDOMNode> result;
    if (existing)
      return element->replaceChild(list.Get(), existing.Get(), result.ReleaseAndGetAddressOf());
    return element->appendChild(list.Get(), result.ReleaseAndGetAddressOf());
  }

  // S_FALSE (and no sets) when the element has no container.
  HRESULT LoadXml(IXMLDOMElement* element, const OLECHAR* containerName) {
    slots_.clear();
    platform::ComPtr<IXMLDOMNode> list;
    if (element->selectSingleNode(platform::Bstr(containerName).Get(),
                                  list.ReleaseAndGetAddressOf()) != S_OK ||
        !list)
      return S_FALSE;
    platform::ComPtr<IXMLDOMNodeList> children;
    if (FAILED(list->get_childNodes(children.ReleaseAndGetAddressOf())) || !children) return S_OK;
    LONG count = 0;
    children->get_length(&count);
    const ULONG entries = static_cast<ULONG>(count > 0 ? count : 0);
    try {
      slots_.resize(entries);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    for (LONG i = 0; i < count; ++i) {
      platform::ComPtr<IXMLDOMNode> node;
      platform::ComPtr<IXMLDOMElement> child;
      if (FAILED(children->get_item(i, node.ReleaseAndGetAddressOf())) || !node ||
          FAILED(node->QueryInterface(IID_IXMLDOMElement, child.ReleaseAndGetVoidAddressOf())))
        continue;
      LONG number = i;
      platform::Variant position;
      if (child->getAttribute(platform::Bstr(u"item-pos").Get(), position.Out()) == S_OK &&
          SUCCEEDED(VariantChangeType(&position, &position, 0, VT_I4)))
        number = position.lVal;
      if (!CZLPositionRule::AcceptsLoadedPosition(number, entries, false)) continue;
      platform::ComPtr<Set> set;
      if (FAILED(CoCreateInstance(setClass_, nullptr, CLSCTX_ALL, platform::IidOf<Set>(),
                                  set.ReleaseAndGetVoidAddressOf())) ||
          !set)
        continue;
      LoadObjectFromXml(0, child.Get(), set.Get());
      try {
        if (static_cast<size_t>(number) >= slots_.size()) slots_.resize(number + 1);
      } catch (...) {
        return E_OUTOFMEMORY;
      }
      slots_[number] = std::move(set);
    }
    return S_OK;
  }

  // ---- stream ----
  HRESULT SaveStream(IStream* stream) const {
    const ULONG count = static_cast<ULONG>(slots_.size());
    ULONG written = 0;
    HRESULT hr = stream->Write(&count, sizeof(count), &written);
    if (FAILED(hr)) return hr;
    if (written != sizeof(count)) return E_FAIL;
    for (const platform::ComPtr<Set>& set : slots_) {
      hr = set ? WriteObjectToStream(set.Get(), stream) : WriteAbsentObjectToStream(stream);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // A record that cannot be read or is refused leaves its slot empty and
  // the next one is read. A stream that ends before the count reads as 0.
  HRESULT LoadStream(IStream* stream) {
    slots_.clear();
    ULONG count = 0;
    ULONG read = 0;
    const HRESULT hr = stream->Read(&count, sizeof(count), &read);
    if (FAILED(hr)) return hr;
    if (read == 0) return S_OK;
    if (read != sizeof(count) || !CZLPositionRule::AcceptsStreamCount(stream, count)) return E_FAIL;
    const CLSID classes[] = {setClass_};
    const CZLAllowedClasses allowed{classes, {}, &platform::IidOf<Set>(), false};
    try {
      slots_.resize(count);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    for (ULONG i = 0; i < count; ++i) {
      platform::ComPtr<IUnknown> object;
      if (FAILED(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, &allowed)) ||
          !object)
        continue;
      object->QueryInterface(platform::IidOf<Set>(), slots_[i].ReleaseAndGetVoidAddressOf());
    }
    return S_OK;
  }

 private:
  const CLSID& setClass_;
  std::vector<platform::ComPtr<Set>> slots_;
};
