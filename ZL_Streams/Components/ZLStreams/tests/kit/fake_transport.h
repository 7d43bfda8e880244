// The kit's fake transports: everything the stream object and the
// collections use of a transport (settings with the stream base's
// validation, `Type`, open and close, named properties, protocols, events
// and both saved forms) and nothing else (E_NOTIMPL). Events are fired on
// the calling thread.
//
//   FakeTransportA   IZLStreamTcp, "ZLSTestKit.FakeTransportA"
//   FakeTransportB   IZLStreamUdp, "ZLSTestKit.FakeTransportB"
//   FakeTransportC   IZLStream, no ProgID
#pragma once

#include <span>
#include <vector>

#include "CZLCritSecLock.h"
#include "CZLNamedPropertyStore.h"
#include "IZLXmlPersistImpl.h"
#include "StreamClassIds.h"
#include "StreamPersistence.h"
#include "XmlValueEncoding.h"
#include "ZLSTestKit.h"
#include "kit_probe.h"
#include "platform/connectionpoints.h"
#include "platform/conversions.h"
#include "platform/registrar.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

namespace kit {

// A new picture of the kit's transport icon.
HRESULT TransportPicture(IPicture** picture) noexcept;

// Protocols a transport may create: those of the protocol category.
const CZLAllowedClasses& ProtocolClasses() noexcept;

template <class T, class I, Kind K>
class FakeTransportImpl : public platform::ComObjectRoot<T>,
                          public platform::DispatchImpl<I>,
                          public IZLXmlPersistImpl<T>,
                          public IZLSProtocolSite,
                          public platform::ConnectionPointContainerImpl,
                          public IZLSSpecifyPropPages,
                          public CZLNamedPropertyStore {
  using Persist = IZLXmlPersistImpl<T>;

 public:
  // The transports share this tag, so the element name alone does not tell which class was saved.
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStream"; }
  static const OLECHAR* XmlNamespace() noexcept { return kZLStreamsXmlNamespace; }
  CRITICAL_SECTION* ObjectLock() noexcept { return lock_.get(); }

  // The map is a static local, so there is one per transport class. Every row names IZLStream,
  // even for classes built on a derived interface, since these settings belong to the common base.
  // Type, the open state and the byte counters have no row and are not saved by it.
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    static auto map = MakeXmlPropMap(std::array{
        XmlDispatchRow(u"Common/@Enable", DISPID_ZLS_ENABLE, &IID_IZLStream, VT_BOOL),
        XmlDispatchRow(u"Common/@Name", DISPID_ZLS_NAME, &IID_IZLStream, VT_BSTR),
        XmlDispatchRow(u"Common/@BufferSize", DISPID_ZLS_BUFFERSIZE, &IID_IZLStream, VT_I4),
        XmlDispatchRow(u"Common/@Unicode", DISPID_ZLS_UNICODE, &IID_IZLStream, VT_BOOL),
        XmlDispatchRow(u"Common/@EnableRx", DISPID_ZLS_ENABLERX, &IID_IZLStream, VT_BOOL),
        XmlDispatchRow(u"Common/@EnableTx", DISPID_ZLS_ENABLETX, &IID_IZLStream, VT_BOOL),
        XmlDispatchRow(u"Common/@Monitor", DISPID_ZLS_MONITOR, &IID_IZLStream, VT_BOOL),
        XmlDispatchRow(u"Common/@TxWait", DISPID_ZLS_TXWAIT, &IID_IZLStream, VT_I4),
        XmlDispatchRow(u"Common/@RxWait", DISPID_ZLS_RXWAIT, &IID_IZLStream, VT_I4),
        XmlDispatchRow(u"Common/@MaxAsyncEventQueue", DISPID_ZLS_MAXASYNCEVENTQUEUE,
                       &IID_IZLStream, VT_I4),
        XmlDispatchRow(u"Common/@Encrypted", DISPID_ZLS_ENCRYPTED, &IID_IZLStream, VT_BOOL),
        XmlDispatchRow(u"Common/@SessionKey", DISPID_ZLS_SESSIONKEY, &IID_IZLStream, VT_BSTR),
        XmlDispatchRow(u"Common/@Script", DISPID_ZLSCMN_SCRIPT, &IID_IZLStream, VT_BSTR),
    });
    return XmlPropMapOf(map, count);
  }

  // Clears the site on the protocols still attached. They keep an uncounted pointer to this object
  // and may be held by others for longer, so skipping this would leave them with a dangling site.
  void FinalRelease() noexcept { RemoveAllProtocols(); }

