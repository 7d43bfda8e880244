// The socket layer: Winsock's results over POSIX sockets.
//
// The Windows-only names (WSAStartup, closesocket, WSAEventSelect, SOCKET,
// FD_READ ...) are global. The calls whose names the C library already uses
// (socket, connect, send, recv ...) live in platform::ws, take a SOCKET and
// answer as Winsock does: SOCKET_ERROR or INVALID_SOCKET with the thread's
// last error (GetLastError, which WSAGetLastError reads) set to a Winsock
// code. Flags, families, types and protocols are the C library's own
// constants (MSG_PEEK, AF_INET, SOCK_STREAM, IPPROTO_TCP), apart from the IPX
// family, which keeps its Windows number ws::kAfIpx.
//
// A SOCKET is a handle into a process-wide table (values never reused). Every
// blocking call is a poll over the descriptor and a wake descriptor followed
// by a non-blocking system call, so that closesocket on one thread ends every
// wait on the socket in other threads with WSAEINTR, and the descriptor is
// closed only once the last of those calls has left: a descriptor number that
// a new socket reuses is never waited on by mistake.
//
// Differences from Winsock:
// - WSAStartup always succeeds and the other calls do not require it;
// - options are symbolic (ws::SocketOption), since the Windows option numbers
//   are not Linux's; ReuseAddress is SO_REUSEADDR with Linux's meaning (it
//   does not let a second socket take a port someone is listening on);
// - ws::inet_addr accepts only a strict dotted quad of decimal numbers;
// - WSAEventSelect takes only an event from WSACreateEvent, and a socket
//   returned by accept is selected like its listening socket only when the
//   listening socket was selected at the time of the accept;
// - sends never raise SIGPIPE; a send to a peer that has gone answers
//   WSAECONNRESET (WSAESHUTDOWN after the socket's own shutdown of sending);
// - IPv4 only; the IPX family answers WSAEAFNOSUPPORT until a provider is
//   registered for it (ws::RegisterSocketFamily).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handles.h"
#include "platform/types.h"

// ---- Global Winsock names -----------------------------------------------------------
using SOCKET = UINT_PTR;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

// The IPX protocol number of the Windows IPX family.
inline constexpr int NSPROTO_IPX = 1004;

inline constexpr long FD_READ_BIT = 0;
inline constexpr long FD_WRITE_BIT = 1;
inline constexpr long FD_OOB_BIT = 2;
inline constexpr long FD_ACCEPT_BIT = 3;
inline constexpr long FD_CONNECT_BIT = 4;
inline constexpr long FD_CLOSE_BIT = 5;
inline constexpr long FD_MAX_EVENTS = 10;
inline constexpr long FD_READ = 1L << FD_READ_BIT;
inline constexpr long FD_WRITE = 1L << FD_WRITE_BIT;
inline constexpr long FD_OOB = 1L << FD_OOB_BIT;
inline constexpr long FD_ACCEPT = 1L << FD_ACCEPT_BIT;
inline constexpr long FD_CONNECT = 1L << FD_CONNECT_BIT;
inline constexpr long FD_CLOSE = 1L << FD_CLOSE_BIT;
inline constexpr long FD_ALL_EVENTS = (1L << FD_MAX_EVENTS) - 1;

struct WSANETWORKEVENTS {
  long lNetworkEvents;
  int iErrorCode[FD_MAX_EVENTS];
};
using LPWSANETWORKEVENTS = WSANETWORKEVENTS*;

using WSAEVENT = HANDLE;
inline WSAEVENT const WSA_INVALID_EVENT = nullptr;

constexpr WORD MAKEWORD(unsigned low, unsigned high) noexcept {
  return static_cast<WORD>((low & 0xFFu) | ((high & 0xFFu) << 8));
}

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[257];
  char szSystemStatus[129];
};
using LPWSADATA = WSADATA*;

// Always succeeds (0) and counts a user; wVersion is the version asked for,
// at most 2.2. `data` may be null.
int WSAStartup(WORD versionRequested, LPWSADATA data) noexcept;
// Counts a user down: 0, or SOCKET_ERROR with WSANOTINITIALISED when no user
// is left.
int WSACleanup() noexcept;
int WSAGetLastError() noexcept;
void WSASetLastError(int error) noexcept;

// Wakes every call waiting on the socket (they fail with WSAEINTR), shuts it
// down in both directions, cancels its event selection and takes the SOCKET
// out of the table; the descriptor closes once the last waiting call left.
int closesocket(SOCKET s) noexcept;

