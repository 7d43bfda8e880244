// CZLStreamImpl: the COM glue every stream transport is built on.
//
//   class CZLStreamTcp : public CZLStreamImpl<CZLStreamTcp, IZLStreamTcp> {
//    public:
//     static const CLSID& XmlClsid() noexcept;      // answers `Type`
//     HRESULT _Open() override;  ...                 // the transport's hooks
//   };
//
// Everything a stream does lives in CZLStreamCore (see there for the locks
// and the transport's hooks); this template only adds what depends on T and
// Itf: the interface map, IDispatch over Itf, the connection point of
// _IZLStreamEvents, the persistence template and the keep-alives of T, and
// forwards every member of the stream interface to the core.
//
// The stream's threads hold keep-alives on its memory (kKeepAlive): the last
// Release closes the stream and stops its sinks, and the memory goes when the
// last thread, even one that had to be abandoned, has ended.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "CZLStreamCore.h"
#include "IZLXmlPersistImpl.h"
#include "StreamClassIds.h"
#include "StreamEventRecords.h"
#include "StreamEventTexts.h"
#include "StreamPersistence.h"
#include "VariantBytes.h"
#include "XmlValueEncoding.h"
#include "CKiv2ObjectImpl.h"
#include "platform/codepage.h"
#include "platform/connectionpoints.h"
#include "platform/conversions.h"
#include "platform/dispatchimpl.h"
#include "platform/log.h"
#include "platform/object.h"

