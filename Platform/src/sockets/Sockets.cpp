// The socket calls: a table of SOCKETs over non-blocking descriptors, and
// Winsock's blocking behaviour as a poll over the descriptor and the
// socket's wake descriptor, entered only when the system call would block.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <unordered_map>

#include "sockets/SocketSupport.h"

namespace platform::sockets {
namespace {

// Implements the socket calls over Linux descriptors. A call on an open SOCKET looks its record up
// through Enter and holds a counted reference, so the record outlives a concurrent closesocket.
// Addresses are translated to the descriptor's form, the system call is tried, EINTR is generally
// retried, and a would-block result either returns WSAEWOULDBLOCK or goes to WaitFor before the
// next attempt. Families other than AF_INET come from registered providers, and one that carries
// its own datagrams takes over bind, datagram transfer, names and options. Closing has a fixed
// order: the record leaves the table, is marked closed, and only then are its waiters woken.
struct Table {
  // Guards both maps and the counter. It is held only for the table operation itself, never across
  // a system call or a wait.
  std::mutex mutex;
  std::unordered_map<SOCKET, SocketRef> records;
  // The last number given out. It only counts up, so the first SOCKET is 1 and a stale number
  // fails its lookup instead of reaching a newer socket, as a reused descriptor number could.
  SOCKET last = 0;
  // Providers by address family number. Sockets keep their own reference, so an entry can be
  // replaced while sockets made by the old provider are still open.
  std::map<int, std::shared_ptr<ws::SocketFamily>> families;
};

// A function-local static, so the table is built on first use and exactly once even when several
// threads arrive together.
Table& TheTable() {
  static kernel::NoDestructor<Table> table;
  return *table;
}

// Returns a counted copy, so the caller can go on using the provider after the lock is released,
// even if the family is re-registered meanwhile.
std::shared_ptr<ws::SocketFamily> FamilyProvider(int family) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto it = table.families.find(family);
  return it == table.families.end() ? nullptr : it->second;
}

}  // namespace

SocketRef Lookup(SOCKET s) noexcept {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto it = table.records.find(s);
  if (it == table.records.end()) {
    SetLastError(WSAENOTSOCK);
    return nullptr;
  }
  // The copy is made under the lock. From here on the caller's reference keeps the record and its
  // descriptor alive, whatever happens to the table entry.
  return it->second;
}

// Takes over the reference passed in. If the map cannot grow, that reference is dropped, and when
// it was the last one the record's destructor closes the descriptor, so a caller has nothing to
// clean up.
SOCKET Insert(SocketRef record) noexcept {
  Table& table = TheTable();
  try {
    std::lock_guard lock(table.mutex);
    const SOCKET s = ++table.last;
    // Set before the record becomes visible in the table, so no thread can find a record whose id
    // is still INVALID_SOCKET.
    record->id = s;
    table.records.emplace(s, std::move(record));
    return s;
  } catch (const std::bad_alloc&) {
    SetLastError(WSAENOBUFS);
    return INVALID_SOCKET;
  }
}

// Of several threads removing the same SOCKET only one gets the record; closesocket relies on this
// to do its work once. Unlike Lookup it leaves the last error to the caller.
SocketRef Remove(SOCKET s) noexcept {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  auto it = table.records.find(s);
  if (it == table.records.end()) return nullptr;
  // Moved out before the erase, so that the record's destructor, which calls into the provider and
  // closes the descriptor, cannot run under the table lock.
  SocketRef record = std::move(it->second);
  table.records.erase(it);
  return record;
}

// Several errno values share one Winsock code, so the mapping cannot be reversed. A value without
// a case becomes WSASYSCALLFAILURE, and 0 stays 0 so that a clean SO_ERROR can pass through.
DWORD WinsockError(int error, bool connecting) noexcept {
  switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    // EAGAIN has the same value on Linux and is covered by this case; a second label for it would
    // not compile.
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return connecting ? WSAEWOULDBLOCK : WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    // A broken pipe counts as a reset by the peer here. SendError filters out the case where the
    // caller itself shut down sending.
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN: return WSAEHOSTUNREACH;
    default: return WSASYSCALLFAILURE;
  }
}

}  // namespace platform::sockets

using namespace platform::sockets;

