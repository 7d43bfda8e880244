// The stream's protocol chain and the persistence of its settings, named
// items and protocols in both forms.
#include "CZLStreamCore.h"

#include <algorithm>
#include <utility>

#include "IZLXmlPersistImpl.h"
#include "StreamClassIds.h"
#include "StreamPersistence.h"
#include "VariantBytes.h"
#include "XmlValueEncoding.h"
#include "platform/conversions.h"
#include "platform/wstring.h"

namespace {

// The shortest object record: a class id and a byte count.
constexpr ULONGLONG kSmallestObjectRecord = 16;
constexpr LONG kMaxProtocolPosition = 65536;

HRESULT WriteWord(IStream* stream, ULONG word) noexcept {
  ULONG written = 0;
  const HRESULT hr = stream->Write(&word, sizeof word, &written);
  if (FAILED(hr)) return hr;
  return written == sizeof word ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadWord(IStream* stream, ULONG* word) noexcept {
  ULONG read = 0;
  const HRESULT hr = stream->Read(word, sizeof *word, &read);
  if (FAILED(hr)) return hr;
  return read == sizeof *word ? S_OK : E_FAIL;
}

// A loaded value put as a client puts it; the put's own result.
HRESULT PutThroughDispatch(IDispatch* dispatch, DISPID dispid, VARIANT& value) noexcept {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  const bool byReference = value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH ||
                           (value.vt & (VT_ARRAY | VT_BYREF)) != 0;
  return dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT,
                          byReference ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &params,
                          nullptr, nullptr, nullptr);
}

// What a stream may create when a name, a file or a record names a
// protocol class: the classes of the protocol category that answer
// IZLSProtocol.
const CZLAllowedClasses& ProtocolClasses() noexcept {
  static constexpr CATID kCategories[] = {CATID_ZLSProtocol};
  static constexpr CZLAllowedClasses kProtocolClasses{{}, kCategories, &IID_IZLSProtocol, false};
  return kProtocolClasses;
}

HRESULT CreateProtocol(REFCLSID clsid, platform::ComPtr<IZLSProtocol>* protocol) noexcept {
  platform::ComPtr<IUnknown> object;
  HRESULT hr = CZLAllowedClasses::Create(&ProtocolClasses(), clsid, object.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return object->QueryInterface(IID_IZLSProtocol, protocol->ReleaseAndGetVoidAddressOf());
}

// The class a protocol's ProtocolID names: a CLSID text or a ProgID.
HRESULT ProtocolClass(IZLSProtocol* protocol, CLSID* clsid) noexcept {
  platform::Bstr id;
  HRESULT hr = protocol->get_ProtocolID(id.Out());
  if (FAILED(hr)) return hr;
  if (id.IsNull()) return E_FAIL;
  if (SUCCEEDED(CLSIDFromString(id.Get(), clsid))) return S_OK;
  return CLSIDFromProgID(id.Get(), clsid);
}

// A loaded "Protocol" element's 1-based position; 0 when it has none that
// can be used. Positions are bounded so that a file cannot make the list
// grow without limit.
LONG ProtocolPosition(IXMLDOMElement* item) noexcept {
  platform::Variant index;
  if (item->getAttribute(platform::Bstr(u"prot_index").Get(), index.Out()) != S_OK) return 0;
  if (FAILED(VariantChangeType(&index, &index, 0, VT_I4))) return 0;
  return index.lVal > 0 && index.lVal <= kMaxProtocolPosition ? index.lVal : 0;
}

// The first element child of `parent` whose name (without prefix) is `name`.
platform::ComPtr<IXMLDOMElement> ChildElement(IXMLDOMNode* parent, std::u16string_view name) noexcept {
  platform::ComPtr<IXMLDOMNodeList> children;
  if (FAILED(parent->get_childNodes(children.ReleaseAndGetAddressOf())) || !children) return {};
  LONG length = 0;
  if (FAILED(children->get_length(&length))) return {};
  for (LONG i = 0; i < length; ++i) {
    platform::ComPtr<IXMLDOMNode> child;
    platform::ComPtr<IXMLDOMElement> element;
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
}  // namespace

// A protocol leaving the list loses its site and closes, with no lock held
// (its Close waits for its processing thread, which may be writing
// through the stream).
void CZLStreamCore::Detach(IZLSProtocol* protocol) noexcept {
  if (!protocol) return;
  protocol->SetProtocolSite(nullptr);
  protocol->Close();
}

// ---- The protocol chain ---------------------------------------------------------------
// A protocol that enters the list of an open stream gets the stream's site
// and is opened before the call returns; on a closed or closing stream it
// waits for the next Open. The open/close lock keeps the stream's state
// still meanwhile (no thread of the stream takes it).
HRESULT CZLStreamCore::AddProtocol(BSTR bstrProtocol, IZLSProtocol** ppProtocol) {
  if (ppProtocol) *ppProtocol = nullptr;
  if (!bstrProtocol) return E_INVALIDARG;
  CZLCritSecLock openClose(openCloseLock_);
  platform::ComPtr<IZLSProtocol> protocol;
  {
    CZLCritSecLock lock(protocolLock_);
    LONG index = 0;
    platform::Variant key(static_cast<const OLECHAR*>(bstrProtocol));
    if (SUCCEEDED(FindProtocolIndex(key, &index))) protocol = protocols_[static_cast<size_t>(index)];
  }
  if (!protocol) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(bstrProtocol, &clsid);
    if (FAILED(hr)) return hr;
    hr = CreateProtocol(clsid, &protocol);
    if (FAILED(hr)) return hr;
    CZLCritSecLock lock(protocolLock_);
    try {
      protocols_.push_back(protocol);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    AttachIfOpen(protocol.Get());
  }
  if (ppProtocol) *ppProtocol = protocol.Detach();
  return S_OK;
}

HRESULT CZLStreamCore::GetProtocol(VARIANT varKey, IZLSProtocol** ppProtocol) {
  if (!ppProtocol) return E_POINTER;
  *ppProtocol = nullptr;
  platform::ComPtr<IZLSProtocol> protocol;
  const HRESULT hr = TakeProtocol(varKey, &protocol);
  if (FAILED(hr)) return hr;
  *ppProtocol = protocol.Detach();
  return S_OK;
}

HRESULT CZLStreamCore::RemoveProtocol(VARIANT varKey) {
  platform::ComPtr<IZLSProtocol> removed;
  {
    CZLCritSecLock lock(protocolLock_);
    LONG index = 0;
    const HRESULT hr = FindProtocolIndex(varKey, &index);
    if (FAILED(hr)) return hr;
    removed = std::move(protocols_[static_cast<size_t>(index)]);
    protocols_.erase(protocols_.begin() + index);
  }
  Detach(removed.Get());
  return S_OK;
}

HRESULT CZLStreamCore::RemoveAllProtocols() {
  std::vector<platform::ComPtr<IZLSProtocol>> removed;
  {
    CZLCritSecLock lock(protocolLock_);
    removed.swap(protocols_);
  }
  for (const auto& protocol : removed) Detach(protocol.Get());
  return S_OK;
}

// Replaces the listed protocol of the same class in place, else appends.
HRESULT CZLStreamCore::AddExistingProtocol(IZLSProtocol* pProtocol) {
  if (!pProtocol) return E_INVALIDARG;
  CLSID clsid{};
  HRESULT hr = ProtocolClass(pProtocol, &clsid);
  if (FAILED(hr)) return hr;
  platform::ComPtr<IZLSProtocol> replaced;
  {
    CZLCritSecLock openClose(openCloseLock_);
    CZLCritSecLock lock(protocolLock_);
    const LONG index = IndexOfClass(clsid);
    if (index >= 0) {
      replaced = std::exchange(protocols_[static_cast<size_t>(index)], platform::ComPtr<IZLSProtocol>(pProtocol));
    } else {
      try {
        protocols_.emplace_back(pProtocol);
      } catch (...) {
        return E_OUTOFMEMORY;
      }
    }
    if (replaced.Get() != pProtocol) AttachIfOpen(pProtocol);
  }
  if (replaced && replaced.Get() != pProtocol) Detach(replaced.Get());
  return S_OK;
}

// The protocol is called with no lock of the stream held, so a sender
// waiting for a response blocks nobody.
HRESULT CZLStreamCore::CreateCommand(VARIANT varKey, LONG lCmdID, IZLSProtocolCommand** ppCommand) {
  if (!ppCommand) return E_POINTER;
  *ppCommand = nullptr;
  platform::ComPtr<IZLSProtocol> protocol;
  const HRESULT hr = TakeProtocol(varKey, &protocol);
  if (FAILED(hr)) return hr;
  return protocol->CreateCommand(lCmdID, ppCommand);
}

HRESULT CZLStreamCore::SendCommand(VARIANT varKey, IZLSProtocolCommand* pCommand,
                    IZLSProtocolCommand** ppResponse) {
  platform::ComPtr<IZLSProtocol> protocol;
  const HRESULT hr = TakeProtocol(varKey, &protocol);
  if (FAILED(hr)) return hr;
  return protocol->SendCommand(pCommand, ppResponse);
}

HRESULT CZLStreamCore::ReceiveCommand(VARIANT varKey, IZLSProtocolCommand** ppCommand) {
  platform::ComPtr<IZLSProtocol> protocol;
  const HRESULT hr = TakeProtocol(varKey, &protocol);
  if (FAILED(hr)) return hr;
  return protocol->ReceiveCommand(ppCommand);
}

// ---- IZLSProtocolSite: what the stream's protocols call ----------------------------
// Takes no lock of the stream's list or object: a protocol calls it under
// its own object lock, which the walks may be waiting for.
HRESULT CZLStreamCore::OnReceiveCommand(LONG lCmdID, IZLSProtocolCommand* pCommand) {
  return FireProtocolCommand(lCmdID, pCommand);
}

// Fields 1 to 3 of the binary record: the store's items, the number of
// listed protocols and one object record for each, in list order.
HRESULT CZLStreamCore::SaveProtocolsToStream(IStream* stream) noexcept {
  if (!stream) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  CZLCritSecLock protocols(protocolLock_);
  HRESULT hr = SaveToStream(stream);
  if (FAILED(hr)) return hr;
  const ULONG count = static_cast<ULONG>(
      std::count_if(protocols_.begin(), protocols_.end(), [](const auto& p) { return p != nullptr; }));
  hr = WriteWord(stream, count);
  if (FAILED(hr)) return hr;
  for (const auto& protocol : protocols_) {
    if (!protocol) continue;
    hr = WriteObjectToStream(protocol.Get(), stream);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Fields 1 to 3 back. The store's failure leaves the protocols as they
// were; after it the list is replaced. A count the remaining bytes cannot
// hold is refused before anything is created; a record that gives no
// protocol (a refused or missing class, another kind of object) is
// stepped over.
HRESULT CZLStreamCore::LoadProtocolsFromStream(IStream* stream) noexcept {
  if (!stream) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  CZLCritSecLock protocols(protocolLock_);
  HRESULT hr = LoadFromStream(stream);
  if (FAILED(hr)) return hr;
  LeaveProtocolList();
  ULONG count = 0;
  hr = ReadWord(stream, &count);
  if (FAILED(hr)) return hr;
  if (count > GetStreamRemaining(stream) / kSmallestObjectRecord) return E_FAIL;
  for (ULONG i = 0; i < count; ++i) {
    platform::ComPtr<IUnknown> object;
    if (FAILED(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, &ProtocolClasses())) ||
        !object)
      continue;
    platform::ComPtr<IZLSProtocol> protocol;
    if (FAILED(object->QueryInterface(IID_IZLSProtocol, protocol.ReleaseAndGetVoidAddressOf())))
      continue;
    try {
      protocols_.push_back(std::move(protocol));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  AttachListedIfOpen();
  return S_OK;
}

// Fields 5 and 6 back. The format word is read but not judged: no other
// version is defined. A value that cannot be read ends the reading with
// its failure; one the put refuses is skipped and its failure answered at
// the end. The values put so far stay either way.
HRESULT CZLStreamCore::LoadValuesFromStream(IStream* stream) noexcept {
  if (!stream) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  DWORD version = 0;
  HRESULT hr = ReadWord(stream, &version);
  if (FAILED(hr)) return hr;
  HRESULT refused = S_OK;
  platform::ComPtr<IDispatch> dispatch;
  const IID* dispatchIid = nullptr;
  for (const XmlPropMapEntry* row = PropMap(); row && row->pageClsid; ++row) {
    if (!row->path) continue;
    // A stream's map holds properties only.
    if (row->memberSize != 0 || row->attributeGroup) return E_UNEXPECTED;
    // A record saved before a setting was added at the end of the map ends
    // where that setting starts; it keeps its value. Any other cut fails.
    if (RecordMayEndBefore(*row) && GetStreamRemaining(stream) == 0) break;
    if (!dispatch || dispatchIid != row->dispatchIid) {
      const IID& iid = row->dispatchIid ? *row->dispatchIid : IID_IDispatch;
      if (FAILED(Identity()->QueryInterface(
              iid, dispatch.ReleaseAndGetVoidAddressOf())) ||
          !dispatch)
        return E_FAIL;
      dispatchIid = row->dispatchIid;
    }
    platform::Variant value;
    CZLAllowedClasses fixed;
    hr = ReadPropertyFromStream(dispatch.Get(), row->dispid, stream, row->loadInPlace,
                                row->valueType, value.Out(), XmlRowClasses(*row, fixed));
    if (FAILED(hr)) return hr;
    if (row->loadInPlace || hr == S_FALSE) continue;
    hr = PutThroughDispatch(dispatch.Get(), row->dispid, value);
    if (FAILED(hr) && SUCCEEDED(refused)) refused = hr;
  }
  return refused;
}

// Loads the named items and the protocols from the element's "Common".
// The list is emptied first (its protocols are detached and closed once
// the caller has let go of the locks), also when "Common" is missing.
// Each element child of "Protocols" names its class by "clsid" (protocol
// classes only) and its 1-based position by "prot_index"; positions no
// element names stay empty. On an open stream the loaded protocols are
// attached and opened once the list is complete.
HRESULT CZLStreamCore::_LoadCommon(ULONG flags, IUnknown* node) {
  if (!node) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  CZLCritSecLock protocols(protocolLock_);
  LeaveProtocolList();
  platform::ComPtr<IXMLDOMElement> element;
  if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
      !element)
    return E_NOINTERFACE;
  const platform::ComPtr<IXMLDOMElement> common = ChildElement(element.Get(), u"Common");
  if (!common) return E_FAIL;
  HRESULT hr = LoadFromXml(common.Get());
  if (FAILED(hr)) return hr;
  const platform::ComPtr<IXMLDOMElement> list = ChildElement(common.Get(), u"Protocols");
  if (list) {
    platform::ComPtr<IXMLDOMNodeList> children;
    if (FAILED(list->get_childNodes(children.ReleaseAndGetAddressOf())) || !children) return E_FAIL;
    LONG length = 0;
    if (FAILED(children->get_length(&length))) return E_FAIL;
    for (LONG i = 0; i < length; ++i) {
      platform::ComPtr<IXMLDOMNode> child;
      platform::ComPtr<IXMLDOMElement> item;
      if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child ||
          FAILED(child->QueryInterface(IID_IXMLDOMElement, item.ReleaseAndGetVoidAddressOf())) ||
          !item)
        continue;
      const LONG position = ProtocolPosition(item.Get());
      if (position <= 0) continue;
      platform::ComPtr<IUnknown> object;
      if (FAILED(CreateObjectFromXml(item.Get(), object.ReleaseAndGetAddressOf(), nullptr,
                                     &ProtocolClasses())) ||
          !object || FAILED(LoadObjectFromXml(flags, item.Get(), object.Get())))
        continue;
      platform::ComPtr<IZLSProtocol> protocol;
      if (FAILED(object->QueryInterface(IID_IZLSProtocol, protocol.ReleaseAndGetVoidAddressOf())))
        continue;
      try {
        if (protocols_.size() < static_cast<size_t>(position)) protocols_.resize(static_cast<size_t>(position));
      } catch (...) {
        return E_OUTOFMEMORY;
      }
      // A second element of the same position wins; the first was never attached.
      protocols_[static_cast<size_t>(position - 1)] = std::move(protocol);
    }
  }
  AttachListedIfOpen();
  return S_OK;
}

// Saves the named items and the protocols into the element's "Common",
// which the map's save has made: "Protocols" with one "Protocol" per
// listed protocol, its class as "clsid" and its 1-based position as
// "prot_index". A protocol that fails to save fails the save, so that no
// configuration is stored without it.
HRESULT CZLStreamCore::_SaveCommon(ULONG flags, IUnknown* node) {
  if (!node) return E_POINTER;
  CZLCritSecLock lock(objectLock_);
  CZLCritSecLock protocols(protocolLock_);
  platform::ComPtr<IXMLDOMElement> element;
  if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
      !element)
    return E_NOINTERFACE;
  const platform::ComPtr<IXMLDOMElement> common = ChildElement(element.Get(), u"Common");
  if (!common) return E_FAIL;
  HRESULT hr = SaveToXml(common.Get());
  if (FAILED(hr)) return hr;
  if (std::none_of(protocols_.begin(), protocols_.end(), [](const auto& p) { return p != nullptr; }))
    return S_OK;
  platform::ComPtr<IXMLDOMDocument> document;
  if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
    return E_FAIL;
  platform::ComPtr<IXMLDOMElement> list;
  if (FAILED(document->createElement(platform::Bstr(u"Protocols").Get(),
                                     list.ReleaseAndGetAddressOf())) ||
      !list)
    return E_FAIL;
  for (size_t i = 0; i < protocols_.size(); ++i) {
    if (!protocols_[i]) continue;
    platform::ComPtr<IXMLDOMElement> item;
    if (FAILED(document->createElement(platform::Bstr(u"Protocol").Get(),
                                       item.ReleaseAndGetAddressOf())) ||
        !item)
      continue;
    hr = SaveObjectToXml(flags, item.Get(), protocols_[i].Get(), TRUE, nullptr);
    if (FAILED(hr)) return hr;
    hr = item->setAttribute(platform::Bstr(u"prot_index").Get(),
                            platform::Variant(static_cast<LONG>(i + 1)));
    if (FAILED(hr)) return hr;
    platform::ComPtr<IXMLDOMNode> appended;
    hr = list->appendChild(item.Get(), appended.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
  }
  platform::ComPtr<IXMLDOMNode> appended;
  return common->appendChild(list.Get(), appended.ReleaseAndGetAddressOf());
}

std::vector<platform::ComPtr<IZLSProtocol>> CZLStreamCore::ProtocolSnapshot() noexcept {
  CZLCritSecLock lock(protocolLock_);
  try {
    return protocols_;
  } catch (...) {
    return {};
  }
}

// In list order under the protocol lock: the site, then Open.
HRESULT CZLStreamCore::OpenProtocols() noexcept {
  CZLCritSecLock lock(protocolLock_);
  HRESULT result = S_OK;
  for (const auto& protocol : protocols_) {
    if (!protocol) continue;
    const HRESULT attached = protocol->SetProtocolSite(Site());
    const HRESULT opened = protocol->Open();
    if (FAILED(attached) || FAILED(opened)) result = E_FAIL;
  }
  return result;
}

// Under the open/close and protocol locks.
void CZLStreamCore::AttachIfOpen(IZLSProtocol* protocol) noexcept {
  if (isOpen_.load() == VARIANT_FALSE || closing_) return;
  protocol->SetProtocolSite(Site());
  protocol->Open();
}

// Under the protocol lock: the list is emptied; its protocols wait in
// leaving_ for DetachLeavingProtocols, which runs once the caller has let
// go of every lock.
void CZLStreamCore::LeaveProtocolList() noexcept {
  for (auto& protocol : protocols_) {
    if (!protocol) continue;
    try {
      leaving_.push_back(std::move(protocol));
    } catch (...) {
      // Without room to wait, it is detached here, under the locks.
      Detach(protocol.Get());
    }
  }
  protocols_.clear();
}

void CZLStreamCore::DetachLeavingProtocols() noexcept {
  std::vector<platform::ComPtr<IZLSProtocol>> leaving;
  {
    CZLCritSecLock lock(protocolLock_);
    leaving.swap(leaving_);
  }
  for (const auto& protocol : leaving) Detach(protocol.Get());
}

// Under the open/close and protocol locks, once a load has completed the list.
void CZLStreamCore::AttachListedIfOpen() noexcept {
  for (const auto& protocol : protocols_)
    if (protocol) AttachIfOpen(protocol.Get());
}

// Under the protocol lock; -1 when no listed protocol is of the class.
LONG CZLStreamCore::IndexOfClass(REFCLSID clsid) noexcept {
  for (size_t i = 0; i < protocols_.size(); ++i) {
    CLSID listed{};
    if (protocols_[i] && SUCCEEDED(ProtocolClass(protocols_[i].Get(), &listed)) &&
        IsEqualGUID(listed, clsid))
      return static_cast<LONG>(i);
  }
  return -1;
}

// Under the protocol lock: a text names a class (CLSID text or ProgID),
// anything else a position. An empty position is not found.
HRESULT CZLStreamCore::FindProtocolIndex(const VARIANT& key, LONG* index) noexcept {
  if (key.vt == VT_BSTR) {
    CLSID clsid{};
    const HRESULT hr = VariantToClsid(key, &clsid);
    if (FAILED(hr)) return hr;
    const LONG found = IndexOfClass(clsid);
    if (found < 0) return E_INVALIDARG;
    *index = found;
    return S_OK;
  }
  platform::Variant position;
  const HRESULT hr = VariantChangeType(&position, &key, 0, VT_I4);
  if (FAILED(hr)) return hr;
  if (position.lVal < 0 || static_cast<size_t>(position.lVal) >= protocols_.size() ||
      !protocols_[static_cast<size_t>(position.lVal)])
    return E_INVALIDARG;
  *index = position.lVal;
  return S_OK;
}

HRESULT CZLStreamCore::TakeProtocol(const VARIANT& key, platform::ComPtr<IZLSProtocol>* protocol) noexcept {
  CZLCritSecLock lock(protocolLock_);
  LONG index = 0;
  const HRESULT hr = FindProtocolIndex(key, &index);
  if (FAILED(hr)) return hr;
  *protocol = protocols_[static_cast<size_t>(index)];
  return S_OK;
}

HRESULT CZLStreamCore::OnSendCommand(VARIANT varData) { return StreamInterface()->Write(varData); }

// The settings of the map, then the named items and the protocols under
// "Common" (_SaveCommon), then the transport's own part.
HRESULT CZLStreamCore::SaveAfterMap(ULONG flags, IXMLDOMElement* element) {
  HRESULT hr = _SaveCommon(flags, element);
  if (FAILED(hr)) return hr;
  return SaveTransportXml(flags, element);
}

// The named items, the protocol count and records, the transport's data;
// the glue then writes the format word and the values of the map.
HRESULT CZLStreamCore::SaveBeforeValues(IStream* stream) {
  HRESULT hr = SaveProtocolsToStream(stream);
  if (FAILED(hr)) return hr;
  return SaveTransportData(stream);
}

HRESULT CZLStreamCore::LoadBinary(IStream* stream) {
  if (!stream) return E_POINTER;
  HRESULT hr;
  {
    CZLCritSecLock openClose(openCloseLock_);
    CZLCritSecLock lock(objectLock_);
    hr = LoadProtocolsFromStream(stream);
    if (SUCCEEDED(hr)) hr = LoadTransportData(stream);
    if (SUCCEEDED(hr)) hr = LoadValuesFromStream(stream);
  }
  DetachLeavingProtocols();
  return hr;
}
