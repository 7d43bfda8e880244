// The TCP and UDP ports over loopback, and the library's socket class: the
// test plays the display drivers on listeners and receivers on 127.0.0.0/8
// and decodes what arrives there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CZanMdpPort.h"
#include "ZLWinSock.h"
#include "loopback_sockets.h"
#include "mdp_frame_reader.h"
#include "registry_support.h"
#include "scoped_broadcast_address.h"
#include "udp_receiver.h"

namespace {

using namespace std::chrono_literals;
using zanmdp::test::DatagramSource;
using zanmdp::test::Hex;
using zanmdp::test::MdpFrame;
using zanmdp::test::MdpFrameReader;
using zanmdp::test::StreamSource;

// How long "nothing arrives" is watched for.
constexpr auto kQuiet = 300ms;
// A wait ends as soon as its event comes, so this bound costs time only when something expected
// stays away.
constexpr auto kBound = 10s;

// A descriptor closed at the end of the scope.
class Fd {
 public:
  // A negative value means no descriptor, so the -1 of a failed socket() or accept4() can be
  // wrapped directly and tested through get().
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Leaves -1 behind so that the descriptor has one owner and is closed once. Declaring the moves
  // also deletes the copies, which would otherwise close it twice.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A listener on `address` (127.0.0.x) at `port` (0: the kernel's choice).
Fd ListenOn(const char* address, std::uint16_t& port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  // A failed socket() shows up here too, as bind then fails on -1. The early return closes the
  // socket through the local Fd.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd.get(), 16) != 0)
    return Fd();
  // Hands the bound port back through the argument, so a caller that passed 0 learns which number
  // to give to AddDestination and OpenTcp.
  port = platform::test::LocalPort(fd.get());
  return fd;
}

// The next connection within `bound`, or an invalid descriptor.
Fd AcceptWithin(int listener, std::chrono::milliseconds bound) {
  // The kernel completes a connection into the listen backlog, so a client can connect before the
  // test accepts. Tests also use the invalid result as proof that nobody connected.
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return Fd();
  return Fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// True when the peer's end of `fd` closes within `bound`.
bool EndsWithin(int fd, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    // Waits in slices of 50 ms so the deadline is checked regularly. Data that arrives is read and
    // dropped, because the end of the stream is seen only after the bytes before it.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // Zero is an orderly close. An error other than "would block", such as a reset, counts as an
    // end too.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

// Returns the port's own result: the tests take 1 as accepted and 0 as refused.
int Send(CZanMdpPort& port, const std::string& data, int address = 1) {
  return port.SendFrame(address, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<int>(data.size()));
}

// The first byte is the raw number, not a digit, so frame 0 starts with a zero byte. The string
// carries its length, so data with an embedded zero is covered as well.
std::string Numbered(int i) { return std::string(1, static_cast<char>(i)) + "frame"; }

// The frames' data in order, and their nibbles consecutive from the first.
void ExpectInOrder(const std::vector<MdpFrame>& frames, int count) {
  // Guards the indexing below. A fatal assertion leaves just this function, and the calling test
  // goes on.
  ASSERT_EQ(frames.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(frames[i].data, Numbered(i)) << i;
    // The first sequence number is free; each later one must be one higher modulo 16, so 15 is
    // followed by 0.
    if (i > 0) {
      EXPECT_EQ(frames[i].sequence, (frames[i - 1].sequence + 1) % 16) << i;
    }
  }
}

class NetworkPort : public platform::test::FreshRegistry {
 protected:
  void TearDown() override {
    // Destroys the port while the fixture's registry set-up is still in place. Left to the
    // member's destructor, this would happen after the base class had torn down.
    port_.reset();
    FreshRegistry::TearDown();
  }
  std::unique_ptr<CZanMdpPort> port_ = std::make_unique<CZanMdpPort>();
};

TEST_F(NetworkPort, EveryDestinationGetsEveryFrameInOrder) {
  std::uint16_t p = 0;
  Fd listener = ListenOn("127.0.0.1", p);
  ASSERT_GE(listener.get(), 0);
  EXPECT_EQ(port_->AddDestination(p, u"127.0.0.1"), 1);
  // The same address and port a second time is not merged: it is a second destination with a
  // connection of its own, hence the two accepts below.
  EXPECT_EQ(port_->AddDestination(p, u"127.0.0.1"), 1);
  ASSERT_EQ(port_->OpenTcp(p), 1);
  EXPECT_EQ(port_->IsOpen(), 1);
  EXPECT_EQ(port_->GetKind(), MDP_PORT_TCP);
  EXPECT_EQ(port_->GetPortNumber(), p);
  Fd first = AcceptWithin(listener.get(), kBound);
  Fd second = AcceptWithin(listener.get(), kBound);
  ASSERT_GE(first.get(), 0);
  ASSERT_GE(second.get(), 0);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Send(*port_, Numbered(i)), 1);
  // Each connection gets its own reader, so both must carry the full run of 50 with an unbroken
  // sequence.
  for (const Fd* connection : {&first, &second}) {
    MdpFrameReader reader;
    ExpectInOrder(reader.Read(StreamSource(connection->get()), 50, kBound), 50);
    EXPECT_TRUE(reader.Errors().empty());
  }
  EXPECT_EQ(port_->CloseTcp(), 1);
  EXPECT_EQ(port_->GetKind(), MDP_PORT_NONE);
  EXPECT_TRUE(EndsWithin(first.get(), kBound));
  EXPECT_EQ(Send(*port_, "late"), 0);
}

TEST_F(NetworkPort, AFailedOpenKeepsItsConnectionsUntilTheNextOpen) {
  std::uint16_t p = 0;
  Fd listener = ListenOn("127.0.0.1", p);
  ASSERT_GE(listener.get(), 0);
  // 127.0.0.2 is loopback too; nothing listens there yet: refused at once.
  for (const char16_t* address : {u"127.0.0.1", u"127.0.0.2", u"127.0.0.1"})
    ASSERT_EQ(port_->AddDestination(p, address), 1);
  // Destinations are tried in the order added: the first connects, the second is refused, and that
  // fails the whole open.
  EXPECT_EQ(port_->OpenTcp(p), 0);
  EXPECT_EQ(port_->IsOpen(), 0);
  Fd leftOver = AcceptWithin(listener.get(), kBound);
  ASSERT_GE(leftOver.get(), 0);
  // The port reports itself closed, yet the connection made before the failure stays up.
  EXPECT_FALSE(EndsWithin(leftOver.get(), kQuiet));
  // The third destination was never tried.
  EXPECT_LT(AcceptWithin(listener.get(), kQuiet).get(), 0);

  // The destinations already hold port p, so the second listener must bind that same number on
  // 127.0.0.2. A copy is passed because ListenOn writes to its argument.
  std::uint16_t same = p;
  Fd second = ListenOn("127.0.0.2", same);
  ASSERT_GE(second.get(), 0);
  ASSERT_EQ(same, p);
  // No destination is added again: the three from before survive the failed open and are all
  // connected this time.
  ASSERT_EQ(port_->OpenTcp(p), 1);
  EXPECT_TRUE(EndsWithin(leftOver.get(), kBound));
  Fd a = AcceptWithin(listener.get(), kBound);
  Fd b = AcceptWithin(second.get(), kBound);
  Fd c = AcceptWithin(listener.get(), kBound);
  ASSERT_GE(a.get(), 0);
  ASSERT_GE(b.get(), 0);
  ASSERT_GE(c.get(), 0);
  ASSERT_EQ(Send(*port_, Numbered(0)), 1);
  for (const Fd* connection : {&a, &b, &c}) {
    MdpFrameReader reader;
    ExpectInOrder(reader.Read(StreamSource(connection->get()), 1, kBound), 1);
  }

  // Destroying a port after a failed open ends the connections it made.
  auto other = std::make_unique<CZanMdpPort>();
  ASSERT_EQ(other->AddDestination(p, u"127.0.0.1"), 1);
  ASSERT_EQ(other->AddDestination(p, u"127.0.0.3"), 1);
  EXPECT_EQ(other->OpenTcp(p), 0);
  Fd kept = AcceptWithin(listener.get(), kBound);
  ASSERT_GE(kept.get(), 0);
  other.reset();
  EXPECT_TRUE(EndsWithin(kept.get(), kBound));
}

TEST_F(NetworkPort, OpeningAgainConnectsAnAddedDestination) {
  std::uint16_t p = 0;
  Fd listener = ListenOn("127.0.0.1", p);
  ASSERT_EQ(port_->AddDestination(p, u"127.0.0.1"), 1);
  ASSERT_EQ(port_->OpenTcp(p), 1);
  Fd first = AcceptWithin(listener.get(), kBound);
  ASSERT_GE(first.get(), 0);
  ASSERT_EQ(port_->AddDestination(p, u"127.0.0.1"), 1);
  // Opening an open port does not just add the missing connection: the old one ends and both
  // destinations are connected afresh.
  ASSERT_EQ(port_->OpenTcp(p), 1);
  EXPECT_TRUE(EndsWithin(first.get(), kBound));
  Fd a = AcceptWithin(listener.get(), kBound);
  Fd b = AcceptWithin(listener.get(), kBound);
  ASSERT_GE(a.get(), 0);
  ASSERT_GE(b.get(), 0);
  ASSERT_EQ(Send(*port_, Numbered(0)), 1);
  for (const Fd* connection : {&a, &b}) {
    MdpFrameReader reader;
    EXPECT_EQ(reader.Read(StreamSource(connection->get()), 1, kBound).size(), 1u);
  }
}

TEST_F(NetworkPort, NoDestinations) {
  std::uint16_t p = 0;
  Fd listener = ListenOn("127.0.0.1", p);
  EXPECT_EQ(port_->OpenTcp(p), 1);
  // With nobody to send to, a frame is still accepted; the result does not say that anyone
  // received it.
  EXPECT_EQ(Send(*port_, "x"), 1);
  EXPECT_LT(AcceptWithin(listener.get(), kQuiet).get(), 0);
  EXPECT_EQ(port_->CloseTcp(), 1);
}

TEST_F(NetworkPort, APeerThatGoesAwayKillsNothing) {
  std::uint16_t p = 0;
  Fd listener = ListenOn("127.0.0.1", p);
  ASSERT_EQ(port_->AddDestination(p, u"127.0.0.1"), 1);
  ASSERT_EQ(port_->OpenTcp(p), 1);
  {
    Fd peer = AcceptWithin(listener.get(), kBound);
    ASSERT_GE(peer.get(), 0);
    ASSERT_EQ(Send(*port_, Numbered(0)), 1);
    MdpFrameReader reader;
    // Receiving one frame first proves the connection worked. The peer then closes at the end of
    // this scope.
    ASSERT_EQ(reader.Read(StreamSource(peer.get()), 1, kBound).size(), 1u);
  }
  // Sends into a reset connection: errors, never a signal.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(Send(*port_, std::string(200, 'x')), 1);
  EXPECT_EQ(port_->CloseTcp(), 1);
  EXPECT_EQ(port_->IsOpen(), 0);
}

TEST_F(NetworkPort, CloseWakesASenderBlockedInASend) {
  std::uint16_t p = 0;
  Fd listener = ListenOn("127.0.0.1", p);
  ASSERT_EQ(port_->AddDestination(p, u"127.0.0.1"), 1);
  ASSERT_EQ(port_->OpenTcp(p), 1);
  Fd peer = AcceptWithin(listener.get(), kBound);  // never reads
  ASSERT_GE(peer.get(), 0);
  // 255 bytes is the most that the frame's one-byte length can express, so the buffers fill in the
  // fewest sends.
  const std::string data(255, 'z');
  int posted = 0;
  bool refused = false;
  // Once the socket buffers are full the sender blocks, then the port's queue fills and SendFrame
  // refuses. The deadline keeps a queue that never refuses from hanging the test.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!refused && std::chrono::steady_clock::now() < end) {
    if (Send(*port_, data) == 1)
      ++posted;
    else
      refused = true;
  }
  ASSERT_GT(posted, 0);
  ASSERT_TRUE(refused) << "the queue never filled";
  // The sender is blocked in a send with its queue full: closing the sockets
  // wakes it (an abandoned thread would end the test run).
  EXPECT_EQ(port_->CloseTcp(), 1);
  EXPECT_EQ(port_->IsOpen(), 0);
}

TEST_F(NetworkPort, UdpBroadcastsOneDatagramPerFrame) {
  platform::test::ScopedBroadcastAddress loopback("127.0.0.1");
  platform::test::UdpReceiver receiver;
  ASSERT_EQ(port_->OpenUdp(receiver.Port()), 1);
  EXPECT_EQ(port_->GetKind(), MDP_PORT_UDP);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Send(*port_, Numbered(i)), 1);
  ASSERT_TRUE(receiver.WaitFor(20, kBound));
  const auto datagrams = receiver.Datagrams();
  ASSERT_EQ(datagrams.size(), 20u);
  for (const auto& datagram : datagrams) {
    // A fresh reader for each datagram keeps bytes from carrying over. One frame decoded and
    // nothing pending means the datagram held exactly that frame.
    MdpFrameReader one;
    one.Feed(datagram.bytes);
    EXPECT_TRUE(one.Next().has_value()) << Hex(datagram.bytes);
    EXPECT_EQ(one.Pending(), 0u) << Hex(datagram.bytes);
  }
  MdpFrameReader reader;
  // Goes through the same collected datagrams again, now as one sequence, to check content and
  // order across them.
  ExpectInOrder(reader.Read(DatagramSource(receiver), 20, kBound), 20);