namespace platform::ws {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the descriptor polls for `events` (errors and hang-ups count),
// the socket is closed, or `milliseconds` (-1: no bound) pass. 1 ready, 0 at
// the time-out, SOCKET_ERROR with WSAEINTR when the socket was closed.
int WaitFor(SocketRecord& record, short events, int milliseconds) noexcept {
  // Counts the thread as a waiter for as long as the function runs. A destructor does the
  // decrement because the loop has several exits.
  struct Waiting {
    explicit Waiting(SocketRecord& r) : record(r) { record.waiters.fetch_add(1); }
    ~Waiting() { record.waiters.fetch_sub(1); }
    SocketRecord& record;
  } waiting(record);
  // A steady clock, so that setting the system time neither stretches nor cuts the wait.
  const auto start = Clock::now();
  for (;;) {
    // Checked before each poll, so a socket closed between the caller's lookup and this point does
    // not start a wait.
    if (record.closed.load(std::memory_order_acquire)) return Fail(WSAEINTR);
    int timeout = milliseconds;
    if (milliseconds > 0) {
      // The remaining time is worked out anew on every pass, so interruptions do not lengthen the
      // wait: with 500 ms asked and a signal after 200 ms, the next poll gets 300. Values of -1
      // and 0 skip this and go to poll unchanged.
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      timeout = elapsed >= milliseconds ? 0 : static_cast<int>(milliseconds - elapsed);
    }
    // The wake descriptor is polled beside the socket. Poll only observes it and does not consume
    // the signal, so one signal from closesocket ends the wait of every thread on this socket.
    pollfd fds[2] = {{record.fd.get(), events, 0}, {record.wake.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(WinsockError(errno));
    }
    // Tested before the time-out and before readiness: a close wins even if the socket became
    // ready in the same poll, as it does once closesocket shuts the descriptor down.
    if (fds[1].revents != 0 || record.closed.load(std::memory_order_acquire))
      return Fail(WSAEINTR);
    if (n == 0) return 0;
    // Poll reports POLLERR, POLLHUP and POLLNVAL without being asked, so a failed socket also
    // counts as ready. The caller then learns the real error by repeating its system call.
    if (fds[0].revents != 0) return 1;
  }
}

// The record of `s` for a call; null with the last error set.
SocketRef Enter(SOCKET s) noexcept {
  SocketRef record = Lookup(s);
  // The lookup may have succeeded just before closesocket removed the entry. The flag catches that
  // case and gives the same error as an unknown SOCKET.
  if (record && record->closed.load(std::memory_order_acquire)) {
    SetLastError(WSAENOTSOCK);
    return nullptr;
  }
  return record;
}

// Whether the record's provider carries its datagrams itself.
bool Carried(const SocketRecord& record) noexcept {
  return record.provider && record.provider->CarriesDatagrams();
}

// The address a caller gave, in the descriptor's own form.
int NativeAddress(const SocketRecord& record, const sockaddr* address, int length,
                  sockaddr_storage& native, socklen_t& nativeLength) noexcept {
  // The result is 0 or a Winsock code, not an errno value, so callers hand it to Fail without
  // mapping it.
  if (!address || length < 0) return static_cast<int>(WSAEFAULT);
  if (record.provider) return record.provider->ToNative(address, length, native, nativeLength);
  // Refuses a short IPv4 address before the copy: anything under the 16 bytes of sockaddr_in is
  // WSAEFAULT.
  if (record.family == AF_INET && length < static_cast<int>(sizeof(sockaddr_in)))
    return static_cast<int>(WSAEFAULT);
  // Caps the copy at the size of the destination. A caller may pass a larger buffer than the
  // address needs; a length of 200 is cut to the 128 bytes of sockaddr_storage.
  if (static_cast<size_t>(length) > sizeof native) length = sizeof native;
  std::memcpy(&native, address, static_cast<size_t>(length));
  nativeLength = static_cast<socklen_t>(length);
  return 0;
}

// Hands an address the descriptor gave back in the caller's form.
int CallerAddress(const SocketRecord& record, const sockaddr_storage& native,
                  socklen_t nativeLength, sockaddr* address, int* length) noexcept {
  // A null address means the caller does not want it, which is a success. Only an address without
  // a length is an error.
  if (!address) return 0;
  if (!length) return static_cast<int>(WSAEFAULT);
  if (record.provider)
    return record.provider->FromNative(reinterpret_cast<const sockaddr*>(&native), nativeLength,
                                       address, length);
  // Nothing is written when the buffer is too small, so neither the address nor the length
  // changes: for IPv4 a length of 15 fails and 16 passes. On success the length becomes the size
  // actually written.
  if (*length < static_cast<int>(nativeLength)) return static_cast<int>(WSAEFAULT);
  std::memcpy(address, &native, nativeLength);
  *length = static_cast<int>(nativeLength);
  return 0;
}

// Fetches the outcome of an asynchronous operation as an errno value. Linux clears SO_ERROR when
// it is read, so a result fetched here will not be seen by a second query. If the query itself
// fails, its own errno is the answer.
int PendingSocketError(int fd) noexcept {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// EPIPE has two causes that Winsock tells apart: after the caller's own shutdown of sending it is
// WSAESHUTDOWN, otherwise the peer is gone and WinsockError makes it WSAECONNRESET.
DWORD SendError(const SocketRecord& record, int error) noexcept {
  if (error == EPIPE && record.sendShutDown.load(std::memory_order_acquire)) return WSAESHUTDOWN;
  return WinsockError(error);
}

}  // namespace

SOCKET socket(int family, int type, int protocol) noexcept {
  std::shared_ptr<SocketFamily> provider;
  kernel::UniqueFd fd;
  if (family == AF_INET) {
    if (type != SOCK_STREAM && type != SOCK_DGRAM) {
      SetLastError(WSAESOCKTNOSUPPORT);
      return INVALID_SOCKET;
    }
    // The descriptor is non-blocking from birth, while the record starts in blocking mode. Waiting
    // is done in WaitFor, where closesocket can interrupt it; a thread blocked inside the system
    // call could not be woken through the wake descriptor.
    fd = kernel::UniqueFd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
    if (!fd.valid()) {
      SetLastError(WinsockError(errno));
      return INVALID_SOCKET;
    }
  } else {
    provider = FamilyProvider(family);
    if (!provider) {
      SetLastError(WSAEAFNOSUPPORT);
      return INVALID_SOCKET;
    }
    int error = 0;
    fd = kernel::UniqueFd(provider->Open(type, protocol, error));
    if (!fd.valid()) {
      // The provider reports a Winsock code, so it is not mapped. If it left the code at 0, a
      // general one is used so that a failure never comes with last error 0.
      SetLastError(error ? static_cast<DWORD>(error) : WSAEAFNOSUPPORT);
      return INVALID_SOCKET;
    }
  }
  kernel::UniqueFd wake = kernel::MakeEventFd(false);
  if (!wake.valid()) {
    // No record exists yet whose destructor would tell the provider, so it is told here, before
    // the descriptor closes on return.
    if (provider) provider->Closing(fd.get());
    SetLastError(WSAEMFILE);
    return INVALID_SOCKET;
  }
  try {
    auto record = std::make_shared<SocketRecord>(
        std::move(fd), std::move(wake), family, type,
        type == SOCK_DGRAM ? SocketState::Datagram : SocketState::Fresh);
    // Set before Insert, so that the destructor can notify the provider even when the table has no
    // room.
    record->provider = std::move(provider);
    return Insert(std::move(record));
  } catch (const std::bad_alloc&) {
    SetLastError(WSAENOBUFS);
    return INVALID_SOCKET;
  }
}

int bind(SOCKET s, const sockaddr* address, int length) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  if (Carried(*record)) {
    int error = 0;
    // This path bypasses NativeAddress and its null check, so the check is made here before the
    // provider sees the pointer.
    if (!address) return Fail(WSAEFAULT);
    if (record->provider->Bind(record->fd.get(), address, length, error) < 0)
      return Fail(static_cast<DWORD>(error));
    return 0;
  }
  sockaddr_storage native{};
  socklen_t nativeLength = 0;
  if (int e = NativeAddress(*record, address, length, native, nativeLength))
    return Fail(static_cast<DWORD>(e));
  if (::bind(record->fd.get(), reinterpret_cast<const sockaddr*>(&native), nativeLength) != 0)
    return Fail(WinsockError(errno));
  return 0;
}

int listen(SOCKET s, int backlog) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  if (record->type != SOCK_STREAM) return Fail(WSAEOPNOTSUPP);
  if (::listen(record->fd.get(), backlog) != 0) return Fail(WinsockError(errno));
  // The state changes only after the system accepted the call. shutdown depends on it to recognise
  // a listening socket.
  ChangeState(*record, SocketState::Listening);
  return 0;
}

