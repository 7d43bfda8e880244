// The TCP stream over 127.0.0.1: its settings and texts, a server with raw
// clients, a client parent with a raw listener, reconnection, and the
// module's registration.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <filesystem>
#include <future>
#include <iterator>
#include <fstream>
#include <string>
#include <cstring>
#include <thread>
#include <vector>

#include "CZLCategoryClasses.h"
#include "CZLStreamTcp.h"
#include "platform/categories.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "kit_registry.h"
#include "notify_recorder.h"
#include "recording_sink.h"
#include "registry_support.h"
#include "scripted_tcp_peer.h"
#include "test_support.h"

namespace {

using platform::ComPtr;

constexpr int kBound = 10000;  // ms: generous, for what takes milliseconds

// ---- Raw POSIX peers ------------------------------------------------------------------------

class RawSocket {
 public:
  RawSocket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  explicit RawSocket(int fd) : fd_(fd) {}
  ~RawSocket() { Close(); }
  RawSocket(RawSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  // Listens on 127.0.0.1 at `port` (0: any free one); the port taken.
  uint16_t Listen(uint16_t port = 0) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    if (::listen(fd_, 5) != 0) return 0;
    return LocalPort();
  }
  uint16_t LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  bool Connect(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // A waiting connection within the bound, else an empty socket.
  RawSocket Accept(int ms = kBound) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return RawSocket(-1);
    return RawSocket(::accept(fd_, nullptr, nullptr));
  }
  // Exactly `count` bytes, or what came before the bound or the peer's close.
  std::string Receive(size_t count, int ms = kBound) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  // Whether anything (data or a close) arrives within `ms`.
  bool Readable(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }
  void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

 private:
  int fd_;
};

// Polls `condition` until it holds or the bound runs out.
template <class Condition>
bool Eventually(Condition condition, int ms = kBound) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The kit's registry: ZLStreams (the buffers every TCP stream makes) and the
// kit's fake protocol.
class TcpFixture : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    stream_ = Make(&tcp_);
  }
  void TearDown() override {
    if (stream_) stream_->Close();
    stream_.Reset();
    KitRegistry::TearDown();
  }

  static ComPtr<IZLStreamTcp> Make(CZLStreamTcp** object) {
    platform::ComObject<CZLStreamTcp>* made = nullptr;
    EXPECT_EQ(platform::ComObject<CZLStreamTcp>::CreateInstance(&made), S_OK);
    ComPtr<IZLStreamTcp> stream;
    if (made) made->InternalQueryInterface(IID_IZLStreamTcp, stream.ReleaseAndGetVoidAddressOf());
    if (object) *object = made;
    return stream;
  }

  // Opens the stream as a server on 127.0.0.1 at a free port; the port.
  LONG OpenServer() {
    platform::Bstr local(u"127.0.0.1");
    EXPECT_EQ(stream_->put_LocalIP(local.Get()), S_OK);
    for (int attempt = 0; attempt < 5; ++attempt) {
      RawSocket probe;
      const uint16_t port = probe.Listen();
      probe.Close();
      EXPECT_EQ(stream_->put_Port(port), S_OK);
      const HRESULT hr = stream_->Open();
      if (hr == S_OK) return port;
      // Somebody took the port between the probe and the bind: another one.
    }
    ADD_FAILURE() << "no free port to listen on";
    return 0;
  }

  LONG Count(IZLStreamTcp* stream) {
    LONG count = -1;
    stream->get_ConnectionCount(&count);
    return count;
  }

  std::string ReadFrom(IZLStream* stream, LONG count) {
    platform::Variant data;
    platform::Variant wanted(count);
    if (FAILED(stream->Read(&data, &wanted))) return "<failed>";
    if (data.vt != (VT_ARRAY | VT_UI1)) return "";
    std::string text(static_cast<const char*>(data.parray->pvData), static_cast<size_t>(wanted.lVal));
    return text;
  }

  ComPtr<IZLStreamTcp> stream_;
  CZLStreamTcp* tcp_ = nullptr;
};

// ---- Connection streams: events, protocols, copies ------------------------------------------

DWORD AdviseSink(IUnknown* source, IUnknown* sink) {
  ComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(source->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IConnectionPoint> point;
  if (container) container->FindConnectionPoint(DIID__IZLStreamEvents, point.ReleaseAndGetAddressOf());
  DWORD cookie = 0;
  EXPECT_TRUE(point);
  if (point) {
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
  }
  return cookie;
}

std::vector<std::u16string> StatusTexts(const std::vector<RecordedEvent>& events) {
  std::vector<std::u16string> texts;
  for (const RecordedEvent& event : events)
    if (event.dispid == DISPID_ZLSE_ONSTATUS && event.args.at(0).vt == VT_BSTR)
      texts.push_back(Text(event.args.at(0).bstrVal));
  return texts;
}

bool AnyStartsWith(const std::vector<std::u16string>& texts, std::u16string_view prefix) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::u16string& text) { return text.rfind(prefix, 0) == 0; });
}

size_t CountOf(const std::vector<DISPID>& ids, DISPID wanted) {
  return static_cast<size_t>(std::count(ids.begin(), ids.end(), wanted));
}

std::u16string ArgText(const platform::Variant& value) {
  return value.vt == VT_BSTR ? Text(value.bstrVal) : u"<not text>";
}

// ---- Settings and texts -----------------------------------------------------------------

TEST_F(TcpFixture, SettingsKeepTheirLimits) {
  struct Case {
    LONG port;
    HRESULT expected;
    LONG kept;
  };
  for (const Case& c : {Case{0, S_OK, 0}, Case{65535, S_OK, 65535}, Case{65536, E_INVALIDARG, 65535},
                        Case{-1, E_INVALIDARG, 65535}}) {
    EXPECT_EQ(stream_->put_Port(c.port), c.expected) << c.port;
    LONG port = -2;
    stream_->get_Port(&port);
    EXPECT_EQ(port, c.kept) << c.port;
  }
  EXPECT_EQ(stream_->put_ReconnectWait(0), S_OK);
  EXPECT_EQ(stream_->put_ReconnectWait(-1), E_INVALIDARG);

  platform::Bstr host(u"10.0.0.9");
  EXPECT_EQ(stream_->put_OutputList(2, host.Get()), S_OK);
  LONG count = 0;
  stream_->get_OutputCount(&count);
  EXPECT_EQ(count, 3);
  for (LONG i : {0, 1, 5}) {
    BSTR entry = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(stream_->get_OutputList(i, &entry), S_OK);
    EXPECT_EQ(entry, nullptr) << i;
  }
  EXPECT_EQ(stream_->put_OutputList(-1, host.Get()), E_INVALIDARG);
  stream_->get_OutputCount(&count);
  EXPECT_EQ(count, 3);
  for (LONG cut : {0, -3}) {
    stream_->put_OutputCount(2);
    EXPECT_EQ(stream_->put_OutputCount(cut), S_OK);
    stream_->get_OutputCount(&count);
    EXPECT_EQ(count, 0) << cut;
  }

  EXPECT_EQ(stream_->put_Monitor(1), E_INVALIDARG);
  BSTR connection = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(stream_->get_Connections(0, &connection), E_INVALIDARG);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(stream_->get_AsyncConnect(nullptr), E_INVALIDARG);
  EXPECT_EQ(stream_->get_Connected(nullptr), E_INVALIDARG);
}

TEST_F(TcpFixture, TextsOfANewStream) {
  platform::Bstr text;
  ASSERT_EQ(stream_->get_Description(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"0.0.0.0:0, In, Closed");
  ASSERT_EQ(stream_->get_TypeName(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"TCP/IP");
  // Ports above 32767 are shown unsigned, right-aligned in five characters.
  for (const auto& [port, shown] : {std::pair<LONG, std::u16string>{4500, u" 4500"},
                                    {40000, u"40000"}, {65535, u"65535"}, {0, u"    0"}}) {
    stream_->put_Port(port);
    ASSERT_EQ(stream_->get_Configuration(text.Out()), S_OK);
    EXPECT_EQ(Text(text.Get()), shown) << port;
  }
}

// ---- Server and clients -----------------------------------------------------------------

TEST_F(TcpFixture, ServerWritesToEveryClientAndListsThem) {
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket a, b;
  ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  ASSERT_TRUE(b.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 2; }));

  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"ABC").Get()), S_OK);
  EXPECT_EQ(a.Receive(3), "ABC");
  EXPECT_EQ(b.Receive(3), "ABC");
  EXPECT_FALSE(a.Readable(50));  // exactly the three bytes

  for (LONG i = 0; i < 2; ++i) {
    platform::Bstr text;
    ASSERT_EQ(stream_->get_Connections(i, text.Out()), S_OK);
    const std::u16string description = Text(text.Get());
    EXPECT_EQ(description.rfind(u"127.0.0.1:", 0), 0u) << std::string(description.begin(), description.end());
    EXPECT_NE(description.find(u", In, Open"), std::u16string::npos);
  }
}

TEST_F(TcpFixture, WriteToClientPicksItsTargetAndClearsIt) {
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket a;
  ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  RawSocket b;
  ASSERT_TRUE(b.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 2; }));
  const LONG portA = a.LocalPort();
  const platform::Variant local(std::u16string_view(u"127.0.0.1"));
  const platform::Variant none;
  const platform::Variant data(std::u16string_view(u"x"));

  ASSERT_EQ(stream_->WriteToClient(data, local, portA), S_OK);
  EXPECT_EQ(a.Receive(1), "x");
  EXPECT_FALSE(b.Readable(50));
  ASSERT_EQ(stream_->WriteToClient(data, none, b.LocalPort()), S_OK);
  EXPECT_EQ(b.Receive(1), "x");
  EXPECT_FALSE(a.Readable(50));
  ASSERT_EQ(stream_->WriteToClient(data, local, 0), S_OK);
  EXPECT_EQ(a.Receive(1), "x");
  EXPECT_EQ(b.Receive(1), "x");
  // An unknown client with the address: nothing sent, and the target is
  // gone for the next plain write.
  EXPECT_EQ(stream_->WriteToClient(data, local, 1), E_FAIL);
  ASSERT_EQ(stream_->Write(data), S_OK);
  EXPECT_EQ(a.Receive(1), "x");
  EXPECT_EQ(b.Receive(1), "x");
}