  EXPECT_EQ(port_->CloseUdp(), 1);
  EXPECT_EQ(port_->GetKind(), MDP_PORT_NONE);
  EXPECT_EQ(Send(*port_, "late"), 0);
  // A 21st datagram would be the frame sent after the close, so the wait has to time out.
  EXPECT_FALSE(receiver.WaitFor(21, kQuiet));
}

TEST_F(NetworkPort, IpPortsOutsideTheRangeChangeNothing) {
  // One value below the range, one above 65535 and one negative. Cut to 16 bits, 70000 would
  // become 4464 and -1 would become 65535, both usable ports, so the check has to come before any
  // narrowing.
  for (int ipPort : {0, 70000, -1}) {
    SCOPED_TRACE(ipPort);
    EXPECT_EQ(port_->OpenTcp(ipPort), 0);
    EXPECT_EQ(port_->OpenUdp(ipPort), 0);
    EXPECT_EQ(port_->AddDestination(ipPort, u"127.0.0.1"), 0);
    EXPECT_EQ(port_->IsOpen(), 0);
    EXPECT_EQ(port_->GetKind(), MDP_PORT_NONE);
    EXPECT_EQ(port_->GetPortNumber(), 0);
  }
  // No destination was added: an open connects nobody.
  std::uint16_t p = 0;
  Fd listener = ListenOn("127.0.0.1", p);
  ASSERT_EQ(port_->OpenTcp(p), 1);
  EXPECT_LT(AcceptWithin(listener.get(), kQuiet).get(), 0);
}

TEST_F(NetworkPort, FramesFromEightThreadsKeepTheirSequence) {
  std::uint16_t p = 0;
  Fd listener = ListenOn("127.0.0.1", p);
  ASSERT_EQ(port_->AddDestination(p, u"127.0.0.1"), 1);
  ASSERT_EQ(port_->OpenTcp(p), 1);
  Fd peer = AcceptWithin(listener.get(), kBound);
  ASSERT_GE(peer.get(), 0);

  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::vector<MdpFrame> frames;
  std::vector<std::string> errors;
  // Reads while the senders run, so the connection keeps draining; otherwise 4000 frames could
  // fill the queue and cause refusals.
  std::thread reader([&] {
    MdpFrameReader decoder;
    frames = decoder.Read(StreamSource(peer.get()), kThreads * kEach, 60s);
    errors = decoder.Errors();
  });
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Lengths run from 1 to 40 and start over (i = 39 gives 40, i = 40 gives 1), and each
        // thread repeats its own letter.
        if (Send(*port_, std::string(1 + (i % 40), static_cast<char>('a' + t))) != 1) ++refused;
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  // The reader thread writes frames and errors without a lock; they may be looked at only after
  // this join.
  reader.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(frames.size(), static_cast<size_t>(kThreads * kEach));
  for (size_t i = 1; i < frames.size(); ++i)
    ASSERT_EQ(frames[i].sequence, (frames[i - 1].sequence + 1) % 16) << i;
}

// ---- Names and the socket class ----------------------------------------------------------

TEST(Names, ResolveAddress) {
  std::vector<std::string> asked;
  bool fail = false;
  platform::ws::ScopedResolver resolver([&](const std::string& name, std::vector<in_addr>& out) {
    asked.push_back(name);
    if (fail) return static_cast<int>(WSAHOST_NOT_FOUND);
    in_addr a{};
    a.s_addr = htonl(0x7F000009u);
    out.push_back(a);
    return 0;
  });
  // Shows the address bytes as they lie in memory, which is network order whatever the host's byte
  // order.
  const auto bytesOf = [](const sockaddr_in& a) {
    const auto* b = reinterpret_cast<const unsigned char*>(&a.sin_addr.s_addr);
    return Hex(std::string(reinterpret_cast<const char*>(b), 4));
  };
  const struct {
    const char16_t* host;
    int result;
    const char* address;
    size_t lookups;
  } cases[] = {
      {u"127.0.0.1", 1, "7F 00 00 01", 0},
      {u"10.1.1.300", 1, "FF FF FF FF", 0},
      {u"display.test", 1, "7F 00 00 09", 1},
      {u"1.2.3.4.5", 1, "7F 00 00 09", 1},
  };
  for (const auto& c : cases) {
    asked.clear();
    sockaddr_in address{};
    EXPECT_EQ(ZLWinSock::ResolveAddress(c.host, 5000, &address, AF_INET), c.result);
    EXPECT_EQ(bytesOf(address), c.address);
    EXPECT_EQ(asked.size(), c.lookups);
    EXPECT_EQ(address.sin_family, AF_INET);
    // Port 5000 is 0x1388, so in network order its bytes are 13 88.
    const auto* port = reinterpret_cast<const unsigned char*>(&address.sin_port);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(port), 2)), "13 88");
  }
  fail = true;
  sockaddr_in untouched{};
  EXPECT_EQ(ZLWinSock::ResolveAddress(u"gone.test", 1, &untouched, AF_INET), 0);
  EXPECT_EQ(ZLWinSock::ResolveAddress(u"127.0.0.1", 1, nullptr, AF_INET), 0);
  fail = false;
  asked.clear();
  sockaddr_in address{};
  EXPECT_EQ(ZLWinSock::ResolveAddress(u"caf\u00e9.test", 1, &address, AF_INET), 1);
  ASSERT_EQ(asked.size(), 1u);
  // U+00E9 reaches the resolver as the single byte E9, not as the two bytes C3 A9 of UTF-8.
  EXPECT_EQ(Hex(asked[0]), "63 61 66 E9 2E 74 65 73 74");

  // Letters pass and three numbers do not: the number of parts decides, not whether they are
  // digits.
  EXPECT_TRUE(ZLWinSock::IsDottedQuad(u"a.b.c.d"));
  EXPECT_FALSE(ZLWinSock::IsDottedQuad(u"1.2.3"));
}