int connect(SOCKET s, const sockaddr* address, int length) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  sockaddr_storage native{};
  socklen_t nativeLength = 0;
  if (int e = NativeAddress(*record, address, length, native, nativeLength))
    return Fail(static_cast<DWORD>(e));
  const int fd = record->fd.get();
  // Success at once is normal for a datagram socket, where connect only records the peer; its
  // state stays Datagram.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&native), nativeLength) == 0) {
    if (record->type == SOCK_STREAM) ChangeState(*record, SocketState::Connected);
    return 0;
  }
  const int error = errno;
  const bool nonBlocking = record->nonBlocking.load(std::memory_order_acquire);
  // EINPROGRESS is the usual answer for a stream, even in blocking mode, because the descriptor
  // never blocks. Everything else in this branch is an immediate failure.
  if (error != EINPROGRESS) {
    // A refusal the system reports at once still comes as WSAEWOULDBLOCK and
    // then FD_CONNECT to a non-blocking caller, as Winsock reports it.
    if (nonBlocking && record->type == SOCK_STREAM &&
        (error == ECONNREFUSED || error == ENETUNREACH || error == EHOSTUNREACH)) {
      // Stored as a Winsock code. getsockopt with the Error option takes it before asking the
      // system, whose own SO_ERROR need not hold an error that connect already returned.
      DeferConnectError(*record, WinsockError(error));
      return Fail(WSAEWOULDBLOCK);
    }
    return Fail(WinsockError(error, true));
  }
  if (record->type == SOCK_STREAM) ChangeState(*record, SocketState::Connecting);
  if (nonBlocking) return Fail(WSAEWOULDBLOCK);
  // Writable means the attempt has finished, not that it succeeded, so the outcome is read
  // separately below. A close during the wait returns WSAEINTR and leaves the state as it is.
  const int ready = WaitFor(*record, POLLOUT, -1);
  if (ready == SOCKET_ERROR) return SOCKET_ERROR;
  int pending = PendingSocketError(fd);
  if (pending == 0) {
    // Writable alone never counts as connected: only a peer does.
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
      pending = ECONNREFUSED;
  }
  // Both kinds of failure meet here: an error from SO_ERROR, and a socket that is writable without
  // a peer, which is treated as refused.
  if (pending != 0) {
    ChangeState(*record, SocketState::ConnectFailed);
    return Fail(WinsockError(pending));
  }
  ChangeState(*record, SocketState::Connected);
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) noexcept {
  SocketRef record = Enter(s);
  if (!record) return INVALID_SOCKET;
  // Checked before a connection is taken from the queue, so that a buffer below the 16 bytes of
  // sockaddr_in does not cost the caller a connection.
  if (address && (!length || *length < static_cast<int>(sizeof(sockaddr_in)))) {
    SetLastError(WSAEFAULT);
    return INVALID_SOCKET;
  }
  for (;;) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = ::accept4(record->fd.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      // Owned at once, so each failure below closes the new connection on return.
      kernel::UniqueFd accepted(fd);
      Rearm(*record, FD_ACCEPT);
      kernel::UniqueFd wake = kernel::MakeEventFd(false);
      if (!wake.valid()) {
        SetLastError(WSAEMFILE);
        return INVALID_SOCKET;
      }
      SocketRef created;
      try {
        created = std::make_shared<SocketRecord>(std::move(accepted), std::move(wake),
                                                 record->family, record->type,
                                                 SocketState::Connected);
      } catch (const std::bad_alloc&) {
        SetLastError(WSAENOBUFS);
        return INVALID_SOCKET;
      }
      created->provider = record->provider;
      // The mode lives in the record, so it has to be copied by hand: a connection accepted from a
      // non-blocking listener starts out non-blocking.
      created->nonBlocking.store(record->nonBlocking.load());
      if (int e = CallerAddress(*created, peer, peerLength, address, length)) {
        SetLastError(static_cast<DWORD>(e));
        return INVALID_SOCKET;
      }
      // Passes a copy of the reference, because the record is needed once more for the selection
      // after the table has taken its share.
      const SOCKET result = Insert(created);
      if (result != INVALID_SOCKET) InheritSelection(*record, result, created);
      return result;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      SetLastError(WinsockError(error));
      return INVALID_SOCKET;
    }
    Rearm(*record, FD_ACCEPT);
    if (record->nonBlocking.load(std::memory_order_acquire)) {
      SetLastError(WSAEWOULDBLOCK);
      return INVALID_SOCKET;
    }
    // After the wait the accept is tried again rather than assumed to succeed: another thread may
    // have taken the connection first, and then this one waits again.
    if (WaitFor(*record, POLLIN, -1) == SOCKET_ERROR) return INVALID_SOCKET;
  }
}

