/*
 * Wraps one socket handle in calls that answer HRESULTs. Create, Accept, TakeFrom and Attach fill
 * the atomic handle, while Close and Detach swap it out; calls that use the socket work from a
 * local copy, so a Close on another thread cannot change the value halfway through one. Timed
 * calls wait for readiness and then make a single transfer. SendAll, and SendToWithTimeout on a
 * non-blocking socket, try the transfer first and wait only after a refusal. The remembered type
 * and mode steer GetMaxMessageSize and that choice.
 */
#include "CZLSocket.h"

#include <algorithm>

#include "CZLSocketAddress.h"
#include "platform/sync.h"

namespace ws = platform::ws;

namespace {

// A select-style time-out: whole seconds and the rest in microseconds.
timeval SplitMilliseconds(long milliseconds) noexcept {
  // 1250 ms becomes 1 s and 250000 microseconds; the microseconds stay below one million for a
  // time that is not negative.
  timeval timeout{};
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = (milliseconds % 1000) * 1000;
  return timeout;
}

// Answers the raw result, so a caller that needs the cause must read LastError before it makes
// another socket call.
int SetSocketOption(SOCKET s, ws::SocketOption option, int value) noexcept {
  return ws::setsockopt(s, option, &value, sizeof value);
}

// Waits until `s` is ready, `stop` is signalled or `milliseconds` passed: 1
// ready, 0 time-out or stop, SOCKET_ERROR. The socket layer has no wait on
// an event beside a socket, so the wait goes in short slices; a ready
// socket answers at once.
int WaitSocketOrStop(SOCKET s, bool readable, long milliseconds, HANDLE stop) noexcept {
  constexpr long kSlice = 50;
  const ULONGLONG start = platform::MonotonicMilliseconds();
  for (;;) {
    // Looked at before each slice, so a stop that is already signalled wins over a socket that is
    // ready.
    if (stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return 0;
    // Taken from the clock rather than by adding up slices, so a wait that overruns its slice does
    // not lengthen the whole.
    long left = milliseconds - static_cast<long>(platform::MonotonicMilliseconds() - start);
    if (left < 0) left = 0;
    // Without a stop event the whole time is one slice. With one, 120 ms goes as about 50, 50 and
    // 20.
    const long slice = stop && left > kSlice ? kSlice : left;
    const timeval timeout = SplitMilliseconds(slice);
    const int ready = ws::WaitSocket(s, readable, !readable, &timeout);
    // A slice equal to what was left was the last one, so its 0 is the real time-out; a 0 from a
    // shorter slice only leads to the next look at the stop event.
    if (ready != 0 || slice == left) return ready;
  }
}

}  // namespace

// The result is dropped here: a close that fails in the destructor has nobody to report to.
CZLSocket::~CZLSocket() { Close(); }

// Maps by sign: a positive code goes into the low 16 bits under 0x80070000, so 10035 (0x2733)
// gives 0x80072733. A negative value is passed on unchanged, as it already reads as a failure.
HRESULT CZLSocket::ErrorToHResult(int error) noexcept {
  if (error > 0) return static_cast<HRESULT>(0x80070000u | (static_cast<unsigned>(error) & 0xFFFFu));
  // A failure that left no code must still read as a failure.
  if (error == 0) return E_FAIL;
  return static_cast<HRESULT>(error);
}

HRESULT CZLSocket::LastError() noexcept { return ErrorToHResult(WSAGetLastError()); }

// Builds the socket in a local and publishes it only when it is set up, so no other thread sees a
// half-prepared handle.
HRESULT CZLSocket::Create(int type, BOOL broadcast, BOOL reuse) noexcept {
  if (HasSocket()) return E_UNEXPECTED;
  type_ = type;
  // A new socket starts in blocking mode, so a flag left from an earlier socket must not survive
  // into this one.
  nonBlocking_.store(false);
  const int protocol = family_ == ws::kAfIpx ? NSPROTO_IPX : 0;
  const SOCKET s = ws::socket(family_, type, protocol);
  if (s == INVALID_SOCKET) return LastError();
  if (broadcast && SetSocketOption(s, ws::SocketOption::Broadcast, broadcast) == SOCKET_ERROR) {
    // Read before closesocket, which may overwrite the thread's last error.
    const HRESULT hr = LastError();
    closesocket(s);
    return hr;
  }
  SetSocketOption(s, ws::SocketOption::ReuseAddress, reuse);
  SOCKET none = INVALID_SOCKET;
  // The check at the top can be outrun by another thread filling the record. The exchange succeeds
  // only on an empty record, and the loser closes its own socket instead of leaking it.
  if (!handle_.compare_exchange_strong(none, s, std::memory_order_acq_rel)) {
    closesocket(s);
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT CZLSocket::SetReuseAddress(BOOL on) noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (SetSocketOption(s, ws::SocketOption::ReuseAddress, on) == SOCKET_ERROR) return LastError();
  return S_OK;
}

HRESULT CZLSocket::SetNoDelay() noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (SetSocketOption(s, ws::SocketOption::NoDelay, 1) == SOCKET_ERROR) return LastError();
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
  if (ws::listen(s, SOMAXCONN) == SOCKET_ERROR) return LastError();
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

// Blocks in accept on a local copy of the handle. The target and the peer are written only after a
// connection has arrived, so a failure leaves both as they were.
HRESULT CZLSocket::Accept(CZLSocket* target, CZLSocketAddress* peer) noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (!target || !peer) return E_POINTER;
  // Checked before accept, so that no connection is taken which the target could not hold.
  if (target->HasSocket()) return E_UNEXPECTED;
  sockaddr_in from{};
  int length = CZLSocketAddress::kLength;
  const SOCKET accepted = ws::accept(s, reinterpret_cast<sockaddr*>(&from), &length);
  if (accepted == INVALID_SOCKET) {
    const int error = WSAGetLastError();
    // An interrupted accept is how a closed listener shows, so it is told apart from real socket
    // errors.
    return error == static_cast<int>(WSAEINTR) ? E_ABORT : ErrorToHResult(error);
  }
  // The target takes the listener's type before its handle is released to other threads, so a
  // thread that sees the handle also sees the type.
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
  // The result is not looked at: a socket that was never connected refuses the shutdown and must
  // still be closed.
  ws::shutdown(s, SD_BOTH);
  if (closesocket(s) == SOCKET_ERROR) {
    const HRESULT hr = LastError();
    SOCKET none = INVALID_SOCKET;
    // Puts the handle back for another try, but only if no other call has stored a new socket in
    // the meantime.
    handle_.compare_exchange_strong(none, s, std::memory_order_acq_rel);
    return hr;
  }
  return S_OK;
}

// Empties the other record first, so the socket never has two owners. An empty other record
// answers S_OK and leaves both without a socket.
HRESULT CZLSocket::TakeFrom(CZLSocket* other) noexcept {
  if (!other) return E_POINTER;
  if (HasSocket()) return E_UNEXPECTED;
  const SOCKET s = other->handle_.exchange(INVALID_SOCKET, std::memory_order_acq_rel);
  type_ = other->type_;
  SOCKET none = INVALID_SOCKET;
  if (!handle_.compare_exchange_strong(none, s, std::memory_order_acq_rel)) {
    // The other record no longer holds the socket, so closing it here is what keeps it from
    // leaking.
    if (s != INVALID_SOCKET) closesocket(s);
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT CZLSocket::Attach(SOCKET s) noexcept {
  if (s == INVALID_SOCKET) return E_HANDLE;
  SOCKET none = INVALID_SOCKET;
  return handle_.compare_exchange_strong(none, s, std::memory_order_acq_rel) ? S_OK : E_UNEXPECTED;
}

SOCKET CZLSocket::Detach() noexcept { return handle_.exchange(INVALID_SOCKET, std::memory_order_acq_rel); }

// A stream record answers from its type alone, even without a socket.
int CZLSocket::GetMaxMessageSize() const noexcept {
  if (type_ == SOCK_STREAM) return kStreamMaxMessageSize;
  int size = 0;
  int length = sizeof size;
  if (ws::getsockopt(Handle(), ws::SocketOption::MaxMessageSize, &size, &length) == SOCKET_ERROR ||
      size <= 0)
    return kDefaultMaxPieceSize;
  return size;
}

// One send may take fewer bytes than asked and still answer S_OK, so a caller compares the sent
// count with the length. The count is left unwritten on a failure and for a length of 0.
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

// Sends until refused, then waits on an event that the socket signals. The time bounds a
// standstill, not the whole call: with 1000 ms, a peer that makes room every 900 ms never runs
// into it.
HRESULT CZLSocket::SendAll(const BYTE* bytes, int length, long milliseconds, HANDLE stop,
                           int* sent) noexcept {
  if (sent) *sent = 0;
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (!bytes) return E_POINTER;
  ULONGLONG start = platform::MonotonicMilliseconds();
  int done = 0;
  HRESULT result = S_OK;
  WSAEVENT writable = WSA_INVALID_EVENT;
  while (done < length) {
    const int count = ws::send(s, reinterpret_cast<const char*>(bytes + done), length - done, 0);
    if (count != SOCKET_ERROR) {
      done += count;
      // Progress restarts the clock.
      start = platform::MonotonicMilliseconds();
      continue;
    }
    if (WSAGetLastError() != static_cast<int>(WSAEWOULDBLOCK)) {
      result = LastError();
      break;
    }
    // Full: wait for room, the peer's close or the stop. The selection is
    // made only now, so a send that goes at once costs no event.
    if (writable == WSA_INVALID_EVENT) {
      // Made once per call and kept for later refusals; the clean-up after the loop releases it on
      // each way out from here.
      writable = WSACreateEvent();
      if (writable == WSA_INVALID_EVENT ||
          WSAEventSelect(s, writable, FD_WRITE | FD_CLOSE) == SOCKET_ERROR) {
        result = writable == WSA_INVALID_EVENT ? E_OUTOFMEMORY : LastError();
        break;
      }
      // Selected after the refusal: room may have come meanwhile.
      continue;
    }
    DWORD left = INFINITE;
    if (milliseconds >= 0) {
      const ULONGLONG spent = platform::MonotonicMilliseconds() - start;
      if (spent >= static_cast<ULONGLONG>(milliseconds)) {
        result = E_ABORT;
        break;
      }
      left = static_cast<DWORD>(static_cast<ULONGLONG>(milliseconds) - spent);
    }
    // The stop event stands first because the lowest signalled index is reported, so a stop wins
    // over room in the socket.
    const HANDLE waits[] = {stop, writable};
    // The added 1 brings the single wait in line with the double one: a signalled socket event
    // reads as WAIT_OBJECT_0 + 1 in both, and a time-out or failed wait as something else.
    const DWORD woken = stop ? WaitForMultipleObjects(2, waits, FALSE, left)
                             : WaitForSingleObject(writable, left) + 1;
    if (woken != WAIT_OBJECT_0 + 1) {
      result = E_ABORT;
      break;
    }
    WSANETWORKEVENTS events{};
    // Resets the event, without which the next wait would return at once. Which event came does
    // not matter: the next send either succeeds or gives the error.
    WSAEnumNetworkEvents(s, writable, &events);
  }
  if (writable != WSA_INVALID_EVENT) {
    // The selection is cancelled before its event is closed, so the socket never refers to a
    // closed event.
    WSAEventSelect(s, writable, 0);
    WSACloseEvent(writable);
  }
  // Written on failure too, so the caller knows where the data was cut.
  if (sent) *sent = done;
  return result;
}

HRESULT CZLSocket::WaitReadable() noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  // The null time-out means no bound.
  const int ready = ws::WaitSocket(s, true, false, nullptr);
  if (ready == SOCKET_ERROR) return LastError();
  return ready == 0 ? E_ABORT : S_OK;
}

// A size of 0 answers S_OK without writing the received count, so it cannot be mistaken for a
// peer's close by a caller that set the count beforehand.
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

// Unlike the overload with a stop event, this one passes a length of 0 on, which sends an empty
// datagram.
HRESULT CZLSocket::SendToWithTimeout(const BYTE* bytes, int length, const sockaddr* to,
                                     int toLength, long milliseconds, int* sent) noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (!bytes || !to) return E_POINTER;
  const timeval timeout = SplitMilliseconds(milliseconds);
  const int ready = ws::WaitSocket(s, false, true, &timeout);
  if (ready == SOCKET_ERROR) return LastError();
  if (ready == 0) return E_ABORT;
  const int count = ws::sendto(s, reinterpret_cast<const char*>(bytes), length, 0, to, toLength);
  if (count == SOCKET_ERROR) return LastError();
  if (sent) *sent = count;
  return S_OK;
}

HRESULT CZLSocket::ReceiveFromWithTimeout(BYTE* buffer, int size, long milliseconds, HANDLE stop,
                                          sockaddr* from, int* fromLength,
                                          int* received) noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (!buffer) return E_POINTER;
  // The socket's waits cannot include an event: without one the wait is a
  // single one; with one it goes in short slices, so that a stop is seen
  // within a slice.
  constexpr long kSlice = 50;
  // A negative time becomes a single look at the socket, not an endless wait.
  long left = milliseconds < 0 ? 0 : milliseconds;
  for (;;) {
    if (stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return E_ABORT;
    const long slice = stop ? std::min(left, kSlice) : left;
    const timeval timeout = SplitMilliseconds(slice);
    const int ready = ws::WaitSocket(s, true, false, &timeout);
    if (ready == SOCKET_ERROR) return LastError();
    if (ready == 1) break;
    // Counts slices, not the clock: 120 ms goes as 50, 50 and 20, and the last one brings it to 0.
    left -= slice;
    if (left <= 0) return E_ABORT;
  }
  const int count = ws::recvfrom(s, reinterpret_cast<char*>(buffer), size, 0, from, fromLength);
  if (count == SOCKET_ERROR) return LastError();
  if (received) *received = count;
  return S_OK;
}

// Compares in HRESULT form, so it holds only for results that went through ErrorToHResult.
bool CZLSocket::IsDatagramFault(HRESULT hr) noexcept { return hr == ErrorToHResult(WSAEMSGSIZE); }

HRESULT CZLSocket::SetIntOption(ws::SocketOption option, int value) noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (ws::setsockopt(s, option, &value, sizeof value) == SOCKET_ERROR) return LastError();
  return S_OK;
}