TEST_F(TcpFixture, ServerWithoutClientsFailsAWrite) {
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  AdviseSink(stream_.Get(), sinkUnknown.Get());
  ASSERT_NE(OpenServer(), 0);
  EXPECT_EQ(stream_->WriteString(platform::Bstr(u"lost").Get()), E_FAIL);
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return AnyStartsWith(StatusTexts(events), u"Write Data (sync)");
      },
      kBound));
  EXPECT_TRUE(AnyStartsWith(StatusTexts(sink->Events()), u"WriteData"));
}

TEST_F(TcpFixture, ClientDataReachesTheParentAndAClosedPeerIsPruned) {
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  {
    RawSocket a;
    ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
    ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
    a.Send("xyz");
    EXPECT_EQ(ReadFrom(stream_.Get(), 3), "xyz");
    EXPECT_TRUE(Eventually([&] {
      LONG received = 0;
      stream_->get_BytesReceived(&received);
      return received == 3;
    }));
    a.Close();
    // Once its connection stream has seen the close...
    ASSERT_TRUE(Eventually([&] {
      VARIANT_BOOL connected = VARIANT_TRUE;
      stream_->get_Connected(&connected);
      return connected == VARIANT_FALSE;
    }));
    EXPECT_EQ(Count(stream_.Get()), 1);
  }
  // The closed peer stays listed until the next accept.
  RawSocket b;
  ASSERT_TRUE(b.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] {
    platform::Bstr text;
    return Count(stream_.Get()) == 1 &&
           SUCCEEDED(stream_->get_Connections(0, text.Out())) &&
           Text(text.Get()) == u"127.0.0.1:" + U16(std::to_string(b.LocalPort())) + u", In, Open";
  }));
}

// ---- Client side --------------------------------------------------------------------------

class TcpClientFixture : public TcpFixture {
 protected:
  void SetUp() override {
    TcpFixture::SetUp();
    port_ = listener_.Listen();
    ASSERT_NE(port_, 0);
    stream_->put_EnableRx(VARIANT_FALSE);
    stream_->put_Port(port_);
    stream_->put_ReconnectWait(50);
    stream_->put_OutputList(0, platform::Bstr(u"127.0.0.1").Get());
  }
  RawSocket listener_;
  uint16_t port_ = 0;
};

TEST_F(TcpClientFixture, ConnectsWritesAndReads) {
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket peer = listener_.Accept();
  ASSERT_GE(peer.fd(), 0);
  EXPECT_EQ(Count(stream_.Get()), 1);
  VARIANT_BOOL connected = VARIANT_FALSE;
  ASSERT_EQ(stream_->get_Connected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"hello").Get()), S_OK);
  EXPECT_EQ(peer.Receive(5), "hello");
  peer.Send("ok");
  EXPECT_EQ(ReadFrom(stream_.Get(), 2), "ok");
}

TEST_F(TcpClientFixture, ReconnectsWhenThePeerCloses) {
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket first = listener_.Accept();
  ASSERT_GE(first.fd(), 0);
  first.Close();
  RawSocket second = listener_.Accept();
  ASSERT_GE(second.fd(), 0);
  ASSERT_TRUE(Eventually([&] {
    VARIANT_BOOL connected = VARIANT_FALSE;
    stream_->get_Connected(&connected);
    return connected == VARIANT_TRUE;
  }));
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"again").Get()), S_OK);
  EXPECT_EQ(second.Receive(5), "again");
}

TEST_F(TcpClientFixture, AnEmptyOutputFailsTheOpenAndLeavesNothing) {
  stream_->put_OutputList(1, nullptr);
  EXPECT_EQ(stream_->Open(), E_INVALIDARG);
  EXPECT_EQ(Count(stream_.Get()), 0);
  EXPECT_FALSE(listener_.Readable(50));
}

TEST_F(TcpClientFixture, CloseEndsAPendingConnectAtOnce) {
  listener_.Close();  // nobody listens: the attempt waits out its bound
  stream_->put_AsyncConnect(VARIANT_TRUE);
  stream_->put_ReconnectWait(120000);
  EXPECT_EQ(stream_->Open(), S_FALSE);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stream_->Close(), S_OK);
  // The connect bound is 10 s: a close that waited it out would exceed this.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(Count(stream_.Get()), 0);
}

// Records the connects and disconnects a parent passes on.
class ConnectionRecorder : public platform::ComObjectRoot<ConnectionRecorder>,
                           public IZLStreamTcpConnection {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IZLStreamTcpConnection>()};
    return map;
  }
  HRESULT OnConnect(IZLStreamTcp* stream) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stream) streams_.emplace_back(stream);
    }
    ++connects;
    return S_OK;
  }
  HRESULT OnDisconnect(IZLStreamTcp*) override {
    ++disconnects;
    return S_OK;
  }
  // The connection streams reported connected, in order.
  std::vector<ComPtr<IZLStreamTcp>> Streams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_;
  }
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};

 private:
  std::mutex mutex_;
  std::vector<ComPtr<IZLStreamTcp>> streams_;
};

ComPtr<IZLStreamTcpEx> TcpEx(IZLStreamTcp* stream) {
  ComPtr<IZLStreamTcpEx> ex;
  EXPECT_EQ(stream->QueryInterface(IID_IZLStreamTcpEx, ex.ReleaseAndGetVoidAddressOf()), S_OK);
  return ex;
}

using Recorder = ComPtr<platform::ComObject<ConnectionRecorder>>;
Recorder NewRecorder() {
  platform::ComObject<ConnectionRecorder>* recorder = nullptr;
  EXPECT_EQ(platform::ComObject<ConnectionRecorder>::CreateInstance(&recorder), S_OK);
  return Recorder(recorder);
}

// The names of the process's threads.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

bool HasThread(const std::string& name) {
  for (const std::string& each : ThreadNames())
    if (each == name) return true;
  return false;
}

TEST_F(TcpClientFixture, RefusedAttemptsAreRetriedUntilAListenerComes) {
  listener_.Close();  // nobody listens until the test says so
  platform::ComObject<ConnectionRecorder>* recorder = nullptr;
  ASSERT_EQ(platform::ComObject<ConnectionRecorder>::CreateInstance(&recorder), S_OK);
  ComPtr<IZLStreamTcpConnection> hold(recorder);
  ComPtr<IZLStreamTcpEx> ex;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLStreamTcpEx, ex.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(ex->SetConnectionCallback(hold.Get()), S_OK);
  tcp_->SetConnectBound(300);

  EXPECT_EQ(stream_->Open(), S_FALSE);
  EXPECT_EQ(Count(stream_.Get()), 1);
  VARIANT_BOOL connected = VARIANT_TRUE;
  stream_->get_Connected(&connected);
  EXPECT_EQ(connected, VARIANT_FALSE);
  ASSERT_TRUE(Eventually([&] { return recorder->disconnects.load() >= 1; }));
  EXPECT_EQ(recorder->connects.load(), 0);

  RawSocket late;
  ASSERT_EQ(late.Listen(port_), port_);
  RawSocket peer = late.Accept();
  ASSERT_GE(peer.fd(), 0);
  ASSERT_TRUE(Eventually([&] { return recorder->connects.load() == 1; }));
  ASSERT_TRUE(Eventually([&] {
    VARIANT_BOOL now = VARIANT_FALSE;
    stream_->get_Connected(&now);
    return now == VARIANT_TRUE;
  }));
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"late").Get()), S_OK);
  EXPECT_EQ(peer.Receive(4), "late");
  stream_->Close();
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpClientFixture, AWriteLargerThanThePeersBufferArrivesWhole) {
  RawSocket slow;
  const int small = 4096;
  ::setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const uint16_t port = slow.Listen();
  ASSERT_NE(port, 0);
  stream_->put_Port(port);
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket peer = slow.Accept();
  ASSERT_GE(peer.fd(), 0);

  constexpr size_t kSize = 4 * 1024 * 1024;
  std::string sent(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) sent[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
  std::string got;
  std::thread reader([&] {
    while (got.size() < kSize) {
      const std::string piece = peer.Receive(std::min<size_t>(65536, kSize - got.size()));
      if (piece.empty()) break;
      got += piece;
    }
  });
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, kSize);
  std::memcpy(array->pvData, sent.data(), kSize);
  platform::Variant data;
  data.vt = VT_ARRAY | VT_UI1;
  data.parray = array;
  stream_->put_TxWait(kBound);
  EXPECT_EQ(stream_->Write(data), S_OK);
  reader.join();
  ASSERT_EQ(got.size(), kSize);
  EXPECT_TRUE(got == sent);
}

TEST_F(TcpClientFixture, APeerThatNeverReadsFailsTheWriteAndIsReconnected) {
  RawSocket stuck;
  const int small = 4096;
  ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const uint16_t port = stuck.Listen();
  ASSERT_NE(port, 0);
  stream_->put_Port(port);
  stream_->put_TxWait(300);
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket first = stuck.Accept();
  ASSERT_GE(first.fd(), 0);
  platform::Variant data(std::u16string_view(std::u16string(4 * 1024 * 1024, u'z')));
  EXPECT_EQ(stream_->Write(data), E_FAIL);
  RawSocket second = stuck.Accept();
  EXPECT_GE(second.fd(), 0);
}

