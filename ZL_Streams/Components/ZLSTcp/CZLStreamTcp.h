// CZLStreamTcp: the TCP transport on the stream base. One object listens as
// a server (every accepted peer becomes a connection stream of its own),
// connects as a client to every address of its output list (each such
// connection stream keeps reconnecting on its own), or both. The parent
// sends what is written to it to its connection streams and re-raises their
// data, open and status events as its own.
//
// A connection stream reaches its parent through a pointer that the parent
// clears before it lets the connection stream go; each call holds a
// keep-alive on the parent taken under the pointer's lock and runs with no
// lock held, so no call lands in freed memory and none can deadlock a
// parent that a callback closes.
// Every event a connection stream raises comes to the parent through the
// connection stream's IZLEventNotify callback, which takes that same way.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "CZLSocket.h"
#include "CZLAcceptLoop.h"
#include "CZLResolvedOutputs.h"
#include "CZLSocketAddress.h"
#include "CZLStreamImpl.h"
#include "WinsockStartup.h"
#include "ZLSTcp.h"
#include "platform/dispatchimpl.h"
#include "platform/registrar.h"

inline constexpr const char16_t* kStreamTcpProgId = u"ZLSTcp.ZLStreamTcp";
inline constexpr const char16_t* kStreamTcpVersionedProgId = u"ZLSTcp.ZLStreamTcp.1";