  // ---- Settings ----
  HRESULT get_Enable(VARIANT_BOOL* p) override { return Get(enable_, p); }
  HRESULT put_Enable(VARIANT_BOOL v) override { return PutBool(enable_, v, DISPID_ZLS_ENABLE); }
  HRESULT get_Name(BSTR* p) override { return GetText(name_, p); }
  HRESULT put_Name(BSTR v) override { return PutText(name_, v, DISPID_ZLS_NAME); }
  HRESULT get_BufferSize(LONG* p) override { return Get(bufferSize_, p); }
  // Accepts 0 to 1000000 inclusive. A value of 1000001 or -1 is refused before Put, so the old
  // size stays and no change event is fired.
  HRESULT put_BufferSize(LONG v) override {
    if (v < 0 || v > 1000000) return E_INVALIDARG;
    return Put(bufferSize_, v, DISPID_ZLS_BUFFERSIZE);
  }
  HRESULT get_Unicode(VARIANT_BOOL* p) override { return Get(unicode_, p); }
  HRESULT put_Unicode(VARIANT_BOOL v) override { return PutBool(unicode_, v, DISPID_ZLS_UNICODE); }
  // The two byte counters have no setter; they move only through Count.
  HRESULT get_BytesSent(LONG* p) override { return Get(sent_, p); }
  HRESULT get_BytesReceived(LONG* p) override { return Get(received_, p); }
  HRESULT get_EnableRx(VARIANT_BOOL* p) override { return Get(enableRx_, p); }
  HRESULT put_EnableRx(VARIANT_BOOL v) override { return PutBool(enableRx_, v, DISPID_ZLS_ENABLERX); }
  HRESULT get_EnableTx(VARIANT_BOOL* p) override { return Get(enableTx_, p); }
  HRESULT put_EnableTx(VARIANT_BOOL v) override { return PutBool(enableTx_, v, DISPID_ZLS_ENABLETX); }
  HRESULT get_IsOpen(VARIANT_BOOL* p) override { return Get(open_, p); }
  HRESULT get_Monitor(VARIANT_BOOL* p) override { return Get(monitor_, p); }
  HRESULT put_Monitor(VARIANT_BOOL v) override { return PutBool(monitor_, v, DISPID_ZLS_MONITOR); }
  HRESULT get_TxWait(LONG* p) override { return Get(txWait_, p); }
  HRESULT put_TxWait(LONG v) override { return Put(txWait_, v, DISPID_ZLS_TXWAIT); }
  HRESULT get_RxWait(LONG* p) override { return Get(rxWait_, p); }
  HRESULT put_RxWait(LONG v) override { return Put(rxWait_, v, DISPID_ZLS_RXWAIT); }
  HRESULT get_MaxAsyncEventQueue(LONG* p) override { return Get(maxQueue_, p); }
  HRESULT put_MaxAsyncEventQueue(LONG v) override {
    return Put(maxQueue_, v, DISPID_ZLS_MAXASYNCEVENTQUEUE);
  }
  HRESULT get_Encrypted(VARIANT_BOOL* p) override { return Get(encrypted_, p); }
  HRESULT put_Encrypted(VARIANT_BOOL v) override {
    return PutBool(encrypted_, v, DISPID_ZLS_ENCRYPTED);
  }
  HRESULT get_SessionKey(BSTR* p) override { return GetText(sessionKey_, p); }
  HRESULT put_SessionKey(BSTR v) override { return PutText(sessionKey_, v, DISPID_ZLS_SESSIONKEY); }
  HRESULT get_Script(BSTR* p) override { return GetText(script_, p); }
  HRESULT put_Script(BSTR v) override { return PutText(script_, v, DISPID_ZLSCMN_SCRIPT); }

  // ---- Type, open and close ----
  HRESULT get_Type(VARIANT* p) override {
    if (!p) return E_POINTER;
    return ClsidToProgIdVariant(T::XmlClsid(), p);
  }
  // The argument is ignored and nothing is stored, yet the change event still fires. A test can
  // thus see that the property was set, while get_Type goes on reporting the class's own id.
  HRESULT put_Type(VARIANT) override {
    events_.Fire(DISPID_ZLSE_ONPROPERTYCHANGE, LONG{DISPID_ZLS_TYPE});
    return S_OK;
  }
  // A failure forced by the probe leaves the open flag as it was and fires nothing. Opening an
  // object that is already open succeeds and fires the event again.
  HRESULT Open() override {
    if (OpenFails()) return E_FAIL;
    {
      // The inner block ends the lock before the event is fired. Handlers run on this thread, and
      // one that waited for another thread using this object would deadlock if the lock were still
      // held.
      CZLCritSecLock lock(lock_);
      open_ = VARIANT_TRUE;
    }
    events_.Fire(DISPID_ZLSE_ONOPEN);
    return S_OK;
  }
  // Does not ask whether the transport was open, so closing twice succeeds and fires the event
  // twice.
  HRESULT Close() override {
    {
      CZLCritSecLock lock(lock_);
      open_ = VARIANT_FALSE;
    }
    events_.Fire(DISPID_ZLSE_ONCLOSE);
    return S_OK;
  }

