// The socket layer on 127.0.0.1: Winsock's results over POSIX sockets, waits
// that a close on another thread ends, network events through the handle
// table's waits, names and the start-up count.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "held_resolver.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/registry.h"
#include "private_network.h"
#include "registry_support.h"
#include "platform/winsock.h"

namespace {

namespace ws = platform::ws;
using namespace std::chrono_literals;

// Exercises the ws socket calls on loopback and in a private network: blocking transfers, network
// events, options, a plugged-in address family, name look-ups and start-up counting. Listener
// takes a port the kernel chose and Pair connects to one and accepts; both hold their sockets in
// Socket, which closes them at the end of the scope. Where a blocking call must be interrupted or
// served, it runs on a second thread, and WaitForWaiters confirms it is waiting before the main
// thread acts. The outcome comes back through a promise whose future is waited on for at most
// kBound. The event tests gather what they expect through Collect.
constexpr DWORD kBound = 10000;  // ms; every wait of these tests ends well before

// Takes the port in host order and stores it in network order. Port 0 lets the kernel choose one
// at bind.
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

const sockaddr* Raw(const sockaddr_in& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// A SOCKET closed at the end of the scope unless already closed.
class Socket {
 public:
  explicit Socket(SOCKET s = INVALID_SOCKET) : s_(s) {}
  ~Socket() { Close(); }
  // The source is left with INVALID_SOCKET, so a socket has one owner and is closed once.
  Socket(Socket&& other) noexcept : s_(std::exchange(other.s_, INVALID_SOCKET)) {}
  // Closes the socket held so far before taking over the new one. Pair uses this to put the
  // accepted socket into its empty server member.
  Socket& operator=(Socket&& other) noexcept {
    Close();
    s_ = std::exchange(other.s_, INVALID_SOCKET);
    return *this;
  }
  SOCKET get() const { return s_; }
  void Close() {
    // The member is cleared before closesocket runs, so a second Close(), or the destructor after
    // an explicit Close(), does nothing.
    if (s_ != INVALID_SOCKET) closesocket(std::exchange(s_, INVALID_SOCKET));
  }

 private:
  SOCKET s_;
};

// A listener on 127.0.0.1 with a port the kernel chose.
struct Listener {
  Socket socket{ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
  std::uint16_t port = 0;

  Listener() {
    const sockaddr_in any = Loopback(0);
    EXPECT_EQ(ws::bind(socket.get(), Raw(any), sizeof any), 0);
    EXPECT_EQ(ws::listen(socket.get(), 5), 0);
    sockaddr_in bound{};
    int length = sizeof bound;
    // The bind asked for port 0, so the port really in use has to be read back. It is kept in host
    // order because Loopback() converts it again.
    EXPECT_EQ(ws::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    port = ntohs(bound.sin_port);
  }
};

// A connected pair: `client` connected to `server`, accepted from a listener.
struct Pair {
  Listener listener;
  Socket client{ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
  Socket server;

  Pair() {
    const sockaddr_in to = Loopback(listener.port);
    // The connect completes before anyone calls accept, because the kernel finishes the handshake
    // and queues the connection on the listener. That is why one thread can build the pair.
    EXPECT_EQ(ws::connect(client.get(), Raw(to), sizeof to), 0) << WSAGetLastError();
    server = Socket(ws::accept(listener.socket.get(), nullptr, nullptr));
    EXPECT_NE(server.get(), INVALID_SOCKET);
  }
};

// A port on 127.0.0.1 that nobody listens on: bound, then closed.
std::uint16_t ClosedPort() {
  // Taking the port from a real Listener gives a number that was free a moment ago. With nobody
  // listening, a connect to it on loopback is refused at once rather than timing out.
  Listener listener;
  const std::uint16_t port = listener.port;
  listener.socket.Close();
  return port;
}

// Waits (bounded) until `count` threads are inside a wait on `s`.
bool WaitForWaiters(SOCKET s, int count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
  // A started thread has not necessarily reached its blocking call. Polling the count lets a test
  // close or connect only once the wait is in place; a false result fails the caller's ASSERT
  // instead of hanging.
  while (ws::WaitingCount(s) < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(Sockets, ConnectAcceptAndBytesBothWays) {
  Listener listener;
  Socket client(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_NE(client.get(), INVALID_SOCKET);
  const sockaddr_in to = Loopback(listener.port);
  ASSERT_EQ(ws::connect(client.get(), Raw(to), sizeof to), 0);

  sockaddr_in peer{};
  int peerLength = sizeof peer;
  Socket server(ws::accept(listener.socket.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength));
  ASSERT_NE(server.get(), INVALID_SOCKET);
  EXPECT_EQ(peerLength, static_cast<int>(sizeof peer));
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  // A large block: a blocking send returns only once every byte is queued,
  // while the peer reads on another thread.
  std::string big(1 << 20, '\0');
  // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats, so lost or shifted
  // bytes show up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  auto reader = std::async(std::launch::async, [&] {
    std::string got;
    char buffer[65536];
    // A receive may return any part of the block, so the pieces are joined until the full size is
    // there. An error or an early close ends the loop and leaves a short string for the comparison
    // to catch.
    while (got.size() < big.size()) {
      const int n = ws::recv(server.get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  });
  EXPECT_EQ(ws::send(client.get(), big.data(), static_cast<int>(big.size()), 0),
            static_cast<int>(big.size()));
  ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
  EXPECT_EQ(reader.get(), big);

  EXPECT_EQ(ws::send(server.get(), "pong", 4, 0), 4);
  char reply[8] = {};
  EXPECT_EQ(ws::recv(client.get(), reply, sizeof reply, 0), 4);
  EXPECT_EQ(std::string(reply, 4), "pong");

  // The peer's close reads as 0.
  server.Close();
  EXPECT_EQ(ws::recv(client.get(), reply, sizeof reply, 0), 0);
}

TEST(Sockets, CloseOnAnotherThreadEndsEveryWait) {
  Pair pair;
  // Nobody connects to this listener, so nothing but the close can end the accept.
  Listener idle;
  std::promise<std::pair<int, int>> acceptResult;
  std::promise<std::pair<int, int>> recvResult;
  std::thread acceptor([&] {
    const SOCKET s = ws::accept(idle.socket.get(), nullptr, nullptr);
    // The last error belongs to the calling thread, so it has to be read here and passed along
    // with the result.
    acceptResult.set_value({s == INVALID_SOCKET ? SOCKET_ERROR : 0, WSAGetLastError()});
  });
  std::thread receiver([&] {
    char buffer[16];
    const int n = ws::recv(pair.client.get(), buffer, sizeof buffer, 0);
    recvResult.set_value({n, WSAGetLastError()});
  });
  // Both waits must be in place before the closes. A call made after its socket was closed would
  // fail with a different code than the WSAEINTR expected of an interrupted wait.
  ASSERT_TRUE(WaitForWaiters(idle.socket.get(), 1));
  ASSERT_TRUE(WaitForWaiters(pair.client.get(), 1));
  idle.socket.Close();
  pair.client.Close();
  auto accepted = acceptResult.get_future();
  auto received = recvResult.get_future();
  ASSERT_EQ(accepted.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
  ASSERT_EQ(received.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
  EXPECT_EQ(accepted.get(), (std::pair<int, int>{SOCKET_ERROR, static_cast<int>(WSAEINTR)}));
  EXPECT_EQ(received.get(), (std::pair<int, int>{SOCKET_ERROR, static_cast<int>(WSAEINTR)}));
  acceptor.join();
  receiver.join();
}

TEST(Sockets, AShutdownLeavesAListeningSocketListening) {
  Listener listener;
  std::promise<SOCKET> acceptResult;
  std::thread acceptor([&] { acceptResult.set_value(ws::accept(listener.socket.get(), nullptr, nullptr)); });
  ASSERT_TRUE(WaitForWaiters(listener.socket.get(), 1));
  // As Winsock: not connected, and the waiting accept goes on waiting.
  EXPECT_EQ(ws::shutdown(listener.socket.get(), SD_BOTH), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAENOTCONN));
  // This connection is served by the accept that was already waiting during the shutdown, which
  // proves that neither the wait nor the listener was disturbed.
  Socket client(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const sockaddr_in to = Loopback(listener.port);
  ASSERT_EQ(ws::connect(client.get(), Raw(to), sizeof to), 0) << WSAGetLastError();
  auto accepted = acceptResult.get_future();
  ASSERT_EQ(accepted.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
  Socket server(accepted.get());
  EXPECT_NE(server.get(), INVALID_SOCKET);
  acceptor.join();
}

TEST(Sockets, AWaiterOnAClosedSocketNeverSeesTheNextSocket) {
  auto first = std::make_unique<Pair>();
  // The value is copied because Close() sets the Socket object to INVALID_SOCKET, while the waiter
  // must keep using the number it started with.
  const SOCKET waitedOn = first->client.get();
  std::promise<std::pair<int, int>> result;
  std::thread waiter([&] {
    char buffer[16];
    const int n = ws::recv(waitedOn, buffer, sizeof buffer, 0);
    result.set_value({n, WSAGetLastError()});
  });
  ASSERT_TRUE(WaitForWaiters(waitedOn, 1));
  first->client.Close();
  // New sockets, one of them with data waiting, while the waiter may not
  // have left yet: none of them may wake it as ready.
  Pair second;
  ASSERT_EQ(ws::send(second.server.get(), "data", 4, 0), 4);
  auto done = result.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
  EXPECT_EQ(done.get(), (std::pair<int, int>{SOCKET_ERROR, static_cast<int>(WSAEINTR)}));
  waiter.join();
  char buffer[8] = {};
  // All four bytes are still there, so the old waiter did not consume data meant for the new
  // socket.
  EXPECT_EQ(ws::recv(second.client.get(), buffer, sizeof buffer, 0), 4);
}

TEST(Sockets, StaleAndUnknownSockets) {
  // Held as a bare SOCKET, since the test closes it by hand and then goes on using the stale
  // value.
  const SOCKET s = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(closesocket(s), 0);
  char byte = 0;
  // The calls run while this array is being initialised, in the order written; the loop below just
  // compares the stored results.
  const struct {
    const char* what;
    int result;
  } cases[] = {
      {"send", ws::send(s, &byte, 1, 0)},
      {"recv", ws::recv(s, &byte, 1, 0)},
      {"closesocket", closesocket(s)},
      {"listen", ws::listen(s, 1)},
      {"unknown", ws::shutdown(INVALID_SOCKET - 1, SD_BOTH)},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.result, SOCKET_ERROR) << c.what;
  }
  // Repeated so that the error code read next belongs to this very call and not to one of the
  // table's.
  EXPECT_EQ(ws::send(s, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAENOTSOCK));
  // A new socket never takes the value of an old one.
  Socket next(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  EXPECT_NE(next.get(), s);
}

TEST(Sockets, ARefusedConnectIsNeverAConnection) {
  const std::uint16_t port = ClosedPort();
  Socket s(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const sockaddr_in to = Loopback(port);
  EXPECT_EQ(ws::connect(s.get(), Raw(to), sizeof to), SOCKET_ERROR);
  const DWORD error = static_cast<DWORD>(WSAGetLastError());
  EXPECT_EQ(error, WSAECONNREFUSED);
  // The HRESULT is 0x80070000 combined with the code 10061, which is 0x274D. The message look-up
  // below has to accept this wrapped form.
  EXPECT_EQ(HRESULT_FROM_WIN32(error), static_cast<HRESULT>(0x8007274Du));
  EXPECT_EQ(platform::GetSystemMessageText(HRESULT_FROM_WIN32(error)),
            u"No connection could be made because the target machine actively refused it.\r\n");
}

TEST(Sockets, SendToAGonePeerFailsWithoutKillingTheProcess) {
  Pair pair;
  pair.server.Close();
  const std::string block(4096, 'x');
  int result = 0;
  // The first send after the peer has closed can still succeed, because it just queues bytes; the
  // peer's reset comes back later and fails a following send. The pauses of at most 10 ms bound
  // 1000 tries to about ten seconds.
  for (int i = 0; i < 1000 && result != SOCKET_ERROR; ++i) {
    result = ws::send(pair.client.get(), block.data(), static_cast<int>(block.size()), 0);
    if (result != SOCKET_ERROR) {
      // Lets the peer's reset come back before the next try.
      timeval brief{0, 10000};
      ws::WaitSocket(pair.client.get(), true, false, &brief);
    }
  }
  // Reaching this line matters as well: on POSIX, a send on a broken connection raises SIGPIPE by
  // default, which would end the whole test program.
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAECONNRESET));

  Pair other;
  ASSERT_EQ(ws::shutdown(other.client.get(), SD_SEND), 0);
  // After one's own shutdown POSIX reports EPIPE. It has to arrive as WSAESHUTDOWN, distinct from
  // the reset by the peer above.
  EXPECT_EQ(ws::send(other.client.get(), "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAESHUTDOWN));
}

// ---- Network events -------------------------------------------------------------------------

class Event {
 public:
  Event() : handle_(WSACreateEvent()) {}
  ~Event() { WSACloseEvent(handle_); }
  // Copying is ruled out because two owners would close the same event twice.
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  WSAEVENT get() const { return handle_; }

 private:
  WSAEVENT handle_;
};

// Waits for the event and enumerates; the events seen so far accumulate
// until `wanted` are all there or the bound runs out.
WSANETWORKEVENTS Collect(SOCKET s, const Event& event, long wanted) {
  WSANETWORKEVENTS all{};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
  while ((all.lNetworkEvents & wanted) != wanted && std::chrono::steady_clock::now() < end) {
    if (WaitForSingleObject(event.get(), kBound) != WAIT_OBJECT_0) break;
    WSANETWORKEVENTS some{};
    // Handing over the event lets the call reset it together with the recorded events. Otherwise
    // the next wait would return at once with nothing new.
    if (WSAEnumNetworkEvents(s, event.get(), &some) != 0) break;
    for (long bit = 0; bit < FD_MAX_EVENTS; ++bit) {
      // Codes are taken only for events reported in this round. If FD_CONNECT comes first and
      // FD_WRITE in a later round, the connect code is not overwritten.
      if (some.lNetworkEvents & (1L << bit)) all.iErrorCode[bit] = some.iErrorCode[bit];
    }
    all.lNetworkEvents |= some.lNetworkEvents;
  }
  return all;
}

TEST(NetworkEvents, NonBlockingConnect) {
  Listener listener;
  const struct {
    const char* what;
    bool listening;
    long expected;
    int connectError;
  } cases[] = {
      {"to a listener", true, FD_CONNECT | FD_WRITE, 0},
      {"to a closed port", false, FD_CONNECT, static_cast<int>(WSAECONNREFUSED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint16_t port = c.listening ? listener.port : ClosedPort();
    Socket s(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    Event event;
    // The selection comes before the connect because it makes the socket non-blocking. The connect
    // then answers WSAEWOULDBLOCK, and its outcome arrives as an event.
    ASSERT_EQ(WSAEventSelect(s.get(), event.get(), FD_CONNECT | FD_WRITE), 0);
    const sockaddr_in to = Loopback(port);
    EXPECT_EQ(ws::connect(s.get(), Raw(to), sizeof to), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEWOULDBLOCK));
    const WSANETWORKEVENTS seen = Collect(s.get(), event, c.expected);
    // Compared for equality rather than by mask, so an extra FD_WRITE after the refused connect
    // fails the test.
    EXPECT_EQ(seen.lNetworkEvents, c.expected);
    EXPECT_EQ(seen.iErrorCode[FD_CONNECT_BIT], c.connectError);
    // Nothing more comes: a failed connect never reports FD_WRITE, a
    // reported FD_WRITE comes again only after a send would block.
    EXPECT_EQ(WaitForSingleObject(event.get(), 50), static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

TEST(NetworkEvents, ReadAcceptAndClose) {
  Listener listener;
  Event acceptEvent;
  ASSERT_EQ(WSAEventSelect(listener.socket.get(), acceptEvent.get(), FD_ACCEPT), 0);
  Socket client(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const sockaddr_in to = Loopback(listener.port);
  ASSERT_EQ(ws::connect(client.get(), Raw(to), sizeof to), 0);
  EXPECT_EQ(Collect(listener.socket.get(), acceptEvent, FD_ACCEPT).lNetworkEvents, FD_ACCEPT);
  Socket server(ws::accept(listener.socket.get(), nullptr, nullptr));
  ASSERT_NE(server.get(), INVALID_SOCKET);

  Event event;
  ASSERT_EQ(WSAEventSelect(server.get(), event.get(), FD_READ | FD_CLOSE), 0);
  // Selected means non-blocking: nothing to read answers at once.
  char buffer[16];
  EXPECT_EQ(ws::recv(server.get(), buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEWOULDBLOCK));
  // While an event selection is active, the socket cannot be put back into blocking mode.
  EXPECT_EQ(ws::SetNonBlocking(server.get(), false), SOCKET_ERROR);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_EQ(ws::send(client.get(), "abc", 3, 0), 3);
  EXPECT_EQ(Collect(server.get(), event, FD_READ).lNetworkEvents, FD_READ);
  // Not reported again until a receive.
  EXPECT_EQ(WaitForSingleObject(event.get(), 50), static_cast<DWORD>(WAIT_TIMEOUT));
  // One of the three bytes is taken. The receive arms FD_READ again, and because two bytes remain
  // it is reported a second time without new data.
  EXPECT_EQ(ws::recv(server.get(), buffer, 1, 0), 1);
  EXPECT_EQ(Collect(server.get(), event, FD_READ).lNetworkEvents, FD_READ);
  EXPECT_EQ(ws::recv(server.get(), buffer, sizeof buffer, 0), 2);

  client.Close();
  const WSANETWORKEVENTS closed = Collect(server.get(), event, FD_CLOSE);
  // Masked because the selection also covers FD_READ, so the test does not depend on what else was
  // reported with the close.
  EXPECT_EQ(closed.lNetworkEvents & FD_CLOSE, FD_CLOSE);
  EXPECT_EQ(closed.iErrorCode[FD_CLOSE_BIT], 0);
  EXPECT_EQ(ws::recv(server.get(), buffer, sizeof buffer, 0), 0);

  // The event waits beside any other handle, the lowest index winning.
  HANDLE plain = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  const HANDLE both[] = {plain, event.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(plain);

  // Cancelled: nothing is reported any more.
  ASSERT_EQ(WSAEventSelect(server.get(), nullptr, 0), 0);
  WSANETWORKEVENTS none{};
  EXPECT_EQ(WSAEnumNetworkEvents(server.get(), event.get(), &none), 0);
  EXPECT_EQ(none.lNetworkEvents, 0);
}

// ---- Options, datagrams, families ---------------------------------------------------------

TEST(Sockets, OptionsAndDatagrams) {
  Socket stream(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  Socket datagram(ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  int value = 0;
  int length = sizeof value;
  EXPECT_EQ(ws::getsockopt(datagram.get(), ws::SocketOption::MaxMessageSize, &value, &length), 0);
  // The largest IPv4 packet of 65535 bytes less 20 for the IP header and 8 for the UDP header.
  EXPECT_EQ(value, 65507);
  EXPECT_EQ(ws::getsockopt(stream.get(), ws::SocketOption::MaxMessageSize, &value, &length),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAENOPROTOOPT));
  const BOOL on = TRUE;
  EXPECT_EQ(ws::setsockopt(datagram.get(), ws::SocketOption::Broadcast, &on, sizeof on), 0);
  EXPECT_EQ(ws::getsockopt(datagram.get(), ws::SocketOption::Broadcast, &value, &length), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(ws::setsockopt(stream.get(), ws::SocketOption::NoDelay, &on, sizeof on), 0);
  // A length of 1 is too short for a BOOL, which takes four bytes, so the call must refuse it
  // instead of reading past what the caller declared.
  EXPECT_EQ(ws::setsockopt(stream.get(), ws::SocketOption::ReuseAddress, &on, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEFAULT));

  // A datagram larger than the buffer fills it and reports the loss.
  Socket receiver(ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  const sockaddr_in any = Loopback(0);
  ASSERT_EQ(ws::bind(receiver.get(), Raw(any), sizeof any), 0);
  sockaddr_in bound{};
  length = sizeof bound;
  ASSERT_EQ(ws::getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  // Two datagrams are queued so that the receives below can show both the truncation and what
  // happens to the rest.
  ASSERT_EQ(ws::sendto(datagram.get(), "0123456789", 10, 0, Raw(bound), sizeof bound), 10);
  ASSERT_EQ(ws::sendto(datagram.get(), "ab", 2, 0, Raw(bound), sizeof bound), 2);
  char small[4] = {};
  sockaddr_in from{};
  int fromLength = sizeof from;
  EXPECT_EQ(ws::recvfrom(receiver.get(), small, sizeof small, 0, reinterpret_cast<sockaddr*>(&from),
                         &fromLength),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEMSGSIZE));
  EXPECT_EQ(std::string(small, 4), "0123");
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  // The receive gets "ab", not "4567": the six bytes that did not fit were dropped with their
  // datagram.
  EXPECT_EQ(ws::recv(receiver.get(), small, sizeof small, 0), 2);

  // An unconnected datagram socket cannot be shut down.
  EXPECT_EQ(ws::shutdown(datagram.get(), SD_BOTH), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAENOTCONN));

  // Waits: nothing readable times out; 0 is a poll.
  timeval zero{0, 0};
  // Both datagrams have been taken, so nothing is readable, while a datagram socket with room in
  // its send buffer counts as writable at once.
  EXPECT_EQ(ws::WaitSocket(receiver.get(), true, false, &zero), 0);
  EXPECT_EQ(ws::WaitSocket(receiver.get(), false, true, &zero), 1);
}

// An IPX family carried over UDP on 127.0.0.1, as the later IPX layer plugs
// in: the test's addresses are a sockaddr_in with family 6.
class UdpCarriedFamily : public ws::SocketFamily {
 public:
  // Returns a native descriptor, or -1 with a Winsock code in error when the type or protocol is
  // not the one this family carries.
  int Open(int type, int protocol, int& error) noexcept override {
    if (type != SOCK_DGRAM || protocol != NSPROTO_IPX) {
      error = static_cast<int>(WSAEPROTONOSUPPORT);
      return -1;
    }
    // The protocol passed on is 0, which gives UDP, because the IPX protocol number has no meaning
    // for an AF_INET socket.
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  }
  // Checks the length before touching the address, then changes nothing but the family, so port
  // and address carry over as they are. Returns 0 or a Winsock code; on an error the native
  // address is left unwritten.
  int ToNative(const sockaddr* address, int length, sockaddr_storage& native,
               socklen_t& nativeLength) noexcept override {
    if (length < static_cast<int>(sizeof(sockaddr_in))) return static_cast<int>(WSAEFAULT);
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    in.sin_family = AF_INET;
    std::memcpy(&native, &in, sizeof in);
    nativeLength = sizeof in;
    return 0;
  }
  // The reverse of ToNative. The length holds the caller's room on entry and the size written on
  // return; too little room gives WSAEFAULT with nothing written.
  int FromNative(const sockaddr* native, socklen_t, sockaddr* address,
                 int* length) noexcept override {
    if (*length < static_cast<int>(sizeof(sockaddr_in))) return static_cast<int>(WSAEFAULT);
    sockaddr_in in{};
    std::memcpy(&in, native, sizeof in);
    in.sin_family = ws::kAfIpx;
    std::memcpy(address, &in, sizeof in);
    *length = sizeof in;
    return 0;
  }
};

TEST(Sockets, TheIpxFamilyWaitsForItsProvider) {
  // The platform's own IPX layer stands aside for the test.
  auto installed = ws::RegisterSocketFamily(ws::kAfIpx, nullptr);
  EXPECT_EQ(ws::socket(ws::kAfIpx, SOCK_DGRAM, NSPROTO_IPX), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEAFNOSUPPORT));
  // The code 10047 is 0x273F, carried in the low half of the HRESULT.
  EXPECT_EQ(HRESULT_FROM_WIN32(WSAEAFNOSUPPORT), static_cast<HRESULT>(0x8007273Fu));

  // Registering returns the provider that was there before, which is none here, since the
  // platform's own was taken out above.
  auto previous = ws::RegisterSocketFamily(ws::kAfIpx, std::make_shared<UdpCarriedFamily>());
  {
    // Both sockets live in this inner block, so they are closed before their family is withdrawn.
    Socket a(ws::socket(ws::kAfIpx, SOCK_DGRAM, NSPROTO_IPX));
    Socket b(ws::socket(ws::kAfIpx, SOCK_DGRAM, NSPROTO_IPX));
    ASSERT_NE(a.get(), INVALID_SOCKET);
    sockaddr_in any = Loopback(0);
    any.sin_family = ws::kAfIpx;
    ASSERT_EQ(ws::bind(a.get(), Raw(any), sizeof any), 0);
    sockaddr_in bound{};
    int length = sizeof bound;
    ASSERT_EQ(ws::getsockname(a.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    // The kernel knows this socket as AF_INET. The family reads back as kAfIpx because FromNative
    // rewrites it, just as ToNative did the opposite for the bind.
    EXPECT_EQ(bound.sin_family, ws::kAfIpx);
    ASSERT_EQ(ws::sendto(b.get(), "ipx", 3, 0, Raw(bound), sizeof bound), 3);
    char buffer[8] = {};
    sockaddr_in from{};
    int fromLength = sizeof from;
    EXPECT_EQ(ws::recvfrom(a.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLength),
              3);
    EXPECT_EQ(from.sin_family, ws::kAfIpx);
  }
  // Puts back the empty registration, after which opening fails again.
  ws::RegisterSocketFamily(ws::kAfIpx, std::move(previous));
  EXPECT_EQ(ws::socket(ws::kAfIpx, SOCK_DGRAM, NSPROTO_IPX), INVALID_SOCKET);
  // Gives the platform's own layer back, so that later tests find the family as it was.
  ws::RegisterSocketFamily(ws::kAfIpx, std::move(installed));
}

// ---- Names and start-up --------------------------------------------------------------------

TEST(Names, StrictDottedQuads) {
  // The parser must be stricter than the classic one, which accepts short forms and reads "1.2.3"
  // as 1.2.0.3. The accepted value is in network order: 0xC0A80114 is 192, 168, 1 and 20.
  const struct {
    const char* text;
    in_addr_t expected;
  } cases[] = {
      {"192.168.1.20", htonl(0xC0A80114u)}, {"10.1.1.300", INADDR_NONE},
      {"1.2.3", INADDR_NONE},               {"1.2.3.4x", INADDR_NONE},
      {"1.2.3.4.5", INADDR_NONE},           {"", INADDR_NONE},
      {"127.0.0.1", htonl(INADDR_LOOPBACK)}, {" 1.2.3.4", INADDR_NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(ws::inet_addr(c.text), c.expected) << c.text;
  const in_addr_t parsed = ws::inet_addr("192.168.1.20");
  const auto* bytes = reinterpret_cast<const unsigned char*>(&parsed);
  // Compares the bytes as they lie in memory, which must follow the written order on any host.
  EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}),
            (std::vector<int>{0xC0, 0xA8, 0x01, 0x14}));
  in_addr address{};
  address.s_addr = parsed;
  EXPECT_STREQ(ws::inet_ntoa(address), "192.168.1.20");
  char host[256];
  EXPECT_EQ(ws::gethostname(host, sizeof host), 0);
  // One byte has room for the terminator alone, so a host name cannot fit and the call must fail.
  EXPECT_EQ(ws::gethostname(host, 1), SOCKET_ERROR);
}

TEST(Names, TheResolverCanBeReplaced) {
  std::vector<std::string> asked;
  {
    ws::ScopedResolver resolver([&](const std::string& name, std::vector<in_addr>& out) {
      // Recording each name lets the final check show that every look-up asked the resolver
      // exactly once and in order.
      asked.push_back(name);
      if (name == "missing.test") return static_cast<int>(WSAHOST_NOT_FOUND);
      in_addr a{};
      a.s_addr = htonl(INADDR_LOOPBACK);
      // Two addresses are offered, and ResolveHostIPv4 is expected to return the first.
      out.push_back(a);
      a.s_addr = htonl(0x7F000002u);
      out.push_back(a);
      return 0;
    });
    in_addr found{};
    EXPECT_TRUE(ws::ResolveHostIPv4("display.test", &found));
    EXPECT_EQ(found.s_addr, htonl(INADDR_LOOPBACK));
    // Cleared so that the check below can show a failed look-up writes no address.
    found.s_addr = 0;
    EXPECT_FALSE(ws::ResolveHostIPv4("missing.test", &found));
    EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAHOST_NOT_FOUND));
    EXPECT_EQ(found.s_addr, 0u);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"display.test", "missing.test"}));
}

// A look-up given a stop event answers as ResolveHostIPv4 does, and gives
// up at once (WSAEINTR) when the event is set while the resolver does not
// answer.
TEST(Names, ALookUpWithAStopEventGivesUpWhenItIsSet) {
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(stop);
  in_addr found{};
  EXPECT_TRUE(ws::ResolveHostIPv4Until("127.0.0.1", &found, stop));
  EXPECT_EQ(found.s_addr, htonl(INADDR_LOOPBACK));
  {
    platform::test::HeldResolver held;
    found.s_addr = 0;
    std::thread setter([&] {
      // Waits until the look-up is inside the resolver before setting the event. Set earlier, it
      // would test a look-up that is stopped before it starts.
      EXPECT_TRUE(held.WaitEntered());
      SetEvent(stop);
    });
    EXPECT_FALSE(ws::ResolveHostIPv4Until("feed.test", &found, stop));
    EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEINTR));
    EXPECT_EQ(found.s_addr, 0u);
    // The thread uses held by reference, so it must end before this block destroys it.
    setter.join();
  }
  CloseHandle(stop);
}

// Look-ups given up on a resolver that does not answer leave their threads
// waiting: past a few of them a look-up fails at once (WSATRY_AGAIN) rather
// than start another, and once the resolver answers they are served again.
TEST(Names, GivenUpLookUpsThatStillWaitAreCapped) {
  // Created already set, so every look-up held by the resolver is given up straight away and no
  // second thread is needed to set it.
  const HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(stop);
  in_addr found{};
  {
    platform::test::HeldResolver held;
    int givenUp = 0;
    // The 64 is just a stop for the loop. The cap itself is expected to show up as WSATRY_AGAIN
    // after 1 to 8 look-ups that were given up with WSAEINTR.
    for (; givenUp < 64; ++givenUp) {
      if (ws::ResolveHostIPv4Until("feed.test", &found, stop)) break;
      if (WSAGetLastError() != static_cast<int>(WSAEINTR)) break;
    }
    EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSATRY_AGAIN));
    EXPECT_GT(givenUp, 0);
    EXPECT_LE(givenUp, 8);
    // Each look-up that was given up must really have reached the resolver; the refused one is not
    // counted.
    EXPECT_TRUE(held.WaitEntered(givenUp));
  }
  // The held look-ups have answered; their threads end right after.
  ResetEvent(stop);
  bool served = false;
  // The held threads need a moment to end after the resolver is released, and until then a look-up
  // may still be refused. WSATRY_AGAIN is therefore retried, and another error stops the test.
  for (int attempt = 0; attempt < 100000 && !served; ++attempt) {
    served = ws::ResolveHostIPv4Until("127.0.0.1", &found, stop);
    if (!served) {
      ASSERT_EQ(WSAGetLastError(), static_cast<int>(WSATRY_AGAIN));
      std::this_thread::yield();
    }
  }
  EXPECT_TRUE(served);
  CloseHandle(stop);
}

TEST(Startup, UsersAreCounted) {
  // The count belongs to the process and may not start at 0, so the checks below compare against
  // this value.
  const int before = ws::StartupCount();
  WSADATA data{};
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  // A null data pointer is accepted, and the call still counts as a user.
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), 0);
  EXPECT_EQ(ws::StartupCount(), before + 2);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(ws::StartupCount(), before + 1);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(ws::StartupCount(), before);
  // One clean-up too many can be tried only when nobody else holds a count; otherwise it would
  // take away another user's start-up.
  if (before == 0) {
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSANOTINITIALISED));
  }
}

TEST(Startup, WinsockCodesHaveTexts) {
  for (DWORD code : {WSAEINTR, WSAEWOULDBLOCK, WSAENOTSOCK, WSAECONNRESET, WSAECONNREFUSED,
                     WSAEAFNOSUPPORT, WSAHOST_NOT_FOUND, WSANO_DATA}) {
    const std::u16string text = platform::GetSystemMessageText(code);
    // More than two characters means there is text ahead of the closing line break checked next.
    EXPECT_GT(text.size(), 2u) << code;
    EXPECT_EQ(text.substr(text.size() - 2), u"\r\n");
    EXPECT_EQ(platform::GetSystemMessageText(HRESULT_FROM_WIN32(code)), text);
  }
}

// The multicast options set and read back on a datagram socket; a stream
// socket has none of them.
TEST(Sockets, MulticastOptionsReadBackAsSet) {
  Socket udp{ws::socket(AF_INET, SOCK_DGRAM, 0)};
  ASSERT_NE(udp.get(), INVALID_SOCKET);
  for (int loop : {0, 1}) {
    ASSERT_EQ(ws::setsockopt(udp.get(), ws::SocketOption::MulticastLoop, &loop, sizeof loop), 0);
    // Starts at -1, a value never set here, so a call that succeeds without writing the option is
    // noticed.
    int read = -1;
    int length = sizeof read;
    ASSERT_EQ(ws::getsockopt(udp.get(), ws::SocketOption::MulticastLoop, &read, &length), 0);
    EXPECT_EQ(read, loop);
  }
  // Covers both ends of the range: the time-to-live is a single byte in the IP header, so 255 is
  // the largest and 256 below must be refused.
  for (int ttl : {0, 32, 255}) {
    ASSERT_EQ(ws::setsockopt(udp.get(), ws::SocketOption::MulticastTtl, &ttl, sizeof ttl), 0);
    int read = -1;
    int length = sizeof read;
    ASSERT_EQ(ws::getsockopt(udp.get(), ws::SocketOption::MulticastTtl, &read, &length), 0);
    EXPECT_EQ(read, ttl);
  }
  const int tooLarge = 256;
  EXPECT_EQ(ws::setsockopt(udp.get(), ws::SocketOption::MulticastTtl, &tooLarge, sizeof tooLarge),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  ip_mreq request{};
  int length = sizeof request;
  // Joining a group is an action rather than a stored setting, so it can be set but not read back.
  EXPECT_EQ(ws::getsockopt(udp.get(), ws::SocketOption::MulticastJoin, &request, &length),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);

  Socket tcp{ws::socket(AF_INET, SOCK_STREAM, 0)};
  const int one = 1;
  EXPECT_EQ(ws::setsockopt(tcp.get(), ws::SocketOption::MulticastLoop, &one, sizeof one), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
}

// A member of a group receives what is sent to it; only inside a namespace
// of the test's own, so nothing leaves the machine.
TEST(Sockets, AJoinedGroupReceivesInAPrivateNetwork) {
  std::string reason;
  const bool ran = platform::test::RunInPrivateNetwork(
      [] {
        Socket receiver{ws::socket(AF_INET, SOCK_DGRAM, 0)};
        sockaddr_in any{};
        any.sin_family = AF_INET;
        ASSERT_EQ(ws::bind(receiver.get(), Raw(any), sizeof any), 0);
        sockaddr_in bound{};
        int length = sizeof bound;
        ASSERT_EQ(ws::getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
        ip_mreq request{};
        request.imr_multiaddr.s_addr = ws::inet_addr("239.1.2.3");
        // INADDR_ANY leaves the choice of interface to the kernel.
        request.imr_interface.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(ws::setsockopt(receiver.get(), ws::SocketOption::MulticastJoin, &request,
                                 sizeof request),
                  0);
        Socket sender{ws::socket(AF_INET, SOCK_DGRAM, 0)};
        // Copies the receiver's family and port and replaces the address, so the datagram goes to
        // the group on the port the receiver is bound to.
        sockaddr_in group = bound;
        group.sin_addr.s_addr = ws::inet_addr("239.1.2.3");
        ASSERT_EQ(ws::sendto(sender.get(), "hi", 2, 0, Raw(group), sizeof group), 2);
        const timeval bound10s{10, 0};
        // The bounded wait comes first, so a datagram that never arrives fails the test here
        // instead of blocking the receive.
        ASSERT_EQ(ws::WaitSocket(receiver.get(), true, false, &bound10s), 1);
        char buffer[8] = {};
        sockaddr_in from{};
        int fromLength = sizeof from;
        EXPECT_EQ(ws::recvfrom(receiver.get(), buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength),
                  2);
        EXPECT_EQ(std::string(buffer, 2), "hi");
        EXPECT_EQ(from.sin_family, AF_INET);
      },
      reason, true);
  // Where the private network cannot be set up, the test is skipped with the reason rather than
  // failed.
  if (!ran) GTEST_SKIP() << reason;
}

using DefaultTtl = platform::test::FreshRegistry;

// The system's default time-to-live comes from the kernel until a key of
// the registry's own replaces it.
TEST_F(DefaultTtl, IsTheKernelsUntilTheRegistryHoldsTheKey) {
  const char16_t* const path = u"System\\CurrentControlSet\\Services\\Tcpip\\Parameters";
  // Opens the key anew on each call, so a later change is seen. Returns -1 if the key does not
  // open and -2 if the value is missing or not a REG_DWORD; neither can be mistaken for a
  // time-to-live.
  auto read = [&]() -> long {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    DWORD value = 0, size = sizeof value, type = 0;
    const LONG result =
        RegQueryValueExW(key, u"DefaultTTL", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long>(value) : -2;
  };
  std::ifstream file("/proc/sys/net/ipv4/ip_default_ttl");
  long kernel = 0;
  // Without the kernel's own value there is nothing to compare with, so the test is skipped.
  if (!(file >> kernel)) GTEST_SKIP() << "the kernel's default time-to-live cannot be read";
  EXPECT_EQ(read(), kernel);

  HKEY key = nullptr;
  // From here on a real key stands at the same path, and its value must win over the one taken
  // from the kernel.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD mine = 32;
  ASSERT_EQ(RegSetValueExW(key, u"DefaultTTL", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mine),
                           sizeof mine),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(read(), 32);
}

}  // namespace