// Binds a transport class to the shared stream engine: client calls arrive through Itf and go on
// to CZLStreamCore by qualified name, while the core reaches back for what only the template knows
// through the overrides StreamInterface, Identity, PropMap and TakeThreadKeepAlive. Both saves
// hold objectLock_ from the map's values to the core's part, and the same lock guards the registry
// that pairs each connection cookie with its sink's event queue. FinalConstruct has to succeed
// before clients use the object, and FinalRelease takes the parts down in a fixed order. Where T
// supplies something itself, such as XmlClsid or its property map, it is called through T.
template <class T, class Itf>
class CZLStreamImpl : public platform::ComObjectRoot<T>,
                      public platform::DispatchImpl<Itf>,
                      public CZLStreamCore,
                      public IZLStreamOpenGuard,
                      public platform::ConnectionPointContainerImpl,
                      public IZLXmlPersistImpl<T>,
                      private platform::ConnectionObserver {
  // The casts to Itf* below and the map's IZLStream entry, which is reached through Itf, depend on
  // this relation.
  static_assert(std::is_base_of_v<IZLStream, Itf>, "Itf must derive from IZLStream");
  using Root = platform::ComObjectRoot<T>;
  using Persist = IZLXmlPersistImpl<T>;

 public:
  using CZLStreamCore::kKeepAlive;

  // A second template argument names the base through which an interface is reached, so IZLStream
  // and IDispatch both come from the Itf base. IMarshal is no base of this class, so its row
  // carries a function in place of a base. A newly added interface base needs its own row here to
  // be found through this map.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // The returned span only points at this array, so it must have static storage; an automatic
    // array would be gone when the caller reads it.
    static constexpr platform::InterfaceEntry map[] = {
        Root::template Interface<Itf>(),
        Root::template Interface<IZLStream, Itf>(),
        Root::template Interface<IDispatch, Itf>(),
        Root::template Interface<IZLEventNotifyEx2>(),
        Root::template Interface<IZLEventNotifyEx, IZLEventNotifyEx2>(),
        Root::template Interface<IZLEventNotify, IZLEventNotifyEx2>(),
        Root::template Interface<IConnectionPointContainer>(),
        Root::template Interface<IZLSProtocolSite>(),
        Root::template Interface<IZLXmlPersist>(),
        Root::template Interface<IPersistStreamInit>(),
        Root::template Interface<IPersistStream>(),
        Root::template Interface<IPersist, IPersistStreamInit>(),
        Root::template Interface<IZLStreamOpenGuard>(),
        {&IID_IMarshal, nullptr, &ForwardToMarshaler},
    };
    return map;
  }

  // The rows are built once, on the first call, and shared by all objects of the same T. Callers
  // here write T::GetXmlPropMap, so a transport that declares its own version replaces this one.
  // They also pass a null count, and the core's walk stops at the first row whose pageClsid is
  // null, so a map needs that closing row.
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    static auto map = MakeXmlPropMap(StreamXmlRows());
    return XmlPropMapOf(map, count);
  }
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStream"; }
  static const OLECHAR* XmlNamespace() noexcept { return kZLStreamsXmlNamespace; }

  HRESULT FinalConstruct() noexcept {
    const HRESULT hr = ConstructCore();
    if (FAILED(hr)) return hr;
    // Set before any client can advise a sink, so that each connection passes through OnAdvise and
    // gets its queue.
    eventsPoint_.SetObserver(this);
    // The free-threaded marshaler hands other apartments of the process the direct pointer, so
    // calls may arrive on any thread and shared state needs the locks. It is aggregated on the
    // controlling unknown, which keeps the object's COM identity single.
    return CoCreateFreeThreadedMarshaler(this->GetControllingUnknown(),
                                         marshaler_.ReleaseAndGetAddressOf());
  }

  // The last Release: close the stream (every wait bounded), stop every
  // sink's delivery thread, let go of the sinks. A transport that has its
  // own FinalRelease calls this one.
  void FinalRelease() noexcept {
    CloseForRelease();
    // Cleared before DropConnections, whose Unadvise calls would otherwise come back through
    // OnUnadvise for queues that RemoveAll has already dealt with.
    eventsPoint_.SetObserver(nullptr);
    eventSinks_.RemoveAll();
    DropConnections();
    ReleaseProtocols();
    // From here on ForwardToMarshaler answers E_NOINTERFACE.
    marshaler_.Reset();
  }

  // ---- The stream interface, forwarded to the core --------------------------------
  HRESULT get_Enable(VARIANT_BOOL* pVal) override { return CZLStreamCore::get_Enable(pVal); }
  // The qualified name matters in all these forwarders: a plain put_Enable would find this
  // override and call itself without end.
  HRESULT put_Enable(VARIANT_BOOL newVal) override { return CZLStreamCore::put_Enable(newVal); }
  HRESULT get_Name(BSTR* pVal) override { return CZLStreamCore::get_Name(pVal); }
  HRESULT put_Name(BSTR newVal) override { return CZLStreamCore::put_Name(newVal); }
  HRESULT get_BufferSize(LONG* pVal) override { return CZLStreamCore::get_BufferSize(pVal); }
  HRESULT put_BufferSize(LONG newVal) override { return CZLStreamCore::put_BufferSize(newVal); }
  HRESULT get_Unicode(VARIANT_BOOL* pVal) override { return CZLStreamCore::get_Unicode(pVal); }
  HRESULT put_Unicode(VARIANT_BOOL newVal) override { return CZLStreamCore::put_Unicode(newVal); }
  HRESULT get_BytesSent(LONG* pVal) override { return CZLStreamCore::get_BytesSent(pVal); }
  HRESULT get_BytesReceived(LONG* pVal) override { return CZLStreamCore::get_BytesReceived(pVal); }
  HRESULT get_Description(BSTR* pVal) override { return CZLStreamCore::get_Description(pVal); }
  HRESULT get_TypeName(BSTR* pVal) override { return CZLStreamCore::get_TypeName(pVal); }
  HRESULT get_Configuration(BSTR* pVal) override { return CZLStreamCore::get_Configuration(pVal); }
  HRESULT get_Picture(IPicture** pVal) override { return CZLStreamCore::get_Picture(pVal); }
  HRESULT get_EnableRx(VARIANT_BOOL* pVal) override { return CZLStreamCore::get_EnableRx(pVal); }
  HRESULT put_EnableRx(VARIANT_BOOL newVal) override { return CZLStreamCore::put_EnableRx(newVal); }
  HRESULT get_EnableTx(VARIANT_BOOL* pVal) override { return CZLStreamCore::get_EnableTx(pVal); }
  HRESULT put_EnableTx(VARIANT_BOOL newVal) override { return CZLStreamCore::put_EnableTx(newVal); }
  HRESULT get_IsOpen(VARIANT_BOOL* pVal) override { return CZLStreamCore::get_IsOpen(pVal); }
  HRESULT get_Monitor(VARIANT_BOOL* pVal) override { return CZLStreamCore::get_Monitor(pVal); }
  HRESULT put_Monitor(VARIANT_BOOL newVal) override { return CZLStreamCore::put_Monitor(newVal); }
  HRESULT get_ProtocolCount(LONG* pVal) override { return CZLStreamCore::get_ProtocolCount(pVal); }
  // `Type` names the object's own class.
  HRESULT get_Type(VARIANT* pVal) override {
    // This getter does not pass through the core, so it checks the pointer itself.
    if (!pVal) return E_POINTER;
    return ClsidToProgIdVariant(T::XmlClsid(), pVal);
  }
  // Whatever the core does with the value, get_Type keeps answering from T's class.
  HRESULT put_Type(VARIANT newVal) override { return CZLStreamCore::put_Type(newVal); }
  HRESULT get_Script(BSTR* pVal) override { return CZLStreamCore::get_Script(pVal); }
  HRESULT put_Script(BSTR newVal) override { return CZLStreamCore::put_Script(newVal); }
  HRESULT get_NamedPropCount(LONG* pVal) override { return CZLStreamCore::get_NamedPropCount(pVal); }
  HRESULT put_NamedPropCount(LONG newVal) override { return CZLStreamCore::put_NamedPropCount(newVal); }
  HRESULT get_TxWait(LONG* pVal) override { return CZLStreamCore::get_TxWait(pVal); }
  HRESULT put_TxWait(LONG newVal) override { return CZLStreamCore::put_TxWait(newVal); }
  HRESULT get_RxWait(LONG* pVal) override { return CZLStreamCore::get_RxWait(pVal); }
  HRESULT put_RxWait(LONG newVal) override { return CZLStreamCore::put_RxWait(newVal); }
  HRESULT get_MaxAsyncEventQueue(LONG* pVal) override { return CZLStreamCore::get_MaxAsyncEventQueue(pVal); }
  HRESULT put_MaxAsyncEventQueue(LONG newVal) override { return CZLStreamCore::put_MaxAsyncEventQueue(newVal); }
  HRESULT get_Encrypted(VARIANT_BOOL* pVal) override { return CZLStreamCore::get_Encrypted(pVal); }
  HRESULT put_Encrypted(VARIANT_BOOL newVal) override { return CZLStreamCore::put_Encrypted(newVal); }
  HRESULT get_SessionKey(BSTR* pVal) override { return CZLStreamCore::get_SessionKey(pVal); }
  HRESULT put_SessionKey(BSTR newVal) override { return CZLStreamCore::put_SessionKey(newVal); }

  HRESULT Wait(LONG lMS) override { return CZLStreamCore::Wait(lMS); }
  HRESULT Open() override { return CZLStreamCore::Open(); }
  HRESULT Close() override { return CZLStreamCore::Close(); }

  // ---- IZLStreamOpenGuard ----
  HRESULT GetCloseCount(LONG* pCount) override {
    if (!pCount) return E_POINTER;
    *pCount = CloseCount();
    return S_OK;
  }
  // lCloseCount is a value obtained earlier from GetCloseCount; it stands for the moment from
  // which a close counts.
  HRESULT OpenUnlessClosedSince(LONG lCloseCount) override {
    return CZLStreamCore::OpenUnlessClosedSince(lCloseCount);
  }
  HRESULT ClearRxQueue() override { return CZLStreamCore::ClearRxQueue(); }
  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) override {
    return CZLStreamCore::GetNamedProperty(pvarKey, pvarProperty);
  }
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) override {
    return CZLStreamCore::PutNamedProperty(pvarKey, varProperty);
  }
  HRESULT ExecuteNamed(BSTR, VARIANT*) noexcept override { return S_OK; }

  HRESULT Write(VARIANT varData) override { return CZLStreamCore::Write(varData); }
  HRESULT WriteChar(USHORT wCh) override { return CZLStreamCore::WriteChar(wCh); }
  HRESULT WriteString(BSTR bstrData) override { return CZLStreamCore::WriteString(bstrData); }
  HRESULT ReadChar(BYTE* pCh) override { return CZLStreamCore::ReadChar(pCh); }
  HRESULT Read(VARIANT* pvarData, VARIANT* pvarCount) override {
    return CZLStreamCore::Read(pvarData, pvarCount);
  }
  HRESULT StreamIO(VARIANT varTxData, VARIANT* pvarData, VARIANT* pvarSize, VARIANT varEnd) override {
    return CZLStreamCore::StreamIO(varTxData, pvarData, pvarSize, varEnd);
  }
  HRESULT ReadPacket(VARIANT* pvarData, VARIANT* pvarSize, VARIANT varEnd) override {
    return CZLStreamCore::ReadPacket(pvarData, pvarSize, varEnd);
  }
  HRESULT ReadString(VARIANT* pvarData, LONG lMaxSize) override {
    return CZLStreamCore::ReadString(pvarData, lMaxSize);
  }

  // A class that is already listed is answered with the listed object, so adding it twice makes no
  // second protocol. ppProtocol may be null; otherwise the caller owns the returned reference.
  HRESULT AddProtocol(BSTR bstrProtocol, IZLSProtocol** ppProtocol) override {
    return CZLStreamCore::AddProtocol(bstrProtocol, ppProtocol);
  }
  // A BSTR key names a class, even when its text is a number; any other type is converted to a
  // zero-based position. Key 0 is thus the first protocol, the one XML stores with prot_index 1. A
  // position past the end, or one left empty by a load, gives E_INVALIDARG.
  HRESULT GetProtocol(VARIANT varKey, IZLSProtocol** ppProtocol) override {
    return CZLStreamCore::GetProtocol(varKey, ppProtocol);
  }
  // Later entries move down by one: after removing key 0 of three, the former key 1 answers to 0.
  // A caller that removes by position in a loop should go from the highest down.
  HRESULT RemoveProtocol(VARIANT varKey) override { return CZLStreamCore::RemoveProtocol(varKey); }
  HRESULT RemoveAllProtocols() override { return CZLStreamCore::RemoveAllProtocols(); }
  // A replacement takes over the old entry's position, so positions held by clients stay valid.
  // Passing the very object that is already listed neither opens nor closes it again.
  HRESULT AddExistingProtocol(IZLSProtocol* pProtocol) override {
    return CZLStreamCore::AddExistingProtocol(pProtocol);
  }
  HRESULT CreateCommand(VARIANT varKey, LONG lCmdID, IZLSProtocolCommand** ppCommand) override {
    return CZLStreamCore::CreateCommand(varKey, lCmdID, ppCommand);
  }
  // The core takes its own reference to the protocol under the list's lock, so the object outlives
  // this call even if another thread removes it meanwhile.
  HRESULT SendCommand(VARIANT varKey, IZLSProtocolCommand* pCommand,
                      IZLSProtocolCommand** ppResponse) override {
    return CZLStreamCore::SendCommand(varKey, pCommand, ppResponse);
  }
  HRESULT ReceiveCommand(VARIANT varKey, IZLSProtocolCommand** ppCommand) override {
    return CZLStreamCore::ReceiveCommand(varKey, ppCommand);
  }

  // ---- Persistence: XML and the binary record -----------------------------------------
  using Persist::Load;
  using Persist::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override {
    platform::ComPtr<IXMLDOMElement> element;
    // Checked before anything is written, so a null node or one that is no element leaves the
    // document untouched.
    if (!node ||
        FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      return E_NOINTERFACE;
    // Held over both steps so that settings and protocols come from one state. _SaveCommon enters
    // the same lock again on this thread, so the lock has to be re-entrant.
    CZLCritSecLock lock(objectLock_);
    const HRESULT hr = Persist::Save(flags, node);
    if (FAILED(hr)) return hr;
    // Must follow the map's save: _SaveCommon looks for the "Common" element made there and fails
    // with E_FAIL when it is absent.
    return SaveAfterMap(flags, element.Get());
  }
  HRESULT Load(ULONG flags, IUnknown* node) override {
    platform::ComPtr<IXMLDOMElement> element;
    if (!node ||
        FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      return E_NOINTERFACE;
    // The map is loaded through a callable because only this template knows T's rows. It captures
    // this frame by reference, so LoadXml has to call it before returning and must not keep it.
    return LoadXml(flags, element.Get(), [&] {
      return this->LoadProperties(flags, element.Get(), T::GetXmlPropMap(nullptr), nullptr);
    });
  }
  // The core's part, then the format word and the values of the map (the
  // persistence template's state block, which also clears the dirty flag).
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    CZLCritSecLock lock(objectLock_);
    // The record has no tags between its parts, so this order has to match the one LoadBinary
    // reads: items, protocols, transport data, then values.
    const HRESULT hr = SaveBeforeValues(stream);
    // Leaving here skips the template's save, so a failed write does not clear the dirty flag.
    if (FAILED(hr)) return hr;
    return Persist::Save(stream, clearDirty);
  }
  // Nothing is rolled back on failure: once the named items have loaded, the old protocols have
  // left the list even if a later part cannot be read. They are closed after the locks are
  // released.
  HRESULT Load(IStream* stream) override { return LoadBinary(stream); }

 protected:
  CZLStreamImpl() = default;

  // Valid because T derives from this template with itself as the argument.
  T* Self() noexcept { return static_cast<T*>(this); }

  // The core does not derive from Itf and cannot make this cast itself; it uses the result, for
  // example, to send a protocol's data through Write.
  IZLStream* StreamInterface() noexcept override { return static_cast<Itf*>(this); }
  // The core queries this for the dispatch interface named by each map row when it puts loaded
  // values.
  IUnknown* Identity() noexcept override { return this->GetControllingUnknown(); }
  const XmlPropMapEntry* PropMap() noexcept override { return T::GetXmlPropMap(nullptr); }
  // Null means that no keep-alive could be made, so the caller must not let a thread rely on the
  // object's memory in that case.
  std::shared_ptr<void> TakeThreadKeepAlive() noexcept override {
    try {
      // The shared_ptr<void> remembers how to destroy the KeepAlive<T>, so the core can copy and
      // drop it without knowing T.
      return std::make_shared<platform::KeepAlive<T>>(this->TakeKeepAlive());
    } catch (...) {
      return nullptr;
    }
  }

  // Base classes are constructed before members, so the container passed here already exists.
  platform::ConnectionPoint eventsPoint_{*this, DIID__IZLStreamEvents};

 private:
  // ---- Connection observer: each sink's queue follows its connection ----------------
  HRESULT OnAdvise(DWORD cookie, IUnknown* sink) noexcept override {
    CZLCritSecLock lock(objectLock_);
    // The cookie is the key by which OnUnadvise finds this queue again.
    return eventSinks_.Add(sink, cookie);
  }
  // The queue leaves the registry under the locks; its thread is stopped
  // after they are released, so no raiser waits for it.
  void OnUnadvise(DWORD cookie, IUnknown*) noexcept override {
    // Declared outside the inner block so that the reference lasts past the lock, until Stop has
    // used it.
    std::shared_ptr<CZLAsyncEventQueue> queue;
    {
      CZLCritSecLock lock(objectLock_);
      queue = eventSinks_.Take(cookie);
    }
    eventSinks_.Stop(queue);
  }

  // Lets go of every advised sink (the observer is gone, their threads are stopped).
  void DropConnections() noexcept {
    platform::ComPtr<IEnumConnections> connections;
    if (FAILED(eventsPoint_.EnumConnections(connections.ReleaseAndGetAddressOf())) || !connections)
      return;
    CONNECTDATA data{};
    ULONG fetched = 0;
    // Cookies are gathered first and unadvised afterwards, so the connection list does not change
    // while it is being enumerated.
    std::vector<DWORD> cookies;
    while (connections->Next(1, &data, &fetched) == S_OK && fetched == 1) {
      // Next hands over a reference with each entry; without this release the sink would never be
      // freed.
      if (data.pUnk) data.pUnk->Release();
      // An exception leaving this noexcept function would end the process, so a failed push_back
      // is caught and the loop goes on.
      try {
        cookies.push_back(data.dwCookie);
      } catch (...) {
      }
    }
    for (DWORD cookie : cookies) eventsPoint_.Unadvise(cookie);
  }

  // Static because the interface map stores a plain function pointer. A cast from void* adjusts
  // nothing, so object must be the address of the T itself and not of one of its bases.
  static HRESULT ForwardToMarshaler(void* object, REFIID iid, void** out) noexcept {
    const auto& marshaler = static_cast<T*>(object)->marshaler_;
    // Empty until FinalConstruct has created the marshaler and again after FinalRelease.
    if (!marshaler) return E_NOINTERFACE;
    return marshaler->QueryInterface(iid, out);
  }

  // Holds the marshaler's inner unknown, not its IMarshal: QueryInterface on the aggregated
  // IMarshal would go to this object's own and come back here. The inner unknown also adds no
  // count to this object, so there is no cycle.
  platform::ComPtr<IUnknown> marshaler_;
};