  // ---- Named properties ----
  HRESULT get_NamedPropCount(LONG* p) override { return GetItemCount(p); }
  HRESULT put_NamedPropCount(LONG v) override { return SetItemCount(v); }
  HRESULT GetNamedProperty(VARIANT* key, VARIANT* value) override {
    return AccessProperty(key, value, true);
  }
  HRESULT PutNamedProperty(VARIANT* key, VARIANT value) override {
    return AccessProperty(key, &value, false);
  }
  // "KitReceive" with an array of bytes: the transport takes them as
  // received, as a read would (counter, and the monitor while it is on).
  HRESULT ExecuteNamed(BSTR method, VARIANT* parameter) noexcept override {
    // An unknown method or a null parameter is accepted and does nothing.
    if (!method || std::u16string_view(method) != u"KitReceive" || !parameter) return S_OK;
    // The type must match exactly, so an array passed by reference or one of another element type
    // is refused.
    if (parameter->vt != (VT_ARRAY | VT_UI1) || !parameter->parray) return E_INVALIDARG;
    // Takes the element count, not the upper bound: bytes indexed 5 to 9 count as 5.
    const LONG size = static_cast<LONG>(parameter->parray->rgsabound[0].cElements);
    Count(received_, size, DISPID_ZLS_BYTESRECEIVED, *parameter, ZLS_RECEIVE);
    return S_OK;
  }