class CZLStreamTcp : public CZLStreamImpl<CZLStreamTcp, IZLStreamTcp>,
                     public IZLSSpecifyPropPages,
                     public platform::ProvideClassInfo2Impl<zl_typeinfo::CZLStreamTcp>,
                     public IZLStreamTcpEx,
                     public IZLStreamTcpConnection,
                     public platform::DispatchImpl<IZLStreamTcpLimits> {
  using Base = CZLStreamImpl<CZLStreamTcp, IZLStreamTcp>;

 public:
  static constexpr LONG kMaxPort = 65535;
  static constexpr DWORD kListenStopBound = 5000;
  static constexpr DWORD kReconnectStopBound = 5000;
  static constexpr DWORD kConnectBound = 10000;
  // Accepted peers a listening stream keeps at once, unless set otherwise.
  static constexpr LONG kDefaultMaxConnections = CZLAcceptLoop::kDefaultMaxConnections;
  static constexpr DISPID kMaxConnectionsDispid = 4011;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLSSpecifyPropPages>(),
        Interface<IProvideClassInfo2>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
        Interface<IZLStreamTcp>(),
        Interface<IZLStream, IZLStreamTcp>(),
        Interface<IDispatch, IZLStreamTcp>(),
        Interface<IZLSProtocolSite>(),
        Interface<ISpecifyPropertyPages, IZLSSpecifyPropPages>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IZLEventNotifyEx2>(),
        Interface<IZLEventNotifyEx, IZLEventNotifyEx2>(),
        Interface<IZLEventNotify, IZLEventNotifyEx2>(),
        Interface<IZLStreamTcpEx>(),
        Interface<IZLStreamTcpConnection>(),
        Interface<IZLStreamTcpLimits>(),
        Interface<IZLStreamOpenGuard>(),
        Interface<IConnectionPointContainer>(),
        {&IID_IMarshal, nullptr, &MarshalerEntry},
    };
    return map;
  }

  static const CLSID& XmlClsid() noexcept { return CLSID_CZLStreamTcp; }
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStreamTcp"; }
  // The stream's rows, the TCP settings, the tunnel and the two pages.
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static const platform::ClassRegistration& Registration() noexcept;

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IZLStreamTcp ----
  HRESULT get_Port(LONG* pVal) override;
  HRESULT put_Port(LONG newVal) override;
  HRESULT get_OutputList(LONG lIndex, BSTR* pVal) override;
  HRESULT put_OutputList(LONG lIndex, BSTR newVal) override;
  HRESULT get_OutputCount(LONG* pVal) override;
  HRESULT put_OutputCount(LONG newVal) override;
  HRESULT get_Connections(LONG lIndex, BSTR* pVal) override;
  HRESULT get_ConnectionCount(LONG* pVal) override;
  HRESULT get_LocalIP(BSTR* pVal) override;
  HRESULT put_LocalIP(BSTR newVal) override;
  HRESULT get_ReconnectWait(LONG* pVal) override;
  HRESULT put_ReconnectWait(LONG newVal) override;
  HRESULT get_Tunnel(IZLStreamTcpTunnel** pVal) override;
  HRESULT put_Tunnel(IZLStreamTcpTunnel* newVal) override;
  HRESULT get_AsyncConnect(VARIANT_BOOL* pVal) override;
  HRESULT put_AsyncConnect(VARIANT_BOOL newVal) override;
  HRESULT get_Connected(VARIANT_BOOL* pVal) override;
  HRESULT WriteCharToClient(USHORT wCh, VARIANT varClient, LONG lClientPort) override;
  HRESULT WriteStringToClient(BSTR bstrData, VARIANT varClient, LONG lClientPort) override;
  HRESULT WriteToClient(VARIANT varData, VARIANT varClient, LONG lClientPort) override;

  // ---- Replaced IZLStream members ----
  HRESULT get_Description(BSTR* pVal) override;
  HRESULT put_Monitor(VARIANT_BOOL newVal) override;
  HRESULT ReadChar(BYTE* pCh) override;
  HRESULT Read(VARIANT* pvarData, VARIANT* pvarCount) override;
  HRESULT StreamIO(VARIANT varTxData, VARIANT* pvarData, VARIANT* pvarSize, VARIANT varEnd) override;
  HRESULT SendCommand(VARIANT varKey, IZLSProtocolCommand* pCommand,
                      IZLSProtocolCommand** ppResponse) override;

  // ---- ISpecifyPropertyPages / IZLSSpecifyPropPages ----
  HRESULT GetPages(CAUUID* pPages) override;
  HRESULT GetPagesAdvanced(tagCAUUID* pPages, LONG lAdvLevel) override;

  // ---- IZLStreamTcpEx / IZLStreamTcpConnection ----
  HRESULT SetConnectionCallback(IZLStreamTcpConnection* pConn) override;
  HRESULT OnConnect(IZLStreamTcp* pStream) override;
  HRESULT OnDisconnect(IZLStreamTcp* pStream) override;

  // ---- Hooks ----
  HRESULT _Open() override;
  HRESULT _Close() override;
  HRESULT _GetDescription(BSTR* text) override;
  HRESULT _GetConfiguration(BSTR* text) override;
  HRESULT _GetTypeName(BSTR* text) override;
  HRESULT _Write(BYTE* bytes, ULONG count) override;
  DWORD _ReadThreadFunc() override;
  std::u16string _GetMonitorAddress() override;
  HRESULT StartThreads() override;
  HRESULT _Decrypt(BYTE* bytes, ULONG count) override;
  HRESULT _Encrypt(BYTE* bytes, ULONG count) override;
  void _StopReadThread() noexcept override;
  void _StopChildren() noexcept override;
  // The output list in both forms; the buffers are taken again on load.
  HRESULT SaveTransportXml(ULONG flags, IXMLDOMElement* element) override;
  HRESULT LoadTransportXml(ULONG flags, IXMLDOMElement* element) override;
  HRESULT SaveTransportData(IStream* stream) override;
  HRESULT LoadTransportData(IStream* stream) override;
  // MaxConnections came after the first saved records.
  bool RecordMayEndBefore(const XmlPropMapEntry& row) override;

  // ---- The class's own operations ----
  virtual HRESULT IsConnectionAlive(bool* alive);
  virtual bool HasConnections();
  virtual HRESULT ConnectWithTimeout(CZLSocket* socket, const CZLSocketAddress* address);
  virtual HRESULT MatchBypassList(const OLECHAR* address, const OLECHAR* list);
  virtual HRESULT ConnectThroughTunnel(CZLSocket* socket, const CZLSocketAddress* address);

  // ---- IZLStreamTcpLimits ----
  // The most accepted peers held at once; one more is accepted and closed.
  HRESULT get_MaxConnections(LONG* pVal) override;
  HRESULT put_MaxConnections(LONG newVal) override;

  // Bounds the tests lower.
  void SetConnectBound(DWORD ms) noexcept { connectBound_.store(ms); }
  void SetListenStopBound(DWORD ms) noexcept { listenStopBound_.store(ms); }
  using Base::SetThreadStopBound;

 protected:
  CZLStreamTcp();
  ~CZLStreamTcp();

 private:
  // A connection stream: the reference the parent holds, and the object.
  struct Connection {
    platform::ComPtr<IZLStreamTcp> ref;
    CZLStreamTcp* impl = nullptr;
  };

  static HRESULT MarshalerEntry(void* object, REFIID iid, void** out) noexcept;

  // A new connection stream with a copy of this stream's settings, named
  // properties and protocols, sharing this stream's two buffers.
  HRESULT MakeConnection(CZLStreamTcp** made);
  // The buffer under the named property `name`, made and stored there when
  // there is none. E_FAIL when the name holds something that is no buffer.
  HRESULT GetOrCreateNamedBuffer(const OLECHAR* name, platform::ComPtr<IZLSBuffer>* buffer);
  HRESULT TakeBuffers();
  // The connection stream a command goes to: the client its parameters 15
  // and 16 name, else the first.
  HRESULT FindCommandTarget(IZLSProtocolCommand* command, Connection* target);
  // Adds, opens and lists a connection stream for the output `index` of
  // the outputs resolved (or not) at this open.
  HRESULT ConnectToOutput(const std::shared_ptr<CZLResolvedOutputs>& outputs, size_t index);
  // Lists the connection stream (taking over the reference MakeConnection
  // gave); false, the reference dropped, when the stream is stopping.
  bool AddConnection(CZLStreamTcp* connection);
  // Unlists and removes one connection stream, if listed.
  void RemoveListed(CZLStreamTcp* connection);
  // Clears the connection stream's way back to this stream, then closes it.
  void RemoveConnection(const Connection& connection);
  void RemoveAllConnections();
  // Connection streams of accepted peers that are no longer open.
  void PruneClosedConnections();
  std::vector<Connection> ConnectionSnapshot();
  Connection FirstConnection();
  void SetParent(CZLStreamTcp* parent);

  // The IZLEventNotify callback registered on every connection stream (the
  // connection stream is its object): hands the event to the parent, if any.
  static void ConnectionEvent(void* connection, LONG_PTR, UINT code, VARIANT* param, void* info);
  // The parent's re-raising of one of its connection streams' events.
  HRESULT ForwardEvent(UINT code, VARIANT* param, void* info);
  void RaiseStatusText(LONG status, VARIANT* text, void* info);
  void CallParent(const std::function<void(CZLStreamTcp*)>& call);
  HRESULT CallConnectionCallback(bool connect, IZLStreamTcp* stream);

  DWORD ListenLoop();
  // Makes, opens and lists the connection stream of an accepted peer.
  HRESULT AcceptConnection(CZLSocket* accepted, const CZLSocketAddress& peer);
  // Connection streams of accepted peers now listed.
  size_t IncomingCount();
  void CloseAfterPeerLeft();
  void ReportListenFailure(HRESULT hr, const OLECHAR* local);
  // The connection socket's (re)connection, once; S_OK when connected.
  HRESULT CheckOpen();
  // A new socket for an outgoing connection: bound to LocalIP when one is
  // set, with keep-alive and without send delay. `bindFailed` is set when
  // the bind failed (the socket is then closed again).
  HRESULT CreateAttemptSocket(CZLSocket* socket, bool* bindFailed);
  void CloseConnection() noexcept;
  HRESULT SendData(const BYTE* bytes, ULONG count) noexcept;
  // The receive loop of a connected socket; returns when the peer closed,
  // the socket failed or the stream stops.
  void ReceiveLoop();
  // Waits ReconnectWait on the stop event; false when stopping.
  bool PauseBeforeReconnect();
  bool Stopping() const noexcept;
  // The peer's address and port as the connection stream was made with
  // them (or resolved them later), readable on any thread without a lock.
  void SetPeer(const CZLSocketAddress& address) noexcept;
  std::u16string PeerIp() const;
  unsigned PeerPort() const noexcept;
  std::u16string PeerText() const;
  // A parent's write passing over a connection stream whose peer has gone.
  void SkipDeadConnection(CZLStreamTcp* connection);
  HRESULT WriteToTarget(const std::function<HRESULT()>& write, const VARIANT& client, LONG port);

  WinsockStartup winsock_;
  platform::ComPtr<IUnknown> ftm_;
  std::atomic<LONG> port_{0};
  std::atomic<LONG> reconnectWait_{1000};
  std::atomic<LONG> maxConnections_{kDefaultMaxConnections};
  std::atomic<DWORD> connectBound_{kConnectBound};
  std::atomic<DWORD> listenStopBound_{kListenStopBound};
  platform::Bstr localIp_;
  std::vector<std::u16string> outputs_;
  platform::ComPtr<IZLStreamTcpTunnel> tunnel_;
  VARIANT_BOOL asyncConnect_ = VARIANT_FALSE;

  // The stream's own connection (a connection stream's) and its peer.
  CZLSocket socket_;
  // Set once the socket is connected, cleared when it is closed: a socket
  // whose connect is still under way (or failed) also polls writable.
  std::atomic<bool> linked_{false};
  // The peer to connect to: set before the connection stream is listed, and
  // after that touched only by the thread that (re)connects it.
  CZLSocketAddress remote_;
  std::u16string remoteHost_;
  bool resolved_ = false;  // remote_ holds remoteHost_ resolved
  // The parent's outputs as resolved at its open, shared by its connection
  // streams, and this one's entry: a name that failed is looked up again
  // there, at most once a minute, not on every reconnect.
  std::shared_ptr<CZLResolvedOutputs> outputSet_;
  size_t outputIndex_ = 0;
  // remote_ for every other thread (network order).
  std::atomic<in_addr_t> peerIp_{0};
  std::atomic<in_port_t> peerPort_{0};
  bool outgoing_ = false;
  bool isConnection_ = false;
  // Set once a parent's write has skipped this dead connection stream and
  // said so: the status is raised once, not once per write.
  std::atomic<bool> skipReported_{false};

  CZLSocket listener_;
  HANDLE listenThread_ = nullptr;
  HANDLE listenStarted_ = nullptr;

  std::vector<Connection> connections_;
  platform::AutoCriticalSection listLock_;

  // The target client of one WriteToClient call.
  std::u16string targetAddress_;
  std::u16string targetPort_;

  IZLStreamTcpConnection* callback_ = nullptr;  // no reference
  platform::AutoCriticalSection callbackLock_;
  // Calls of the connection callback hold it shared; clearing the callback
  // takes it exclusively, so no call reaches a callback once it is cleared.
  std::shared_mutex callbackUse_;

  platform::ComPtr<IZLSBuffer> displayBuffer_;
  platform::ComPtr<IZLSBuffer> captureBuffer_;

  // A connection stream's way back to its parent: calls read it shared, the
  // parent clears it exclusively.
  CZLStreamTcp* parent_ = nullptr;
  std::shared_mutex parentLock_;
};
