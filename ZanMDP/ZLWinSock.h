// The multidrop library's own small socket class and its Winsock start-up
// holder, over the platform's socket layer. Not the stream library's
// CZLSocket: another class with other results, in its own namespace.
//
// Results are 1 or 0 unless stated; counts are those of the socket call
// (SOCKET_ERROR on failure). Nothing throws.
#pragma once

#include <netinet/in.h>

#include <atomic>

#include "platform/types.h"
#include "platform/winsock.h"

namespace ZLWinSock {

class CZLSocket {
 public:
  // Family 0, type 0, protocol 59, no socket.
  CZLSocket() = default;
  // Closes the socket.
  ~CZLSocket();
  // Move-only, so that no socket is ever closed twice.
  CZLSocket(CZLSocket&& other) noexcept;
  CZLSocket& operator=(CZLSocket&& other) noexcept;
  CZLSocket(const CZLSocket&) = delete;
  CZLSocket& operator=(const CZLSocket&) = delete;

  // Keeps the three values and creates the socket.
  int Create(int family, int type, int protocol);
  // Creates an IPv4 TCP socket when there is none, resolves the host
  // (ResolveAddress) and connects, waiting until the connection is made or
  // refused.
  int Connect(const char16_t* host, int port);
  // No socket: 1. Else shuts it down both ways and closes it: 1 only when
  // both succeed. No socket afterwards in every case. Safe against a send on
  // another thread, which it wakes.
  int Close();
  // With a host: resolved (0 when that fails) and sent to; without one, to
  // the platform's broadcast address. Returns the count. A connected stream
  // socket sends to its peer whatever the address.
  int SendTo(const BYTE* bytes, int length, const char16_t* host, int port, int flags);
  // The socket's broadcast option.
  int SetBroadcast(bool on);

  SOCKET Handle() const noexcept { return handle_.load(std::memory_order_acquire); }
  bool HasSocket() const noexcept { return Handle() != INVALID_SOCKET; }

  short Family = 0;
  short Type = 0;
  short Protocol = 59;
  LONG Listening = 0;
  LONG ChunkSize = 10240;

 private:
  // Atomic: the port closes it while its sender thread may be sending on it.
  std::atomic<SOCKET> handle_{INVALID_SOCKET};
};

// True when the text holds exactly three '.'.
bool IsDottedQuad(const char16_t* text) noexcept;
// 0 without an address out. The host is converted to Windows-1252; a dotted
// quad is taken with ws::inet_addr (a malformed one gives 255.255.255.255)
// and never looked up; any other text is looked up (first address, 0 when
// that fails). Family and port (network order) are filled in.
int ResolveAddress(const char16_t* host, int port, sockaddr_in* address, int family) noexcept;

// Winsock started for the holder's lifetime.
template <int Major, int Minor>
class CZLWinSockT {
 public:
  CZLWinSockT() noexcept : result_(WSAStartup(MAKEWORD(Major, Minor), &data_)) {}
  ~CZLWinSockT() { WSACleanup(); }
  CZLWinSockT(const CZLWinSockT&) = delete;
  CZLWinSockT& operator=(const CZLWinSockT&) = delete;

  int Result() const noexcept { return result_; }

 private:
  WSADATA data_{};
  int result_;
};

}  // namespace ZLWinSock
