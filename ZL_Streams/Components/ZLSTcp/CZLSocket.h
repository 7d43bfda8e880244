// CZLSocket: the socket record the network transports share. Every
// operation answers an HRESULT (a Winsock error e as 0x80070000 | e), never
// throws, and answers E_HANDLE on a record without a socket. The record has
// no lock of its own: its owner serialises the calls that change it. The
// handle is atomic all the same, so that an owner's Close on one thread and
// a wait on another never race on the value; the wait then ends (the socket
// layer wakes every wait on a closed socket).
#pragma once

#include <atomic>

#include "platform/types.h"
#include "platform/winsock.h"

class CZLSocketAddress;

class CZLSocket {
 public:
  // Callers that cut data for a datagram socket take pieces of this size
  // unless they set another.
  static constexpr int kDefaultMaxPieceSize = 512;
  // What GetMaxMessageSize answers for a stream socket.
  static constexpr int kStreamMaxMessageSize = 65536;

  explicit CZLSocket(int family = AF_INET) noexcept : family_(family) {}
  // Closes a socket still held.
  ~CZLSocket();
  CZLSocket(const CZLSocket&) = delete;
  CZLSocket& operator=(const CZLSocket&) = delete;

  // Creates a socket of the record's family and `type` (protocol 1004 for
  // the IPX family, else 0). Sets SO_BROADCAST when `broadcast` is not 0 (a
  // failure closes the socket again) and SO_REUSEADDR to `reuse`, whose
  // result is not looked at. E_UNEXPECTED, with the socket untouched, when
  // the record already holds one.
  HRESULT Create(int type, BOOL broadcast = FALSE, BOOL reuse = FALSE) noexcept;
  HRESULT SetReuseAddress(BOOL on) noexcept;
  HRESULT SetNoDelay() noexcept;
  HRESULT Bind(const CZLSocketAddress* address) noexcept;
  // With the system's largest backlog: peers that connect in a burst wait
  // for their accept instead of being refused.
  HRESULT Listen() noexcept;
  // WSAEWOULDBLOCK as its HRESULT for a socket in non-blocking mode.
  HRESULT Connect(const CZLSocketAddress* address) noexcept;
  // Accepts into `target`, which must not hold a socket (E_UNEXPECTED), and
  // stores the peer's address. A close of this record on another thread
  // ends the wait with E_ABORT.
  HRESULT Accept(CZLSocket* target, CZLSocketAddress* peer) noexcept;
  // Shuts the socket down both ways and closes it; S_OK without a socket. A
  // failed close answers its error and keeps the handle.
  HRESULT Close() noexcept;
  // Takes over `other`'s socket; E_UNEXPECTED, nothing changed, when this
  // record already holds one.
  HRESULT TakeFrom(CZLSocket* other) noexcept;
  // Holds `s`, which another owner keeps, for the time of a few calls on it
  // (Detach gives it back unclosed). E_UNEXPECTED when the record already
  // holds a socket; E_HANDLE for INVALID_SOCKET.
  HRESULT Attach(SOCKET s) noexcept;
  SOCKET Detach() noexcept;

  // 65536 for a stream socket; otherwise the socket's largest datagram, or
  // 512 when that cannot be read or is not above 0.
  int GetMaxMessageSize() const noexcept;