TEST_F(TcpFixture, CloseLeavesNoListenThread) {
  ASSERT_NE(OpenServer(), 0);
  EXPECT_TRUE(HasThread("CZLStreamTcp Li"));
  LONG port = 0;
  stream_->get_Port(&port);
  RawSocket a;
  ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(Count(stream_.Get()), 0);
  // A stopped thread has returned from its function; the system may list it
  // a moment longer while it unwinds.
  EXPECT_TRUE(Eventually([] { return !HasThread("CZLStreamTcp Li"); }));
  EXPECT_TRUE(Eventually([] { return !HasThread("CZLStreamImpl R"); }));
  // The peer sees the close of its connection stream.
  EXPECT_EQ(a.Receive(1), "");
}

TEST_F(TcpFixture, ConnectionStreamsOpenAtTheParentButCloseWithItOnce) {
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  AdviseSink(stream_.Get(), sinkUnknown.Get());
  CNotifyRecorder notified;
  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  ULONG cookie = 0;
  ASSERT_EQ(notified.Register(notify.Get(), &cookie), S_OK);

  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket a, b;
  ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  ASSERT_TRUE(b.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 2; }));
  // The parent's own OnOpen and one from each connection stream, on both channels.
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::count_if(events.begin(), events.end(), [](const RecordedEvent& e) {
                 return e.dispid == DISPID_ZLSE_ONOPEN;
               }) == 3;
      },
      kBound));
  // The sinks are posted to before the notification targets are called.
  EXPECT_TRUE(Eventually([&] {
    const std::vector<UINT> codes = notified.Codes();
    return std::count(codes.begin(), codes.end(), static_cast<UINT>(DISPID_ZLSE_ONOPEN)) == 3;
  }));

  // A property change of a connection stream reaches the parent too.
  a.Send("q");
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.dispid == DISPID_ZLSE_ONRECEIVEDATA;
        });
      },
      kBound));
  EXPECT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.dispid == DISPID_ZLSE_ONPROPERTYCHANGE && e.args.at(0).lVal == DISPID_ZLS_BYTESRECEIVED;
        });
      },
      kBound));

  ASSERT_EQ(stream_->Close(), S_OK);
  // The parent's OnClose is the last event its Close raises: once it is
  // there, every OnClose that could come has come.
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return !events.empty() && events.back().dispid == DISPID_ZLSE_ONCLOSE;
      },
      kBound));
  EXPECT_EQ(CountOf(sink->Dispids(), DISPID_ZLSE_ONCLOSE), 1u);
  const std::vector<UINT> after = notified.Codes();
  EXPECT_EQ(std::count(after.begin(), after.end(), static_cast<UINT>(DISPID_ZLSE_ONCLOSE)), 1);
  notify->ClearNotifyEx(cookie);
}

TEST_F(TcpFixture, EachConnectionStreamHasItsOwnProtocolAndCommandsFindTheirClient) {
  ComPtr<IZLSProtocol> parentProtocol;
  ASSERT_EQ(stream_->AddProtocol(platform::Bstr(u"ZLSTestKit.FakeProtocol").Get(),
                                 parentProtocol.ReleaseAndGetAddressOf()),
            S_OK);
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket a, b;
  ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return recorder->connects.load() == 1; }));
  ASSERT_TRUE(b.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return recorder->connects.load() == 2; }));
  const std::vector<ComPtr<IZLStreamTcp>> connections = recorder->Streams();
  ASSERT_EQ(connections.size(), 2u);

  std::vector<ComPtr<IZLSProtocol>> protocols;
  const char16_t* names[] = {u"first", u"second"};
  for (size_t i = 0; i < 2; ++i) {
    LONG count = 0;
    ASSERT_EQ(connections[i]->get_ProtocolCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    ComPtr<IZLSProtocol> protocol;
    ASSERT_EQ(connections[i]->GetProtocol(platform::Variant(0L), protocol.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_NE(protocol.Get(), parentProtocol.Get());
    protocol->put_Script(platform::Bstr(names[i]).Get());
    protocols.push_back(protocol);
  }
  EXPECT_NE(protocols[0].Get(), protocols[1].Get());

  ComPtr<IZLSProtocolCommand> command;
  ASSERT_EQ(stream_->CreateCommand(platform::Variant(0L), 1, command.ReleaseAndGetAddressOf()), S_OK);
  Probe()->Reset();
  ComPtr<IZLSProtocolCommand> response;
  // Without a client named: the first connection stream.
  EXPECT_EQ(stream_->SendCommand(platform::Variant(0L), command.Get(), response.ReleaseAndGetAddressOf()),
            S_OK);
  // Parameters 15 and 16 name the second client.
  ASSERT_EQ(command->put_Params(platform::Variant(static_cast<LONG>(PRM_CLIENTADDR)),
                                platform::Variant(std::u16string_view(u"127.0.0.1"))),
            S_OK);
  ASSERT_EQ(command->put_Params(platform::Variant(static_cast<LONG>(PRM_CLIENTPORT)),
                                platform::Variant(static_cast<LONG>(b.LocalPort()))),
            S_OK);
  EXPECT_EQ(stream_->SendCommand(platform::Variant(0L), command.Get(), response.ReleaseAndGetAddressOf()),
            S_OK);
  // A client that is not there.
  ASSERT_EQ(command->put_Params(platform::Variant(static_cast<LONG>(PRM_CLIENTPORT)), platform::Variant(1L)),
            S_OK);
  EXPECT_EQ(stream_->SendCommand(platform::Variant(0L), command.Get(), response.ReleaseAndGetAddressOf()),
            E_FAIL);
  platform::Bstr log;
  ASSERT_EQ(Probe()->ProtocolLog(log.Out()), S_OK);
  EXPECT_EQ(Text(log.Get()), u"protocol:send:first;protocol:send:second;");
  stream_->Close();
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpFixture, AConnectionStreamIsACopyOfItsParentSharingTheBuffers) {
  ASSERT_EQ(stream_->put_Name(platform::Bstr(u"north").Get()), S_OK);
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket a;
  ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return recorder->connects.load() == 1; }));
  ComPtr<IZLStreamTcp> connection = recorder->Streams().at(0);

  platform::Bstr name;
  ASSERT_EQ(connection->get_Name(name.Out()), S_OK);
  EXPECT_EQ(Text(name.Get()), u"north");
  VARIANT_BOOL rx = VARIANT_TRUE;
  connection->get_EnableRx(&rx);
  EXPECT_EQ(rx, VARIANT_FALSE);
  LONG outputs = -1;
  connection->get_OutputCount(&outputs);
  EXPECT_EQ(outputs, 0);
  for (const char16_t* buffer : {u"DisplayBuffer", u"CaptureBuffer"}) {
    platform::Variant key(buffer), mine, theirs;
    ASSERT_EQ(stream_->GetNamedProperty(&key, mine.Out()), S_OK);
    platform::Variant key2(buffer);
    ASSERT_EQ(connection->GetNamedProperty(&key2, theirs.Out()), S_OK);
    ASSERT_EQ(mine.vt, VT_DISPATCH);
    ASSERT_EQ(theirs.vt, VT_DISPATCH);
    EXPECT_EQ(mine.pdispVal, theirs.pdispVal) << std::string(buffer, buffer + 3);
    ComPtr<IZLSBuffer> asBuffer;
    EXPECT_EQ(mine.pdispVal->QueryInterface(IID_IZLSBuffer, asBuffer.ReleaseAndGetVoidAddressOf()), S_OK);
  }
  stream_->Close();
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpFixture, ANewStreamListsItsPagesAndItsEventSource) {
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(stream_->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID ids{};
  ASSERT_EQ(pages->GetPages(&ids), S_OK);
  ASSERT_EQ(ids.cElems, 2u);
  EXPECT_EQ(platform::GuidToString(ids.pElems[0]), u"{DD2958C2-EBA5-4C09-AC30-5DEBD03DCB2F}");
  EXPECT_EQ(platform::GuidToString(ids.pElems[1]), u"{E73EAF15-12DD-4F4B-9400-2F69883C8F7B}");
  CoTaskMemFree(ids.pElems);
  ComPtr<IProvideClassInfo2> info;
  ASSERT_EQ(stream_->QueryInterface(IID_IProvideClassInfo2, info.ReleaseAndGetVoidAddressOf()), S_OK);
  GUID source{};
  ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_TRUE(IsEqualGUID(source, DIID__IZLStreamEvents));
  ComPtr<IZLSProtocolSite> site;
  EXPECT_EQ(stream_->QueryInterface(IID_IZLSProtocolSite, site.ReleaseAndGetVoidAddressOf()), S_OK);
}

TEST_F(TcpClientFixture, AMonitoredWriteIsShownOnceByTheParentAndOnceByEachConnection) {
  stream_->put_OutputList(1, platform::Bstr(u"127.0.0.1").Get());
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  AdviseSink(stream_.Get(), sinkUnknown.Get());
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket first = listener_.Accept();
  RawSocket second = listener_.Accept();
  ASSERT_GE(first.fd(), 0);
  ASSERT_GE(second.fd(), 0);
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"m").Get()), S_OK);
  EXPECT_EQ(first.Receive(1), "m");
  EXPECT_EQ(second.Receive(1), "m");
  auto monitors = [&](LONG direction) {
    std::vector<std::u16string> addresses;
    for (const RecordedEvent& event : sink->Events())
      if (event.dispid == DISPID_ZLSE_ONMONITOR && event.args.at(2).lVal == direction)
        addresses.push_back(ArgText(event.args.at(4)));
    std::sort(addresses.begin(), addresses.end());
    return addresses;
  };
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::count_if(events.begin(), events.end(), [](const RecordedEvent& e) {
                 return e.dispid == DISPID_ZLSE_ONMONITOR && e.args.at(2).lVal == ZLS_SEND;
               }) >= 3;
      },
      kBound));
  EXPECT_EQ(monitors(ZLS_SEND), (std::vector<std::u16string>{u"", u"", u"127.0.0.1, 127.0.0.1"}));

  first.Send("r");
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.dispid == DISPID_ZLSE_ONMONITOR && e.args.at(2).lVal == ZLS_RECEIVE;
        });
      },
      kBound));
  EXPECT_EQ(monitors(ZLS_RECEIVE), (std::vector<std::u16string>{u"127.0.0.1:" + U16(std::to_string(port_))}));
  stream_->Close();
}

