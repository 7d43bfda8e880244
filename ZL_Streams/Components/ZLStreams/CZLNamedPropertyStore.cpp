#include "CZLNamedPropertyStore.h"

#include <array>

#include "CZLCritSecLock.h"
#include "Kiv2.h"
#include "StreamPersistence.h"
#include "StreamValueIo.h"
#include "VariantBytes.h"
#include "VariantXml.h"
#include "Zls.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/variant.h"
#include "platform/wstring.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using zlstreams::GetAttribute;
using zlstreams::MakeBstr;
using zlstreams::ReadExact;
using zlstreams::SetAttribute;

namespace {

constexpr OLECHAR kNamedItems[] = u"NamedItems";
constexpr OLECHAR kNamedItem[] = u"NamedItem";
constexpr OLECHAR kItemIndex[] = u"itemindex";
constexpr OLECHAR kName[] = u"name";

// The least an item takes in the byte form: an empty name record (4 bytes)
// and a VARTYPE (2 bytes).
constexpr ULONGLONG kMinItemBytes = 6;

constexpr CLSID kDefaultClasses[] = {
    CLSID_CXMessage,  CLSID_CXMessages, CLSID_CXElements,  CLSID_CXValue,
    CLSID_CXValues,   CLSID_CXResponse, CLSID_CXParameter, CLSID_CXCommand,
    CLSID_CXCommands, CLSID_CXParams,   CLSID_CXSchema,    CLSID_CXSchemaElement,
    CLSID_CZLSBuffer,
};
constexpr CATID kDefaultCategories[] = {CATID_Kiv2Driver};

std::u16string_view NameView(BSTR name) noexcept {
  return name ? std::u16string_view(name, SysStringLen(name)) : std::u16string_view();
}

// A copy of `name` that keeps a null string null; false when memory runs out.
bool CopyName(BSTR name, BSTR* copy) noexcept {
  *copy = nullptr;
  if (!name) return true;
  *copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(name), SysStringByteLen(name));
  return *copy != nullptr;
}

// Replaces `key` by a copy of `name`; a failed copy leaves the key as it is.
void ReturnName(VARIANT* key, BSTR name) noexcept {
  BSTR copy = nullptr;
  if (!CopyName(name, &copy)) return;
  if (!copy) copy = SysAllocString(u"");
  if (!copy) return;
  VariantClear(key);
  key->vt = VT_BSTR;
  key->bstrVal = copy;
}

ULONGLONG Position(IStream* stream) noexcept {
  ULARGE_INTEGER position{};
  LARGE_INTEGER zero{};
  if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position))) return ~0ull;
  return position.QuadPart;
}

bool SeekTo(IStream* stream, ULONGLONG position) noexcept {
  LARGE_INTEGER move{};
  move.QuadPart = static_cast<LONGLONG>(position);
  return SUCCEEDED(stream->Seek(move, STREAM_SEEK_SET, nullptr));
}

// After a value failed to load from `start`: true, with the stream after the
// record, when the value is an object record that lies whole in the stream
// (its class refused, not creatable or not loadable); false for anything
// else, a short or damaged record above all.
bool StepOverObjectRecord(IStream* stream, ULONGLONG start) noexcept {
  if (start == ~0ull || !SeekTo(stream, start)) return false;
  VARTYPE vt = VT_EMPTY;
  CLSID clsid{};
  ULONGLONG count = 0;
  if (FAILED(ReadExact(stream, &vt, sizeof vt))) return false;
  if (vt != VT_UNKNOWN && vt != VT_DISPATCH) return false;
  if (FAILED(ReadExact(stream, &clsid, sizeof clsid)) || IsEqualCLSID(clsid, CLSID_NULL))
    return false;
  if (FAILED(ReadExact(stream, &count, sizeof count))) return false;
  if (count > GetStreamRemaining(stream)) return false;
  return SeekTo(stream, Position(stream) + count);
}

}  // namespace