  // Waits at most `milliseconds` until the socket takes bytes (E_ABORT when
  // it does not), then sends them in one call. S_OK for a length of 0
  // without touching the socket.
  HRESULT SendWithTimeout(const BYTE* bytes, int length, long milliseconds,
                          int* sent = nullptr) noexcept;
  // Sends all of `length` bytes on a non-blocking socket, waiting between
  // pieces until the socket takes more, the peer goes (its error), `stop` is
  // signalled (E_ABORT) or the socket has taken nothing for `milliseconds`
  // (E_ABORT; a negative time has no bound). `sent` counts what went out
  // either way.
  HRESULT SendAll(const BYTE* bytes, int length, long milliseconds, HANDLE stop,
                  int* sent = nullptr) noexcept;
  // Waits without a bound until the socket is readable.
  HRESULT WaitReadable() noexcept;
  // Waits at most `milliseconds` until the socket is readable (E_ABORT when
  // it is not), then receives once: `received` is 0 when the peer closed.
  HRESULT ReceiveWithTimeout(BYTE* buffer, int size, long milliseconds,
                             int* received = nullptr) noexcept;
  // Datagrams. Waits at most `milliseconds` until the socket takes bytes
  // (E_ABORT when it does not), then sends them to `to` in one datagram.
  HRESULT SendToWithTimeout(const BYTE* bytes, int length, const sockaddr* to, int toLength,
                            long milliseconds, int* sent = nullptr) noexcept;
  // Waits at most `milliseconds` until a datagram is there (E_ABORT when
  // none came, or as soon as `stop` is signalled when given), then receives
  // it with its sender's address; `fromLength` holds the room of `from` and
  // gets the length written. A datagram larger than `size` answers the
  // WSAEMSGSIZE error.
  HRESULT ReceiveFromWithTimeout(BYTE* buffer, int size, long milliseconds, HANDLE stop,
                                 sockaddr* from, int* fromLength, int* received = nullptr) noexcept;
  // Whether a failed ReceiveFromWithTimeout failed one datagram only (it
  // was larger than the buffer and is gone), the socket being sound.
  static bool IsDatagramFault(HRESULT hr) noexcept;
  // An integer option (a BOOL for the flags).
  HRESULT SetIntOption(platform::ws::SocketOption option, int value) noexcept;
  HRESULT GetIntOption(platform::ws::SocketOption option, int* value) const noexcept;
  // Puts the socket in non-blocking mode (or back), as the socket layer's
  // SetNonBlocking does, and remembers it for SendToWithTimeout.
  HRESULT SetNonBlocking(bool on) noexcept;
  // Datagrams to a socket address, bounded by `stop` as well. This
  // SendToWithTimeout sends the bytes as one datagram
  // once the socket takes them, waiting at most `milliseconds` (E_ABORT at
  // the time-out or when `stop` is signalled): a non-blocking socket is
  // tried at once and waited for only when it has no room, a blocking one
  // is waited for first. SendToAll cuts the bytes in pieces of at most
  // MaxPieceSize, each through SendToWithTimeout; the first failure ends it
  // (a socket error as its HRESULT, anything short E_FAIL). S_OK for 0
  // bytes.
  HRESULT SendToWithTimeout(const BYTE* bytes, int length, const CZLSocketAddress& to,
                            long milliseconds, HANDLE stop, int* sent = nullptr) noexcept;
  HRESULT SendToAll(const BYTE* bytes, int length, const CZLSocketAddress& to, long milliseconds,
                    HANDLE stop) noexcept;
  // Whether the socket becomes writable within 100 microseconds.
  bool IsWritable() noexcept;

  SOCKET Handle() const noexcept { return handle_.load(std::memory_order_acquire); }
  bool HasSocket() const noexcept { return Handle() != INVALID_SOCKET; }
  int Family() const noexcept { return family_; }
  // The family of the next Create.
  void SetFamily(int family) noexcept { family_ = family; }
  int Type() const noexcept { return type_; }
  int MaxPieceSize() const noexcept { return maxPieceSize_; }
  void SetMaxPieceSize(int size) noexcept { maxPieceSize_ = size; }

  // The HRESULT of a Winsock error code. A failed call that left no code
  // answers E_FAIL, never a success.
  static HRESULT ErrorToHResult(int error) noexcept;
  // The HRESULT of the calling thread's last Winsock error.
  static HRESULT LastError() noexcept;

 private:
  std::atomic<SOCKET> handle_{INVALID_SOCKET};
  int family_;
  int type_ = SOCK_STREAM;
  int maxPieceSize_ = kDefaultMaxPieceSize;
  std::atomic<bool> nonBlocking_{false};
};
