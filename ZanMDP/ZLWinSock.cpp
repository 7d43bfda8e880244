/*
 * Owns one socket handle and resolves the IPv4 addresses it connects or sends to. The handle is
 * only ever replaced by an atomic exchange or a store after Close, so whoever takes the old value
 * out is the one that closes it. Connect creates a socket on demand, while SendTo and SetBroadcast
 * use whatever handle is there and need Create or Connect first.
 */
#include "ZLWinSock.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/broadcast.h"
#include "platform/codepage.h"

namespace ZLWinSock {

namespace ws = platform::ws;

CZLSocket::~CZLSocket() { Close(); }

// The exchange leaves the source without a socket, so its destructor has nothing to close.
CZLSocket::CZLSocket(CZLSocket&& other) noexcept
    : Family(other.Family),
      Type(other.Type),
      Protocol(other.Protocol),
      Listening(other.Listening),
      ChunkSize(other.ChunkSize),
      handle_(other.handle_.exchange(INVALID_SOCKET)) {}

CZLSocket& CZLSocket::operator=(CZLSocket&& other) noexcept {
  // Without this test a self-move would close the very socket it should keep.
  if (this != &other) {
    Close();
    Family = other.Family;
    Type = other.Type;
    Protocol = other.Protocol;
    Listening = other.Listening;
    ChunkSize = other.ChunkSize;
    handle_.store(other.handle_.exchange(INVALID_SOCKET));
  }
  return *this;
}

int CZLSocket::Create(int family, int type, int protocol) {
  Family = static_cast<short>(family);
  Type = static_cast<short>(type);
  Protocol = static_cast<short>(protocol);
  // The new socket is made before the old one is given up, so a failure keeps the old one, though
  // the three values above have already changed.
  const SOCKET s = ws::socket(family, type, protocol);
  if (s == INVALID_SOCKET) return 0;
  // A socket this object already held is not lost.
  const SOCKET previous = handle_.exchange(s);
  if (previous != INVALID_SOCKET) {
    ws::shutdown(previous, SD_BOTH);
    closesocket(previous);
  }
  return 1;
}

int CZLSocket::Connect(const char16_t* host, int port) {
  // A socket that is already there is used as it is. A failed lookup or connect leaves the socket
  // open for the caller to close.
  if (!HasSocket() && !Create(AF_INET, SOCK_STREAM, IPPROTO_TCP)) return 0;
  sockaddr_in address{};
  if (!ResolveAddress(host, port, &address, AF_INET)) return 0;
  return ws::connect(Handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
             ? 1
             : 0;
}

int CZLSocket::Close() {
  const SOCKET s = handle_.exchange(INVALID_SOCKET);
  if (s == INVALID_SOCKET) return 1;
  // Two separate steps, so that a failed shutdown does not keep the handle from being closed; a
  // result of 0 therefore does not mean the socket is still held.
  const bool shut = ws::shutdown(s, SD_BOTH) == 0;
  const bool closed = closesocket(s) == 0;
  return shut && closed ? 1 : 0;
}

int CZLSocket::SendTo(const BYTE* bytes, int length, const char16_t* host, int port, int flags) {
  sockaddr_in address{};
  if (host) {
    if (!ResolveAddress(host, port, &address, AF_INET)) return 0;
  } else {
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr = platform::BroadcastAddress();
  }
  return ws::sendto(Handle(), reinterpret_cast<const char*>(bytes), length, flags,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int CZLSocket::SetBroadcast(bool on) {
  const BOOL value = on ? TRUE : FALSE;
  return ws::setsockopt(Handle(), ws::SocketOption::Broadcast, &value, sizeof value) == 0 ? 1 : 0;
}

bool IsDottedQuad(const char16_t* text) noexcept {
  if (!text) return false;
  int dots = 0;
  for (const char16_t* p = text; *p; ++p) {
    if (*p == u'.') ++dots;
  }
  return dots == 3;
}

int ResolveAddress(const char16_t* host, int port, sockaddr_in* address, int family) noexcept {
  if (!address || !host) return 0;
  // The text conversion allocates and may throw, which would end the process if it left this
  // noexcept function.
  try {
    const std::string ansi = platform::WideToAnsi(host);
    in_addr found{};
    if (IsDottedQuad(host)) {
      found.s_addr = ws::inet_addr(ansi.c_str());
    } else if (!ws::ResolveHostIPv4(ansi, &found)) {
      return 0;
    }
    // Reached only after the host is settled, so a failed lookup leaves the caller's address
    // untouched.
    std::memset(address, 0, sizeof *address);
    address->sin_family = static_cast<sa_family_t>(family);
    address->sin_port = htons(static_cast<std::uint16_t>(port));
    address->sin_addr = found;
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace ZLWinSock