const CZLAllowedClasses& CZLNamedPropertyStore::DefaultAllowedClasses() noexcept {
  static constexpr CZLAllowedClasses kSet{kDefaultClasses, kDefaultCategories, nullptr, true};
  return kSet;
}

HRESULT CZLNamedPropertyStore::AccessProperty(VARIANT* key, VARIANT* value, bool get) noexcept {
  CZLCritSecLock lock(StoreLock());
  if (!key || !value) return E_POINTER;
  return get ? GetItem(key, value) : PutItem(key, *value);
}

HRESULT CZLNamedPropertyStore::ExecuteNamed(BSTR, VARIANT*) noexcept { return S_OK; }

HRESULT CZLNamedPropertyStore::GetItemCount(LONG* count) noexcept {
  if (!count) return E_POINTER;
  CZLCritSecLock lock(StoreLock());
  *count = Count();
  return S_OK;
}

HRESULT CZLNamedPropertyStore::SetItemCount(LONG count) noexcept {
  if (count < 0) return E_INVALIDARG;
  CZLCritSecLock lock(StoreLock());
  if (count < Count()) {
    items_.resize(static_cast<size_t>(count));
    return S_OK;
  }
  return Grow(count) ? S_OK : E_OUTOFMEMORY;
}

LONG CZLNamedPropertyStore::FindIndex(VARIANT* key) noexcept {
  if (!key) return -1;
  CZLCritSecLock lock(StoreLock());
  if (key->vt == VT_BSTR) {
    const std::u16string_view wanted = NameView(key->bstrVal);
    for (LONG i = 0; i < Count(); ++i) {
      if (platform::EqualsAsciiNoCase(NameView(items_[i]->Name()), wanted)) return i;
    }
    return -1;
  }
  if (FAILED(VariantChangeType(key, key, 0, VT_I4))) return -1;
  const LONG index = key->lVal;
  if (index < 0 || index >= Count()) return -1;
  if (SysStringLen(items_[index]->Name()) > 0) ReturnName(key, items_[index]->Name());
  return index;
}

HRESULT CZLNamedPropertyStore::GetItem(VARIANT* key, VARIANT* result) noexcept {
  if (!key || !result) return E_POINTER;
  CZLCritSecLock lock(StoreLock());
  VariantInit(result);
  const LONG index = FindIndex(key);
  if (index < 0) return E_INVALIDARG;
  if (FAILED(VariantCopy(result, &items_[index]->Value()))) VariantInit(result);
  return S_OK;
}

HRESULT CZLNamedPropertyStore::PutItem(VARIANT* key, const VARIANT& value) noexcept {
  if (!key) return E_POINTER;
  CZLCritSecLock lock(StoreLock());
  const LONG index = FindIndex(key);
  if (index >= 0) {
    items_[index]->SetValue(value);
    return S_OK;
  }
  if (key->vt == VT_BSTR) {
    std::unique_ptr<CZLNamedItem> item = CZLNamedItem::New();
    BSTR name = nullptr;
    if (!item || !CopyName(key->bstrVal, &name)) return E_OUTOFMEMORY;
    item->AttachName(name);
    item->SetValue(value);
    return Append(std::move(item)) ? S_OK : E_OUTOFMEMORY;
  }
  if (key->vt != VT_I4) return E_INVALIDARG;
  const LONG position = key->lVal;
  if (position < 0 || position > kMaxPutPosition) return E_INVALIDARG;
  if (!Grow(position + 1)) return E_OUTOFMEMORY;
  CZLNamedItem& item = *items_[position];
  item.SetValue(value);
  ReturnName(key, item.Name());
  return S_OK;
}

bool CZLNamedPropertyStore::Grow(LONG count) noexcept {
  CZLCritSecLock lock(StoreLock());
  while (Count() < count) {
    if (!Append(CZLNamedItem::NewEmpty())) return false;
  }
  return true;
}