TEST_F(TcpClientFixture, EachFailedAttemptIsReportedAndGivenUp) {
  listener_.Close();
  tcp_->SetConnectBound(300);
  stream_->put_ReconnectWait(120000);  // one attempt in Open, one in the background
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  AdviseSink(stream_.Get(), sinkUnknown.Get());
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  EXPECT_EQ(stream_->Open(), S_FALSE);
  ASSERT_TRUE(Eventually([&] { return recorder->disconnects.load() >= 1; }));
  auto connectStatuses = [&] {
    int count = 0;
    for (const std::u16string& text : StatusTexts(sink->Events()))
      if (text.rfind(u"TCP Connect 127.0.0.1: ", 0) == 0) ++count;
    return count;
  };
  // The attempt inside Open and the first one in the background; the next
  // would come only after ReconnectWait.
  ASSERT_TRUE(Eventually([&] { return connectStatuses() >= 2 && recorder->disconnects.load() >= 2; }));
  ASSERT_EQ(stream_->Close(), S_OK);
  // Every attempt given up was reported once to each.
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return !events.empty() && events.back().dispid == DISPID_ZLSE_ONCLOSE;
      },
      kBound));
  EXPECT_EQ(connectStatuses(), recorder->disconnects.load());
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpClientFixture, CloseBetweenAttemptsAbandonsNothing) {
  listener_.Close();
  stream_->put_ReconnectWait(120000);
  tcp_->SetConnectBound(300);
  platform::test::LogCapture log;
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  EXPECT_EQ(stream_->Open(), S_FALSE);
  // The first attempt has failed: the connection stream now waits out ReconnectWait.
  ASSERT_TRUE(Eventually([&] { return recorder->disconnects.load() >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stream_->Close(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(log.Contains("abandoned"));
  EXPECT_TRUE(Eventually([] { return !HasThread("ZLSTcp Reconnec") && !HasThread("CZLStreamImpl R"); }));
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpClientFixture, AParentReleasedWhileItsConnectionConnectsFreesEverything) {
  listener_.Close();
  stream_->put_AsyncConnect(VARIANT_TRUE);
  tcp_->SetConnectBound(60000);
  Recorder recorder = NewRecorder();
  ASSERT_EQ(TcpEx(stream_.Get())->SetConnectionCallback(recorder.Get()), S_OK);
  EXPECT_EQ(stream_->Open(), S_FALSE);
  const auto start = std::chrono::steady_clock::now();
  stream_.Reset();  // the last reference: the attempt under way ends with it
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const int seen = recorder->disconnects.load() + recorder->connects.load();
  // The connection stream's thread is gone: nothing more can arrive.
  EXPECT_TRUE(Eventually([] { return !HasThread("CZLStreamImpl R"); }));
  EXPECT_EQ(recorder->disconnects.load() + recorder->connects.load(), seen);
}

TEST_F(TcpClientFixture, AClearedCallbackGetsNothingWhileDisconnectsRace) {
  listener_.Close();
  stream_->put_ReconnectWait(0);
  tcp_->SetConnectBound(1);
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  stream_->put_OutputList(1, platform::Bstr(u"127.0.0.1").Get());
  EXPECT_EQ(stream_->Open(), S_FALSE);
  ASSERT_TRUE(Eventually([&] { return recorder->disconnects.load() >= 6; }));
  ASSERT_EQ(ex->SetConnectionCallback(nullptr), S_OK);
  const int seen = recorder->disconnects.load();
  // Removing the connection streams races their OnDisconnect calls.
  EXPECT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(recorder->disconnects.load(), seen);
}

// ---- One peer costs only itself -----------------------------------------------------------

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

// A sink recording the stream's events, advised on `stream`.
auto AdvisedSink(IUnknown* stream) {
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  AdviseSink(stream, sinkUnknown.Get());
  return sink;
}

size_t CountStartingWith(const std::vector<std::u16string>& texts, std::u16string_view prefix) {
  return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::u16string& text) {
    return text.rfind(prefix, 0) == 0;
  }));
}

TEST_F(TcpFixture, APeerThatClosedIsSkippedAndTheOthersGetEveryPageWhole) {
  auto sink = AdvisedSink(stream_.Get());
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket gone, live;
  ASSERT_TRUE(gone.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  ASSERT_TRUE(live.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] {
    for (LONG i = 0; i < 2; ++i) {
      platform::Bstr text;
      if (FAILED(stream_->get_Connections(i, text.Out())) ||
          Text(text.Get()).find(u", Open") == std::u16string::npos)
        return false;
    }
    return true;
  }));
  gone.Close();
  ASSERT_TRUE(Eventually([&] {
    VARIANT_BOOL connected = VARIANT_TRUE;
    stream_->get_Connected(&connected);
    return connected == VARIANT_FALSE;
  }));
  // A page in three areas, as the output engine writes it.
  std::string expected;
  for (int page = 0; page < 10; ++page) {
    for (const char* area : {"scores|", "pitchers|", "note\n"}) {
      const std::string text = std::to_string(page) + area;
      EXPECT_EQ(stream_->WriteString(platform::Bstr(U16(text)).Get()), S_OK) << text;
      expected += text;
    }
  }
  EXPECT_EQ(live.Receive(expected.size()), expected);
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return AnyStartsWith(StatusTexts(events), u"TCP Write skips closed connection");
      },
      kBound));
  const std::vector<std::u16string> statuses = StatusTexts(sink->Events());
  EXPECT_EQ(CountStartingWith(statuses, u"TCP Write skips closed connection 127.0.0.1:"), 1u);
  EXPECT_FALSE(AnyStartsWith(statuses, u"Write Data (sync)"));
  // Still listed until the next accept prunes it.
  EXPECT_EQ(Count(stream_.Get()), 2);
}