// A manual-reset event that the waits of platform/handles.h accept beside any
// other handle; closed with WSACloseEvent or CloseHandle.
WSAEVENT WSACreateEvent() noexcept;
BOOL WSACloseEvent(WSAEVENT event) noexcept;
BOOL WSASetEvent(WSAEVENT event) noexcept;
BOOL WSAResetEvent(WSAEVENT event) noexcept;

// Puts the socket in non-blocking mode and signals `event` whenever one of
// the network events of `mask` is pending:
// - FD_CONNECT once when a non-blocking connect completes, with its error
//   (0 or the refusal);
// - FD_WRITE after a successful connect (or at once for a connected socket),
//   and again once a send that answered WSAEWOULDBLOCK can go on; never after
//   a failed connect;
// - FD_READ while data waits, reported again after the next receive;
// - FD_ACCEPT while a connection waits, reported again after the next accept;
// - FD_CLOSE once when the peer closed (with WSAECONNRESET for a reset).
// (s, null, 0) cancels the selection. The event must come from
// WSACreateEvent (WSAEINVAL otherwise).
int WSAEventSelect(SOCKET s, WSAEVENT event, long mask) noexcept;
// Reports and clears the socket's pending network events; resets `event`
// when given.
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, LPWSANETWORKEVENTS events) noexcept;

namespace platform::ws {

// The Windows number of the IPX family.
inline constexpr int kAfIpx = 6;

SOCKET socket(int family, int type, int protocol) noexcept;
int bind(SOCKET s, const sockaddr* address, int length) noexcept;
int listen(SOCKET s, int backlog) noexcept;
// Blocking: waits for the outcome (a refusal is WSAECONNREFUSED, never a
// connected socket). Non-blocking: WSAEWOULDBLOCK while under way.
int connect(SOCKET s, const sockaddr* address, int length) noexcept;
SOCKET accept(SOCKET s, sockaddr* address, int* length) noexcept;
// Blocking: returns once every byte is queued. Never raises SIGPIPE.
int send(SOCKET s, const char* bytes, int length, int flags) noexcept;
// Blocking: waits for data; 0 when the peer closed.
int recv(SOCKET s, char* buffer, int length, int flags) noexcept;
int sendto(SOCKET s, const char* bytes, int length, int flags, const sockaddr* to,
           int toLength) noexcept;
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from,
             int* fromLength) noexcept;
int shutdown(SOCKET s, int how) noexcept;
int getsockname(SOCKET s, sockaddr* address, int* length) noexcept;
int getpeername(SOCKET s, sockaddr* address, int* length) noexcept;

// The options the system uses; values are 32-bit integers (BOOL for the flags).
enum class SocketOption {
  Broadcast,       // SO_BROADCAST
  ReuseAddress,    // SO_REUSEADDR
  KeepAlive,       // SO_KEEPALIVE
  NoDelay,         // TCP_NODELAY
  Error,           // SO_ERROR (read only; a Winsock code, cleared by reading)
  MaxMessageSize,  // SO_MAX_MSG_SIZE (read only; 65507 for a datagram socket,
                   // WSAENOPROTOOPT for a stream socket)
  // The IPv4 multicast options of a datagram socket (WSAENOPROTOOPT on a
  // stream socket); Winsock numbers them differently from Linux.
  MulticastJoin,   // IP_ADD_MEMBERSHIP (set only; the value is an ip_mreq:
                   // the group, then the interface, both in network order)
  MulticastTtl,    // IP_MULTICAST_TTL (0-255, else WSAEINVAL)
  MulticastLoop,   // IP_MULTICAST_LOOP (a BOOL)
};
int setsockopt(SOCKET s, SocketOption option, const void* value, int length) noexcept;
int getsockopt(SOCKET s, SocketOption option, void* value, int* length) noexcept;

// Stands for ioctlsocket(FIONBIO): WSAEINVAL when turning a socket that is
// event-selected back to blocking, as Winsock answers.
int SetNonBlocking(SOCKET s, bool on) noexcept;
// Stands for select on one socket: 1 ready, 0 at the time-out, SOCKET_ERROR
// (WSAEINTR when the socket is closed meanwhile). A null time-out waits
// without bound. Readable includes a waiting connection and the peer's close;
// a socket with an error or hung up also counts as ready, so that the next
// call reports what happened instead of a time-out.
int WaitSocket(SOCKET s, bool readable, bool writable, const timeval* timeout) noexcept;

