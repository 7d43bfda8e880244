// Hostile and failing peers against every transport that accepts peers (the
// TCP and HTTP servers) or sends to named hosts (the TCP client and UDP), in
// one table: a silent peer, garbage, a flood, a close in the middle of a
// message, a reset, a peer that never reads, 200 peers at once, a descriptor
// shortage while a peer connects, and a name server that stops answering
// once the stream is open. Each row keeps its bound (no wait past the
// transport's own limits, memory within the buffers' budget), a
// well-behaved peer is served afterwards, and Close brings threads and
// descriptors back to where they were before the open.
//
// The streams are made by their ProgIDs from the modules, as a program does.
// Every socket is on 127.0.0.0/8.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZLSHttp.h"
#include "ZLSTcp.h"
#include "ZLSUdp.h"
#include "call_on_own_thread.h"
#include "descriptor_shortage.h"
#include "held_resolver.h"
#include "kit_registry.h"
#include "loopback_sockets.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/winsock.h"
#include "recording_sink.h"
#include "registry_support.h"
#include "stream_test_support.h"
#include "test_support.h"
#include "udp_receiver.h"
#include "hold_bound.h"

#if defined(ZL_SANITIZED)
// The sanitizer's live heap (its header is not installed with this compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::test::ConnectToLoopback;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

size_t Entries(const char* folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}
size_t Threads() { return Entries("/proc/self/task"); }
size_t Descriptors() { return Entries("/proc/self/fd"); }

// What the process holds: the live heap under the sanitizer (its
// quarantine keeps freed blocks resident, so the resident set would measure
// the quarantine), the resident set otherwise.
size_t MemoryInUse() {
#if defined(ZL_SANITIZED)
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds bound = 5s) {
  const auto end = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int NewSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Whether bytes sent to `fd` wait in its receive queue.
bool Queued(int fd) {
  int queued = 0;
  return ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
}

// Whether the peer at `fd` is still connected (no end of stream waits).
bool StillConnected(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, 0) == 0;
}

// Closes with a reset rather than a FIN.
void Reset(int fd) {
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

std::uint16_t FreePort() {
  std::uint16_t port = 0;
  const int probe = platform::test::ListenLoopback(port);
  if (probe >= 0) close(probe);
  return port;
}

enum class Row {
  kSilent,
  kGarbage,
  kFlood,
  kCloseMidMessage,
  kReset,
  kNeverReads,
  kTwoHundredPeers,
  kDescriptorShortage,
  kSlowName,
};

// One transport facing the network.
class Subject {
 public:
  virtual ~Subject() = default;
  // A server: peers connect to it. Otherwise it sends to named outputs.
  virtual bool Accepts() const = 0;
  // Opens the stream on (or towards) 127.0.0.1 at a free port.
  virtual HRESULT Open() = 0;
  // A well-behaved peer is served within `bound`.
  virtual bool ServesAPeer(std::chrono::milliseconds bound) = 0;
  // What a hostile peer sends as the start of a message that it never ends.
  virtual std::string HalfMessage() const = 0;
  IZLStream* Stream() const { return stream_.Get(); }
  std::uint16_t Port() const { return port_; }
  HRESULT Close() { return stream_->Close(); }

 protected:
  template <class T>
  ComPtr<T> Make(const char16_t* progId, REFIID iid) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ComPtr<T> made;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, made.ReleaseAndGetVoidAddressOf()), S_OK);
    if (made) made->QueryInterface(IID_IZLStream, stream_.ReleaseAndGetVoidAddressOf());
    return made;
  }
  ComPtr<IZLStream> stream_;
  std::uint16_t port_ = 0;
};