TEST(SocketClass, CloseAndStartUp) {
  ZLWinSock::CZLSocket none;
  EXPECT_EQ(none.Family, 0);
  EXPECT_EQ(none.Type, 0);
  EXPECT_EQ(none.Protocol, 59);
  EXPECT_EQ(none.ChunkSize, 10240);
  // Closing without a socket counts as success.
  EXPECT_EQ(none.Close(), 1);

  ZLWinSock::CZLSocket datagram;
  ASSERT_EQ(datagram.Create(AF_INET, SOCK_DGRAM, IPPROTO_UDP), 1);
  // Taken after Create, so the count includes this socket and must fall by one even though Close
  // reports 0.
  const size_t open = platform::ws::OpenSocketCount();
  // An unconnected socket cannot be shut down; it is closed all the same.
  EXPECT_EQ(datagram.Close(), 0);
  EXPECT_FALSE(datagram.HasSocket());
  EXPECT_EQ(platform::ws::OpenSocketCount(), open - 1);

  // Moved, a socket is closed once, by its new owner.
  ZLWinSock::CZLSocket first;
  ASSERT_EQ(first.Create(AF_INET, SOCK_DGRAM, IPPROTO_UDP), 1);
  ZLWinSock::CZLSocket second(std::move(first));
  EXPECT_FALSE(first.HasSocket());
  EXPECT_TRUE(second.HasSocket());

  // Compared with a starting value, since other code in the process may hold start-ups of its own.
  const int users = platform::ws::StartupCount();
  {
    ZLWinSock::CZLWinSockT<2, 2> winsock;
    EXPECT_EQ(winsock.Result(), 0);
    EXPECT_EQ(platform::ws::StartupCount(), users + 1);
  }
  EXPECT_EQ(platform::ws::StartupCount(), users);
}

}  // namespace