int send(SOCKET s, const char* bytes, int length, int flags) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  if (length < 0 || (!bytes && length > 0)) return Fail(WSAEFAULT);
  // Progress over several passes in blocking mode. With 10000 bytes to send and 4000 taken by the
  // first call, the next one starts at offset 4000 with 6000 left.
  int sent = 0;
  for (;;) {
    // MSG_NOSIGNAL turns a write to a broken connection into EPIPE; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t n = ::send(record->fd.get(), bytes + sent, static_cast<size_t>(length - sent),
                             flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    // Read after each attempt, so switching the mode from another thread takes effect on a send
    // already under way.
    const bool nonBlocking = record->nonBlocking.load(std::memory_order_acquire);
    if (n >= 0) {
      sent += static_cast<int>(n);
      // A non-blocking caller gets the short count and sends the rest itself; a blocking caller
      // returns only when all bytes are handed over.
      if (sent == length || nonBlocking) return sent;
      continue;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) return Fail(SendError(*record, error));
    if (nonBlocking) {
      // Reached only when the socket was switched to non-blocking after an earlier pass had sent
      // something. The count is reported instead of WSAEWOULDBLOCK, so the caller does not send
      // those bytes twice.
      if (sent > 0) return sent;
      Rearm(*record, FD_WRITE);
      return Fail(WSAEWOULDBLOCK);
    }
    if (WaitFor(*record, POLLOUT, -1) == SOCKET_ERROR) return SOCKET_ERROR;
  }
}

