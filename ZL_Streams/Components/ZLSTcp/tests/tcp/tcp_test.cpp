// The TCP stream over 127.0.0.1: its settings and texts, a server with raw
// clients, a client parent with a raw listener, reconnection, and the
// module's registration.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <cstring>
#include <thread>
#include <vector>

#include "CZLCategoryClasses.h"
#include "CZLStreamTcp.h"
#include "kit_registry.h"
#include "registry_support.h"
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
  ASSERT_NE(OpenServer(), 0);
  EXPECT_EQ(stream_->WriteString(platform::Bstr(u"lost").Get()), E_FAIL);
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
  HRESULT OnConnect(IZLStreamTcp*) override {
    ++connects;
    return S_OK;
  }
  HRESULT OnDisconnect(IZLStreamTcp*) override {
    ++disconnects;
    return S_OK;
  }
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
};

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

}  // namespace
