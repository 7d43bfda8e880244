// The socket helpers on 127.0.0.1: the socket record's results and their
// order, waits with time limits, a close on another thread ending an accept,
// addresses from dotted texts and from a test resolver, and the start-up
// count.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CZLFailureRun.h"
#include "CZLResolvedOutputs.h"
#include "CZLSocket.h"
#include "CZLSocketAddress.h"
#include "WinsockStartup.h"
#include "platform/winsock.h"
#include "call_on_own_thread.h"

namespace {

namespace ws = platform::ws;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kBound = 10s;  // every wait of these tests ends well before

// The port a bound record was given.
std::uint16_t LocalPort(const CZLSocket& socket) {
  sockaddr_in bound{};
  int length = sizeof bound;
  EXPECT_EQ(ws::getsockname(socket.Handle(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  return ntohs(bound.sin_port);
}

CZLSocketAddress Loopback(std::uint16_t port) {
  CZLSocketAddress address;
  EXPECT_EQ(address.Set(u"127.0.0.1", port), S_OK);
  return address;
}

// A record listening on 127.0.0.1 with a port the kernel chose.
struct Listener {
  CZLSocket socket;
  std::uint16_t port = 0;

  Listener() {
    EXPECT_EQ(socket.Create(SOCK_STREAM, FALSE, TRUE), S_OK);
    const CZLSocketAddress any = Loopback(0);
    EXPECT_EQ(socket.Bind(&any), S_OK);
    EXPECT_EQ(socket.Listen(), S_OK);
    port = LocalPort(socket);
  }
};

// A connected pair of records through the helpers' own Connect and Accept.
struct Pair {
  Listener listener;
  CZLSocket client;
  CZLSocket server;
  CZLSocketAddress peer;

  Pair() {
    EXPECT_EQ(client.Create(SOCK_STREAM), S_OK);
    const CZLSocketAddress to = Loopback(listener.port);
    EXPECT_EQ(client.Connect(&to), S_OK);
    EXPECT_EQ(listener.socket.Accept(&server, &peer), S_OK);
  }
};

// Waits (bounded) until a thread is inside a wait on `s`.
bool WaitForWaiter(SOCKET s) {
  const auto end = Clock::now() + kBound;
  while (ws::WaitingCount(s) < 1) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

const BYTE* Bytes(const std::string& text) { return reinterpret_cast<const BYTE*>(text.data()); }

TEST(SocketHelpers, ConnectAcceptAndExchangeBothWays) {
  Pair pair;
  EXPECT_EQ(pair.peer.Address(), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(pair.server.Type(), SOCK_STREAM);
  EXPECT_EQ(pair.client.SetNoDelay(), S_OK);
  EXPECT_TRUE(pair.client.IsWritable());

  const std::string ping = "ping from the client";
  int sent = -1;
  ASSERT_EQ(pair.client.SendWithTimeout(Bytes(ping), static_cast<int>(ping.size()), 2000, &sent),
            S_OK);
  EXPECT_EQ(sent, static_cast<int>(ping.size()));
  std::string got;
  while (got.size() < ping.size()) {
    BYTE buffer[64] = {};
    int received = -1;
    ASSERT_EQ(pair.server.ReceiveWithTimeout(buffer, sizeof buffer, 5000, &received), S_OK);
    ASSERT_GT(received, 0);
    got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(received));
  }
  EXPECT_EQ(got, ping);

  const std::string pong = "pong";
  ASSERT_EQ(pair.server.SendWithTimeout(Bytes(pong), 4, 2000), S_OK);
  ASSERT_EQ(pair.client.WaitReadable(), S_OK);
  BYTE buffer[8] = {};
  int received = 0;
  ASSERT_EQ(pair.client.ReceiveWithTimeout(buffer, sizeof buffer, 0, &received), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(received)), pong);
}

TEST(SocketHelpers, RecordResultsInTheirOrder) {
  CZLSocket none;
  CZLSocketAddress address;
  BYTE byte = 0;
  int count = -7;
  CZLSocket target;

  CZLSocket created;
  ASSERT_EQ(created.Create(SOCK_STREAM), S_OK);
  const SOCKET first = created.Handle();

  struct Case {
    const char* what;
    HRESULT got;
    HRESULT expected;
  } cases[] = {
      {"Create on a record holding a socket", created.Create(SOCK_DGRAM), E_UNEXPECTED},
      {"Close without a socket", none.Close(), S_OK},
      {"Bind without an address", none.Bind(nullptr), E_POINTER},
      {"Bind without a socket", none.Bind(&address), E_HANDLE},
      {"Listen without a socket", none.Listen(), E_HANDLE},
      {"Connect without a socket", none.Connect(&address), E_HANDLE},
      {"Connect without an address", created.Connect(nullptr), E_POINTER},
      {"Accept without a socket", none.Accept(&target, &address), E_HANDLE},
      {"Accept without a target", created.Accept(nullptr, &address), E_POINTER},
      {"Accept without a peer address", created.Accept(&target, nullptr), E_POINTER},
      {"Accept into a record holding a socket", created.Accept(&created, &address), E_UNEXPECTED},
      {"SetNoDelay without a socket", none.SetNoDelay(), E_HANDLE},
      {"SetReuseAddress without a socket", none.SetReuseAddress(TRUE), E_HANDLE},
      {"Send without a socket", none.SendWithTimeout(&byte, 1, 10, &count), E_HANDLE},
      {"Send of null bytes", created.SendWithTimeout(nullptr, 0, 10, &count), E_POINTER},
      {"Send of no bytes", created.SendWithTimeout(&byte, 0, 10, &count), S_OK},
      {"Receive without a socket", none.ReceiveWithTimeout(&byte, 1, 10, &count), E_HANDLE},
      {"Receive into no buffer", created.ReceiveWithTimeout(nullptr, 1, 10, &count), E_POINTER},
      {"Receive of no bytes", created.ReceiveWithTimeout(&byte, 0, 10, &count), S_OK},
      {"WaitReadable without a socket", none.WaitReadable(), E_HANDLE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(count, -7) << "nothing stored when nothing was sent or received";
  EXPECT_FALSE(none.IsWritable());

  // The first socket is untouched by the refused Create: still a stream
  // socket that binds and listens.
  EXPECT_EQ(created.Handle(), first);
  EXPECT_EQ(created.Type(), SOCK_STREAM);
  const CZLSocketAddress any = Loopback(0);
  EXPECT_EQ(created.Bind(&any), S_OK);
  EXPECT_EQ(created.Listen(), S_OK);

  EXPECT_EQ(created.Close(), S_OK);
  EXPECT_FALSE(created.HasSocket());
  EXPECT_EQ(created.Close(), S_OK);
  // The closed socket is gone from the layer.
  EXPECT_EQ(ws::WaitingCount(first), -1);
}

TEST(SocketHelpers, WinsockErrorsBecomeWin32HResults) {
  Listener gone;
  const std::uint16_t port = gone.port;
  ASSERT_EQ(gone.socket.Close(), S_OK);

  CZLSocket client;
  ASSERT_EQ(client.Create(SOCK_STREAM), S_OK);
  const CZLSocketAddress to = Loopback(port);
  EXPECT_EQ(client.Connect(&to), static_cast<HRESULT>(0x8007274D));

  // No IPX without its layer; with it, an IPX socket.
  {
    auto layer = ws::RegisterSocketFamily(ws::kAfIpx, nullptr);
    CZLSocket ipx(ws::kAfIpx);
    EXPECT_EQ(ipx.Create(SOCK_DGRAM), static_cast<HRESULT>(0x8007273F));
    EXPECT_FALSE(ipx.HasSocket());
    ws::RegisterSocketFamily(ws::kAfIpx, std::move(layer));
    EXPECT_EQ(ipx.Create(SOCK_DGRAM), S_OK);
    EXPECT_TRUE(ipx.HasSocket());
  }

  EXPECT_EQ(CZLSocket::ErrorToHResult(10061), static_cast<HRESULT>(0x8007274D));
  EXPECT_EQ(CZLSocket::ErrorToHResult(0x12345), static_cast<HRESULT>(0x80072345));
  EXPECT_EQ(CZLSocket::ErrorToHResult(static_cast<int>(E_ABORT)), E_ABORT);
  // A failure without a code is never reported as a success.
  EXPECT_EQ(CZLSocket::ErrorToHResult(0), E_FAIL);
}

TEST(SocketHelpers, ReceiveWaitsEndAtTheirLimits) {
  Pair pair;
  BYTE buffer[16] = {};
  int received = -1;

  // Nothing waiting: 0 ms gives up at once, while the peer still sends
  // nothing (its close would end a wait that did not give up).
  {
    platform::test::CallOnOwnThread receive([&] {
      EXPECT_EQ(pair.client.ReceiveWithTimeout(buffer, sizeof buffer, 0, &received), E_ABORT);
    });
    EXPECT_TRUE(receive.ReturnedElseLetGo([&] { pair.server.Close(); }, kBound));
  }
  EXPECT_EQ(received, -1);

  // 1500 ms is 1 s and 500000 µs, not 1 s: the wait lasts its whole time.
  const auto start = Clock::now();
  EXPECT_EQ(pair.client.ReceiveWithTimeout(buffer, sizeof buffer, 1500, &received), E_ABORT);
  EXPECT_GE(Clock::now() - start, 1400ms);

  // After the peer closed, a receive answers at once with a count of 0.
  ASSERT_EQ(pair.server.Close(), S_OK);
  EXPECT_EQ(pair.client.ReceiveWithTimeout(buffer, sizeof buffer, 0, &received), S_OK);
  EXPECT_EQ(received, 0);
}

TEST(SocketHelpers, SendGivesUpWhenThePeerTakesNothing) {
  Pair pair;
  // Fill both socket buffers: the peer never reads.
  ASSERT_EQ(ws::SetNonBlocking(pair.client.Handle(), true), 0);
  const std::vector<char> block(65536, 'x');
  const auto end = Clock::now() + kBound;
  while (ws::send(pair.client.Handle(), block.data(), static_cast<int>(block.size()), 0) !=
         SOCKET_ERROR) {
    ASSERT_LT(Clock::now(), end);
  }
  ASSERT_EQ(WSAGetLastError(), static_cast<int>(WSAEWOULDBLOCK));

  EXPECT_FALSE(pair.client.IsWritable());
  int sent = -1;
  EXPECT_EQ(pair.client.SendWithTimeout(reinterpret_cast<const BYTE*>(block.data()), 1, 50, &sent),
            E_ABORT);
  EXPECT_EQ(sent, -1);
}

TEST(SocketHelpers, CloseOnAnotherThreadEndsAnAccept) {
  Listener listener;
  const SOCKET listening = listener.socket.Handle();
  CZLSocket target;
  CZLSocketAddress peer;
  auto accepted = std::async(std::launch::async, [&] {
    return listener.socket.Accept(&target, &peer);
  });
  ASSERT_TRUE(WaitForWaiter(listening));
  EXPECT_EQ(listener.socket.Close(), S_OK);
  ASSERT_EQ(accepted.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(accepted.get(), E_ABORT);
  EXPECT_FALSE(target.HasSocket());
  EXPECT_FALSE(listener.socket.HasSocket());
}

TEST(SocketHelpers, CloseOnAnotherThreadEndsAWaitReadable) {
  Pair pair;
  const SOCKET waited = pair.client.Handle();
  auto waiting = std::async(std::launch::async, [&] { return pair.client.WaitReadable(); });
  ASSERT_TRUE(WaitForWaiter(waited));
  EXPECT_EQ(pair.client.Close(), S_OK);
  // The wait ends: either the shutdown made the socket readable (its end of
  // stream) or the close interrupted it. Either way the next call finds no
  // socket.
  ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
  const HRESULT hr = waiting.get();
  EXPECT_TRUE(hr == S_OK || hr == HRESULT_FROM_WIN32(WSAEINTR)) << std::hex << hr;
  BYTE byte = 0;
  EXPECT_EQ(pair.client.ReceiveWithTimeout(&byte, 1, 0), E_HANDLE);
}

TEST(SocketHelpers, LargestMessageSizes) {
  CZLSocket stream;
  EXPECT_EQ(stream.GetMaxMessageSize(), 65536);  // without asking: there is no socket yet
  ASSERT_EQ(stream.Create(SOCK_STREAM), S_OK);
  EXPECT_EQ(stream.GetMaxMessageSize(), 65536);

  CZLSocket datagram;
  EXPECT_EQ(datagram.MaxPieceSize(), 512);
  ASSERT_EQ(datagram.Create(SOCK_DGRAM, TRUE), S_OK);
  EXPECT_EQ(datagram.GetMaxMessageSize(), 65507);
  int broadcast = 0;
  int length = sizeof broadcast;
  ASSERT_EQ(ws::getsockopt(datagram.Handle(), ws::SocketOption::Broadcast, &broadcast, &length), 0);
  EXPECT_NE(broadcast, 0);
  ASSERT_EQ(datagram.Close(), S_OK);
  // A datagram record that cannot ask its socket takes the default.
  EXPECT_EQ(datagram.GetMaxMessageSize(), 512);
}

TEST(SocketHelpers, AddressesFromTexts) {
  struct Case {
    const char16_t* host;
    std::uint32_t address;  // host order
    const char16_t* text;
  } cases[] = {
      {u"192.168.1.20", 0xC0A80114u, u"192.168.1.20"},
      {u"10.1.1.300", 0xFFFFFFFFu, u"255.255.255.255"},
      {u"127.0.0.1", 0x7F000001u, u"127.0.0.1"},
  };
  for (const Case& c : cases) {
    CZLSocketAddress address;
    EXPECT_EQ(address.Set(c.host, 4500), S_OK);
    EXPECT_EQ(address.Raw().sin_family, AF_INET);
    EXPECT_EQ(address.Port(), htons(4500));
    EXPECT_EQ(address.Address(), htonl(c.address));
    EXPECT_EQ(address.GetIpText(), c.text);
  }
  // The network-order bytes of the dotted text.
  CZLSocketAddress address;
  ASSERT_EQ(address.Set(u"192.168.1.20", 4500), S_OK);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address.Raw().sin_addr);
  EXPECT_EQ(std::vector<unsigned>(bytes, bytes + 4), (std::vector<unsigned>{0xC0, 0xA8, 0x01, 0x14}));
  const auto* port = reinterpret_cast<const unsigned char*>(&address.Raw().sin_port);
  EXPECT_EQ(port[0], 0x11);
  EXPECT_EQ(port[1], 0x94);
  EXPECT_EQ(address.Set(nullptr, 1), E_POINTER);
  EXPECT_EQ(address.Port(), htons(4500));
}

// A run of failures is reported once and paced 100 ms doubling to 1 s; a
// success ends the run.
TEST(SocketHelpers, AFailureRunIsReportedOnceAndBacksOff) {
  CZLFailureRun run;
  EXPECT_EQ(run.Pause(), 0u);
  std::vector<bool> reports;
  std::vector<DWORD> pauses;
  for (int i = 0; i < 6; ++i) {
    reports.push_back(run.Failed());
    pauses.push_back(run.Pause());
  }
  EXPECT_EQ(reports, (std::vector<bool>{true, false, false, false, false, false}));
  EXPECT_EQ(pauses, (std::vector<DWORD>{100, 200, 400, 800, 1000, 1000}));
  run.Succeeded();
  EXPECT_EQ(run.Pause(), 0u);
  EXPECT_TRUE(run.Failed());
}

// The output list is looked up once; only the names that failed are tried
// again, and not before a minute has passed.
TEST(SocketHelpers, TheResolvedOutputsRetryOnlyFailedNamesOnceAMinute) {
  std::vector<std::string> asked;
  bool missingFound = false;
  ws::ScopedResolver resolver([&](const std::string& name, std::vector<in_addr>& addresses) {
    asked.push_back(name);
    if (name == "late.test" && !missingFound) return static_cast<int>(WSAHOST_NOT_FOUND);
    addresses.push_back(in_addr{htonl(name == "late.test" ? 0x7F000002u : INADDR_LOOPBACK)});
    return 0;
  });
  CZLResolvedOutputs outputs;
  const auto failed = outputs.Resolve({u"one.test", u"127.0.0.3", u"late.test"}, 4000, 1000);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].name, u"late.test");
  EXPECT_EQ(failed[0].result, HRESULT_FROM_WIN32(WSAHOST_NOT_FOUND));
  EXPECT_EQ(asked, (std::vector<std::string>{"one.test", "late.test"}));
  EXPECT_EQ(outputs.MonitorText(), u"127.0.0.1, 127.0.0.3, 0.0.0.0");
  missingFound = true;
  EXPECT_FALSE(outputs.RetryFailed(1000 + CZLResolvedOutputs::kRetryInterval - 1));
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(outputs.RetryFailed(1000 + CZLResolvedOutputs::kRetryInterval));
  EXPECT_EQ(asked, (std::vector<std::string>{"one.test", "late.test", "late.test"}));
  EXPECT_FALSE(outputs.HasFailed());
  EXPECT_EQ(outputs.MonitorText(), u"127.0.0.1, 127.0.0.3, 127.0.0.2");
  const auto snapshot = outputs.Snapshot();
  ASSERT_EQ(snapshot.size(), 3u);
  EXPECT_EQ(snapshot[2].address.Port(), htons(4000));
  EXPECT_FALSE(outputs.RetryFailed(1000 + 3 * CZLResolvedOutputs::kRetryInterval));
  EXPECT_EQ(asked.size(), 3u);
}

TEST(SocketHelpers, HostNamesGoThroughTheResolver) {
  std::vector<std::string> asked;
  {
    ws::ScopedResolver resolver([&](const std::string& name, std::vector<in_addr>& addresses) {
      asked.push_back(name);
      in_addr first{};
      first.s_addr = htonl(INADDR_LOOPBACK);
      in_addr second{};
      second.s_addr = htonl(0x0A000001);
      addresses = {first, second};
      return 0;
    });
    CZLSocketAddress address;
    EXPECT_EQ(address.Set(u"localhost", 1), S_OK);
    EXPECT_EQ(address.GetIpText(), u"127.0.0.1");
    EXPECT_EQ(address.Port(), htons(1));
  }
  {
    ws::ScopedResolver resolver([&](const std::string& name, std::vector<in_addr>&) {
      asked.push_back(name);
      return static_cast<int>(WSAHOST_NOT_FOUND);
    });
    CZLSocketAddress address;
    EXPECT_EQ(address.Set(u"caf\u00E9.invalid", 80), HRESULT_FROM_WIN32(WSAHOST_NOT_FOUND));
    EXPECT_EQ(address.Address(), 0u) << "the any-address stays";
    EXPECT_EQ(address.Port(), htons(80));
  }
  // Names reach the resolver in the ANSI code page.
  EXPECT_EQ(asked, (std::vector<std::string>{"localhost", "caf\xE9.invalid"}));
}

TEST(SocketHelpers, StartupIsCountedAcrossHolders) {
  const int layerBefore = ws::StartupCount();
  const int usersBefore = WinsockStartup::Users();
  auto first = std::make_unique<WinsockStartup>();
  auto second = std::make_unique<WinsockStartup>();
  EXPECT_EQ(WinsockStartup::Users(), usersBefore + 2);
  EXPECT_EQ(ws::StartupCount(), layerBefore + (usersBefore == 0 ? 1 : 0));
  first.reset();
  EXPECT_EQ(ws::StartupCount(), layerBefore + (usersBefore == 0 ? 1 : 0));
  second.reset();
  EXPECT_EQ(WinsockStartup::Users(), usersBefore);
  EXPECT_EQ(ws::StartupCount(), layerBefore);
}

// A name that keeps failing is looked up again a minute after its last
// try, not after the open: one look-up per minute, the edges exact.
TEST(SocketHelpers, ANameThatKeepsFailingIsTriedOnceAMinuteFromItsLastTry) {
  std::vector<std::string> asked;
  ws::ScopedResolver resolver([&](const std::string& name, std::vector<in_addr>&) {
    asked.push_back(name);
    return static_cast<int>(WSAHOST_NOT_FOUND);
  });
  constexpr ULONGLONG kOpen = 5000;
  constexpr ULONGLONG kMinute = CZLResolvedOutputs::kRetryInterval;
  CZLResolvedOutputs outputs;
  ASSERT_EQ(outputs.Resolve({u"gone.test"}, 4000, kOpen).size(), 1u);
  ASSERT_EQ(asked.size(), 1u);
  struct Tick {
    ULONGLONG at;
    bool tried;
  };
  const Tick ticks[] = {
      {kOpen, false},
      {kOpen + kMinute - 1, false},
      {kOpen + kMinute, true},
      {kOpen + kMinute + 1, false},
      {kOpen + 2 * kMinute - 1, false},
      {kOpen + 2 * kMinute, true},
      {kOpen + 3 * kMinute + 500, true},
      {kOpen + 4 * kMinute, false},
  };
  size_t looked = 1;
  for (const Tick& tick : ticks) {
    SCOPED_TRACE(tick.at);
    EXPECT_EQ(outputs.RetryFailed(tick.at), tick.tried);
    if (tick.tried) ++looked;
    EXPECT_EQ(asked.size(), looked);
    EXPECT_TRUE(outputs.HasFailed());
  }
  // A new open starts the minute again.
  ASSERT_EQ(outputs.Resolve({u"gone.test"}, 4000, kOpen + 10 * kMinute).size(), 1u);
  EXPECT_FALSE(outputs.RetryFailed(kOpen + 11 * kMinute - 1));
  EXPECT_TRUE(outputs.RetryFailed(kOpen + 11 * kMinute));
}

}  // namespace