TEST_F(TcpClientFixture, ARefusedConnectFailsAtOnceAndIsRetried) {
  listener_.Close();
  tcp_->SetConnectBound(5000);
  stream_->put_ReconnectWait(100);
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stream_->Open(), S_FALSE);
  EXPECT_LT(MillisecondsSince(start), 1000);
  // The reconnect thread tries again after ReconnectWait, not after the bound.
  ASSERT_TRUE(Eventually([&] { return recorder->disconnects.load() >= 3; }, 2500));
  EXPECT_EQ(stream_->Close(), S_OK);
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpClientFixture, APeerThatResetsFailsEachWriteAtOnce) {
  tcp_->SetConnectBound(4000);
  stream_->put_ReconnectWait(20);
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  auto peer = std::make_unique<platform::test::ScriptedTcpPeer>();
  peer->Reset();
  peer->Start();
  stream_->put_Port(peer->Port());
  // The reset may come before the connect is seen complete: open either way.
  ASSERT_TRUE(SUCCEEDED(stream_->Open()));
  ASSERT_TRUE(peer->Wait());
  peer.reset();  // its port now refuses: the reconnect thread keeps trying
  // Attempts to connect again come one after another, none waiting the bound...
  ASSERT_TRUE(Eventually([&] { return recorder->disconnects.load() >= 3; }, 2000));
  // ...and the writes meanwhile fail without waiting for them.
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stream_->WriteString(platform::Bstr(u"page").Get()), E_FAIL);
    EXPECT_LT(MillisecondsSince(start), 200) << "write " << i;
  }
  EXPECT_EQ(stream_->Close(), S_OK);
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpClientFixture, AnOutputThatDoesNotAnswerHoldsUpNoWrite) {
  // 127.0.0.2 at the same port answers no connect: its listener's queue is
  // full, so further attempts get no reply at all.
  RawSocket silent;
  const int on = 1;
  ::setsockopt(silent.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(0x7F000002);
  ASSERT_EQ(::bind(silent.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent.fd(), 0), 0);
  std::vector<RawSocket> queued;
  for (int i = 0; i < 2; ++i) {
    RawSocket filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(filler.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    queued.push_back(std::move(filler));
  }
  stream_->put_OutputList(1, platform::Bstr(u"127.0.0.2").Get());
  stream_->put_AsyncConnect(VARIANT_TRUE);
  tcp_->SetConnectBound(3000);
  EXPECT_EQ(stream_->Open(), S_FALSE);
  RawSocket peer = listener_.Accept();
  ASSERT_GE(peer.fd(), 0);
  ASSERT_TRUE(Eventually([&] {
    platform::Bstr text;
    return SUCCEEDED(stream_->get_Connections(0, text.Out())) && Text(text.Get()).find(u"Open") != std::u16string::npos;
  }));
  // Pages while the other output's attempt waits out its bound (3 s): each
  // arrives, and none waits for that attempt. The typical write is quick;
  // a single slow one on a loaded machine is no fault.
  std::vector<long long> times;
  for (int i = 0; i < 20; ++i) {
    const std::string text = "page" + std::to_string(i) + ";";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stream_->WriteString(platform::Bstr(U16(text)).Get()), S_OK);
    times.push_back(MillisecondsSince(start));
    ASSERT_EQ(peer.Receive(text.size()), text);
  }
  std::sort(times.begin(), times.end());
  EXPECT_LT(times[times.size() / 2], 50);
  EXPECT_LT(times.back(), 1000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stream_->Close(), S_OK);
  EXPECT_LT(MillisecondsSince(start), 1000);
}

// A notify target that hands work to another thread and waits for it: the
// work uses getters that take the stream's object lock, its connection
// count and Write. It completes only when the event was raised with no lock
// of the stream held.
struct CrossThreadTcpTarget {
  IZLStreamTcp* stream = nullptr;
  std::atomic<int> completed{0};
  std::atomic<int> stuck{0};
  std::atomic<int> writeEvents{0};
  std::mutex mutex;
  std::vector<std::u16string> statuses;
  std::vector<LONG> changes;
  std::vector<std::thread> helpers;
  // The helpers' own events (their writes raise some) start no helpers.
  static inline thread_local bool helping = false;
  static void Callback(void* object, LONG_PTR, UINT code, VARIANT* param, void*) {
    auto* self = static_cast<CrossThreadTcpTarget*>(object);
    if (helping) return;
    if (code == DISPID_ZLSE_ONMONITOR ||
        (code == DISPID_ZLSE_ONPROPERTYCHANGE && param && param->vt == VT_I4 &&
         param->lVal == DISPID_ZLS_BYTESSENT)) {
      ++self->writeEvents;
    } else if (code == DISPID_ZLSE_ONSTATUS) {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->statuses.push_back(param && param->vt == VT_BSTR && param->bstrVal ? Text(param->bstrVal) : u"");
    } else if (code == DISPID_ZLSE_ONPROPERTYCHANGE && param && param->vt == VT_I4 &&
               (param->lVal == DISPID_ZLSTCP_CONNECTIONS || param->lVal == DISPID_ZLSTCP_CONNECTIONCOUNT)) {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->changes.push_back(param->lVal);
    } else {
      return;
    }
    IZLStreamTcp* stream = self->stream;
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->helpers.emplace_back([stream, finished] {
        helping = true;
        platform::Bstr local;
        LONG count = 0;
        VARIANT_BOOL open = VARIANT_FALSE;
        stream->get_LocalIP(local.Out());
        stream->get_OutputCount(&count);
        stream->get_ConnectionCount(&count);
        stream->get_IsOpen(&open);
        if (open != VARIANT_FALSE) stream->WriteString(platform::Bstr(u"x").Get());
        finished->set_value();
      });
    }
    if (done.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
      ++self->completed;
    else
      ++self->stuck;
  }
  void Join() {
    std::vector<std::thread> joined;
    {
      std::lock_guard<std::mutex> lock(mutex);
      joined.swap(helpers);
    }
    for (std::thread& helper : joined) helper.join();
  }
};

ULONG AdviseNotify(IUnknown* stream, CrossThreadTcpTarget* target, ComPtr<IZLEventNotifyEx>* notify) {
  EXPECT_EQ(stream->QueryInterface(IID_IZLEventNotifyEx, notify->ReleaseAndGetVoidAddressOf()), S_OK);
  ULONG cookie = 0;
  if (*notify) {
    EXPECT_EQ((*notify)->SetNotifyCallbackEx(target, reinterpret_cast<void*>(&CrossThreadTcpTarget::Callback),
                                             0, &cookie),
              S_OK);
  }
  return cookie;
}

TEST_F(TcpClientFixture, OpenRaisesItsConnectionEventsWithNoLockHeld) {
  CrossThreadTcpTarget target;
  target.stream = stream_.Get();
  ComPtr<IZLEventNotifyEx> notify;
  const ULONG cookie = AdviseNotify(stream_.Get(), &target, &notify);
  EXPECT_EQ(stream_->Open(), S_OK);
  target.Join();
  RawSocket peer = listener_.Accept();
  EXPECT_GE(peer.fd(), 0);
  EXPECT_EQ(stream_->Close(), S_OK);
  target.Join();
  notify->ClearNotifyEx(cookie);
  EXPECT_EQ(target.stuck.load(), 0);
  EXPECT_GE(target.changes.size(), 2u);
  // The helpers' writes reach the connection stream's write thread, whose
  // events come too.
  EXPECT_EQ(target.completed.load(),
            static_cast<int>(target.changes.size() + target.statuses.size()) + target.writeEvents.load());
}

// A write's events (bytes sent, the monitor) of the parent and of its
// connection streams reach the targets once the write has let go of its
// lock: a target's helper may write meanwhile.
TEST_F(TcpClientFixture, AWritesEventsAreRaisedWithNoLockHeld) {
  stream_->put_OutputList(1, platform::Bstr(u"127.0.0.1").Get());
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket first = listener_.Accept();
  RawSocket second = listener_.Accept();
  ASSERT_GE(first.fd(), 0);
  ASSERT_GE(second.fd(), 0);
  CrossThreadTcpTarget target;
  target.stream = stream_.Get();
  ComPtr<IZLEventNotifyEx> notify;
  const ULONG cookie = AdviseNotify(stream_.Get(), &target, &notify);
  EXPECT_EQ(stream_->WriteString(platform::Bstr(u"page;").Get()), S_OK);
  EXPECT_EQ(stream_->WriteToClient(platform::Variant(u"one;"), platform::Variant(u"127.0.0.1"), port_),
            S_OK);
  target.Join();
  notify->ClearNotifyEx(cookie);
  EXPECT_EQ(target.stuck.load(), 0);
  EXPECT_GE(target.writeEvents.load(), 4);
  EXPECT_EQ(target.completed.load(), target.writeEvents.load());
}

TEST_F(TcpFixture, AFailedListenIsRaisedWithNoLockHeld) {
  RawSocket taken;
  const uint16_t port = taken.Listen();
  ASSERT_NE(port, 0);
  stream_->put_LocalIP(platform::Bstr(u"127.0.0.1").Get());
  stream_->put_Port(port);
  CrossThreadTcpTarget target;
  target.stream = stream_.Get();
  ComPtr<IZLEventNotifyEx> notify;
  const ULONG cookie = AdviseNotify(stream_.Get(), &target, &notify);
  EXPECT_TRUE(FAILED(stream_->Open()));
  target.Join();
  notify->ClearNotifyEx(cookie);
  EXPECT_EQ(target.stuck.load(), 0);
  EXPECT_TRUE(AnyStartsWith(target.statuses, u"TCP Listen")) << target.statuses.size();
  EXPECT_GE(target.completed.load(), 1);
}

// An Open waiting on an output that does not answer holds no lock another
// caller needs: the settings' getters answer at once meanwhile.
TEST_F(TcpClientFixture, AConnectWithinOpenHoldsUpNoGetter) {
  RawSocket silent;
  const int on = 1;
  ::setsockopt(silent.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(0x7F000002);
  ASSERT_EQ(::bind(silent.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent.fd(), 0), 0);
  std::vector<RawSocket> queued;
  for (int i = 0; i < 2; ++i) {
    RawSocket filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(filler.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    queued.push_back(std::move(filler));
  }
  stream_->put_OutputList(0, platform::Bstr(u"127.0.0.2").Get());
  tcp_->SetConnectBound(1500);
  std::atomic<bool> opened{false};
  const auto openStart = std::chrono::steady_clock::now();
  std::thread opener([&] {
    stream_->Open();
    opened = true;
  });
  // Getters while the Open waits out the connect bound: the output is
  // listed before its connection stream connects.
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  const bool waiting = !opened.load();
  const auto start = std::chrono::steady_clock::now();
  platform::Bstr local;
  LONG count = 0;
  EXPECT_EQ(stream_->get_LocalIP(local.Out()), S_OK);
  EXPECT_EQ(stream_->get_OutputCount(&count), S_OK);
  const long long took = MillisecondsSince(start);
  opener.join();
  EXPECT_TRUE(waiting);
  EXPECT_GE(MillisecondsSince(openStart), 1000);
  EXPECT_LT(took, 500);
  EXPECT_EQ(count, 1);
}

TEST_F(TcpFixture, APeerAcceptedWhileMonitoringIsMonitored) {
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  AdviseSink(stream_.Get(), sinkUnknown.Get());
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket peer;
  ASSERT_TRUE(peer.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  peer.Send("r");
  EXPECT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.dispid == DISPID_ZLSE_ONMONITOR && e.args.at(2).lVal == ZLS_RECEIVE;
        });
      },
      3000));
  stream_->Close();
}

TEST_F(TcpFixture, AStalledWriteBlocksNoGetterAndCloseEndsIt) {
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket stuck;
  const int small = 4096;
  ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(stuck.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  stream_->put_TxWait(8000);
  std::atomic<bool> done{false};
  HRESULT written = S_OK;
  std::thread writer([&] {
    platform::Variant data(std::u16string_view(std::u16string(8 * 1024 * 1024, u'z')));
    written = stream_->Write(data);
    done = true;
  });
  // The write is under way once bytes arrive; the peer never reads them.
  ASSERT_TRUE(stuck.Readable(kBound));
  // The bounds leave room for a loaded machine; the write itself would
  // hold them up for its whole TxWait of 8 s.
  std::vector<long long> times;
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    VARIANT_BOOL open = VARIANT_FALSE;
    EXPECT_EQ(stream_->get_IsOpen(&open), S_OK);
    EXPECT_EQ(open, VARIANT_TRUE);
    LONG wait = 0;
    stream_->get_TxWait(&wait);
    times.push_back(MillisecondsSince(start));
  }
  std::sort(times.begin(), times.end());
  EXPECT_LT(times[times.size() / 2], 10);
  EXPECT_LT(times.back(), 500);
  EXPECT_FALSE(done.load());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stream_->Close(), S_OK);
  EXPECT_LT(MillisecondsSince(start), 1000);
  writer.join();
  EXPECT_LT(MillisecondsSince(start), 1500);
  EXPECT_TRUE(FAILED(written));
}

