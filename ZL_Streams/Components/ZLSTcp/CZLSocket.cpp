#include "CZLSocket.h"

#include "CZLSocketAddress.h"

namespace ws = platform::ws;

namespace {

// A select-style time-out: whole seconds and the rest in microseconds.
timeval SplitMilliseconds(long milliseconds) noexcept {
  timeval timeout{};
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = (milliseconds % 1000) * 1000;
  return timeout;
}

int SetIntOption(SOCKET s, ws::SocketOption option, int value) noexcept {
  return ws::setsockopt(s, option, &value, sizeof value);
}

}  // namespace

CZLSocket::~CZLSocket() { Close(); }

HRESULT CZLSocket::ErrorToHResult(int error) noexcept {
  if (error > 0) return static_cast<HRESULT>(0x80070000u | (static_cast<unsigned>(error) & 0xFFFFu));
  // A failure that left no code must still read as a failure.
  if (error == 0) return E_FAIL;
  return static_cast<HRESULT>(error);
}

HRESULT CZLSocket::LastError() noexcept { return ErrorToHResult(WSAGetLastError()); }

HRESULT CZLSocket::Create(int type, BOOL broadcast, BOOL reuse) noexcept {
  if (HasSocket()) return E_UNEXPECTED;
  type_ = type;
  const int protocol = family_ == ws::kAfIpx ? NSPROTO_IPX : 0;
  const SOCKET s = ws::socket(family_, type, protocol);
  if (s == INVALID_SOCKET) return LastError();
  if (broadcast && SetIntOption(s, ws::SocketOption::Broadcast, broadcast) == SOCKET_ERROR) {
    const HRESULT hr = LastError();
    closesocket(s);
    return hr;
  }
  SetIntOption(s, ws::SocketOption::ReuseAddress, reuse);
  SOCKET none = INVALID_SOCKET;
  if (!handle_.compare_exchange_strong(none, s, std::memory_order_acq_rel)) {
    closesocket(s);
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT CZLSocket::SetReuseAddress(BOOL on) noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (SetIntOption(s, ws::SocketOption::ReuseAddress, on) == SOCKET_ERROR) return LastError();
  return S_OK;
}

HRESULT CZLSocket::SetNoDelay() noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (SetIntOption(s, ws::SocketOption::NoDelay, 1) == SOCKET_ERROR) return LastError();
  return S_OK;
}

HRESULT CZLSocket::Bind(const CZLSocketAddress* address) noexcept {
  if (!address) return E_POINTER;
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (ws::bind(s, address->Get(), CZLSocketAddress::kLength) == SOCKET_ERROR) return LastError();
  return S_OK;
}

HRESULT CZLSocket::Listen() noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (ws::listen(s, 5) == SOCKET_ERROR) return LastError();
  return S_OK;
}

HRESULT CZLSocket::Connect(const CZLSocketAddress* address) noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (!address) return E_POINTER;
  if (ws::connect(s, address->Get(), CZLSocketAddress::kLength) == SOCKET_ERROR)
    return LastError();
  return S_OK;
}

HRESULT CZLSocket::Accept(CZLSocket* target, CZLSocketAddress* peer) noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (!target || !peer) return E_POINTER;
  if (target->HasSocket()) return E_UNEXPECTED;
  sockaddr_in from{};
  int length = CZLSocketAddress::kLength;
  const SOCKET accepted = ws::accept(s, reinterpret_cast<sockaddr*>(&from), &length);
  if (accepted == INVALID_SOCKET) {
    const int error = WSAGetLastError();
    return error == static_cast<int>(WSAEINTR) ? E_ABORT : ErrorToHResult(error);
  }
  peer->Assign(from);
  target->type_ = type_;
  target->handle_.store(accepted, std::memory_order_release);
  return S_OK;
}

HRESULT CZLSocket::Close() noexcept {
  // Taken out first, so that a second Close (or one racing on another
  // thread) finds no socket and answers S_OK.
  const SOCKET s = handle_.exchange(INVALID_SOCKET, std::memory_order_acq_rel);
  if (s == INVALID_SOCKET) return S_OK;
  ws::shutdown(s, SD_BOTH);
  if (closesocket(s) == SOCKET_ERROR) {
    const HRESULT hr = LastError();
    SOCKET none = INVALID_SOCKET;
    handle_.compare_exchange_strong(none, s, std::memory_order_acq_rel);
    return hr;
  }
  return S_OK;
}

int CZLSocket::GetMaxMessageSize() const noexcept {
  if (type_ == SOCK_STREAM) return kStreamMaxMessageSize;
  int size = 0;
  int length = sizeof size;
  if (ws::getsockopt(Handle(), ws::SocketOption::MaxMessageSize, &size, &length) == SOCKET_ERROR ||
      size <= 0)
    return kDefaultMaxPieceSize;
  return size;
}

HRESULT CZLSocket::SendWithTimeout(const BYTE* bytes, int length, long milliseconds,
                                   int* sent) noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (!bytes) return E_POINTER;
  if (length == 0) return S_OK;
  const timeval timeout = SplitMilliseconds(milliseconds);
  const int ready = ws::WaitSocket(s, false, true, &timeout);
  if (ready == SOCKET_ERROR) return LastError();
  if (ready == 0) return E_ABORT;
  const int count = ws::send(s, reinterpret_cast<const char*>(bytes), length, 0);
  if (count == SOCKET_ERROR) return LastError();
  if (sent) *sent = count;
  return S_OK;
}

HRESULT CZLSocket::WaitReadable() noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  const int ready = ws::WaitSocket(s, true, false, nullptr);
  if (ready == SOCKET_ERROR) return LastError();
  return ready == 0 ? E_ABORT : S_OK;
}

HRESULT CZLSocket::ReceiveWithTimeout(BYTE* buffer, int size, long milliseconds,
                                      int* received) noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (!buffer) return E_POINTER;
  if (size == 0) return S_OK;
  const timeval timeout = SplitMilliseconds(milliseconds);
  const int ready = ws::WaitSocket(s, true, false, &timeout);
  if (ready == SOCKET_ERROR) return LastError();
  if (ready == 0) return E_ABORT;
  const int count = ws::recv(s, reinterpret_cast<char*>(buffer), size, 0);
  if (count == SOCKET_ERROR) return LastError();
  if (received) *received = count;
  return S_OK;
}

bool CZLSocket::IsWritable() noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return false;
  const timeval timeout{0, 100};
  return ws::WaitSocket(s, false, true, &timeout) == 1;
}
