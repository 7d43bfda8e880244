// CZLStream ("ZLStreams.ZLStream"): a stream that is not tied to one kind
// of connection. Its `Type` names a transport class of CATID_ZLStream; the
// object creates that transport, forwards every IZLStream call to it, hands
// out the transport's own interfaces, routes event sinks to the transport's
// connection point and saves itself as the transport class plus the
// transport's state. A change of `Type` on a closed stream moves the
// settings, named properties, protocols and advised sinks to the new
// transport.
//
// Two locks: the binding lock serialises `Type` put, the four persistence
// operations and Advise/Unadvise, and is held while they call the
// transport; the object lock guards only the transport pointer and the
// advise records and is never held across a call into the transport, so a
// sink's handler may read the stream from its delivery thread while a
// retype waits for that thread.
#pragma once

#include <span>
#include <vector>

#include "IZLXmlPersistImpl.h"
#include "Zls.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/sync.h"

class CZLStream : public platform::ComObjectRoot<CZLStream>,
                  public platform::DispatchImpl<IZLStream>,
                  public IZLXmlPersistImpl<CZLStream>,
                  public platform::ProvideClassInfo2Impl<zl_typeinfo::CZLStream>,
                  public IConnectionPointContainer {
  using Persist = IZLXmlPersistImpl<CZLStream>;

 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLStream>(),
        Call<&CZLStream::QueryTransport>(IID_IZLStreamUdpM),
        Call<&CZLStream::QueryTransport>(IID_IZLStreamUdp),
        Call<&CZLStream::QueryTransport>(IID_IZLStreamCom),
        Call<&CZLStream::QueryTransport>(IID_IZLStreamTcp),
        Call<&CZLStream::QueryTransport>(IID_IZLStreamTcpEx),
        Call<&CZLStream::QueryTransport>(IID_IZLStreamTcpConnection),
        Call<&CZLStream::QueryTransport>(IID_IZLStreamIpx),
        Call<&CZLStream::QueryTransport>(IID_IZLStreamHttp),
        Call<&CZLStream::QueryTransport>(IID_IZLStreamFile),
        Call<&CZLStream::QueryTransport>(IID_IZLEventNotify),
        Call<&CZLStream::QueryTransport>(IID_IZLEventNotifyEx),
        Call<&CZLStream::QueryTransport>(IID_IZLEventNotifyEx2),
        Call<&CZLStream::QueryTransport>(IID_ISpecifyPropertyPages),
        Call<&CZLStream::QueryTransport>(IID_IZLSSpecifyPropPages),
        Call<&CZLStream::QueryTransport>(IID_IZLSProtocolSite),
        Interface<IProvideClassInfo2>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
        Interface<IDispatch, IZLStream>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IConnectionPointContainer>(),
    };
    return map;
  }

  static const platform::ClassRegistration& Registration() noexcept;

  // The persistence template's class data; the map is empty, every save
  // and load is the object's own.
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLStream; }
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStream"; }
  static const OLECHAR* XmlNamespace() noexcept { return kZLStreamsXmlNamespace; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  CRITICAL_SECTION* ObjectLock() noexcept { return objectLock_.get(); }

  void FinalRelease() noexcept;

  // IZLStream: `Type` get and put, `IsOpen` and `Close` are the object's
  // own; every other member forwards to the transport (E_POINTER without
  // one).
  HRESULT get_Enable(VARIANT_BOOL* pVal) override;
  HRESULT put_Enable(VARIANT_BOOL newVal) override;
  HRESULT get_Name(BSTR* pVal) override;
  HRESULT put_Name(BSTR newVal) override;
  HRESULT get_BufferSize(LONG* pVal) override;
  HRESULT put_BufferSize(LONG newVal) override;
  HRESULT get_Unicode(VARIANT_BOOL* pVal) override;
  HRESULT put_Unicode(VARIANT_BOOL newVal) override;
  HRESULT get_BytesSent(LONG* pVal) override;
  HRESULT get_BytesReceived(LONG* pVal) override;
  HRESULT get_Description(BSTR* pVal) override;
  HRESULT get_TypeName(BSTR* pVal) override;
  HRESULT get_Configuration(BSTR* pVal) override;
  HRESULT get_Picture(IPicture** pVal) override;
  HRESULT get_EnableRx(VARIANT_BOOL* pVal) override;
  HRESULT put_EnableRx(VARIANT_BOOL newVal) override;
  HRESULT get_EnableTx(VARIANT_BOOL* pVal) override;
  HRESULT put_EnableTx(VARIANT_BOOL newVal) override;
  HRESULT get_IsOpen(VARIANT_BOOL* pVal) override;
  HRESULT get_Monitor(VARIANT_BOOL* pVal) override;
  HRESULT put_Monitor(VARIANT_BOOL newVal) override;
  HRESULT get_ProtocolCount(LONG* pVal) override;
  HRESULT get_Type(VARIANT* pVal) override;
  HRESULT put_Type(VARIANT newVal) override;
  HRESULT get_Script(BSTR* pVal) override;
  HRESULT put_Script(BSTR newVal) override;
  HRESULT get_NamedPropCount(LONG* pVal) override;
  HRESULT put_NamedPropCount(LONG newVal) override;
  HRESULT get_TxWait(LONG* pVal) override;
  HRESULT put_TxWait(LONG newVal) override;
  HRESULT get_RxWait(LONG* pVal) override;
  HRESULT put_RxWait(LONG newVal) override;
  HRESULT get_MaxAsyncEventQueue(LONG* pVal) override;
  HRESULT put_MaxAsyncEventQueue(LONG newVal) override;
  HRESULT get_Encrypted(VARIANT_BOOL* pVal) override;
  HRESULT put_Encrypted(VARIANT_BOOL newVal) override;
  HRESULT get_SessionKey(BSTR* pVal) override;
  HRESULT put_SessionKey(BSTR newVal) override;
  HRESULT Wait(LONG lMS) override;
  HRESULT Open() override;
  HRESULT Close() override;
  HRESULT WriteChar(USHORT wCh) override;
  HRESULT WriteString(BSTR bstrData) override;
  HRESULT Write(VARIANT varData) override;
  HRESULT ReadChar(BYTE* pCh) override;
  HRESULT Read(VARIANT* pvarData, VARIANT* pvarCount) override;
  HRESULT ReadPacket(VARIANT* pvarRxData, VARIANT* pvarRxSize, VARIANT varEnd) override;
  HRESULT ReadString(VARIANT* pvarRxData, LONG lMaxSize) override;
  HRESULT ClearRxQueue() override;
  HRESULT StreamIO(VARIANT varTxData, VARIANT* pvarRxData, VARIANT* pvarRxSize, VARIANT varEnd) override;
  HRESULT AddProtocol(BSTR bstrProtocol, IZLSProtocol** ppIZLSProtocol) override;
  HRESULT GetProtocol(VARIANT varProtocol, IZLSProtocol** ppIZLSProtocol) override;
  HRESULT RemoveProtocol(VARIANT varProtocol) override;
  HRESULT RemoveAllProtocols() override;
  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) override;
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) override;
  HRESULT ExecuteNamed(BSTR szMethod, VARIANT* pvarParam) override;
  HRESULT CreateCommand(VARIANT varProtocol, LONG lCmdID, IZLSProtocolCommand** ppIProtocolCmd) override;
  HRESULT SendCommand(VARIANT varProtocol, IZLSProtocolCommand* pIProtocolCmd, IZLSProtocolCommand** ppICmdResp) override;
  HRESULT ReceiveCommand(VARIANT varProtocol, IZLSProtocolCommand** ppICmd) override;
  HRESULT AddExistingProtocol(IZLSProtocol* pIZLSProtocol) override;

  // IConnectionPointContainer: the points for _IZLStreamEvents and
  // IPropertyNotifySink, both routing their sinks to the transport.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  // IZLXmlPersist: "streamtype", then the transport's own content.
  using Persist::Load;
  using Persist::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;

  // IPersistStreamInit and IPersistStream: the transport's class id, then
  // its own data.
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;

 private:
  // One of the two connection points: its sinks go to the transport.
  class RoutedPoint final : public IConnectionPoint {
   public:
    RoutedPoint(CZLStream& owner, const IID& iid) noexcept : owner_(owner), iid_(iid) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* pUnkSink, ULONG* pdwCookie) override;
    HRESULT Unadvise(ULONG dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

   private:
    CZLStream& owner_;
    const IID iid_;
  };

  // A sink advised through the object: the cookie the client holds (the
  // object's own, never reused) and the one the bound transport gave.
  struct AdviseRecord {
    ULONG clientCookie = 0;
    ULONG transportCookie = 0;
    bool advised = false;
    platform::ComPtr<IUnknown> sink;
  };

  HRESULT QueryTransport(REFIID iid, void** out);
  // The bound transport with a reference of the caller's own.
  platform::ComPtr<IZLStream> Transport() noexcept;
  HRESULT BindTransport(const VARIANT& type) noexcept;
  HRESULT AdviseSink(IUnknown* sink, ULONG* cookie) noexcept;
  HRESULT UnadviseSink(ULONG cookie) noexcept;
  void UnadviseTransportSinks(IZLStream* transport) noexcept;
  void AdviseTransportSinks(IZLStream* transport) noexcept;

  platform::AutoCriticalSection bindingLock_;
  platform::AutoCriticalSection objectLock_;
  platform::ComPtr<IZLStream> transport_;   // guarded by objectLock_
  std::vector<AdviseRecord> records_;       // changed under both locks
  ULONG lastCookie_ = 0;                    // guarded by bindingLock_
  RoutedPoint eventsPoint_{*this, DIID__IZLStreamEvents};
  RoutedPoint notifyPoint_{*this, IID_IPropertyNotifySink};
};