TEST_F(TcpClientFixture, WritesLookNoNameUp) {
  std::atomic<int> lookups{0};
  platform::ws::ScopedResolver resolver([&](const std::string& name, std::vector<in_addr>& addresses) {
    ++lookups;
    if (name != "display.test") return static_cast<int>(WSAHOST_NOT_FOUND);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    addresses.push_back(loopback);
    return 0;
  });
  stream_->put_OutputList(0, platform::Bstr(u"display.test").Get());
  auto sink = AdvisedSink(stream_.Get());
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket peer = listener_.Accept();
  ASSERT_GE(peer.fd(), 0);
  const int atOpen = lookups.load();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(stream_->WriteString(platform::Bstr(u"x").Get()), S_OK);
  EXPECT_EQ(lookups.load(), atOpen);
  // A monitored write names the address resolved at open.
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"y").Get()), S_OK);
  EXPECT_EQ(lookups.load(), atOpen);
  EXPECT_EQ(peer.Receive(6), "xxxxxy");
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.dispid == DISPID_ZLSE_ONMONITOR && e.args.at(2).lVal == ZLS_SEND &&
                 ArgText(e.args.at(4)) == u"127.0.0.1";
        });
      },
      kBound));
  stream_->Close();
}

// ---- The listener under many peers ------------------------------------------------------

size_t ThreadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

size_t DescriptorCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Connects without blocking beyond `ms`; false when no connection was made.
bool ConnectWithin(RawSocket& socket, uint16_t port, int ms) {
  const int flags = ::fcntl(socket.fd(), F_GETFL, 0);
  ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{socket.fd(), POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    connected = ::poll(&p, 1, ms) == 1 &&
                ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  ::fcntl(socket.fd(), F_SETFL, flags);
  return connected;
}

[[maybe_unused]] bool ConnectionIsOpen(IZLStreamTcp* stream, LONG index, uint16_t peerPort) {
  platform::Bstr text;
  return SUCCEEDED(stream->get_Connections(index, text.Out())) &&
         Text(text.Get()) == u"127.0.0.1:" + U16(std::to_string(peerPort)) + u", In, Open";
}

TEST_F(TcpFixture, PeersAboveTheLimitAreClosedAtOnceAndNothingStaysBehind) {
  ASSERT_EQ(tcp_->put_MaxConnections(8), S_OK);
  auto sink = AdvisedSink(stream_.Get());
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  const size_t threads = ThreadCount();
  const size_t descriptors = DescriptorCount();
  std::vector<RawSocket> peers(40);
  for (RawSocket& peer : peers) ASSERT_TRUE(ConnectWithin(peer, static_cast<uint16_t>(port), kBound));
  auto refusals = [&] {
    return CountStartingWith(StatusTexts(sink->Events()), u"TCP Accept refused 127.0.0.1:");
  };
  ASSERT_TRUE(Eventually([&] { return refusals() == 32 && Count(stream_.Get()) == 8; }));
  // The first eight are served; every other peer sees its connection end.
  size_t ended = 0;
  for (size_t i = 8; i < peers.size(); ++i)
    if (peers[i].Readable(kBound) && peers[i].Receive(1, 0).empty()) ++ended;
  EXPECT_EQ(ended, 32u);
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"!").Get()), S_OK);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(peers[i].Receive(1), "!") << i;
  for (RawSocket& peer : peers) peer.Close();
  // Each connection stream ends its threads as its peer goes, still listed
  // until the next accept.
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads; })) << ThreadCount() << " " << threads;
  EXPECT_EQ(Count(stream_.Get()), 8);
  EXPECT_EQ(refusals(), 32u);
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_TRUE(Eventually([&] { return DescriptorCount() <= descriptors; }))
      << DescriptorCount() << " " << descriptors;
}

TEST_F(TcpFixture, AQuickBurstOfPeersIsAcceptedWithoutDelay) {
  ASSERT_EQ(tcp_->put_MaxConnections(1000), S_OK);
  // Counts the connection streams made, as OnConnect reports each one.
  std::atomic<int> accepted{0};
  class Counter : public platform::ComObjectRoot<Counter>, public IZLStreamTcpConnection {
   public:
    static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
      static constexpr platform::InterfaceEntry map[] = {Interface<IZLStreamTcpConnection>()};
      return map;
    }
    HRESULT OnConnect(IZLStreamTcp*) override {
      ++*count;
      return S_OK;
    }
    HRESULT OnDisconnect(IZLStreamTcp*) override { return S_OK; }
    std::atomic<int>* count = nullptr;
  };
  platform::ComObject<Counter>* counter = nullptr;
  ASSERT_EQ(platform::ComObject<Counter>::CreateInstance(&counter), S_OK);
  ComPtr<IZLStreamTcpConnection> hold(counter);
  counter->count = &accepted;
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(hold.Get()), S_OK);
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  for (int i = 0; i < 200; ++i) {
    RawSocket peer;
    // Taken into the queue at once, not left to retry its connect.
    ASSERT_TRUE(ConnectWithin(peer, static_cast<uint16_t>(port), 2000)) << i;
  }
  // Within 2 s every peer has been served: none is left waiting in the
  // queue. (An accept loop at a few peers a second would take far longer.)
  EXPECT_TRUE(Eventually([&] { return accepted.load() == 200; }, 2000)) << accepted.load();
  ASSERT_EQ(stream_->Close(), S_OK);
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpFixture, ADescriptorShortageIsWaitedOutAndListeningGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
#else
  auto sink = AdvisedSink(stream_.Get());
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket peer;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = DescriptorCount();  // not one more descriptor for the accept
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool connected = ConnectWithin(peer, static_cast<uint16_t>(port), kBound);
  const bool reported = sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return AnyStartsWith(StatusTexts(events), u"TCP Accept");
      },
      kBound);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(reported);
  // Descriptors are free again: the listener still listens, and a new peer
  // is served (the one that came during the shortage may have been let go).
  RawSocket next;
  ASSERT_TRUE(ConnectWithin(next, static_cast<uint16_t>(port), kBound));
  EXPECT_TRUE(Eventually([&] {
    for (LONG i = 0; i < Count(stream_.Get()); ++i)
      if (ConnectionIsOpen(stream_.Get(), i, next.LocalPort())) return true;
    return false;
  }));
  VARIANT_BOOL open = VARIANT_FALSE;
  stream_->get_IsOpen(&open);
  EXPECT_EQ(open, VARIANT_TRUE);
#endif
}

// Closes the stream it is given from inside OnDisconnect, as an operator's
// handler may, and records how long that took.
class ClosingCallback : public platform::ComObjectRoot<ClosingCallback>, public IZLStreamTcpConnection {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IZLStreamTcpConnection>()};
    return map;
  }
  HRESULT OnConnect(IZLStreamTcp*) override { return S_OK; }
  HRESULT OnDisconnect(IZLStreamTcp*) override {
    if (closed.load() || !parent) return S_OK;
    const auto start = std::chrono::steady_clock::now();
    parent->Close();
    took = MillisecondsSince(start);
    closed = true;
    return S_OK;
  }
  IZLStreamTcp* parent = nullptr;
  std::atomic<bool> closed{false};
  std::atomic<long long> took{0};
};

TEST_F(TcpClientFixture, ACallbackThatClosesTheParentReturnsAndTheParentOpensAgain) {
  platform::ComObject<ClosingCallback>* made = nullptr;
  ASSERT_EQ(platform::ComObject<ClosingCallback>::CreateInstance(&made), S_OK);
  ComPtr<platform::ComObject<ClosingCallback>> callback(made);
  callback->parent = stream_.Get();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(callback.Get()), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket peer = listener_.Accept();
  ASSERT_GE(peer.fd(), 0);
  peer.Close();  // the connection stream sees it and calls OnDisconnect
  ASSERT_TRUE(Eventually([&] { return callback->closed.load(); }, 2000));
  EXPECT_LT(callback->took.load(), 1000);
  VARIANT_BOOL open = VARIANT_TRUE;
  stream_->get_IsOpen(&open);
  EXPECT_EQ(open, VARIANT_FALSE);
  callback->parent = nullptr;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_LT(MillisecondsSince(start), 1000);
  RawSocket again = listener_.Accept();
  ASSERT_GE(again.fd(), 0);
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"back").Get()), S_OK);
  EXPECT_EQ(again.Receive(4), "back");
  EXPECT_EQ(stream_->Close(), S_OK);
  ex->SetConnectionCallback(nullptr);
}


// ---- Persistence of the TCP part ---------------------------------------------------------

// ---- Payload encryption on the wire ---------------------------------------------------------

TEST_F(TcpClientFixture, AnEncryptingClientPutsThePeersBytesOnTheWire) {
  struct Case {
    const char16_t* key;
    std::string wire;
  };
  for (const Case& c : {Case{u"secret", "\x60\xeb\x5b\x6a\x17\xcf"}, Case{u"", "\xef\x01\x48\x1a\x03\x1a"}}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.key));
    ASSERT_EQ(stream_->put_Encrypted(VARIANT_TRUE), S_OK);
    ASSERT_EQ(stream_->put_SessionKey(platform::Bstr(c.key).Get()), S_OK);
    ASSERT_EQ(stream_->Open(), S_OK);
    RawSocket peer = listener_.Accept();
    ASSERT_GE(peer.fd(), 0);
    ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
    ASSERT_EQ(stream_->WriteString(platform::Bstr(u"abc").Get()), S_OK);
    ASSERT_EQ(stream_->WriteString(platform::Bstr(u"def").Get()), S_OK);
    EXPECT_EQ(peer.Receive(6), c.wire);
    // The receive direction has a key stream of its own, from its start.
    peer.Send(c.wire.substr(0, 3));
    EXPECT_EQ(ReadFrom(stream_.Get(), 3), "abc");
    ASSERT_EQ(stream_->Close(), S_OK);
  }
}