// The TCP stream listening: a peer is served when its bytes arrive.
class TcpServer : public Subject {
 public:
  TcpServer() {
    tcp_ = Make<IZLStreamTcp>(u"ZLSTcp.ZLStreamTcp", IID_IZLStreamTcp);
    tcp_->put_LocalIP(Bstr(u"127.0.0.1").Get());
  }
  bool Accepts() const override { return true; }
  HRESULT Open() override {
    port_ = FreePort();
    tcp_->put_Port(port_);
    return stream_->Open();
  }
  bool ServesAPeer(std::chrono::milliseconds bound) override {
    const auto end = Clock::now() + bound;
    LONG before = 0;
    stream_->get_BytesReceived(&before);
    while (Clock::now() < end) {
      const int peer = NewSocket();
      if (ConnectToLoopback(peer, port_) && platform::test::SendAll(peer, "hello", 1s)) {
        // Taken on (not refused at the limit) once its bytes are counted.
        const bool counted = Eventually(
            [&] {
              LONG now = 0;
              stream_->get_BytesReceived(&now);
              return now >= before + 5;
            },
            std::min<std::chrono::milliseconds>(500ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           end - Clock::now())));
        close(peer);
        if (counted) return true;
      } else {
        close(peer);
      }
      std::this_thread::sleep_for(20ms);  // the pause between tries
    }
    return false;
  }
  std::string HalfMessage() const override { return std::string(5000, 'h'); }

 private:
  ComPtr<IZLStreamTcp> tcp_;
};

// The HTTP stream's server half: a peer is served when "GET /" is answered.
class HttpServer : public Subject {
 public:
  explicit HttpServer(const fs::path& web) {
    http_ = Make<IZLStreamHttp>(u"ZLSHttp.ZLStreamHttp", IID_IZLStreamHttp);
    http_->put_LocalIP(Bstr(u"127.0.0.1").Get());
    http_->put_WebPath(Bstr(platform::Utf8ToUtf16(web.string())).Get());
    stream_->put_EnableTx(VARIANT_FALSE);
  }
  bool Accepts() const override { return true; }
  HRESULT Open() override {
    port_ = FreePort();
    http_->put_Port(port_);
    return stream_->Open();
  }
  bool ServesAPeer(std::chrono::milliseconds bound) override {
    return platform::test::HttpGetServedWithin(port_, bound);
  }
  std::string HalfMessage() const override { return "POST /in HTTP/1.0\r\nContent-Length: 1000\r\n\r\nab"; }

 private:
  ComPtr<IZLStreamHttp> http_;
};

// The TCP stream connecting out to its output: the display is a loopback
// listener of the test, served when a write reaches it.
class TcpClient : public Subject {
 public:
  TcpClient() {
    tcp_ = Make<IZLStreamTcp>(u"ZLSTcp.ZLStreamTcp", IID_IZLStreamTcp);
    stream_->put_EnableRx(VARIANT_FALSE);
    stream_->put_TxWait(300);
    tcp_->put_ReconnectWait(50);
    tcp_->put_OutputList(0, Bstr(u"display.test").Get());
  }
  ~TcpClient() override {
    if (display_ >= 0) close(display_);
    if (listener_ >= 0) close(listener_);
  }
  bool Accepts() const override { return false; }
  HRESULT Open() override {
    // The display of an earlier open is gone with its connection: a row
    // faces the connection this open makes.
    DropDisplay(false);
    if (listener_ >= 0) close(listener_);
    listener_ = platform::test::ListenLoopback(port_);
    tcp_->put_Port(port_);
    return stream_->Open();
  }
  // The display's end of the connection (accepted once).
  int Display() {
    if (display_ < 0) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 5000) == 1) display_ = accept(listener_, nullptr, nullptr);
    }
    return display_;
  }
  void DropDisplay(bool reset) {
    if (display_ < 0) return;
    if (reset) Reset(display_);
    else close(display_);
    display_ = -1;
  }
  bool ServesAPeer(std::chrono::milliseconds bound) override {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
      const int display = Display();
      if (display >= 0 && stream_->WriteString(Bstr(u"page").Get()) == S_OK) {
        bool closed = false;
        std::string got;
        while (got.size() < 4 && !closed && Clock::now() < end)
          got += platform::test::ReceiveSome(display, 100ms, closed, 4 - got.size());
        if (got == "page") return true;
        DropDisplay(false);
      }
      std::this_thread::sleep_for(20ms);  // the pause between tries
    }
    return false;
  }
  std::string HalfMessage() const override { return std::string(5000, 'h'); }

 private:
  ComPtr<IZLStreamTcp> tcp_;
  int listener_ = -1;
  int display_ = -1;
};