int sendto(SOCKET s, const char* bytes, int length, int flags, const sockaddr* to,
           int toLength) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  // A connected stream ignores the address, as Winsock does.
  if (record->type == SOCK_STREAM || !to) return send(s, bytes, length, flags);
  if (length < 0 || (!bytes && length > 0)) return Fail(WSAEFAULT);
  if (Carried(*record)) {
    int error = 0;
    // A single attempt without waiting: whatever code the provider gives goes straight to the
    // caller.
    const int n = record->provider->SendTo(record->fd.get(), bytes, length, to, toLength, error);
    return n < 0 ? Fail(static_cast<DWORD>(error)) : n;
  }
  sockaddr_storage native{};
  socklen_t nativeLength = 0;
  if (int e = NativeAddress(*record, to, toLength, native, nativeLength))
    return Fail(static_cast<DWORD>(e));
  for (;;) {
    const ssize_t n = ::sendto(record->fd.get(), bytes, static_cast<size_t>(length),
                               flags | MSG_NOSIGNAL | MSG_DONTWAIT,
                               reinterpret_cast<const sockaddr*>(&native), nativeLength);
    // No loop over a remainder as in send, since a datagram goes out whole or not at all.
    if (n >= 0) return static_cast<int>(n);
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) return Fail(SendError(*record, error));
    if (record->nonBlocking.load(std::memory_order_acquire)) {
      Rearm(*record, FD_WRITE);
      return Fail(WSAEWOULDBLOCK);
    }
    if (WaitFor(*record, POLLOUT, -1) == SOCKET_ERROR) return SOCKET_ERROR;
  }
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from,
             int* fromLength) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  if (length < 0 || (!buffer && length > 0)) return Fail(WSAEFAULT);
  // An address buffer needs its length; asking for no address at all is fine, and recv does so.
  if (from && !fromLength) return Fail(WSAEFAULT);
  if (Carried(*record)) {
    for (;;) {
      Rearm(*record, FD_READ);
      int error = 0;
      const int n = record->provider->ReceiveFrom(record->fd.get(), buffer, length, from,
                                                  fromLength, error);
      if (n >= 0) return n;
      // The provider speaks Winsock codes, so would-block is recognised by WSAEWOULDBLOCK here,
      // not by errno as below.
      if (error != static_cast<int>(WSAEWOULDBLOCK)) return Fail(static_cast<DWORD>(error));
      if (record->nonBlocking.load(std::memory_order_acquire)) return Fail(WSAEWOULDBLOCK);
      if (WaitFor(*record, POLLIN, -1) == SOCKET_ERROR) return SOCKET_ERROR;
    }
  }
  // Decides on MSG_TRUNC, which makes a datagram receive return the full size of the message: 1500
  // for a 1500-byte datagram read into 512 bytes, and 1500 > 512 then yields WSAEMSGSIZE. On a TCP
  // stream the same flag would discard the data instead of copying it.
  const bool datagram = record->type == SOCK_DGRAM;
  for (;;) {
    // Every receive lets FD_READ be reported again.
    Rearm(*record, FD_READ);
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const ssize_t n = ::recvfrom(record->fd.get(), buffer, static_cast<size_t>(length),
                                 flags | MSG_DONTWAIT | (datagram ? MSG_TRUNC : 0),
                                 from ? reinterpret_cast<sockaddr*>(&peer) : nullptr,
                                 from ? &peerLength : nullptr);
    if (n >= 0) {
      // For a stream the caller's address and length stay untouched. For a datagram the sender is
      // filled in before the size check, so it is known even when the call answers WSAEMSGSIZE.
      if (from && (record->type != SOCK_STREAM)) {
        if (int e = CallerAddress(*record, peer, peerLength, from, fromLength))
          return Fail(static_cast<DWORD>(e));
      }
      // A datagram larger than the buffer fills it and reports the loss.
      if (datagram && n > length) return Fail(WSAEMSGSIZE);
      return static_cast<int>(n);
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) return Fail(WinsockError(error));
    if (record->nonBlocking.load(std::memory_order_acquire)) return Fail(WSAEWOULDBLOCK);
    if (WaitFor(*record, POLLIN, -1) == SOCKET_ERROR) return SOCKET_ERROR;
  }
}

