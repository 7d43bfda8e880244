// The TCP transport's sockets: connecting with a bound, sending, the receive
// loop of a connection stream, its reconnection, and the listen loop.
#include "BypassList.h"
#include "CZLAcceptLoop.h"
#include "CZLStreamTcp.h"
#include "ProxyList.h"

#include <arpa/inet.h>

#include <climits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/internet.h"

// ---- Own operations -----------------------------------------------------------------------

HRESULT CZLStreamTcp::IsConnectionAlive(bool* alive) {
  if (!alive) return E_POINTER;
  *alive = socket_.HasSocket();
  return S_OK;
}

HRESULT CZLStreamTcp::ConnectWithTimeout(CZLSocket* socket, const CZLSocketAddress* address) {
  const WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) return E_OUTOFMEMORY;
  HRESULT result;
  // FD_CONNECT as well: a refused connect is known at once, and the
  // reconnect thread tries again; only a silent address waits the bound.
  if (WSAEventSelect(socket->Handle(), event, FD_CONNECT | FD_WRITE) == SOCKET_ERROR) {
    result = CZLSocket::LastError();
  } else {
    const HRESULT connected = socket->Connect(address);
    if (connected == S_OK) {
      result = S_OK;
    } else if (connected != CZLSocket::ErrorToHResult(WSAEWOULDBLOCK)) {
      result = connected;
    } else {
      const HANDLE waits[] = {stopEvent_, event};
      switch (WaitForMultipleObjects(2, waits, FALSE, connectBound_.load())) {
        case WAIT_OBJECT_0:
          result = E_ABORT;
          break;
        case WAIT_OBJECT_0 + 1: {
          WSANETWORKEVENTS events{};
          result = S_OK;
          if (WSAEnumNetworkEvents(socket->Handle(), event, &events) != SOCKET_ERROR &&
              (events.lNetworkEvents & FD_CONNECT) && events.iErrorCode[FD_CONNECT_BIT] != 0)
            result = CZLSocket::ErrorToHResult(events.iErrorCode[FD_CONNECT_BIT]);
          break;
        }
        case WAIT_TIMEOUT:
          result = E_PENDING;
          break;
        default:
          result = E_UNEXPECTED;
          break;
      }
    }
    WSAEventSelect(socket->Handle(), event, 0);
  }
  WSACloseEvent(event);
  return result;
}

// S_OK when `address` is on the bypass `list` (BypassList.h), S_FALSE
// otherwise; a missing list never matches.
HRESULT CZLStreamTcp::MatchBypassList(const OLECHAR* address, const OLECHAR* list) {
  if (!address || !list) return S_FALSE;
  return zls_tcp::MatchesBypassList(address, list) ? S_OK : S_FALSE;
}