  // ---- Protocols ----
  HRESULT get_ProtocolCount(LONG* p) override {
    if (!p) return E_POINTER;
    CZLCritSecLock lock(lock_);
    *p = static_cast<LONG>(protocols_.size());
    return S_OK;
  }
  // Logged as "transport:addprotocol"; fails with E_FAIL when the probe says so.
  HRESULT AddProtocol(BSTR progId, IZLSProtocol** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Logged ahead of the probe's check, so a refused attempt shows up in the log too.
    Log(u"transport:addprotocol");
    if (AddProtocolFails()) return E_FAIL;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId ? progId : u"", &clsid);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IUnknown> created;
    hr = CZLAllowedClasses::Create(&ProtocolClasses(), clsid, created.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    platform::ComPtr<IZLSProtocol> protocol;
    hr = created->QueryInterface(IID_IZLSProtocol, protocol.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    hr = AddExistingProtocol(protocol.Get());
    if (FAILED(hr)) return hr;
    *out = protocol.Detach();
    return S_OK;
  }
  // Adds a reference of its own and appends at the end, so positions follow the order of adding.
  // There is no test for duplicates: adding the same object twice gives two entries.
  HRESULT AddExistingProtocol(IZLSProtocol* protocol) override {
    if (!protocol) return E_POINTER;
    // The site is set before the object joins the list, so a protocol that refuses it is never
    // listed. It is also done without the lock, because a protocol such as the kit's calls back at
    // once to read and write named properties.
    HRESULT hr = protocol->SetProtocolSite(static_cast<IZLSProtocolSite*>(this));
    if (FAILED(hr)) return hr;
    CZLCritSecLock lock(lock_);
    protocols_.emplace_back(protocol);
    return S_OK;
  }
  // A string key is compared with each ProtocolID, case included, and the first match wins. Other
  // types are converted to a zero-based position: with two protocols 0 and 1 are valid, while 2
  // and -1 give E_INVALIDARG. A string "1" is therefore an id, not a position. The result is a new
  // reference, made by a temporary ComPtr and detached to the caller.
  HRESULT GetProtocol(VARIANT key, IZLSProtocol** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    CZLCritSecLock lock(lock_);
    if (key.vt == VT_BSTR) {
      for (const auto& protocol : protocols_) {
        platform::Bstr id;
        if (SUCCEEDED(protocol->get_ProtocolID(id.Out())) &&
            id.View() == std::u16string_view(key.bstrVal ? key.bstrVal : u"")) {
          *out = platform::ComPtr<IZLSProtocol>(protocol).Detach();
          return S_OK;
        }
      }
      return E_INVALIDARG;
    }
    platform::Variant index;
    if (FAILED(VariantChangeType(&index, &key, 0, VT_I4)) || index.lVal < 0 ||
        index.lVal >= static_cast<LONG>(protocols_.size()))
      return E_INVALIDARG;
    *out = platform::ComPtr<IZLSProtocol>(protocols_[static_cast<size_t>(index.lVal)]).Detach();
    return S_OK;
  }
  // By ProtocolID or position; logged as "transport:removeprotocol".
  HRESULT RemoveProtocol(VARIANT key) override {
    Log(u"transport:removeprotocol");
    // This local reference keeps the protocol alive after it leaves the list, so that its site can
    // still be cleared at the end.
    platform::ComPtr<IZLSProtocol> protocol;
    HRESULT hr = GetProtocol(key, protocol.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    {
      CZLCritSecLock lock(lock_);
      // The lock was released after the lookup and positions may have shifted, so the entry is
      // found again by pointer. An object added twice loses both entries here, which fits the
      // single clearing of its site.
      std::erase_if(protocols_, [&](const auto& held) { return held.Get() == protocol.Get(); });
    }
    protocol->SetProtocolSite(nullptr);
    return S_OK;
  }
  // Swaps the list out under the lock and then works on the private copy. The protocols are called
  // with the lock free, and other threads already see an empty list. The references are dropped
  // when the copy goes out of scope.
  HRESULT RemoveAllProtocols() override {
    std::vector<platform::ComPtr<IZLSProtocol>> removed;
    {
      CZLCritSecLock lock(lock_);
      removed.swap(protocols_);
    }
    for (const auto& protocol : removed) protocol->SetProtocolSite(nullptr);
    return S_OK;
  }

  // ---- The transport's pages (A and B answer for them; C does not) ----
  // A: FakePageA at level 0 and below, FakePageA and FakePageB above; B: none.
  HRESULT GetPages(CAUUID* pages) override { return GetPagesAdvanced(pages, 0); }
  HRESULT GetPagesAdvanced(CAUUID* pages, LONG level) override {
    if (!pages) return E_POINTER;
    *pages = CAUUID{0, nullptr};
    // Success with an empty list tells the caller that there are no pages.
    if (K != kTransportA) return S_OK;
    const ULONG count = level > 0 ? 2 : 1;
    // COM's task allocator is required, since the caller frees the array with CoTaskMemFree.
    auto* list = static_cast<CLSID*>(CoTaskMemAlloc(count * sizeof(CLSID)));
    if (!list) return E_OUTOFMEMORY;
    list[0] = CLSID_FakePageA;
    if (count > 1) list[1] = CLSID_FakePageB;
    *pages = CAUUID{count, list};
    return S_OK;
  }

  // ---- IZLSProtocolSite ----
  HRESULT OnReceiveCommand(LONG id, IZLSProtocolCommand* command) override {
    events_.Fire(DISPID_ZLSE_ONPROTOCOLCOMMAND, id, static_cast<IUnknown*>(command));
    return S_OK;
  }
  // The data is dropped after the log entry: no counter moves and the monitor is not told. An echo
  // by the protocol ends here.
  HRESULT OnSendCommand(VARIANT) override {
    Log(u"site:send");
    return S_OK;
  }
  HRESULT _ExecuteNamed(BSTR, VARIANT) override { return E_NOTIMPL; }

  // ---- Everything else ----
  HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
  // "Fake Transport A", "... B", "... C".
  HRESULT get_TypeName(BSTR* p) override {
    if (!p) return E_POINTER;
    // Indexed by K, so the order of the names has to follow the values of the transport kinds,
    // starting at zero.
    static constexpr const OLECHAR* kNames[] = {u"Fake Transport A", u"Fake Transport B",
                                                u"Fake Transport C"};
    *p = SysAllocString(kNames[K]);
    return *p ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_Configuration(BSTR* p) override {
    if (!p) return E_POINTER;
    *p = SysAllocString(u"kit");
    return *p ? S_OK : E_OUTOFMEMORY;
  }
  // A has the kit's icon; B and C have no picture.
  HRESULT get_Picture(IPicture** p) override {
    if (!p) return E_POINTER;
    *p = nullptr;
    return K == kTransportA ? TransportPicture(p) : E_NOTIMPL;
  }
  HRESULT Wait(LONG) override { return E_NOTIMPL; }
  // Sent at once: the counter and the monitor see it.
  HRESULT WriteChar(USHORT ch) override {
    Log(u"transport:writechar");
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 1);
    if (!bytes) return E_OUTOFMEMORY;
    // Keeps the low byte only: 0x0141 is sent as 0x41.
    static_cast<BYTE*>(bytes->pvData)[0] = static_cast<BYTE>(ch & 0xFF);
    // The Variant takes over the array, so it must not be destroyed separately.
    platform::Variant data;
    data.vt = VT_ARRAY | VT_UI1;
    data.parray = bytes;
    Count(sent_, 1, DISPID_ZLS_BYTESSENT, data, ZLS_SEND);
    return S_OK;
  }
  HRESULT WriteString(BSTR) override { return E_NOTIMPL; }
  HRESULT Write(VARIANT) override { return E_NOTIMPL; }
  HRESULT ReadChar(BYTE*) override { return E_NOTIMPL; }
  HRESULT Read(VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT ReadPacket(VARIANT*, VARIANT*, VARIANT) override { return E_NOTIMPL; }
  HRESULT ReadString(VARIANT*, LONG) override { return E_NOTIMPL; }
  HRESULT ClearRxQueue() override { return E_NOTIMPL; }
  HRESULT StreamIO(VARIANT, VARIANT*, VARIANT*, VARIANT) override { return E_NOTIMPL; }
  HRESULT CreateCommand(VARIANT, LONG, IZLSProtocolCommand**) override { return E_NOTIMPL; }
  HRESULT SendCommand(VARIANT, IZLSProtocolCommand*, IZLSProtocolCommand**) override { return E_NOTIMPL; }
  HRESULT ReceiveCommand(VARIANT, IZLSProtocolCommand**) override { return E_NOTIMPL; }

  // ---- IZLXmlPersist: the settings, the named properties, the protocols ----
  using Persist::Load;
  using Persist::Save;
  // Writes three parts into the same element: the mapped settings, the named properties and a
  // Protocols child. An empty Protocols child is written even when there are none.
  HRESULT Save(ULONG flags, IUnknown* node) override {
    if (SaveFails(K)) return E_FAIL;
    HRESULT hr = Persist::Save(flags, node);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IXMLDOMElement> element;
    node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf());
    hr = SaveToXml(element.Get());
    if (FAILED(hr)) return hr;
    platform::ComPtr<IXMLDOMDocument> document;
    element->get_ownerDocument(document.ReleaseAndGetAddressOf());
    platform::ComPtr<IXMLDOMElement> list;
    hr = document->createElement(platform::Bstr(u"Protocols").Get(), list.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    LONG index = 0;
    // Walks a copy of the list, so the lock is not held while the protocols save themselves and a
    // change made meanwhile does not disturb the loop.
    for (const auto& protocol : Protocols()) {
      platform::ComPtr<IXMLDOMElement> item;
      document->createElement(platform::Bstr(u"Protocol").Get(), item.ReleaseAndGetAddressOf());
      hr = SaveObjectToXml(flags, item.Get(), protocol.Get(), TRUE, nullptr);
      if (FAILED(hr)) return hr;
      // The index written is one-based: the first protocol gets 1, the second 2. GetProtocol
      // counts from 0, and Load goes by document order without reading this attribute.
      item->setAttribute(platform::Bstr(u"prot_index").Get(), platform::Variant(++index));
      platform::ComPtr<IXMLDOMNode> appended;
      list->appendChild(item.Get(), appended.ReleaseAndGetAddressOf());
    }
    // The list joins the element only now, so a protocol that fails to save leaves no partial
    // Protocols child behind, though the settings are already written.
    platform::ComPtr<IXMLDOMNode> appended;
    return element->appendChild(list.Get(), appended.ReleaseAndGetAddressOf());
  }
  // Reads the parts in the order in which Save writes them. The protocols found in the element
  // replace the present ones instead of being added to them.
  HRESULT Load(ULONG flags, IUnknown* node) override {
    HRESULT hr = Persist::Load(flags, node);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IXMLDOMElement> element;
    node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf());
    hr = LoadFromXml(element.Get());
    if (FAILED(hr)) return hr;
    // Reached only after the settings and named properties have loaded, so a failure there leaves
    // the present protocols attached.
    RemoveAllProtocols();
    platform::ComPtr<IXMLDOMNodeList> items;
    hr = element->selectNodes(platform::Bstr(u"Protocols/Protocol").Get(),
                              items.ReleaseAndGetAddressOf());
    // An element without a protocol list is valid and leaves the transport with none.
    if (FAILED(hr) || !items) return S_OK;
    LONG count = 0;
    items->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      platform::ComPtr<IXMLDOMNode> item;
      items->get_item(i, item.ReleaseAndGetAddressOf());
      platform::ComPtr<IUnknown> object;
      // An entry whose class cannot be created, or is not an allowed protocol, is skipped and the
      // rest move up. If the second of three is refused, the first and third end up at positions 0
      // and 1.
      if (FAILED(CreateObjectFromXml(item.Get(), object.ReleaseAndGetAddressOf(), nullptr,
                                     &ProtocolClasses())))
        continue;
      // The protocol reads its own settings before it is attached, so they are in place when it is
      // given its site.
      LoadObjectFromXml(flags, item.Get(), object.Get());
      platform::ComPtr<IZLSProtocol> protocol;
      if (SUCCEEDED(object->QueryInterface(IID_IZLSProtocol, protocol.ReleaseAndGetVoidAddressOf())))
        AddExistingProtocol(protocol.Get());
    }
    return S_OK;
  }

  // ---- IPersistStreamInit: state block, named properties, protocols ----
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    if (SaveFails(K)) return E_FAIL;
    HRESULT hr = Persist::Save(stream, clearDirty);
    if (FAILED(hr)) return hr;
    hr = SaveToStream(stream);
    if (FAILED(hr)) return hr;
    // Count and objects come from one snapshot. Asking for the list twice could write a count that
    // disagrees with the objects that follow.
    const std::vector<platform::ComPtr<IZLSProtocol>> protocols = Protocols();
    const ULONG count = static_cast<ULONG>(protocols.size());
    hr = stream->Write(&count, sizeof count, nullptr);
    if (FAILED(hr)) return hr;
    for (const auto& protocol : protocols) {
      hr = WriteObjectToStream(protocol.Get(), stream);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  // Logged as "transport:load"; fails with E_FAIL while the probe has
  // failures left.
  HRESULT Load(IStream* stream) override {
    Log(u"transport:load");
    // Checked before anything is read, so a forced failure leaves both the stream position and
    // this object's state as they were.
    if (TakeStreamLoadFailure()) return E_FAIL;
    HRESULT hr = Persist::Load(stream);
    if (FAILED(hr)) return hr;
    hr = LoadFromStream(stream);
    if (FAILED(hr)) return hr;
    RemoveAllProtocols();
    ULONG count = 0;
    ULONG read = 0;
    hr = stream->Read(&count, sizeof count, &read);
    // IStream::Read may report success with fewer bytes than asked for, so the length is checked
    // as well as the result.
    if (FAILED(hr) || read != sizeof count) return E_FAIL;
    for (ULONG i = 0; i < count; ++i) {
      platform::ComPtr<IUnknown> object;
      // Unlike the XML form, which skips an entry it cannot create, a failure here ends the load.
      // Protocols attached before that point stay attached.
      hr = ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, &ProtocolClasses());
      if (FAILED(hr)) return hr;
      platform::ComPtr<IZLSProtocol> protocol;
      // A successful read can still give no object, or one that is not a protocol; such an entry
      // is passed over.
      if (object &&
          SUCCEEDED(object->QueryInterface(IID_IZLSProtocol, protocol.ReleaseAndGetVoidAddressOf())))
        AddExistingProtocol(protocol.Get());
    }
    return S_OK;
  }

 protected:
  // Protected, so the template serves only as a base of the concrete transports.
  FakeTransportImpl() = default;
  ~FakeTransportImpl() = default;

 private:
  // Adds `size` to a byte counter, tells the monitor while it is on, then
  // reports the counter's change.
  void Count(LONG& counter, LONG size, DISPID counterId, const VARIANT& data,
             LONG direction) noexcept {
    // The flag is read in the same locked section as the addition and then used from this copy, so
    // the events can be fired with the lock free.
    bool monitoring = false;
    {
      CZLCritSecLock lock(lock_);
      counter += size;
      monitoring = monitor_ != VARIANT_FALSE;
    }
    // The monitor event comes before the counter's. Five bytes received with the monitor on give
    // ONMONITOR with size 5 and then ONPROPERTYCHANGE for BytesReceived; with it off, only the
    // second. The counter already holds the new total when either handler reads it.
    if (monitoring) {
      events_.Fire(DISPID_ZLSE_ONMONITOR, platform::Variant(data), size, direction,
                   VARIANT_BOOL{VARIANT_FALSE}, platform::Bstr(u""), platform::Bstr(u""));
    }
    events_.Fire(DISPID_ZLSE_ONPROPERTYCHANGE, LONG{counterId});
  }

  // Copies the member under the lock, so a reader never sees a value halfway through a change. A
  // null output pointer is refused before the lock is taken.
  template <class V>
  HRESULT Get(const V& member, V* out) noexcept {
    if (!out) return E_POINTER;
    CZLCritSecLock lock(lock_);
    *out = member;
    return S_OK;
  }
  // Stores and then reports, so a handler that reads the property back gets the new value. The old
  // value is not compared: setting the same value again fires again.
  template <class V>
  HRESULT Put(V& member, V value, DISPID dispid) noexcept {
    {
      CZLCritSecLock lock(lock_);
      member = value;
    }
    events_.Fire(DISPID_ZLSE_ONPROPERTYCHANGE, LONG{dispid});
    return S_OK;
  }
  // Accepts just the two defined values, -1 and 0. A plain 1 is refused with E_INVALIDARG, leaving
  // the member unchanged and no event fired.
  HRESULT PutBool(VARIANT_BOOL& member, VARIANT_BOOL value, DISPID dispid) noexcept {
    if (value != VARIANT_TRUE && value != VARIANT_FALSE) return E_INVALIDARG;
    return Put(member, value, dispid);
  }
  // Gives the caller a copy made under the lock, so a later PutText cannot free the text being
  // read.
  HRESULT GetText(const platform::Bstr& member, BSTR* out) noexcept {
    if (!out) return E_POINTER;
    CZLCritSecLock lock(lock_);
    return member.CopyTo(out);
  }
  // Separate from Put because the incoming string stays the caller's and has to be copied. Null is
  // stored as empty text.
  HRESULT PutText(platform::Bstr& member, BSTR value, DISPID dispid) noexcept {
    {
      CZLCritSecLock lock(lock_);
      member = platform::Bstr(value ? value : u"");
    }
    events_.Fire(DISPID_ZLSE_ONPROPERTYCHANGE, LONG{dispid});
    return S_OK;
  }
  // Returns a copy whose entries hold references, so the protocols stay alive while the caller
  // uses them without the lock, even if they are removed meanwhile.
  std::vector<platform::ComPtr<IZLSProtocol>> Protocols() {
    CZLCritSecLock lock(lock_);
    return protocols_;
  }

  // Ties this instance to the kit's count for K for as long as the object lives.
  Counted counted_{K};
  // Guards the settings, the open flag, the counters and the protocol list. The named property
  // store has a lock of its own.
  platform::AutoCriticalSection lock_;
  VARIANT_BOOL enable_ = VARIANT_TRUE;
  platform::Bstr name_;
  // The default lies within the range that put_BufferSize accepts.
  LONG bufferSize_ = 4096;
  VARIANT_BOOL unicode_ = VARIANT_FALSE;
  LONG sent_ = 0;
  LONG received_ = 0;
  VARIANT_BOOL enableRx_ = VARIANT_TRUE;
  VARIANT_BOOL enableTx_ = VARIANT_TRUE;
  VARIANT_BOOL open_ = VARIANT_FALSE;
  VARIANT_BOOL monitor_ = VARIANT_FALSE;
  LONG txWait_ = 0;
  LONG rxWait_ = 0;
  LONG maxQueue_ = 1000;
  VARIANT_BOOL encrypted_ = VARIANT_FALSE;
  platform::Bstr sessionKey_;
  platform::Bstr script_;
  // Counted references in order of adding; the order decides the positions in GetProtocol and the
  // order in both saved forms.
  std::vector<platform::ComPtr<IZLSProtocol>> protocols_;

 protected:
  // Bound to this object as its container. The container base is constructed before any member, so
  // passing *this here is sound.
  platform::ConnectionPoint events_{*this, DIID__IZLStreamEvents};
};

}  // namespace kit