int recv(SOCKET s, char* buffer, int length, int flags) noexcept {
  return recvfrom(s, buffer, length, flags, nullptr, nullptr);
}

int shutdown(SOCKET s, int how) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH) return Fail(WSAEINVAL);
  {
    // Linux would tear a listening socket down (and fail a waiting accept
    // with EINVAL); Winsock answers that it is not connected and leaves it
    // listening until closesocket.
    std::lock_guard lock(SelectMutex());
    // The state belongs to SelectMutex, hence the lock; it is released before the system call.
    if (record->state == SocketState::Listening) return Fail(WSAENOTCONN);
  }
  // The value is passed on unchanged, which relies on the SD_ constants having the same numbers as
  // SHUT_RD, SHUT_WR and SHUT_RDWR.
  if (::shutdown(record->fd.get(), how) != 0) return Fail(WinsockError(errno));
  // Recorded only after success and only when sending was included, so that SendError can tell a
  // later EPIPE apart from a peer's reset.
  if (how != SD_RECEIVE) record->sendShutDown.store(true, std::memory_order_release);
  return 0;
}

int getsockname(SOCKET s, sockaddr* address, int* length) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  if (!address || !length) return Fail(WSAEFAULT);
  if (Carried(*record)) {
    int error = 0;
    if (record->provider->GetName(record->fd.get(), address, length, error) < 0)
      return Fail(static_cast<DWORD>(error));
    return 0;
  }
  sockaddr_storage native{};
  socklen_t nativeLength = sizeof native;
  if (::getsockname(record->fd.get(), reinterpret_cast<sockaddr*>(&native), &nativeLength) != 0)
    return Fail(WinsockError(errno));
  if (int e = CallerAddress(*record, native, nativeLength, address, length))
    return Fail(static_cast<DWORD>(e));
  return 0;
}

int getpeername(SOCKET s, sockaddr* address, int* length) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  if (!address || !length) return Fail(WSAEFAULT);
  // Unlike getsockname, there is no branch for providers that carry datagrams: the peer is asked
  // of the descriptor and then converted by CallerAddress.
  sockaddr_storage native{};
  socklen_t nativeLength = sizeof native;
  if (::getpeername(record->fd.get(), reinterpret_cast<sockaddr*>(&native), &nativeLength) != 0)
    return Fail(WinsockError(errno));
  if (int e = CallerAddress(*record, native, nativeLength, address, length))
    return Fail(static_cast<DWORD>(e));
  return 0;
}

