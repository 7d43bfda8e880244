// The IPX layer over UDP on the loopback: addressing by socket number and
// node, the wire's checks against hostile datagrams, the size limits, and
// the socket layer's waits on IPX sockets. Each test runs on a fresh
// registry with an IPX port of its own and broadcasts to 127.255.255.255,
// so nothing leaves the machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipx.h"
#include "platform/registry.h"
#include "platform/winsock.h"
#include "registry_support.h"
#include "scoped_broadcast_address.h"

namespace {

namespace ws = platform::ws;
using platform::SOCKADDR_IPX;

// The limit for waits that are expected to succeed. A passing test goes on as soon as its datagram
// arrives, so a large value only delays a failure.
constexpr int kBoundMs = 10000;
// The same node that SetUp writes to the registry as the text 02-00-00-00-00-07. Change both
// together, because the tests compare reported addresses with these bytes.
constexpr std::uint8_t kNode[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};

// A UDP port nobody holds now.
std::uint16_t FreeUdpPort() {
  // The port in `any` stays zero, so the bind lets the system pick one, and getsockname then
  // writes the choice back into the same struct.
  const SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(ws::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  int length = sizeof any;
  EXPECT_EQ(ws::getsockname(s, reinterpret_cast<sockaddr*>(&any), &length), 0);
  closesocket(s);
  return ntohs(any.sin_port);
}

// `node` must point to six bytes. The network number stays zero from the initialiser, which is
// also what getsockname is expected to report.
SOCKADDR_IPX Address(std::uint16_t socketNumber, const std::uint8_t* node) {
  SOCKADDR_IPX address{};
  address.sa_family = static_cast<short>(ws::kAfIpx);
  std::memcpy(address.sa_nodenum, node, 6);
  address.sa_socket = socketNumber;  // as the caller keeps it
  return address;
}

// The broadcast node. As a destination it addresses every node; Bound also passes it as the node
// to bind to, and the socket's name then shows the configured node instead.
const std::uint8_t kAll[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Gives each test its own registry, UDP port and broadcast address, and keeps the opened sockets
// so that TearDown can close them.
class IpxLayer : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    port_ = FreeUdpPort();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform\\Network", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // REG_DWORD data is four bytes wide, so the 16-bit port is widened before its address is
    // passed.
    const DWORD port = port_;
    ASSERT_EQ(RegSetValueExW(key, u"IpxUdpPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port),
                             sizeof port),
              ERROR_SUCCESS);
    const std::u16string node = u"02-00-00-00-00-07";
    // The size is in bytes and includes the terminator: 17 characters and one null make 18 units,
    // or 36 bytes.
    ASSERT_EQ(RegSetValueExW(key, u"IpxNode", 0, REG_SZ, reinterpret_cast<const BYTE*>(node.c_str()),
                             static_cast<DWORD>((node.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    broadcast_ = std::make_unique<platform::test::ScopedBroadcastAddress>("127.255.255.255");
  }
  void TearDown() override {
    // Sockets go first, while the broadcast override and the registry they were opened under are
    // still in place.
    for (SOCKET s : sockets_) closesocket(s);
    broadcast_.reset();
    FreshRegistry::TearDown();
  }

  SOCKET Open() {
    const SOCKET s = ws::socket(ws::kAfIpx, SOCK_DGRAM, NSPROTO_IPX);
    EXPECT_NE(s, INVALID_SOCKET);
    sockets_.push_back(s);
    return s;
  }
  // An EXPECT does not stop the helper, so a failed bind still returns the socket and shows up
  // again in the test's later checks.
  SOCKET Bound(std::uint16_t socketNumber) {
    const SOCKET s = Open();
    const SOCKADDR_IPX address = Address(socketNumber, kAll);
    EXPECT_EQ(ws::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return s;
  }
  // The next datagram within the bound, or "<none>".
  static std::string Receive(SOCKET s, SOCKADDR_IPX* from = nullptr, int waitMs = kBoundMs) {
    // Splits milliseconds into seconds and microseconds: 10000 gives 10 s and 0 us, 250 would give
    // 0 s and 250000 us. A wait of 0 only polls.
    const timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
    if (ws::WaitSocket(s, true, false, &timeout) != 1) return "<none>";
    // Larger than the 546-byte data limit, so no permitted datagram is cut short here.
    char buffer[600];
    SOCKADDR_IPX sender{};
    int length = sizeof sender;
    const int n = ws::recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    // The error becomes part of the returned text, so a failed comparison prints its number.
    if (n < 0) return "<error " + std::to_string(WSAGetLastError()) + ">";
    if (from) *from = sender;
    return std::string(buffer, static_cast<size_t>(n));
  }
  // Sends raw bytes to the IPX port from a plain UDP socket.
  void SendRaw(const std::vector<std::uint8_t>& bytes) {
    // A plain UDP socket sends the bytes as they are, header included, which lets a test send
    // headers the IPX send path would not build.
    const SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(ws::sendto(s, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<int>(bytes.size()));
    closesocket(s);
  }
  // A well-formed IPX datagram to `socketNumber` at `node`.
  static std::vector<std::uint8_t> Packet(std::uint16_t socketNumber, const std::uint8_t* node,
                                          const std::string& data) {
    // The header takes 30 bytes and the data follows. The vector starts zeroed, so fields not set
    // below stay zero.
    std::vector<std::uint8_t> packet(30 + data.size());
    packet[0] = packet[1] = 0xFF;
    // The length counts header and data, high byte first: "hello" gives 35, stored as 0x00 0x23.
    packet[2] = static_cast<std::uint8_t>(packet.size() >> 8);
    packet[3] = static_cast<std::uint8_t>(packet.size() & 0xFF);
    packet[5] = 4;
    std::memcpy(&packet[10], node, 6);
    // Copied in memory order without a swap, matching how Address keeps the number.
    std::memcpy(&packet[16], &socketNumber, 2);
    // Differs from kNode, so a test can tell that the reported sender came from the header and not
    // from the local node.
    const std::uint8_t sender[6] = {0x02, 0, 0, 0, 0, 0x09};
    std::memcpy(&packet[22], sender, 6);
    std::memcpy(packet.data() + 30, data.data(), data.size());
    return packet;
  }

  std::uint16_t port_ = 0;
  std::vector<SOCKET> sockets_;
  std::unique_ptr<platform::test::ScopedBroadcastAddress> broadcast_;
};

TEST_F(IpxLayer, ADatagramReachesOnlyTheSocketsOfItsSocketNumber) {
  const SOCKET first = Bound(0x6842);
  const SOCKET second = Bound(0x1234);
  const SOCKET sender = Bound(0x5555);

  SOCKADDR_IPX name{};
  int length = sizeof name;
  ASSERT_EQ(ws::getsockname(first, reinterpret_cast<sockaddr*>(&name), &length), 0);
  // Two bytes of family, four of network, six of node and two of socket number.
  EXPECT_EQ(length, 14);
  EXPECT_EQ(name.sa_family, ws::kAfIpx);
  EXPECT_EQ(std::memcmp(name.sa_netnum, "\0\0\0\0", 4), 0);
  EXPECT_EQ(std::memcmp(name.sa_nodenum, kNode, 6), 0);
  EXPECT_EQ(name.sa_socket, 0x6842);

  const SOCKADDR_IPX to = Address(0x6842, kAll);
  ASSERT_EQ(ws::sendto(sender, "hello", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 5);
  SOCKADDR_IPX from{};
  EXPECT_EQ(Receive(first, &from), "hello");
  EXPECT_EQ(std::memcmp(from.sa_nodenum, kNode, 6), 0);
  EXPECT_EQ(from.sa_socket, 0x5555);
  EXPECT_EQ(from.sa_family, ws::kAfIpx);
  // A fence: the second socket's own datagram comes, and nothing before it.
  const SOCKADDR_IPX toSecond = Address(0x1234, kAll);
  ASSERT_EQ(ws::sendto(sender, "fence", 5, 0, reinterpret_cast<const sockaddr*>(&toSecond), sizeof toSecond), 5);
  EXPECT_EQ(Receive(second), "fence");
  // The sender is bound to 0x5555, so its own broadcasts to the other two numbers must not come
  // back to it.
  EXPECT_EQ(Receive(sender, nullptr, 0), "<none>");
}

TEST_F(IpxLayer, SizesAndTheLargestDatagram) {
  const SOCKET receiver = Bound(0x6842);
  // Left unbound on purpose, for the checks of the sender's number and name below.
  const SOCKET sender = Open();
  int size = 0;
  int length = sizeof size;
  ASSERT_EQ(ws::getsockopt(sender, ws::SocketOption::MaxMessageSize, &size, &length), 0);
  // With the 30-byte header this makes a datagram of 576 bytes.
  EXPECT_EQ(size, 546);
  const SOCKADDR_IPX to = Address(0x6842, kAll);
  // One byte over the limit. The send is refused whole, and the first datagram the receiver gets
  // below is the 546-byte one.
  const std::string big(547, 'x');
  EXPECT_EQ(ws::sendto(sender, big.data(), 547, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  // An unbound socket sends, and has no name.
  const std::string largest(546, 'y');
  ASSERT_EQ(ws::sendto(sender, largest.data(), 546, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 546);
  SOCKADDR_IPX from{};
  EXPECT_EQ(Receive(receiver, &from), largest);
  EXPECT_EQ(from.sa_socket, 0);
  SOCKADDR_IPX name{};
  // The option query above used `length` for the size of an int, so it is set again for the
  // address.
  length = sizeof name;
  EXPECT_EQ(ws::getsockname(sender, reinterpret_cast<sockaddr*>(&name), &length), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  // A buffer too small takes the first bytes and reports the loss.
  ASSERT_EQ(ws::sendto(sender, "abcdef", 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 6);
  const timeval timeout{10, 0};
  // Waits here directly because Receive reads into 600 bytes and would never meet the short
  // buffer.
  ASSERT_EQ(ws::WaitSocket(receiver, true, false, &timeout), 1);
  char small[3] = {};
  EXPECT_EQ(ws::recvfrom(receiver, small, sizeof small, 0, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  EXPECT_EQ(std::string(small, 3), "abc");
}

TEST_F(IpxLayer, HostileDatagramsAreDroppedAndTheNextValidOneArrives) {
  const SOCKET receiver = Bound(0x6842);
  const std::uint8_t otherNode[6] = {0x02, 0, 0, 0, 0, 0x33};
  // One byte less than a full header.
  std::vector<std::uint8_t> shortOne(29, 0xFF);
  std::vector<std::uint8_t> lying = Packet(0x6842, kAll, std::string(10, 'a'));
  // Claims 600 bytes, stored as 2 and 88, while the datagram really has 40.
  lying[2] = 600 >> 8;
  lying[3] = 600 & 0xFF;
  std::vector<std::uint8_t> wrongType = Packet(0x6842, kAll, "t");
  wrongType[5] = 17;
  const std::vector<std::vector<std::uint8_t>> hostile = {
      shortOne, lying, wrongType, Packet(0x1111, kAll, "other socket"), Packet(0x6842, otherNode, "other node")};
  // The test compares a difference, so drops counted before this point do not matter.
  const size_t before = platform::ipx::DroppedDatagramCount();
  for (const auto& bytes : hostile) SendRaw(bytes);
  // Sent last, so the count is read only after a datagram that followed the bad ones has arrived.
  SendRaw(Packet(0x6842, kNode, "valid"));
  SOCKADDR_IPX from{};
  EXPECT_EQ(Receive(receiver, &from), "valid");
  const std::uint8_t sender[6] = {0x02, 0, 0, 0, 0, 0x09};
  EXPECT_EQ(std::memcmp(from.sa_nodenum, sender, 6), 0);
  // All five count as drops, including the two well-formed ones addressed to another socket number
  // or node.
  EXPECT_EQ(platform::ipx::DroppedDatagramCount() - before, hostile.size());
  EXPECT_EQ(Receive(receiver, nullptr, 0), "<none>");
}

TEST_F(IpxLayer, ACloseOnAnotherThreadEndsABlockedReceive) {
  const SOCKET receiver = Bound(0x6842);
  // The error code is kept per thread, so it is read on the thread that made the call and returned
  // with the result.
  auto blocked = std::async(std::launch::async, [receiver] {
    char buffer[16];
    const int n = ws::recvfrom(receiver, buffer, sizeof buffer, 0, nullptr, nullptr);
    return std::make_pair(n, WSAGetLastError());
  });
  // The close must come after the receive has begun to wait; otherwise the call would meet a
  // socket already closed, which is a different case.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (ws::WaitingCount(receiver) < 1 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ASSERT_EQ(ws::WaitingCount(receiver), 1);
  ASSERT_EQ(closesocket(receiver), 0);
  // The test has closed this socket itself, so it leaves the list before TearDown closes the rest.
  sockets_.erase(std::find(sockets_.begin(), sockets_.end(), receiver));
  ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
  const auto [n, error] = blocked.get();
  EXPECT_EQ(n, SOCKET_ERROR);
  EXPECT_EQ(error, WSAEINTR);
}

// Two sockets of one process on one socket number with address reuse both
// receive; without it the second bind is refused.
TEST_F(IpxLayer, ASharedSocketNumberNeedsAddressReuse) {
  const SOCKET a = Open();
  const SOCKET b = Open();
  const SOCKET c = Open();
  const int one = 1;
  // Only `a` and `b` ask for reuse, and they do so before binding. `c` stays without it.
  for (SOCKET s : {a, b}) ASSERT_EQ(ws::setsockopt(s, ws::SocketOption::ReuseAddress, &one, sizeof one), 0);
  const SOCKADDR_IPX address = Address(0x6842, kAll);
  for (SOCKET s : {a, b})
    ASSERT_EQ(ws::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Refused although both present holders allow sharing: the newcomer has to ask for it too.
  EXPECT_EQ(ws::bind(c, reinterpret_cast<const sockaddr*>(&address), sizeof address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  // The refused bind leaves `c` usable as an unbound sender, and its one datagram must reach both
  // holders.
  ASSERT_EQ(ws::sendto(c, "both", 4, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address), 4);
  EXPECT_EQ(Receive(a), "both");
  EXPECT_EQ(Receive(b), "both");
}

}  // namespace