// The UDP stream sending to its named output: served when the datagram arrives.
class UdpSender : public Subject {
 public:
  UdpSender() {
    udp_ = Make<IZLStreamUdp>(u"ZLSUdp.ZLStreamUdp", IID_IZLStreamUdp);
    stream_->put_EnableRx(VARIANT_FALSE);
    udp_->put_LocalIP(Bstr(u"127.0.0.2").Get());
    udp_->put_Broadcast(VARIANT_FALSE);
    udp_->put_OutputList(0, Bstr(u"display.test").Get());
  }
  bool Accepts() const override { return false; }
  HRESULT Open() override {
    receiver_ = std::make_unique<platform::test::UdpReceiver>();
    port_ = receiver_->Port();
    udp_->put_Port(port_);
    return stream_->Open();
  }
  bool ServesAPeer(std::chrono::milliseconds bound) override {
    const size_t before = receiver_->Datagrams().size();
    if (stream_->WriteString(Bstr(u"page").Get()) != S_OK) return false;
    return receiver_->WaitFor(before + 1, bound);
  }
  std::string HalfMessage() const override { return {}; }

 private:
  ComPtr<IZLStreamUdp> udp_;
  std::unique_ptr<platform::test::UdpReceiver> receiver_;
};

struct Param {
  const char* transport;
  Row row;
  const char* name;
};