int setsockopt(SOCKET s, SocketOption option, const void* value, int length) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  // The minimum of one int holds for every option, since at least that much is copied below. An
  // option with a larger value checks its own size as well.
  if (!value || length < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
  if (Carried(*record)) {
    int given = 0;
    // Copied rather than read through a cast pointer, because the caller's buffer need not be
    // aligned for an int.
    std::memcpy(&given, value, sizeof given);
    int error = 0;
    if (record->provider->SetOption(record->fd.get(), option, given, error) < 0)
      return Fail(static_cast<DWORD>(error));
    return 0;
  }
  int level = SOL_SOCKET;
  int name = 0;
  switch (option) {
    case SocketOption::Broadcast: name = SO_BROADCAST; break;
    case SocketOption::ReuseAddress: name = SO_REUSEADDR; break;
    case SocketOption::KeepAlive: name = SO_KEEPALIVE; break;
    case SocketOption::NoDelay:
      if (record->type != SOCK_STREAM) return Fail(WSAENOPROTOOPT);
      level = IPPROTO_TCP;
      name = TCP_NODELAY;
      break;
    case SocketOption::Error:
    case SocketOption::MaxMessageSize: return Fail(WSAENOPROTOOPT);
    // Handled completely inside the case: the value is a group and interface pair, not the int
    // flag that the common code after the switch sends.
    case SocketOption::MulticastJoin: {
      if (record->type != SOCK_DGRAM) return Fail(WSAENOPROTOOPT);
      if (length < static_cast<int>(sizeof(ip_mreq))) return Fail(WSAEFAULT);
      ip_mreq request{};
      std::memcpy(&request, value, sizeof request);
      if (::setsockopt(record->fd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
        return Fail(WinsockError(errno));
      return 0;
    }
    case SocketOption::MulticastTtl: {
      if (record->type != SOCK_DGRAM) return Fail(WSAENOPROTOOPT);
      int ttl = 0;
      std::memcpy(&ttl, value, sizeof ttl);
      // Checked here so that every value outside 0 to 255 gets the same WSAEINVAL without
      // depending on the system's own rules.
      if (ttl < 0 || ttl > 255) return Fail(WSAEINVAL);
      if (::setsockopt(record->fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
        return Fail(WinsockError(errno));
      return 0;
    }
    case SocketOption::MulticastLoop:
      if (record->type != SOCK_DGRAM) return Fail(WSAENOPROTOOPT);
      level = IPPROTO_IP;
      name = IP_MULTICAST_LOOP;
      break;
    default: return Fail(WSAENOPROTOOPT);
  }
  int flag = 0;
  std::memcpy(&flag, value, sizeof flag);
  // Any non-zero value means on, so 5 is sent as 1. Only on/off options reach this point.
  flag = flag != 0 ? 1 : 0;
  if (::setsockopt(record->fd.get(), level, name, &flag, sizeof flag) != 0)
    return Fail(WinsockError(errno));
  return 0;
}

int getsockopt(SOCKET s, SocketOption option, void* value, int* length) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  if (!value || !length || *length < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
  int result = 0;
  if (Carried(*record)) {
    int error = 0;
    if (record->provider->GetOption(record->fd.get(), option, &result, error) < 0)
      return Fail(static_cast<DWORD>(error));
    std::memcpy(value, &result, sizeof result);
    *length = sizeof result;
    return 0;
  }
  int level = SOL_SOCKET;
  int name = 0;
  switch (option) {
    case SocketOption::Broadcast: name = SO_BROADCAST; break;
    case SocketOption::ReuseAddress: name = SO_REUSEADDR; break;
    case SocketOption::KeepAlive: name = SO_KEEPALIVE; break;
    case SocketOption::NoDelay:
      if (record->type != SOCK_STREAM) return Fail(WSAENOPROTOOPT);
      level = IPPROTO_TCP;
      name = TCP_NODELAY;
      break;
    case SocketOption::Error: {
      // A deferred refusal comes first. It is already a Winsock code, while the system's value is
      // an errno and still has to be mapped. Both are taken by reading, so the caller should keep
      // the answer.
      const DWORD deferred = TakeDeferredConnectError(*record);
      result = deferred ? static_cast<int>(deferred)
                        : static_cast<int>(WinsockError(PendingSocketError(record->fd.get())));
      std::memcpy(value, &result, sizeof result);
      *length = sizeof result;
      return 0;
    }
    case SocketOption::MaxMessageSize:
      if (record->type != SOCK_DGRAM) return Fail(WSAENOPROTOOPT);
      // The largest IPv4 UDP payload: 65535 bytes for the packet, less 20 for the IP header and 8
      // for the UDP header.
      result = 65507;
      std::memcpy(value, &result, sizeof result);
      *length = sizeof result;
      return 0;
    case SocketOption::MulticastTtl: {
      if (record->type != SOCK_DGRAM) return Fail(WSAENOPROTOOPT);
      // Linux answers the time-to-live in one byte or in an int, as asked.
      unsigned char ttl = 0;
      socklen_t size = sizeof ttl;
      if (::getsockopt(record->fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &size) != 0)
        return Fail(WinsockError(errno));
      // Widened from one byte to an int, so the caller gets four valid bytes for every option.
      result = ttl;
      std::memcpy(value, &result, sizeof result);
      *length = sizeof result;
      return 0;
    }
    case SocketOption::MulticastLoop: {
      if (record->type != SOCK_DGRAM) return Fail(WSAENOPROTOOPT);
      unsigned char loop = 0;
      socklen_t size = sizeof loop;
      if (::getsockopt(record->fd.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &size) != 0)
        return Fail(WinsockError(errno));
      result = loop != 0 ? 1 : 0;
      std::memcpy(value, &result, sizeof result);
      *length = sizeof result;
      return 0;
    }
    case SocketOption::MulticastJoin: return Fail(WSAENOPROTOOPT);
    default: return Fail(WSAENOPROTOOPT);
  }
  socklen_t size = sizeof result;
  if (::getsockopt(record->fd.get(), level, name, &result, &size) != 0)
    return Fail(WinsockError(errno));
  // The system may answer an enabled flag with any non-zero value; the caller sees just 0 or 1.
  result = result != 0 ? 1 : 0;
  std::memcpy(value, &result, sizeof result);
  *length = sizeof result;
  return 0;
}

int SetNonBlocking(SOCKET s, bool on) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  // A socket under event selection has to stay non-blocking, so turning the mode off is refused
  // until the selection is gone. Turning it on is always allowed.
  if (!on && record->selected.load(std::memory_order_acquire)) return Fail(WSAEINVAL);
  // Only the record changes, not the descriptor. A receive or send already waiting notices the new
  // mode after its wait ends and its next attempt would block.
  record->nonBlocking.store(on, std::memory_order_release);
  return 0;
}

int WaitSocket(SOCKET s, bool readable, bool writable, const timeval* timeout) noexcept {
  SocketRef record = Enter(s);
  if (!record) return SOCKET_ERROR;
  // No timeout means no bound, while a zero timeout becomes 0 and just looks at the present state.
  // In between, 1500 microseconds give (1500 + 999) / 1000 = 2 ms.
  int milliseconds = -1;
  if (timeout) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
    // Rounded up, so that a wait never ends before its time.
    const long long total =
        static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    // Poll takes an int, so longer waits are cut to INT32_MAX milliseconds, a little under 25
    // days.
    milliseconds = total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
  }
  short events = 0;
  if (readable) events |= POLLIN;
  if (writable) events |= POLLOUT;
  // With neither direction asked for, the wait still ends on an error, a hang-up or a close.
  return WaitFor(*record, events, milliseconds);
}

// The base answers, from here to GetOption, follow the provider convention: a negative result with
// a Winsock code in error, which the calls above pass to Fail unmapped. They matter for a provider
// that carries datagrams, since the other paths go to the descriptor directly.
int SocketFamily::Bind(int, const sockaddr*, int, int& error) noexcept {
  error = static_cast<int>(WSAEOPNOTSUPP);
  return -1;
}
int SocketFamily::SendTo(int, const char*, int, const sockaddr*, int, int& error) noexcept {
  error = static_cast<int>(WSAEOPNOTSUPP);
  return -1;
}
int SocketFamily::ReceiveFrom(int, char*, int, sockaddr*, int*, int& error) noexcept {
  error = static_cast<int>(WSAEOPNOTSUPP);
  return -1;
}
int SocketFamily::GetName(int, sockaddr*, int*, int& error) noexcept {
  error = static_cast<int>(WSAEOPNOTSUPP);
  return -1;
}
// Options answer WSAENOPROTOOPT instead of WSAEOPNOTSUPP, the same code the system path gives for
// an option it does not handle.
int SocketFamily::SetOption(int, SocketOption, int, int& error) noexcept {
  error = static_cast<int>(WSAENOPROTOOPT);
  return -1;
}
int SocketFamily::GetOption(int, SocketOption, int*, int& error) noexcept {
  error = static_cast<int>(WSAENOPROTOOPT);
  return -1;
}

// A null provider just removes the family. The former one goes back to the caller, who can restore
// it later. Registering AF_INET has no effect on socket, which handles that family before it looks
// for a provider.
std::shared_ptr<SocketFamily> RegisterSocketFamily(int family,
                                                   std::shared_ptr<SocketFamily> provider) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  std::shared_ptr<SocketFamily> previous;
  auto it = table.families.find(family);
  if (it != table.families.end()) {
    previous = std::move(it->second);
    // Erased first, because emplace leaves an existing entry as it is and would silently drop the
    // new provider.
    table.families.erase(it);
  }
  if (provider) table.families.emplace(family, std::move(provider));
  return previous;
}

// A snapshot that may be out of date on return. An unknown SOCKET gives -1 rather than 0, so it
// differs from an open socket nobody waits on.
int WaitingCount(SOCKET s) noexcept {
  SocketRef record = Lookup(s);
  return record ? record->waiters.load() : -1;
}

size_t OpenSocketCount() noexcept {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  // Counts table entries, so a closed socket is no longer included even while a call still holds
  // its record and the descriptor is open.
  return table.records.size();
}

}  // namespace platform::ws

// Taking the record out first makes a second close fail with WSAENOTSOCK and stops new calls from
// finding it. The results of the steps after that are not checked, since shutting down a socket
// that was never connected normally fails.
int closesocket(SOCKET s) noexcept {
  SocketRef record = Remove(s);
  if (!record) return Fail(WSAENOTSOCK);
  // Must come before the signal: a thread that wakes, or is just about to poll, then finds the
  // flag set and leaves with WSAEINTR.
  record->closed.store(true, std::memory_order_release);
  platform::kernel::SignalEventFd(record->wake.get());
  CancelSelection(*record);
  // Wakes a peer's reads and ends blocking system work on the descriptor; the
  // descriptor itself closes when the last call holding the record leaves.
  ::shutdown(record->fd.get(), SHUT_RDWR);
  return 0;
}