// The platform's proxy settings, or the tunnel's own: the destination
// directly when it is to bypass the proxy, else the proxy and the tunnel's
// CONNECT exchange on it. No lock is held while the tunnel is called.
HRESULT CZLStreamTcp::ConnectThroughTunnel(CZLSocket* socket, const CZLSocketAddress* address) {
  if (!socket || !address) return E_INVALIDARG;
  platform::ComPtr<IZLStreamTcpTunnel> tunnel;
  {
    CZLCritSecLock lock(objectLock_);
    tunnel = tunnel_;
  }
  platform::Bstr destination;
  try {
    destination = platform::Bstr(address->GetIpText());
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (SysStringLen(destination.Get()) == 0) return E_INVALIDARG;
  if (!tunnel) return E_FAIL;
  const LONG port = ntohs(address->Port());

  VARIANT_BOOL systemSettings = VARIANT_FALSE;
  platform::ComPtr<IZLStreamTcpHttpTunnel> http;
  if (SUCCEEDED(tunnel->QueryInterface(IID_IZLStreamTcpHttpTunnel, http.ReleaseAndGetVoidAddressOf())) && http &&
      FAILED(http->get_IESettings(&systemSettings)))
    systemSettings = VARIANT_FALSE;

  HRESULT hr;
  if (systemSettings != VARIANT_FALSE) {
    platform::SystemProxySettings settings;
    hr = platform::ReadSystemProxySettings(settings);
    if (FAILED(hr)) return hr;
    if (settings.accessType == INTERNET_OPEN_TYPE_DIRECT || settings.proxy.empty() ||
        MatchBypassList(destination.Get(), settings.bypass.c_str()) == S_OK)
      return ConnectWithTimeout(socket, address);
    std::vector<zls_tcp::ProxyEntry> proxies;
    try {
      proxies = zls_tcp::HttpProxyEntries(settings.proxy);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    // Each proxy on a socket of its own: a socket whose connect failed
    // cannot connect again.
    hr = E_FAIL;
    bool used = false;
    for (const zls_tcp::ProxyEntry& proxy : proxies) {
      CZLSocketAddress proxyAddress;
      const HRESULT found = proxyAddress.Set(proxy.host.c_str(), proxy.port, stopEvent_);
      if (found == E_ABORT) return found;
      if (FAILED(found)) continue;
      if (used) {
        socket->Close();
        bool bindFailed = false;
        const HRESULT made = CreateAttemptSocket(socket, &bindFailed);
        if (FAILED(made)) return made;
      }
      used = true;
      hr = ConnectWithTimeout(socket, &proxyAddress);
      if (hr == S_OK || hr == E_ABORT) break;
    }
    if (hr == E_ABORT) return hr;
    if (hr != S_OK) return E_FAIL;
  } else {
    platform::Bstr bypass;
    platform::Bstr proxy;
    LONG proxyPort = 0;
    if (FAILED(tunnel->get_Bypass(bypass.Out()))) bypass = platform::Bstr();
    if (!bypass.IsNull() && MatchBypassList(destination.Get(), bypass.Get()) == S_OK)
      return ConnectWithTimeout(socket, address);
    hr = tunnel->get_Address(proxy.Out());
    if (FAILED(hr)) return hr;
    // A tunnel that names no proxy cannot connect anywhere.
    if (SysStringLen(proxy.Get()) == 0) return E_INVALIDARG;
    hr = tunnel->get_Port(&proxyPort);
    if (FAILED(hr)) return hr;
    CZLSocketAddress proxyAddress;
    hr = proxyAddress.Set(proxy.Get(), static_cast<int>(proxyPort), stopEvent_);
    if (FAILED(hr)) return hr;
    hr = ConnectWithTimeout(socket, &proxyAddress);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  }
  return tunnel->Open(static_cast<LONG>(socket->Handle()), destination.Get(), port);
}

// ---- Connection of a connection stream ----------------------------------------------------

HRESULT CZLStreamTcp::CreateAttemptSocket(CZLSocket* socket, bool* bindFailed) {
  *bindFailed = false;
  platform::Bstr local;
  {
    CZLCritSecLock object(objectLock_);
    local = localIp_;
  }
  HRESULT hr = socket->Create(SOCK_STREAM, FALSE, TRUE);
  if (FAILED(hr)) return hr;
  if (!local.IsNull() && SysStringLen(local.Get()) > 0) {
    CZLSocketAddress localAddress;
    hr = localAddress.Set(local.Get(), 0, stopEvent_);
    if (SUCCEEDED(hr)) hr = socket->Bind(&localAddress);
    if (FAILED(hr)) {
      socket->Close();
      *bindFailed = true;
      return hr;
    }
  }
  const int on = 1;
  platform::ws::setsockopt(socket->Handle(), platform::ws::SocketOption::KeepAlive, &on, sizeof on);
  socket->SetNoDelay();
  return S_OK;
}

bool CZLStreamTcp::Stopping() const noexcept { return StopSignalled(); }

// Runs on one thread at a time (Open, then the reconnect thread) and holds
// no lock while it connects: a display that does not answer costs only its
// own connection stream. The attempt is made on a socket of its own, which
// becomes the connection's socket once connected.
HRESULT CZLStreamTcp::CheckOpen() {
  if (socket_.HasSocket()) return S_OK;
  bool tunnelled = false;
  {
    CZLCritSecLock object(objectLock_);
    tunnelled = static_cast<bool>(tunnel_);
  }
  // The output's address is resolved once per open of the parent (by the
  // parent's open for a synchronous connect, here for one in the
  // background); only an address that could not be resolved then is tried
  // again here, at most once a minute (a slow resolver would otherwise hold
  // every reconnect).
  HRESULT hr = S_OK;
  if (!resolved_) {
    hr = CZLSocket::ErrorToHResult(WSAHOST_NOT_FOUND);
    try {
      if (outputSet_) {
        outputSet_->LookUp(outputIndex_, GetTickCount64(), stopEvent_);
        outputSet_->RetryFailed(GetTickCount64(), stopEvent_);
        const std::vector<CZLResolvedOutputs::Output> outputs = outputSet_->Snapshot();
        if (outputIndex_ < outputs.size()) {
          hr = outputs[outputIndex_].result;
          if (SUCCEEDED(hr)) {
            remote_ = outputs[outputIndex_].address;
            resolved_ = true;
            SetPeer(remote_);
          }
        }
      }
    } catch (...) {
      hr = E_OUTOFMEMORY;
    }
    // A look-up given up for a Close is no failure to report.
    if (FAILED(hr) && Stopping()) return E_ABORT;
  }
  CZLSocket attempt;
  if (SUCCEEDED(hr)) {
    bool bindFailed = false;
    hr = CreateAttemptSocket(&attempt, &bindFailed);
    if (FAILED(hr)) {
      if (hr == E_ABORT) return hr;
      if (bindFailed)
        FireStatus(hr, u"TCP CConnection::Open (Bind)");
      else
        FireStatus(E_FAIL, u"TCP CheckOpen");
      return hr;
    }
    rxQueue_.Clear();
    hr = tunnelled ? ConnectThroughTunnel(&attempt, &remote_) : ConnectWithTimeout(&attempt, &remote_);
  }
  if (hr == S_OK) {
    platform::ws::SetNonBlocking(attempt.Handle(), false);
    hr = socket_.TakeFrom(&attempt);
  }
  if (hr != S_OK) {
    attempt.Close();
    if (hr != E_ABORT) {
      std::u16string context;
      try {
        const std::u16string shown = resolved_ ? remote_.GetIpText() : remoteHost_;
        // The status adds the system's text to it.
        context = u"TCP Connect " + shown;
      } catch (...) {
      }
      FireStatus(hr, context.c_str());
      // Every attempt given up is a disconnect for the callback, the one
      // inside Open included.
      CallParent([&](CZLStreamTcp* parent) { parent->OnDisconnect(this); });
    }
    return FAILED(hr) ? hr : E_FAIL;
  }
  linked_.store(true);
  skipReported_.store(false);
  return S_OK;
}

void CZLStreamTcp::CloseConnection() noexcept {
  linked_.store(false);
  socket_.Close();
}

HRESULT CZLStreamTcp::SendData(const BYTE* bytes, ULONG count) noexcept {
  const SOCKET handle = socket_.Handle();
  // Between a dropped connection and the next one.
  if (handle == INVALID_SOCKET) return CZLSocket::ErrorToHResult(WSAENOTCONN);
  platform::ws::SetNonBlocking(handle, true);
  // TxWait bounds the whole write; the stop event ends it at once, so a
  // Close never waits for a display that stopped reading.
  const LONG wait = txWait_.load();
  const long bound = wait < 0 ? -1 : wait;
  ULONG done = 0;
  while (done < count) {
    int sent = 0;
    const int piece = static_cast<int>(std::min<ULONG>(count - done, 0x40000000));
    const HRESULT hr = socket_.SendAll(bytes + done, piece, bound, stopEvent_, &sent);
    if (FAILED(hr) || sent <= 0) {
      if (!Stopping()) {
        FireStatus(FAILED(hr) ? hr : E_FAIL, u"TCP SendData");
      }
      // The connection is dropped: an outgoing stream connects again.
      CloseConnection();
      // A send that found no room within TxWait: the display stopped reading.
      if (hr == E_ABORT && !Stopping()) return CZLSocket::ErrorToHResult(WSAETIMEDOUT);
      return FAILED(hr) ? hr : E_FAIL;
    }
    done += static_cast<ULONG>(sent);
  }
  return S_OK;
}

bool CZLStreamTcp::PauseBeforeReconnect() {
  return WaitForSingleObject(stopEvent_, static_cast<DWORD>(reconnectWait_.load())) == WAIT_TIMEOUT;
}

void CZLStreamTcp::SetPeer(const CZLSocketAddress& address) noexcept {
  peerIp_.store(address.Address());
  peerPort_.store(address.Port());
}

std::u16string CZLStreamTcp::PeerIp() const {
  CZLSocketAddress address;
  sockaddr_in raw = address.Raw();
  raw.sin_addr.s_addr = peerIp_.load();
  address.Assign(raw);
  return address.GetIpText();
}

unsigned CZLStreamTcp::PeerPort() const noexcept { return ntohs(peerPort_.load()); }

std::u16string CZLStreamTcp::PeerText() const {
  return platform::FormatWide(u"%s:%u", PeerIp().c_str(), PeerPort());
}

void CZLStreamTcp::ReceiveLoop() {
  std::vector<BYTE> buffer(static_cast<size_t>(std::max<LONG>(bufferSize_.load(), 1)));
  const std::u16string peer = PeerText();
  for (;;) {
    HRESULT hr = socket_.WaitReadable();
    // A Close shuts the socket down first, which makes it readable at once:
    // the stop comes before any reading of what that means.
    if (Stopping() || FAILED(hr)) return;
    int received = 0;
    hr = socket_.ReceiveWithTimeout(buffer.data(), static_cast<int>(buffer.size()), 0, &received);
    if (Stopping()) return;
    if (FAILED(hr)) {
      if (hr == E_ABORT) continue;
      FireStatus(hr, u"TCP Receive");
      return;
    }
    if (received == 0) return;  // the peer closed
    const HRESULT handled = HandleReceivedData(buffer.data(), received, peer.c_str());
    if (FAILED(handled)) FireStatus(handled, u"TCP HandleReceivedData");
  }
}

DWORD CZLStreamTcp::_ReadThreadFunc() {
  if (!outgoing_) {
    ReceiveLoop();
    if (!Stopping()) {
      CloseConnection();
      CloseAfterPeerLeft();
    }
    return 0;
  }
  bool announced = false;
  while (!Stopping()) {
    if (!socket_.HasSocket()) {
      const HRESULT hr = CheckOpen();
      if (Stopping()) break;
      if (hr != S_OK) {
        if (!PauseBeforeReconnect()) break;
        continue;
      }
      announced = false;
    }
    if (!announced) {
      announced = true;
      CallParent([&](CZLStreamTcp* parent) { parent->OnConnect(this); });
    }
    ReceiveLoop();
    if (Stopping()) break;
    CloseConnection();
    CallParent([&](CZLStreamTcp* parent) { parent->OnDisconnect(this); });
    if (!PauseBeforeReconnect()) break;
  }
  return 0;
}

// Accepting costs no more than making the connection stream: the stream is
// made for a peer that has come, and is listed once it is open. The loop
// itself (limit, back-off, reports) is the stream base's.
DWORD CZLStreamTcp::ListenLoop() {
  SetEvent(listenStarted_);
  CZLAcceptLoop::Hooks hooks;
  hooks.stopping = [this] { return Stopping(); };
  hooks.held = [this] {
    PruneClosedConnections();
    return IncomingCount();
  };
  hooks.limit = [this] { return maxConnections_.load(); };
  hooks.take = [this](CZLSocket* accepted, const CZLSocketAddress& peer) {
    return AcceptConnection(accepted, peer);
  };
  hooks.report = [this](HRESULT hr, const std::u16string& context) { FireStatus(hr, context.c_str()); };
  CZLAcceptLoop::Run(listener_, stopEvent_, u"TCP", hooks);
  return 0;
}

HRESULT CZLStreamTcp::AcceptConnection(CZLSocket* accepted, const CZLSocketAddress& peer) {
  CZLStreamTcp* connection = nullptr;
  HRESULT hr = MakeConnection(&connection);
  if (FAILED(hr)) return hr;
  platform::ComPtr<IZLStreamTcp> hold;
  hold.Attach(static_cast<IZLStreamTcp*>(connection));
  connection->remote_ = peer;
  connection->SetPeer(peer);
  hr = connection->socket_.TakeFrom(accepted);
  if (SUCCEEDED(hr)) hr = hold->Open();
  if (FAILED(hr)) {
    connection->SetParent(nullptr);
    hold->Close();
    return hr;
  }
  static_cast<IZLStreamTcp*>(connection)->AddRef();  // AddConnection takes over one reference
  if (!AddConnection(connection)) {
    // Stopped meanwhile: the peer is closed with the unlisted stream.
    connection->SetParent(nullptr);
    hold->Close();
    return E_ABORT;
  }
  if (FAILED(OnConnect(static_cast<IZLStreamTcp*>(connection)))) RemoveListed(connection);
  FirePropertyChange(DISPID_ZLSTCP_CONNECTIONS);
  FirePropertyChange(DISPID_ZLSTCP_CONNECTIONCOUNT);
  return S_OK;
}


// The peer of an accepted connection has gone: the stream closes itself
// (its threads end, its protocols let go) without waiting for the next
// accept to prune it; it stays listed until then, for callers that read
// `Connections`. The reference is taken while the parent still lists the
// stream, so the stream is never called after its final release.
void CZLStreamTcp::CloseAfterPeerLeft() {
  platform::ComPtr<IZLStreamTcp> self;
  {
    std::shared_lock<std::shared_mutex> lock(parentLock_);
    if (!parent_) return;
    self = platform::ComPtr<IZLStreamTcp>(static_cast<IZLStreamTcp*>(this));
  }
  SetParent(nullptr);
  CloseFromOwnThread();
}