HRESULT CZLSocket::GetIntOption(ws::SocketOption option, int* value) const noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (!value) return E_POINTER;
  int length = sizeof *value;
  if (ws::getsockopt(s, option, value, &length) == SOCKET_ERROR) return LastError();
  return S_OK;
}

bool CZLSocket::IsWritable() noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return false;
  const timeval timeout{0, 100};
  // A failed wait counts as not writable.
  return ws::WaitSocket(s, false, true, &timeout) == 1;
}

HRESULT CZLSocket::SetNonBlocking(bool on) noexcept {
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (ws::SetNonBlocking(s, on) == SOCKET_ERROR) return LastError();
  // Stored only after the switch succeeded, so the flag keeps matching the socket's real mode.
  nonBlocking_.store(on);
  return S_OK;
}

// Goes round at most twice: a try without waiting, then a wait and a second try.
HRESULT CZLSocket::SendToWithTimeout(const BYTE* bytes, int length, const CZLSocketAddress& to,
                                     long milliseconds, HANDLE stop, int* sent) noexcept {
  if (sent) *sent = 0;
  const SOCKET s = Handle();
  if (s == INVALID_SOCKET) return E_HANDLE;
  if (!bytes) return E_POINTER;
  if (length == 0) return S_OK;
  // The common case costs one call: a socket with room takes the datagram.
  bool tryFirst = nonBlocking_.load();
  for (;;) {
    if (!tryFirst) {
      const int ready = WaitSocketOrStop(s, false, milliseconds, stop);
      if (ready == SOCKET_ERROR) return LastError();
      if (ready == 0) return E_ABORT;
    }
    const int count = ws::sendto(s, reinterpret_cast<const char*>(bytes), length, 0, to.Get(),
                                 CZLSocketAddress::kLength);
    if (count != SOCKET_ERROR) {
      if (sent) *sent = count;
      return S_OK;
    }
    // Only a refusal of the untimed first try leads to the wait. After a wait, a refusal is final,
    // which keeps the loop from running past its time.
    if (!tryFirst || WSAGetLastError() != static_cast<int>(WSAEWOULDBLOCK)) return LastError();
    tryFirst = false;
  }
}

// With the default piece of 512, 1200 bytes go as 512, 512 and 176. Each piece has the full time
// to itself, and pieces sent before a failure are not reported.
HRESULT CZLSocket::SendToAll(const BYTE* bytes, int length, const CZLSocketAddress& to,
                             long milliseconds, HANDLE stop) noexcept {
  if (!HasSocket()) return E_HANDLE;
  if (!bytes) return E_POINTER;
  const int piece = maxPieceSize_ > 0 ? maxPieceSize_ : kDefaultMaxPieceSize;
  for (int done = 0; done < length;) {
    const int size = length - done < piece ? length - done : piece;
    int sent = 0;
    const HRESULT hr = SendToWithTimeout(bytes + done, size, to, milliseconds, stop, &sent);
    if (FAILED(hr)) return hr;
    // A datagram taken short cannot be continued, as the rest would arrive as a separate one.
    if (sent != size) return E_FAIL;
    done += size;
  }
  return S_OK;
}