bool CZLNamedPropertyStore::Append(std::unique_ptr<CZLNamedItem> item) noexcept {
  if (!item) return false;
  try {
    items_.push_back(std::move(item));
  } catch (...) {
    return false;
  }
  return true;
}

const CZLNamedItem* CZLNamedPropertyStore::Item(LONG index) const noexcept {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

void CZLNamedPropertyStore::Clear() noexcept {
  CZLCritSecLock lock(StoreLock());
  items_.clear();
}

HRESULT CZLNamedPropertyStore::CopyItemsFrom(CZLNamedPropertyStore& source) noexcept {
  CZLCritSecLock sourceLock(source.StoreLock());
  CZLCritSecLock lock(StoreLock());
  if (&source == this) return S_OK;
  Clear();
  for (const auto& from : source.items_) {
    std::unique_ptr<CZLNamedItem> item = CZLNamedItem::New();
    BSTR name = nullptr;
    if (!item || !CopyName(from->Name(), &name)) return E_OUTOFMEMORY;
    item->AttachName(name);
    item->SetValue(from->Value());
    if (!Append(std::move(item))) return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CZLNamedPropertyStore::ReadStoredValue(IStream* stream, VARIANT* value,
                                               const CZLAllowedClasses* allowed) noexcept {
  if (!stream || !value) return E_POINTER;
  VariantInit(value);
  const ULONGLONG start = Position(stream);
  const HRESULT hr = ReadVariantFromStream(stream, value, allowed);
  if (SUCCEEDED(hr)) return hr;
  // An object that may not or cannot be created leaves its slot in place,
  // empty; anything else means the stream cannot be followed.
  VariantClear(value);
  if (!StepOverObjectRecord(stream, start)) return hr;
  return S_FALSE;
}

// ---- Byte form ----------------------------------------------------------------------------

HRESULT CZLNamedPropertyStore::SaveToStream(IStream* stream) noexcept {
  if (!stream) return E_POINTER;
  CZLCritSecLock lock(StoreLock());
  const ULONG count = static_cast<ULONG>(items_.size());
  ULONG written = 0;
  HRESULT hr = stream->Write(&count, sizeof count, &written);
  if (FAILED(hr)) return hr;
  if (written != sizeof count) return E_FAIL;
  for (const auto& item : items_) {
    hr = platform::BstrWriteToStream(stream, item->Name());
    if (FAILED(hr)) return hr;
    hr = WriteVariantToStream(item->Value(), stream);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CZLNamedPropertyStore::LoadFromStream(IStream* stream) noexcept {
  if (!stream) return E_POINTER;
  CZLCritSecLock lock(StoreLock());
  Clear();
  unread_.Clear();
  ULONG count = 0;
  HRESULT hr = ReadExact(stream, &count, sizeof count);
  if (FAILED(hr)) return hr;
  if (count == 0) return S_OK;
  // Bounded by what the stream can hold rather than by a fixed number, so
  // that a store of any size comes back whole and a forged count allocates
  // nothing.
  if (count * kMinItemBytes > GetStreamRemaining(stream)) return E_UNEXPECTED;
  return LoadItemsFromStream(stream, count);
}

HRESULT CZLNamedPropertyStore::LoadItemsFromStream(IStream* stream, ULONG count) noexcept {
  // Items are appended as they were stored: matching them by name again
  // would fold every unnamed item into one and lose positions.
  for (ULONG i = 0; i < count; ++i) {
    std::unique_ptr<CZLNamedItem> item = CZLNamedItem::New();
    if (!item) return E_OUTOFMEMORY;
    BSTR name = nullptr;
    HRESULT hr = platform::BstrReadFromStream(stream, &name);
    if (FAILED(hr)) return hr;
    item->AttachName(name);
    Variant value;
    hr = ReadStoredValue(stream, &value, allowed_);
    if (FAILED(hr)) return hr;
    item->AttachValue(&value);
    if (!Append(std::move(item))) return E_OUTOFMEMORY;
  }
  return S_OK;
}

// ---- XML form ------------------------------------------------------------------------------

HRESULT CZLNamedPropertyStore::SaveToXml(IXMLDOMNode* node) noexcept {
  CZLCritSecLock lock(StoreLock());
  if (items_.empty() && unread_.Count() == 0) return S_OK;
  ComPtr<IXMLDOMElement> owner;
  if (!node ||
      FAILED(node->QueryInterface(IID_IXMLDOMElement, owner.ReleaseAndGetVoidAddressOf())) ||
      !owner)
    return E_NOINTERFACE;
  ComPtr<IXMLDOMDocument> document;
  if (FAILED(node->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
    return E_FAIL;

  Bstr tag;
  HRESULT hr = MakeBstr(kNamedItems, tag);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> list;
  hr = document->createElement(tag.Get(), list.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  hr = MakeBstr(kNamedItem, tag);
  if (FAILED(hr)) return hr;

  // Written whole or not at all: an item left out would shift nothing but
  // would be lost without a word. The indexes of the items kept unread are
  // theirs: a later load places nothing over them.
  LONG written = 0;
  for (LONG i = 0; i < Count(); ++i) {
    const CZLNamedItem& item = *items_[static_cast<size_t>(i)];
    ComPtr<IXMLDOMElement> element;
    hr = document->createElement(tag.Get(), element.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!element) return E_FAIL;
    Variant index;
    index.vt = VT_I4;
    written = unread_.NextFreeIndex(written);
    index.lVal = written;
    hr = SetAttribute(element.Get(), kItemIndex, index);
    if (FAILED(hr)) return hr;
    Variant name;
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(item.Name() ? item.Name() : u"");
    if (!name.bstrVal) return E_OUTOFMEMORY;
    hr = SetAttribute(element.Get(), kName, name);
    if (FAILED(hr)) return hr;
    hr = SaveVariantToXml(0, item.Value(), element.Get());
    if (FAILED(hr)) return hr;
    ComPtr<IXMLDOMNode> appended;
    hr = list->appendChild(element.Get(), appended.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
  }
  hr = unread_.AppendTo(list.Get());
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> appended;
  return owner->appendChild(list.Get(), appended.ReleaseAndGetAddressOf());
}

HRESULT CZLNamedPropertyStore::LoadFromXml(IXMLDOMNode* node) noexcept {
  CZLCritSecLock lock(StoreLock());
  Clear();
  unread_.Clear();
  ComPtr<IXMLDOMElement> owner;
  if (!node ||
      FAILED(node->QueryInterface(IID_IXMLDOMElement, owner.ReleaseAndGetVoidAddressOf())) ||
      !owner)
    return E_NOINTERFACE;
  Bstr query;
  HRESULT hr = MakeBstr(kNamedItems, query);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> list;
  hr = node->selectSingleNode(query.Get(), list.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!list) return S_OK;

  ComPtr<IXMLDOMNodeList> children;
  if (FAILED(list->get_childNodes(children.ReleaseAndGetAddressOf())) || !children) return E_FAIL;
  LONG length = 0;
  hr = children->get_length(&length);
  if (FAILED(hr)) return hr;
  std::vector<bool> placed;
  try {
    for (LONG i = 0; i < length; ++i) {
      ComPtr<IXMLDOMNode> child;
      if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child) continue;
      LONG index = 0;
      std::u16string cause;
      hr = LoadXmlItem(child.Get(), index, cause);
      if (hr == E_OUTOFMEMORY) return hr;
      if (hr == S_OK) {
        if (placed.size() < static_cast<size_t>(index)) placed.resize(static_cast<size_t>(index));
        placed[static_cast<size_t>(index - 1)] = true;
      } else if (!cause.empty()) {
        hr = unread_.Keep(child.Get(), kItemIndex, cause);
        if (hr == E_OUTOFMEMORY) return hr;
      }
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // The empty items standing in the places of unread ones go: the next save
  // leaves those indexes to the unread elements, and the store would grow by
  // one empty item at every save and load.
  for (LONG index = Count(); index >= 1; --index)
    if (unread_.HoldsIndex(index) &&
        (static_cast<size_t>(index) > placed.size() || !placed[static_cast<size_t>(index - 1)]))
      items_.erase(items_.begin() + (index - 1));
  return S_OK;
}

HRESULT CZLNamedPropertyStore::KeepUnreadItem(IXMLDOMNode* element,
                                              std::u16string_view cause) noexcept {
  if (!element) return E_POINTER;
  CZLCritSecLock lock(StoreLock());
  Bstr tag;
  if (FAILED(element->get_nodeName(tag.Out())) || tag.View() != std::u16string_view(kNamedItem))
    return E_INVALIDARG;
  return unread_.Keep(element, kItemIndex, cause);
}

// One "NamedItem"; any failure but running out of memory skips it. Only
// an element is kept unread (`cause` set): text between the items is not
// the file's content.
HRESULT CZLNamedPropertyStore::LoadXmlItem(IXMLDOMNode* child, LONG& position,
                                           std::u16string& cause) noexcept try {
  ComPtr<IXMLDOMElement> element;
  if (FAILED(child->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
      !element)
    return S_FALSE;
  Variant index;
  HRESULT hr = GetAttribute(element.Get(), kItemIndex, index);
  if (hr != S_OK || FAILED(VariantChangeType(&index, &index, 0, VT_I4)) || index.lVal < 1 ||
      index.lVal > kMaxXmlItemIndex) {
    cause = u"its \"itemindex\" is missing or not a number from 1 to 65536";
    return S_FALSE;
  }

  Variant name;
  hr = GetAttribute(element.Get(), kName, name);
  if (FAILED(hr)) {
    cause = u"its name could not be read: " + CZLUnreadXml::ResultText(hr);
    return S_FALSE;
  }
  if (name.vt != VT_BSTR) {
    name.Clear();
    name.bstrVal = SysAllocString(u"");
    if (!name.bstrVal) return E_OUTOFMEMORY;
    name.vt = VT_BSTR;
  }
  Variant value;
  hr = LoadVariantFromXml(0, element.Get(), &value, allowed_);
  if (FAILED(hr)) {
    Variant clsid;
    cause = GetAttribute(element.Get(), u"clsid", clsid) == S_OK
                ? CZLUnreadXml::CreateCause(element.Get(), hr)
                : u"its value could not be read: " + CZLUnreadXml::ResultText(hr);
    return S_FALSE;
  }
  // Text that does not convert to its stored type would come back as text,
  // and be written back as text of another type.
  if (hr == S_FALSE) {
    Variant vt;
    GetAttribute(element.Get(), u"vt", vt);
    Variant shownType;
    const std::u16string type =
        SUCCEEDED(VariantChangeType(shownType.Out(), &vt, 0, VT_BSTR))
            ? std::u16string(shownType.bstrVal, SysStringLen(shownType.bstrVal))
            : std::u16string();
    const std::u16string text = value.vt == VT_BSTR && value.bstrVal
                                    ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal))
                                    : std::u16string();
    cause = u"its value \"" + text + u"\" does not convert to its type (vt " + type + u")";
    return S_FALSE;
  }

  if (!Grow(index.lVal)) return E_OUTOFMEMORY;
  CZLNamedItem& item = *items_[static_cast<size_t>(index.lVal - 1)];
  item.AttachName(name.bstrVal);
  name.bstrVal = nullptr;
  name.vt = VT_EMPTY;
  item.AttachValue(&value);
  position = index.lVal;
  return S_OK;
} catch (...) {
  return E_OUTOFMEMORY;
}