// Interface map for a transport with its own stream interface. IZLStream and IDispatch are reached
// through Own, which derives from both, so a caller gets one consistent pointer path. IPersist is
// likewise reached through IPersistStreamInit, because several bases would otherwise make the
// conversion ambiguous.
#define KIT_TRANSPORT_MAP(Class, Own)                                        \
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept { \
    static constexpr platform::InterfaceEntry map[] = {                      \
        Interface<Own>(),                                                    \
        Interface<IZLStream, Own>(),                                         \
        Interface<IDispatch, Own>(),                                         \
        Interface<IZLXmlPersist>(),                                          \
        Interface<IPersist, IPersistStreamInit>(),                           \
        Interface<IPersistStreamInit>(),                                     \
        Interface<IPersistStream>(),                                         \
        Interface<IConnectionPointContainer>(),                              \
        Interface<IZLSProtocolSite>(),                                       \
        Interface<IZLSSpecifyPropPages>(),                                   \
        Interface<ISpecifyPropertyPages, IZLSSpecifyPropPages>(),            \
    };                                                                       \
    return map;                                                              \
  }

// Passes itself as T, so the base can use its class id, and kTransportA, which turns on the pages
// and the picture. The members specific to the interface are stubs, there because a class with
// pure virtual methods left over could not be created.
class FakeTransportA : public kit::FakeTransportImpl<FakeTransportA, IZLStreamTcp, kit::kTransportA> {
 public:
  KIT_TRANSPORT_MAP(FakeTransportA, IZLStreamTcp)
  static const CLSID& XmlClsid() noexcept { return CLSID_FakeTransportA; }
  static const platform::ClassRegistration& Registration() noexcept;
  HRESULT get_Port(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Port(LONG) override { return E_NOTIMPL; }
  HRESULT get_OutputList(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT put_OutputList(LONG, BSTR) override { return E_NOTIMPL; }
  HRESULT get_OutputCount(LONG*) override { return E_NOTIMPL; }
  HRESULT put_OutputCount(LONG) override { return E_NOTIMPL; }
  HRESULT get_Connections(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT get_ConnectionCount(LONG*) override { return E_NOTIMPL; }
  HRESULT get_LocalIP(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_LocalIP(BSTR) override { return E_NOTIMPL; }
  HRESULT get_ReconnectWait(LONG*) override { return E_NOTIMPL; }
  HRESULT put_ReconnectWait(LONG) override { return E_NOTIMPL; }
  HRESULT get_Tunnel(IZLStreamTcpTunnel**) override { return E_NOTIMPL; }
  HRESULT put_Tunnel(IZLStreamTcpTunnel*) override { return E_NOTIMPL; }
  HRESULT get_AsyncConnect(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_AsyncConnect(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Connected(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT WriteCharToClient(USHORT, VARIANT, LONG) override { return E_NOTIMPL; }
  HRESULT WriteStringToClient(BSTR, VARIANT, LONG) override { return E_NOTIMPL; }
  HRESULT WriteToClient(VARIANT, VARIANT, LONG) override { return E_NOTIMPL; }
};

// Built like FakeTransportA on another interface. It does offer the page interfaces, but answers
// them with an empty list, which differs from not offering them at all.
class FakeTransportB : public kit::FakeTransportImpl<FakeTransportB, IZLStreamUdp, kit::kTransportB> {
 public:
  KIT_TRANSPORT_MAP(FakeTransportB, IZLStreamUdp)
  static const CLSID& XmlClsid() noexcept { return CLSID_FakeTransportB; }
  static const platform::ClassRegistration& Registration() noexcept;
  HRESULT get_Port(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Port(LONG) override { return E_NOTIMPL; }
  HRESULT get_IgnoreLocal(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_IgnoreLocal(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Broadcast(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Broadcast(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_OutputList(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT put_OutputList(LONG, BSTR) override { return E_NOTIMPL; }
  HRESULT get_OutputCount(LONG*) override { return E_NOTIMPL; }
  HRESULT put_OutputCount(LONG) override { return E_NOTIMPL; }
  HRESULT get_LocalIP(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_LocalIP(BSTR) override { return E_NOTIMPL; }
  HRESULT get_MaxPacketSize(LONG*) override { return E_NOTIMPL; }
  HRESULT put_MaxPacketSize(LONG) override { return E_NOTIMPL; }
};

// Implements the common stream interface directly, so there are no further methods to stub.
class FakeTransportC : public kit::FakeTransportImpl<FakeTransportC, IZLStream, kit::kTransportC> {
 public:
  // Written out instead of using the macro because the two page interfaces are left out. The class
  // inherits their methods, but QueryInterface does not find them, so a caller sees a transport
  // without page support.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLStream>(),
        Interface<IDispatch, IZLStream>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IConnectionPointContainer>(),
        Interface<IZLSProtocolSite>(),
    };
    return map;
  }
  static const CLSID& XmlClsid() noexcept { return CLSID_FakeTransportC; }
  static const platform::ClassRegistration& Registration() noexcept;
};