// A strict dotted quad ("192.168.1.20") in network order, else INADDR_NONE.
in_addr_t inet_addr(const char* text) noexcept;
// The dotted text of an address, in a buffer of the calling thread that the
// next call overwrites.
const char* inet_ntoa(in_addr address) noexcept;
int gethostname(char* name, int length) noexcept;

// Looks a host name up: the first IPv4 address, through the resolver that
// SetResolver installed (getaddrinfo with AF_INET by default). False with the
// last error (WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA)
// when there is none.
bool ResolveHostIPv4(std::string_view name, in_addr* address) noexcept;
// The same look-up, given up when the event `stop` is set first (false with
// WSAEINTR at once): the look-up runs on a thread of its own, which ends
// when the resolver answers. While a few look-ups given up so still wait for
// the resolver, it fails at once with WSATRY_AGAIN. Without `stop` it is
// ResolveHostIPv4.
bool ResolveHostIPv4Until(std::string_view name, in_addr* address, HANDLE stop) noexcept;

// A resolver answers 0 with at least one address (network order), or a
// Winsock error code.
using Resolver = std::function<int(const std::string& name, std::vector<in_addr>& addresses)>;
// Installs `resolver` (null: the default) and returns the previous one.
Resolver SetResolver(Resolver resolver);
// Replaces the resolver for a scope, so that tests never touch the network.
class ScopedResolver {
 public:
  explicit ScopedResolver(Resolver resolver) : previous_(SetResolver(std::move(resolver))) {}
  ~ScopedResolver() { SetResolver(std::move(previous_)); }
  ScopedResolver(const ScopedResolver&) = delete;
  ScopedResolver& operator=(const ScopedResolver&) = delete;

 private:
  Resolver previous_;
};

// An address family that Linux lacks, carried over sockets it has (IPX over
// UDP). The provider opens the descriptor and translates the family's
// addresses to and from the descriptor's own.
class SocketFamily {
 public:
  virtual ~SocketFamily() = default;
  // A non-blocking descriptor for (type, protocol), or -1 with a Winsock
  // error in `error`.
  virtual int Open(int type, int protocol, int& error) noexcept = 0;
  // The family's address as the descriptor's; 0 or a Winsock error.
  virtual int ToNative(const sockaddr* address, int length, sockaddr_storage& native,
                       socklen_t& nativeLength) noexcept = 0;
  // The descriptor's address as the family's; 0 or a Winsock error
  // (WSAEFAULT when `length` is too small).
  virtual int FromNative(const sockaddr* native, socklen_t nativeLength, sockaddr* address,
                         int* length) noexcept = 0;

  // A provider that carries the family's datagrams itself answers true: the
  // calls below then stand for the descriptor's system calls (bind, sendto,
  // recvfrom, getsockname and the options), and the descriptor only signals
  // that a datagram waits (the socket's waits poll it). Each answers 0 or a
  // count, or -1 with a Winsock code in `error`; WSAEWOULDBLOCK from
  // ReceiveFrom means nothing waits yet. Closing comes once, before the
  // descriptor closes.
  virtual bool CarriesDatagrams() const noexcept { return false; }
  virtual int Bind(int fd, const sockaddr* address, int length, int& error) noexcept;
  virtual int SendTo(int fd, const char* bytes, int length, const sockaddr* to, int toLength,
                     int& error) noexcept;
  virtual int ReceiveFrom(int fd, char* buffer, int length, sockaddr* from, int* fromLength,
                          int& error) noexcept;
  virtual int GetName(int fd, sockaddr* address, int* length, int& error) noexcept;
  virtual int SetOption(int fd, SocketOption option, int value, int& error) noexcept;
  virtual int GetOption(int fd, SocketOption option, int* value, int& error) noexcept;
  virtual void Closing(int /*fd*/) noexcept {}
};
// Registers the provider of `family` (null removes it) and returns the
// previous one.
std::shared_ptr<SocketFamily> RegisterSocketFamily(int family,
                                                   std::shared_ptr<SocketFamily> provider);

// Test seams: the count of WSAStartup users, the number of SOCKETs in the
// table, and the number of threads inside a wait on a socket (-1 for an
// unknown SOCKET).
int StartupCount() noexcept;
size_t OpenSocketCount() noexcept;
int WaitingCount(SOCKET s) noexcept;

}  // namespace platform::ws
