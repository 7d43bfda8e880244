// The TCP transport's sockets: connecting with a bound, sending, the receive
// loop of a connection stream, its reconnection, and the listen loop.
#include "CZLStreamTcp.h"

#include <arpa/inet.h>

#include <climits>
#include <utility>

#include "platform/errors.h"
#include "platform/format.h"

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
  if (WSAEventSelect(socket->Handle(), event, FD_WRITE) == SOCKET_ERROR) {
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
        case WAIT_OBJECT_0 + 1:
          result = S_OK;
          break;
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

HRESULT CZLStreamTcp::MatchBypassList(const OLECHAR*, const OLECHAR*) { return E_NOTIMPL; }

HRESULT CZLStreamTcp::ConnectThroughTunnel(CZLSocket*, const CZLSocketAddress*) {
  return E_NOTIMPL;
}

// ---- Connection of a connection stream ----------------------------------------------------

bool CZLStreamTcp::Stopping() const noexcept {
  return WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
}

HRESULT CZLStreamTcp::CheckOpen() {
  CZLCritSecLock lock(connectLock_);
  if (socket_.HasSocket()) return S_OK;
  // The output's address is resolved once per open of the parent; only an
  // address that could not be resolved then is tried again here.
  HRESULT hr = S_OK;
  if (!resolved_) {
    CZLSocketAddress address;
    hr = address.Set(remoteHost_.c_str(), static_cast<int>(port_.load()));
    if (SUCCEEDED(hr)) {
      remote_ = address;
      resolved_ = true;
    }
  }
  platform::Bstr local;
  bool tunnelled = false;
  {
    CZLCritSecLock object(objectLock_);
    local = localIp_;
    tunnelled = static_cast<bool>(tunnel_);
  }
  if (SUCCEEDED(hr)) {
    hr = socket_.Create(SOCK_STREAM, FALSE, TRUE);
    if (FAILED(hr)) {
      FireStatus(E_FAIL, u"TCP CheckOpen");
      return hr;
    }
    if (!local.IsNull() && SysStringLen(local.Get()) > 0) {
      CZLSocketAddress localAddress;
      hr = localAddress.Set(local.Get(), 0);
      if (SUCCEEDED(hr)) hr = socket_.Bind(&localAddress);
      if (FAILED(hr)) {
        CloseConnection();
        FireStatus(hr, u"TCP CConnection::Open (Bind)");
        return hr;
      }
    }
    const int on = 1;
    platform::ws::setsockopt(socket_.Handle(), platform::ws::SocketOption::KeepAlive, &on, sizeof on);
    socket_.SetNoDelay();
    rxQueue_.Clear();
    hr = tunnelled ? ConnectThroughTunnel(&socket_, &remote_) : ConnectWithTimeout(&socket_, &remote_);
  }
  if (hr != S_OK) {
    socket_.Close();
    if (hr != E_ABORT) {
      std::u16string context;
      try {
        const std::u16string shown = resolved_ ? remote_.GetIpText() : remoteHost_;
        context = u"TCP Connect " + shown + u": " + platform::GetSystemMessageText(hr, 0x400);
      } catch (...) {
      }
      FireStatus(hr, context.c_str());
      // Every attempt given up is a disconnect for the callback, the one
      // inside Open included.
      CallParent([&](CZLStreamTcp* parent) { parent->OnDisconnect(this); });
    }
    return FAILED(hr) ? hr : E_FAIL;
  }
  platform::ws::SetNonBlocking(socket_.Handle(), false);
  linked_.store(true);
  return S_OK;
}

void CZLStreamTcp::CloseConnection() noexcept {
  linked_.store(false);
  socket_.Close();
}

HRESULT CZLStreamTcp::SendData(const BYTE* bytes, ULONG count) noexcept {
  const SOCKET handle = socket_.Handle();
  if (handle == INVALID_SOCKET) return E_FAIL;
  platform::ws::SetNonBlocking(handle, true);
  const LONG wait = txWait_.load();
  const long bound = wait < 0 ? LONG_MAX : wait;
  ULONG done = 0;
  while (done < count) {
    int sent = 0;
    const int piece = static_cast<int>(std::min<ULONG>(count - done, 0x40000000));
    const HRESULT hr = socket_.SendWithTimeout(bytes + done, piece, bound, &sent);
    if (FAILED(hr) || sent <= 0) {
      if (!Stopping()) {
        FireStatus(FAILED(hr) ? hr : E_FAIL, u"TCP SendData");
      }
      // The connection is dropped: an outgoing stream connects again.
      CloseConnection();
      return E_FAIL;
    }
    done += static_cast<ULONG>(sent);
  }
  return S_OK;
}

bool CZLStreamTcp::PauseBeforeReconnect() {
  return WaitForSingleObject(stopEvent_, static_cast<DWORD>(reconnectWait_.load())) == WAIT_TIMEOUT;
}

std::u16string CZLStreamTcp::PeerText() const {
  return platform::FormatWide(u"%s:%u", remote_.GetIpText().c_str(),
                              static_cast<unsigned>(ntohs(remote_.Port())));
}

void CZLStreamTcp::ReceiveLoop() {
  std::vector<BYTE> buffer(static_cast<size_t>(std::max<LONG>(bufferSize_.load(), 1)));
  std::u16string peer;
  {
    CZLCritSecLock lock(connectLock_);
    peer = PeerText();
  }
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
      CZLCritSecLock lock(connectLock_);
      CloseConnection();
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
    {
      CZLCritSecLock lock(connectLock_);
      CloseConnection();
    }
    CallParent([&](CZLStreamTcp* parent) { parent->OnDisconnect(this); });
    if (!PauseBeforeReconnect()) break;
  }
  return 0;
}

DWORD CZLStreamTcp::ListenLoop() {
  SetEvent(listenStarted_);
  while (!Stopping()) {
    CZLStreamTcp* connection = nullptr;
    if (FAILED(MakeConnection(&connection))) {
      FireStatus(E_OUTOFMEMORY, u"TCP Accept");
      break;
    }
    platform::ComPtr<IZLStreamTcp> hold;
    hold.Attach(static_cast<IZLStreamTcp*>(connection));
    CZLSocketAddress peer;
    const HRESULT hr = listener_.Accept(&connection->socket_, &peer);
    if (FAILED(hr) || Stopping()) {
      connection->SetParent(nullptr);
      if (Stopping() || !listener_.HasSocket() || hr == E_ABORT) break;
      FireStatus(hr, u"TCP Accept");
      continue;
    }
    {
      CZLCritSecLock lock(connection->connectLock_);
      connection->remote_ = peer;
    }
    PruneClosedConnections();
    static_cast<IZLStreamTcp*>(connection)->AddRef();  // AddConnection takes over one reference
    if (!AddConnection(connection)) {
      // Stopped meanwhile: the peer is closed with the unlisted stream.
      connection->SetParent(nullptr);
      break;
    }
    HRESULT hr2 = hold->Open();
    if (SUCCEEDED(hr2)) hr2 = OnConnect(static_cast<IZLStreamTcp*>(connection));
    if (FAILED(hr2)) RemoveListed(connection);
    FirePropertyChange(DISPID_ZLSTCP_CONNECTIONS);
    FirePropertyChange(DISPID_ZLSTCP_CONNECTIONCOUNT);
  }
  return 0;
}