class HostilePeers : public zls_kit::KitRegistry, public ::testing::WithParamInterface<Param> {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    for (const char* module : {ZLSTCP_MODULE, ZLSUDP_MODULE, ZLSHTTP_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    web_ = data_.path() / "web";
    fs::create_directories(web_);
    std::ofstream(web_ / "Default.htm") << "<html>served</html>\r\n";
    std::ofstream big(web_ / "big.bin", std::ios::binary);
    big << std::string(8 << 20, 'b');
    big.close();
    // Every name of the outputs resolves to loopback, without a name server.
    resolver_ = std::make_unique<platform::ws::ScopedResolver>(
        [this](const std::string&, std::vector<in_addr>& addresses) {
          ++lookups_;
          addresses.push_back(in_addr{htonl(INADDR_LOOPBACK)});
          return 0;
        });
    const std::string transport = GetParam().transport;
    if (transport == "TCP server") subject_ = std::make_unique<TcpServer>();
    else if (transport == "HTTP server") subject_ = std::make_unique<HttpServer>(web_);
    else if (transport == "TCP client") subject_ = std::make_unique<TcpClient>();
    else subject_ = std::make_unique<UdpSender>();
    ASSERT_TRUE(subject_->Stream());
    sink_ = CRecordingSink::Create();
    point_ = zlstcp_test::EventsPoint(subject_->Stream());
    ASSERT_TRUE(point_);
    ASSERT_EQ(point_->Advise(static_cast<IDispatch*>(sink_.Get()), &cookie_), S_OK);
    // One open and close first: what lives as long as the process (the
    // socket layer's wake descriptors, the event queues) is made then.
    ASSERT_TRUE(SUCCEEDED(subject_->Open()));
    ASSERT_TRUE(subject_->ServesAPeer(5s));
    ASSERT_EQ(subject_->Close(), S_OK);
    threads_ = Threads();
    descriptors_ = Descriptors();
  }
  void TearDown() override {
    point_.Reset();
    subject_.reset();
    resolver_.reset();
    KitRegistry::TearDown();
  }

  // The end of every row: a well-behaved peer is served, Close is prompt
  // and leaves no thread or descriptor of the stream behind.
  void ServedThenClosedClean(std::vector<int>& peers) {
    EXPECT_TRUE(subject_->ServesAPeer(5s));
    EXPECT_TRUE(platform::test::WaitsWithin(1s, [&] { EXPECT_EQ(subject_->Close(), S_OK); }));
    for (int fd : peers) close(fd);
    peers.clear();
    EXPECT_TRUE(Eventually([&] { return Threads() <= threads_; })) << Threads() << " > " << threads_;
    EXPECT_TRUE(Eventually([&] { return Descriptors() <= descriptors_; }))
        << Descriptors() << " > " << descriptors_;
  }

  platform::test::TempDir data_;
  fs::path web_;
  std::unique_ptr<platform::ws::ScopedResolver> resolver_;
  std::atomic<int> lookups_{0};
  std::unique_ptr<Subject> subject_;
  CRecordingSink::Ptr sink_;
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  size_t threads_ = 0;
  size_t descriptors_ = 0;
};

TEST_P(HostilePeers, TheStreamKeepsItsBoundsAndServesTheNextPeer) {
  const Param& param = GetParam();
  Subject& subject = *subject_;
  auto* client = dynamic_cast<TcpClient*>(subject_.get());
  std::vector<int> peers;
  const int lookupsBefore = lookups_.load();
  // The sends to a peer that never reads wait without a bound of their own,
  // so that only Close can end one.
  LONG txWait = 0;
  ASSERT_EQ(subject.Stream()->get_TxWait(&txWait), S_OK);
  if (param.row == Row::kNeverReads) {
    ASSERT_EQ(subject.Stream()->put_TxWait(-1), S_OK);
  }
  ASSERT_TRUE(SUCCEEDED(subject.Open()));
  switch (param.row) {
    case Row::kSilent: {
      // Connects and says nothing; the server's other peers do not wait for
      // it. The TCP server keeps a silent peer as long as it stays, so the
      // next peer is served while it still holds its connection; the HTTP
      // server lets a silent head go after its grace, by design.
      const int silent = NewSocket();
      ASSERT_TRUE(ConnectToLoopback(silent, subject.Port()));
      peers.push_back(silent);
      EXPECT_TRUE(subject.ServesAPeer(platform::test::CallOnOwnThread::kHangBound));
      if (dynamic_cast<TcpServer*>(&subject)) {
        EXPECT_TRUE(StillConnected(silent));
      }
      break;
    }
    case Row::kGarbage: {
      std::string garbage(65536, '\0');
      for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 256);
      if (client) {
        // The display answers with garbage: the stream's receive path takes it.
        const int display = client->Display();
        ASSERT_GE(display, 0);
        EXPECT_TRUE(platform::test::SendAll(display, garbage, 2s));
      } else {
        const int peer = NewSocket();
        ASSERT_TRUE(ConnectToLoopback(peer, subject.Port()));
        (void)platform::test::SendAll(peer, garbage, 2s);
        peers.push_back(peer);
      }
      break;
    }
    case Row::kFlood: {
      // 32 MB as fast as the stream takes them. The budget for what is
      // received and not yet processed is a few BufferSize (10,000 bytes by
      // default), so 32 MB, over 800 times the budget, shows the bound as
      // well as 100 MB does, in a third of the time under the sanitizer.
      constexpr size_t kFlood = 32u << 20;
      const bool http = dynamic_cast<HttpServer*>(&subject) != nullptr;
      // The test's own sink would keep every block it is handed.
      ASSERT_EQ(point_->Unadvise(cookie_), S_OK);
      const int peer = NewSocket();
      ASSERT_TRUE(ConnectToLoopback(peer, subject.Port()));
      peers.push_back(peer);
      // A send the stream no longer takes ends the flood rather than the test.
      const timeval sendBound{1, 0};
      setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &sendBound, sizeof sendBound);
      const size_t before = MemoryInUse();
      std::atomic<bool> flooding{true};
      std::atomic<size_t> peak{before};
      std::thread sampler([&] {
        while (flooding.load()) {
          peak.store(std::max(peak.load(), MemoryInUse()));
          std::this_thread::sleep_for(5ms);  // the sampling pace
        }
      });
      if (http) {
        const std::string head = "POST /in HTTP/1.0\r\nContent-Length: " + std::to_string(kFlood) + "\r\n\r\n";
        (void)send(peer, head.data(), head.size(), MSG_NOSIGNAL);
      }
      const std::vector<char> block(1 << 20, 'f');
      size_t sent = 0;
      const auto start = Clock::now();
      while (sent < kFlood && Clock::now() - start < 15s) {
        const ssize_t n = send(peer, block.data(), std::min(block.size(), kFlood - sent), MSG_NOSIGNAL);
        if (n <= 0) break;  // the server refused the body and closed
        sent += static_cast<size_t>(n);
      }
      flooding = false;
      sampler.join();
      // The server reads the whole flood (and drops what its budget cannot
      // hold); the HTTP server refuses the body unread.
      if (!http) {
        EXPECT_EQ(sent, kFlood);
      }
      EXPECT_LE(peak.load() - before, 4u * 10000u + (16u << 20)) << "grew by " << (peak.load() - before) / 1024
                                                                 << " KB";
      break;
    }
    case Row::kCloseMidMessage:
    case Row::kReset: {
      const bool reset = param.row == Row::kReset;
      if (client) {
        ASSERT_GE(client->Display(), 0);
        client->DropDisplay(reset);
        // The next write finds the peer gone: it fails at once or reaches nobody.
        EXPECT_TRUE(platform::test::WaitsWithin(
            1s, [&] { subject.Stream()->WriteString(Bstr(u"lost").Get()); }));
      } else {
        const int peer = NewSocket();
        ASSERT_TRUE(ConnectToLoopback(peer, subject.Port()));
        ASSERT_TRUE(platform::test::SendAll(peer, subject.HalfMessage(), 2s));
        if (reset) Reset(peer);
        else close(peer);
      }
      break;
    }
    case Row::kNeverReads: {
      // A peer that never reads what it asked for holds a send that cannot
      // end (far more than the socket buffers take, and no TxWait): Close
      // does not wait for it, and comes back while the peer still holds it.
      std::thread writer;
      int holder = -1;
      const platform::Variant more =
          zlstcp_test::ByteFiller(zlstcp_test::MoreThanALoopbackConnectionHolds());
      const int small = 4096;
      const auto writeMore = [&] { subject.Stream()->Write(more); };
      if (client) {
        holder = client->Display();
        ASSERT_GE(holder, 0);
        setsockopt(holder, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        writer = std::thread(writeMore);
      } else if (dynamic_cast<HttpServer*>(&subject)) {
        const int peer = NewSocket();
        setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_TRUE(ConnectToLoopback(peer, subject.Port()));
        ASSERT_TRUE(platform::test::SendAll(peer, "GET /big.bin HTTP/1.0\r\n\r\n", 2s));
        peers.push_back(peer);
        holder = peer;
      } else {
        const int peer = NewSocket();
        setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_TRUE(ConnectToLoopback(peer, subject.Port()));
        peers.push_back(peer);
        ASSERT_TRUE(Eventually([&] {
          LONG count = 0;
          ComPtr<IZLStreamTcp> tcp;
          subject.Stream()->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf());
          return tcp && SUCCEEDED(tcp->get_ConnectionCount(&count)) && count > 0;
        }));
        holder = peer;
        writer = std::thread(writeMore);
      }
      // The send is under way once its first bytes wait at the peer.
      EXPECT_TRUE(Eventually([&] { return Queued(holder); }, platform::test::CallOnOwnThread::kHangBound));
      {
        platform::test::CallOnOwnThread close([&] { EXPECT_EQ(subject.Close(), S_OK); });
        EXPECT_TRUE(close.Returned()) << "Close waited for the send the peer holds";
        // Let go (a Close that did wait comes back now).
        if (client) client->DropDisplay(false);
        else shutdown(holder, SHUT_RDWR);
      }
      if (writer.joinable()) writer.join();
      ASSERT_EQ(subject.Stream()->put_TxWait(txWait), S_OK);
      ASSERT_TRUE(SUCCEEDED(subject.Open()));
      break;
    }
    case Row::kTwoHundredPeers: {
      for (int i = 0; i < 200; ++i) {
        const int peer = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(peer, 0);
        ConnectToLoopback(peer, subject.Port());
        peers.push_back(peer);
      }
      // None is left in the queue: each is taken on, or closed at once above
      // the limit of 32 (the servers send nothing unasked, so a peer that
      // polls readable was closed). 2 s on a quiet machine; a TCP
      // connection stream costs tens of milliseconds to make on a loaded
      // one under the sanitizer, hence the room.
      const auto closedByServer = [&] {
        size_t closed = 0;
        for (int fd : peers) {
          pollfd ready{fd, POLLIN, 0};
          closed += poll(&ready, 1, 0) == 1;
        }
        return closed;
      };
      size_t mostThreads = 0;
      EXPECT_TRUE(Eventually(
          [&] {
            mostThreads = std::max(mostThreads, Threads());
            return closedByServer() >= 200 - 32;
          },
          8s))
          << closedByServer();
      // Each peer taken on costs the TCP stream up to three threads, the
      // HTTP server one.
      EXPECT_LE(mostThreads, threads_ + 32 * 3 + 8);
      for (int fd : peers) close(fd);
      peers.clear();
      break;
    }
    case Row::kDescriptorShortage: {
      const int peer = NewSocket();
      ASSERT_GE(peer, 0);
      peers.push_back(peer);
      platform::test::DescriptorShortage shortage;
      ASSERT_TRUE(shortage.Engaged());
      const bool connected = ConnectToLoopback(peer, subject.Port());
      // The failed accept is reported (once), then descriptors are free again.
      const bool reported = sink_->WaitUntil(
          [](const std::vector<RecordedEvent>& events) {
            for (const RecordedEvent& event : events)
              if (event.dispid == DISPID_ZLSE_ONSTATUS && !event.args.empty() && event.args[0].vt == VT_BSTR &&
                  std::u16string_view(event.args[0].bstrVal).find(u"Accept") != std::u16string_view::npos)
                return true;
            return false;
          },
          5000);
      shortage.Restore();
      EXPECT_TRUE(connected);
      EXPECT_TRUE(reported);
      EXPECT_TRUE(subject.ServesAPeer(5s));
      break;
    }
    case Row::kSlowName: {
      // Looked up once at open; then the name server stops answering, and
      // the writes (the monitor on) come back without asking it.
      EXPECT_EQ(lookups_.load() - lookupsBefore, 1);
      subject.Stream()->put_Monitor(VARIANT_TRUE);
      platform::test::HeldResolver held;
      {
        platform::test::CallOnOwnThread writes([&] {
          for (int i = 0; i < 3; ++i) subject.Stream()->WriteString(Bstr(u"x").Get());
        });
        EXPECT_TRUE(writes.Returned()) << "a write waited for the name server";
        EXPECT_EQ(held.Waiting() + held.Answered(), 0) << "a write looked its name up";
        held.Release();
      }
      break;
    }
  }
  ServedThenClosedClean(peers);
}

