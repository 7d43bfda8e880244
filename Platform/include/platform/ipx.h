// IPX over UDP: the Windows IPX family (ws::kAfIpx, protocol NSPROTO_IPX)
// for the socket layer, carried in UDP datagrams so that processes of the
// system talk IPX on networks that only route IP. Registered with the
// socket layer when the library loads: ws::socket(AF_IPX, SOCK_DGRAM,
// NSPROTO_IPX), bind, getsockname, sendto, recvfrom, the socket waits and
// closesocket work on IPX sockets as on any datagram socket.
//
// The wire (peers on other machines run the same layer and must agree):
// every IPX datagram is one UDP datagram sent to the platform's broadcast
// address (platform/broadcast.h) at the IPX port, holding a 30-byte IPX
// header followed by the data (at most 546 bytes):
//
//   offset size  field
//        0    2  checksum, always FF FF
//        2    2  length = 30 + data, big-endian
//        4    1  transport control, 0
//        5    1  packet type, 4
//        6    4  destination network
//       10    6  destination node
//       16    2  destination socket
//       18    4  source network, 0
//       22    6  source node (this host's)
//       28    2  source socket (the sender's bound socket, 0 when unbound)
//
// Networks and nodes are carried as the address holds them; the two bytes
// of a socket number are carried exactly as they lie in the caller's
// SOCKADDR_IPX (callers of the system keep them in the machine's order), so
// a socket number reads back the same on every peer of one byte order.
//
// A received UDP datagram is taken only when it is at least 30 bytes long,
// its length field equals its size, its packet type is 4 and its
// destination node is this host's or FF-FF-FF-FF-FF-FF; it then goes to
// every IPX socket of the process bound to its destination socket number.
// Anything else, and a datagram no socket of the process is bound for, is
// dropped unread (DroppedDatagramCount counts it).
//
// Settings, under HKLM\Software\Zanovar\Platform\Network:
// - "IpxUdpPort" (REG_DWORD, default 10213): the UDP port, read when the
//   first IPX socket of a port binds or sends. One UDP endpoint per process
//   and port, bound with address reuse (so several processes of one host
//   share the port and all receive broadcasts) and broadcast enabled; it
//   closes with its last IPX socket.
// - "IpxNode" (REG_SZ, 12 hexadecimal digits, "-" or ":" between bytes
//   allowed): this host's node number; else the hardware address of the
//   first non-loopback interface that has one (by interface name); else
//   02-00-7F-00-00-01.
//
// Each IPX socket keeps at most kQueueLimit datagrams (more are dropped and
// counted by OverflowCount). An unbound IPX socket sends but receives
// nothing. SO_MAX_MSG_SIZE answers 546; a larger send fails with
// WSAEMSGSIZE, as does a receive into a smaller buffer (the datagram is
// consumed, its first bytes delivered).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct SOCKADDR_IPX {
  short sa_family;
  char sa_netnum[4];
  char sa_nodenum[6];
  unsigned short sa_socket;
};
static_assert(sizeof(SOCKADDR_IPX) == 14);

namespace ipx {

inline constexpr int kHeaderSize = 30;
inline constexpr int kMaxData = 546;
inline constexpr std::uint32_t kDefaultUdpPort = 10213;
inline constexpr std::size_t kQueueLimit = 256;
inline constexpr std::uint8_t kPacketType = 4;

// Received UDP datagrams dropped as malformed or addressed elsewhere, and
// datagrams dropped because a socket's queue was full, since the process
// started.
std::size_t DroppedDatagramCount() noexcept;
std::size_t OverflowCount() noexcept;

// Test seam: while set, setting SO_BROADCAST on an IPX socket fails with
// WSAENOPROTOOPT.
void RefuseBroadcastForTest(bool refuse) noexcept;

}  // namespace ipx
}  // namespace platform