TEST_F(TcpFixture, TwoEncryptingStreamsTalkInClearAtTheirEnds) {
  ASSERT_EQ(stream_->put_Encrypted(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->put_SessionKey(platform::Bstr(u"secret").Get()), S_OK);
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  ComPtr<IZLStreamTcp> client = Make(nullptr);
  ASSERT_TRUE(client);
  client->put_EnableRx(VARIANT_FALSE);
  client->put_Port(port);
  client->put_OutputList(0, platform::Bstr(u"127.0.0.1").Get());
  ASSERT_EQ(client->put_Encrypted(VARIANT_TRUE), S_OK);
  ASSERT_EQ(client->put_SessionKey(platform::Bstr(u"secret").Get()), S_OK);
  ASSERT_EQ(client->Open(), S_OK);
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1 && Count(client.Get()) == 1; }));
  ASSERT_EQ(client->WriteString(platform::Bstr(u"abc").Get()), S_OK);
  ASSERT_EQ(client->WriteString(platform::Bstr(u"def").Get()), S_OK);
  EXPECT_EQ(ReadFrom(stream_.Get(), 6), "abcdef");
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"ok").Get()), S_OK);
  EXPECT_EQ(ReadFrom(client.Get(), 2), "ok");
  client->Close();
}

class TcpPersistence : public TcpFixture {
 protected:
  std::u16string SaveXml(IUnknown* object) {
    ComPtr<IZLXmlPersist> xml;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
    platform::Bstr saved;
    if (xml) {
      EXPECT_EQ(xml->SaveXml(0, saved.Out()), S_OK);
    }
    return Text(saved.Get());
  }
  HRESULT LoadXml(IUnknown* object, const std::u16string& text) {
    ComPtr<IZLXmlPersist> xml;
    if (FAILED(object->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()))) return E_NOINTERFACE;
    return xml->LoadXml(0, platform::Bstr(std::u16string_view(text)).Get());
  }
  static std::vector<std::u16string> Outputs(IZLStreamTcp* stream) {
    LONG count = 0;
    stream->get_OutputCount(&count);
    std::vector<std::u16string> outputs;
    for (LONG i = 0; i < count; ++i) {
      platform::Bstr entry;
      stream->get_OutputList(i, entry.Out());
      outputs.push_back(Text(entry.Get()));
    }
    return outputs;
  }
  static std::vector<BYTE> SaveBinary(IUnknown* object) {
    ComPtr<IPersistStreamInit> persist;
    EXPECT_EQ(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    ComPtr<IStream> memory;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(persist->Save(memory.Get(), TRUE), S_OK);
    STATSTG stat{};
    memory->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER start{};
    memory->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    memory->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
  }
  static HRESULT LoadBinary(IUnknown* object, const std::vector<BYTE>& bytes) {
    ComPtr<IPersistStreamInit> persist;
    if (FAILED(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    ComPtr<IStream> memory;
    CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf());
    ULONG written = 0;
    memory->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER start{};
    memory->Seek(start, STREAM_SEEK_SET, nullptr);
    return persist->Load(memory.Get());
  }
  void SetOutputs(IZLStreamTcp* stream, const std::vector<std::u16string>& outputs) {
    stream->put_OutputCount(0);
    for (size_t i = 0; i < outputs.size(); ++i)
      stream->put_OutputList(static_cast<LONG>(i), platform::Bstr(std::u16string_view(outputs[i])).Get());
  }
  void Configure(IZLStreamTcp* stream) {
    stream->put_Name(platform::Bstr(u"north").Get());
    stream->put_Port(4500);
    stream->put_LocalIP(platform::Bstr(u"127.0.0.1").Get());
    stream->put_ReconnectWait(250);
    stream->put_AsyncConnect(VARIANT_TRUE);
    stream->put_EnableRx(VARIANT_FALSE);
    SetOutputs(stream, {u"10.0.0.1", u"scoreboard.local", u"10.0.0.3"});
  }
};

TEST_F(TcpPersistence, AConfiguredStreamSavesTheGoldenDocument) {
  Configure(stream_.Get());
  // The two buffers are objects of the stream's named properties; the
  // document holds only plain settings and texts.
  stream_->put_NamedPropCount(0);
  platform::Variant key(u"Venue");
  stream_->PutNamedProperty(&key, platform::Variant(u"Stadium"));
  const std::u16string saved = SaveXml(stream_.Get());
  std::ifstream file(std::string(ZLSTCP_TESTS_DIR) + "/tcp/golden/tcp_stream.xml", std::ios::binary);
  ASSERT_TRUE(file.is_open());
  std::string golden((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!golden.empty() && (golden.back() == '\n' || golden.back() == '\r')) golden.pop_back();
  EXPECT_EQ(platform::Utf16ToUtf8(saved), golden);

  ComPtr<IZLStreamTcp> loaded = Make(nullptr);
  ASSERT_EQ(LoadXml(loaded.Get(), saved), S_OK);
  EXPECT_EQ(Outputs(loaded.Get()), (std::vector<std::u16string>{u"10.0.0.1", u"scoreboard.local", u"10.0.0.3"}));
  LONG port = 0, wait = 0;
  loaded->get_Port(&port);
  loaded->get_ReconnectWait(&wait);
  EXPECT_EQ(port, 4500);
  EXPECT_EQ(wait, 250);
  VARIANT_BOOL async = VARIANT_FALSE;
  loaded->get_AsyncConnect(&async);
  EXPECT_EQ(async, VARIANT_TRUE);
  // The loaded stream has its buffers again under their names.
  platform::Variant display(u"DisplayBuffer"), held;
  ASSERT_EQ(loaded->GetNamedProperty(&display, held.Out()), S_OK);
  EXPECT_EQ(held.vt, VT_DISPATCH);
}

// The limit of accepted peers goes with both forms; a binary record saved
// before the setting existed (it ends where the setting would start) still
// loads, keeping the default.
TEST_F(TcpPersistence, TheConnectionLimitIsSavedInBothForms) {
  ComPtr<IZLStreamTcpLimits> limits;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLStreamTcpLimits, limits.ReleaseAndGetVoidAddressOf()), S_OK);
  LONG limit = 0;
  ASSERT_EQ(limits->get_MaxConnections(&limit), S_OK);
  EXPECT_EQ(limit, 32);
  EXPECT_EQ(limits->put_MaxConnections(-1), E_INVALIDARG);
  ASSERT_EQ(limits->put_MaxConnections(12), S_OK);

  const std::u16string xml = SaveXml(stream_.Get());
  EXPECT_NE(xml.find(u"MaxConnections=\"12\""), std::u16string::npos) << platform::Utf16ToUtf8(xml);
  const std::vector<BYTE> binary = SaveBinary(stream_.Get());
  for (const bool fromXml : {true, false}) {
    ComPtr<IZLStreamTcp> loaded = Make(nullptr);
    ASSERT_EQ(fromXml ? LoadXml(loaded.Get(), xml) : LoadBinary(loaded.Get(), binary), S_OK) << fromXml;
    ComPtr<IZLStreamTcpLimits> loadedLimits;
    ASSERT_EQ(loaded->QueryInterface(IID_IZLStreamTcpLimits, loadedLimits.ReleaseAndGetVoidAddressOf()), S_OK);
    loadedLimits->get_MaxConnections(&limit);
    EXPECT_EQ(limit, 12) << fromXml;
  }

  // The record's last value: its type word and four bytes.
  const std::vector<BYTE> older(binary.begin(), binary.end() - 6);
  ComPtr<IZLStreamTcp> loaded = Make(nullptr);
  ASSERT_EQ(loaded->put_Port(1), S_OK);
  ASSERT_EQ(LoadBinary(loaded.Get(), older), S_OK);
  LONG port = 0;
  loaded->get_Port(&port);
  EXPECT_EQ(port, 0);
  ComPtr<IZLStreamTcpLimits> loadedLimits;
  ASSERT_EQ(loaded->QueryInterface(IID_IZLStreamTcpLimits, loadedLimits.ReleaseAndGetVoidAddressOf()), S_OK);
  loadedLimits->get_MaxConnections(&limit);
  EXPECT_EQ(limit, 32);
}

TEST_F(TcpPersistence, OutputsLoadInDocumentOrderAndUnnumberedOnesAreSkipped) {
  struct Case {
    const char16_t* outputList;
    HRESULT expected;
    std::vector<std::u16string> outputs;
  };
  const Case cases[] = {
      {u"<Output output_index=\"3\" Value=\"c\"/><Output output_index=\"1\" Value=\"a\"/>"
       u"<Output Value=\"none\"/><Output output_index=\"x\" Value=\"bad\"/>"
       u"<Output output_index=\"0\" Value=\"zero\"/><Output output_index=\"2\" Value=\"b\"/>",
       S_OK, {u"c", u"a", u"b"}},
      // A numbered entry without its value ends the load there.
      {u"<Output output_index=\"1\" Value=\"a\"/><Output output_index=\"2\"/>"
       u"<Output output_index=\"3\" Value=\"c\"/>",
       S_FALSE, {u"a"}},
  };
  for (const Case& c : cases) {
    SetOutputs(stream_.Get(), {u"old"});
    const std::u16string document =
        u"<ZLStreamTcp xmlns=\"urn:schemas-zanovar-com:zlstreams\"><Common xmlns=\"\"/>"
        u"<Tcp xmlns=\"\" Port=\"7\"><OutputList>" + std::u16string(c.outputList) + u"</OutputList></Tcp></ZLStreamTcp>";
    EXPECT_EQ(LoadXml(stream_.Get(), document), c.expected);
    EXPECT_EQ(Outputs(stream_.Get()), c.outputs);
  }
  SetOutputs(stream_.Get(), {u"old"});
  EXPECT_EQ(LoadXml(stream_.Get(), u"<ZLStreamTcp xmlns=\"urn:schemas-zanovar-com:zlstreams\">"
                                   u"<Common xmlns=\"\"/></ZLStreamTcp>"),
            E_FAIL);
  EXPECT_TRUE(Outputs(stream_.Get()).empty());
}