std::vector<Param> Table() {
  std::vector<Param> table;
  const std::pair<Row, const char*> rows[] = {
      {Row::kSilent, "SilentPeer"},
      {Row::kGarbage, "Garbage"},
      {Row::kFlood, "Flood"},
      {Row::kCloseMidMessage, "CloseMidMessage"},
      {Row::kReset, "Reset"},
      {Row::kNeverReads, "NeverReads"},
      {Row::kTwoHundredPeers, "TwoHundredPeers"},
      {Row::kDescriptorShortage, "DescriptorShortage"},
      {Row::kSlowName, "SlowName"},
  };
  // What each kind of transport meets: a server meets peers that connect to
  // it; a sender meets its outputs' names and the displays behind them.
  for (const char* server : {"TCP server", "HTTP server"})
    for (const auto& [row, name] : rows)
      if (row != Row::kSlowName) table.push_back({server, row, name});
  for (const auto& [row, name] : rows) {
    if (row == Row::kGarbage || row == Row::kCloseMidMessage || row == Row::kReset || row == Row::kNeverReads ||
        row == Row::kSlowName)
      table.push_back({"TCP client", row, name});
  }
  table.push_back({"UDP", Row::kSlowName, "SlowName"});
  return table;
}

std::string Name(const ::testing::TestParamInfo<Param>& info) {
  std::string transport;
  for (const char* c = info.param.transport; *c; ++c)
    if (*c != ' ') transport += *c;
  return transport + "_" + info.param.name;
}

INSTANTIATE_TEST_SUITE_P(EveryTransport, HostilePeers, ::testing::ValuesIn(Table()), Name);

}  // namespace