TEST_F(TcpPersistence, ATunnelOfAnotherClassIsNotCreated) {
  const std::u16string document =
      u"<ZLStreamTcp xmlns=\"urn:schemas-zanovar-com:zlstreams\"><Common xmlns=\"\"/>"
      u"<Tcp xmlns=\"\"><Tunnel clsid=\"" + platform::GuidToString(CLSID_FakeProtocol) +
      u"\"/></Tcp></ZLStreamTcp>";
  const LONG protocolsMade = Created(3);  // the kit's protocol kind
  LoadXml(stream_.Get(), document);
  ComPtr<IZLStreamTcpTunnel> tunnel;
  ASSERT_EQ(stream_->get_Tunnel(tunnel.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(tunnel);
  EXPECT_EQ(Created(3), protocolsMade);
}

TEST_F(TcpPersistence, TheBinaryFormKeepsSettingsItemsProtocolsAndOutputs) {
  Configure(stream_.Get());
  SetOutputs(stream_.Get(), {u"10.0.0.1", u"", u"10.0.0.3"});
  platform::Variant key(u"Venue");
  stream_->PutNamedProperty(&key, platform::Variant(u"Stadium"));
  ComPtr<IZLSProtocol> protocol;
  ASSERT_EQ(stream_->AddProtocol(platform::Bstr(u"ZLSTestKit.FakeProtocol").Get(), protocol.ReleaseAndGetAddressOf()),
            S_OK);
  protocol->put_Script(platform::Bstr(u"kept").Get());
  const std::vector<BYTE> saved = SaveBinary(stream_.Get());

  ComPtr<IZLStreamTcp> loaded = Make(nullptr);
  ASSERT_EQ(LoadBinary(loaded.Get(), saved), S_OK);
  EXPECT_EQ(Outputs(loaded.Get()), (std::vector<std::u16string>{u"10.0.0.1", u"", u"10.0.0.3"}));
  platform::Bstr name;
  loaded->get_Name(name.Out());
  EXPECT_EQ(Text(name.Get()), u"north");
  LONG port = 0;
  loaded->get_Port(&port);
  EXPECT_EQ(port, 4500);
  platform::Variant venueKey(u"Venue"), venue;
  ASSERT_EQ(loaded->GetNamedProperty(&venueKey, venue.Out()), S_OK);
  ASSERT_EQ(venue.vt, VT_BSTR);
  EXPECT_EQ(Text(venue.bstrVal), u"Stadium");
  ComPtr<IZLSProtocol> copy;
  ASSERT_EQ(loaded->GetProtocol(platform::Variant(0L), copy.ReleaseAndGetAddressOf()), S_OK);
  platform::Bstr script;
  copy->get_Script(script.Out());
  EXPECT_EQ(Text(script.Get()), u"kept");
  // The loaded stream's buffers are its own named objects again.
  platform::Variant display(u"DisplayBuffer"), held;
  ASSERT_EQ(loaded->GetNamedProperty(&display, held.Out()), S_OK);
  ASSERT_EQ(held.vt, VT_DISPATCH);
  ComPtr<IZLSBuffer> buffer;
  EXPECT_EQ(held.pdispVal->QueryInterface(IID_IZLSBuffer, buffer.ReleaseAndGetVoidAddressOf()), S_OK);
}

TEST_F(TcpPersistence, TheBinaryOutputListIsBounded) {
  for (const auto& [count, expected] : {std::pair<LONG, HRESULT>{200, S_OK}, {201, E_UNEXPECTED}}) {
    std::vector<std::u16string> outputs;
    for (LONG i = 0; i < count; ++i) outputs.push_back(u"10.0.0." + U16(std::to_string(i % 250 + 1)));
    SetOutputs(stream_.Get(), outputs);
    ComPtr<IZLStreamTcp> loaded = Make(nullptr);
    EXPECT_EQ(LoadBinary(loaded.Get(), SaveBinary(stream_.Get())), expected) << count;
    if (expected == S_OK) {
      EXPECT_EQ(Outputs(loaded.Get()), outputs);
    }
  }
  // An odd byte count cannot hold UTF-16 text.
  SetOutputs(stream_.Get(), {u"ab"});
  std::vector<BYTE> bytes = SaveBinary(stream_.Get());
  const BYTE entry[] = {6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0};
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin(entry), std::end(entry));
  ASSERT_NE(at, bytes.end());
  *at = 5;
  ComPtr<IZLStreamTcp> loaded = Make(nullptr);
  EXPECT_EQ(LoadBinary(loaded.Get(), bytes), E_FAIL);
}

// ---- The module ---------------------------------------------------------------------------

TEST_F(TcpFixture, ModuleRegistersTheClassInTheTransportCategory) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(kStreamTcpProgId, &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CZLStreamTcp));
  CZLCategoryClasses classes;
  ASSERT_EQ(classes.Load(CATID_ZLStream), S_OK);
  CAUUID ids{};
  ASSERT_EQ(classes.GetClassIDs(&ids), S_OK);
  bool listed = false;
  for (ULONG i = 0; i < ids.cElems; ++i) listed = listed || IsEqualGUID(ids.pElems[i], CLSID_CZLStreamTcp);
  CoTaskMemFree(ids.pElems);
  EXPECT_TRUE(listed);
  ComPtr<IZLStreamTcp> made;
  EXPECT_EQ(CoCreateInstance(CLSID_CZLStreamTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                             made.ReleaseAndGetVoidAddressOf()),
            S_OK);
}


// The type name a category link holds, or "<none>" without the link.
std::u16string CategoryLink(REFGUID category, REFCLSID clsid) {
  const std::u16string key = u"Component Categories\\" + platform::GuidToString(category) + u"\\" +
                             platform::GuidToString(clsid);
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return u"<none>";
  WCHAR value[256] = {};
  DWORD size = sizeof value, type = 0;
  const LONG rc = RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(handle);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::u16string(value) : u"<no value>";
}

TEST_F(TcpFixture, UnregisteringRemovesTheThreeCategoryLinks) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
  const GUID categories[] = {CATID_ZLStream, CATID_SafeForScripting, CATID_SafeForInitializing};
  for (const GUID& category : categories)
    EXPECT_EQ(CategoryLink(category, CLSID_CZLStreamTcp), u"ZLStreamTcp");
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE, true), S_OK);
  for (const GUID& category : categories)
    EXPECT_EQ(CategoryLink(category, CLSID_CZLStreamTcp), u"<none>");
  CLSID clsid{};
  EXPECT_NE(CLSIDFromProgID(kStreamTcpProgId, &clsid), S_OK);
}

// Through the stream library's own stream object, as a configuration holds
// it: a server that hears a raw client, and a sink taken off from another
// thread while its handler is calling back into the object.
TEST_F(TcpFixture, TheStreamObjectCarriesTheTcpTransport) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &clsid), S_OK);
  ComPtr<IZLStream> object;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                             object.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(object->put_Type(platform::Variant(std::u16string_view(u"ZLSTcp.ZLStreamTcp"))), S_OK);
  ComPtr<IZLStreamTcp> tcp;
  ASSERT_EQ(object->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
  stream_->Close();
  stream_ = tcp;  // OpenServer and the fixture's close work on it
  platform::test::LogCapture log;

  auto sink = CRecordingSink::Create();
  const HANDLE latch = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> typesRead{0};
  sink->SetAction([&] {
    platform::Variant type;
    if (SUCCEEDED(object->get_Type(type.Out()))) ++typesRead;
  });
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  const DWORD cookie = AdviseSink(object.Get(), sinkUnknown.Get());
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket client;
  ASSERT_TRUE(client.Connect(static_cast<uint16_t>(port)));
  client.Send("hi");
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.dispid == DISPID_ZLSE_ONRECEIVEDATA && e.args.at(0).vt == (VT_ARRAY | VT_UI1) &&
                 std::string(static_cast<const char*>(e.args.at(0).parray->pvData), 2) == "hi";
        });
      },
      kBound));

  // The next event blocks in its handler until the latch opens.
  sink->BlockFirstEventOn(latch);
  client.Send("more");
  ASSERT_EQ(WaitForSingleObject(sink->Entered(), kBound), WAIT_OBJECT_0);
  std::atomic<bool> unadvised{false};
  HRESULT unadvise = E_FAIL;
  std::thread other([&] {
    ComPtr<IConnectionPointContainer> container;
    object->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf());
    ComPtr<IConnectionPoint> point;
    container->FindConnectionPoint(DIID__IZLStreamEvents, point.ReleaseAndGetAddressOf());
    unadvise = point->Unadvise(cookie);
    unadvised = true;
  });
  SetEvent(latch);
  other.join();
  EXPECT_TRUE(unadvised.load());
  EXPECT_EQ(unadvise, S_OK);
  EXPECT_GE(typesRead.load(), 1);
  EXPECT_FALSE(log.Contains("abandoned"));
  CloseHandle(latch);
}

}  // namespace
