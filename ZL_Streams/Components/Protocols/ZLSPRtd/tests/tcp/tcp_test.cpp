// The RTD protocol on TCP streams over 127.0.0.1: a server and a client
// stream each carrying the protocol, and a client stream against a raw peer
// that plays the display controller.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(ZL_SANITIZED)
// The sanitizer runtime's count of live heap bytes.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RtdPackets.h"
#include "ZLSPRtd.h"
#include "ZLSTcp.h"
#include "Zls.h"
#include "kit_registry.h"
#include "platform/bstr.h"
#include "platform/conversions.h"
#include "platform/object.h"
#include "platform/oleauto.h"
#include "platform/variant.h"
#include "recording_sink.h"
#include "registry_support.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using Bytes = std::vector<BYTE>;

namespace {

constexpr int kBound = 10000;  // ms: generous, for what takes milliseconds

// A plain POSIX peer on 127.0.0.1.
class RawSocket {
 public:
  RawSocket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  explicit RawSocket(int fd) : fd_(fd) {}
  ~RawSocket() { Close(); }
  RawSocket(RawSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawSocket& operator=(RawSocket&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  uint16_t Listen() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    if (::listen(fd_, 5) != 0) return 0;
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  RawSocket Accept(int ms = kBound) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return RawSocket(-1);
    return RawSocket(::accept(fd_, nullptr, nullptr));
  }
  // Exactly `count` bytes, or what came before the bound or the peer's close.
  Bytes Receive(size_t count, int ms = kBound) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) break;
      BYTE buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  bool Send(const Bytes& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_;
};

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

Variant Param(IZLSProtocolCommand* command, const OLECHAR* name) {
  Variant value;
  command->get_Params(Variant(name), value.Out());
  return value;
}

LONG IntParam(IZLSProtocolCommand* command, const OLECHAR* name) {
  Variant value = Param(command, name);
  Variant number;
  if (FAILED(VariantChangeType(&number, &value, 0, VT_I4))) return -99999;
  return number.lVal;
}

ComPtr<IZLSProtocolCommand> CommandOf(const RecordedEvent& event) {
  ComPtr<IZLSProtocolCommand> command;
  const Variant& value = event.args.at(1);
  if ((value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) && value.punkVal)
    value.punkVal->QueryInterface(IID_IZLSProtocolCommand, command.ReleaseAndGetVoidAddressOf());
  return command;
}

std::vector<LONG> CommandIds(const std::vector<RecordedEvent>& events) {
  std::vector<LONG> ids;
  for (const RecordedEvent& event : events)
    if (event.dispid == DISPID_ZLSE_ONPROTOCOLCOMMAND) ids.push_back(event.args.at(0).lVal);
  return ids;
}

bool SawCommand(const std::vector<RecordedEvent>& events, LONG id) {
  const std::vector<LONG> ids = CommandIds(events);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

class RtdOverTcp : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSPRTD_MODULE), S_OK);
  }
  void TearDown() override {
    for (auto& stream : streams_) stream->Close();
    streams_.clear();
    KitRegistry::TearDown();
  }

  ComPtr<IZLStreamTcp> NewStream() {
    ComPtr<IZLStreamTcp> stream;
    EXPECT_EQ(CoCreateInstance(CLSID_CZLStreamTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                               stream.ReleaseAndGetVoidAddressOf()),
              S_OK);
    if (stream) streams_.push_back(stream);
    return stream;
  }

  static ComPtr<IZLSProtocolRtd2> AddRtd(IZLStream* stream, const char16_t* progId = u"ZLSPRtd.ZLSProtocolRtd") {
    ComPtr<IZLSProtocol> protocol;
    EXPECT_EQ(stream->AddProtocol(Bstr(progId).Get(), protocol.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IZLSProtocolRtd2> rtd;
    if (protocol) protocol->QueryInterface(IID_IZLSProtocolRtd2, rtd.ReleaseAndGetVoidAddressOf());
    return rtd;
  }

  static CRecordingSink::Ptr Advise(IUnknown* stream) {
    auto sink = CRecordingSink::Create();
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(stream->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf()), S_OK);
    ComPtr<IConnectionPoint> point;
    if (container) container->FindConnectionPoint(DIID__IZLStreamEvents, point.ReleaseAndGetAddressOf());
    ComPtr<IUnknown> unknown;
    sink->QueryInterface(IID_IUnknown, unknown.ReleaseAndGetVoidAddressOf());
    DWORD cookie = 0;
    EXPECT_TRUE(point);
    if (point) {
      EXPECT_EQ(point->Advise(unknown.Get(), &cookie), S_OK);
    }
    return sink;
  }

  // A server on 127.0.0.1 at a free port (retried when the port was taken
  // meanwhile); the port.
  static LONG OpenServer(IZLStreamTcp* server) {
    EXPECT_EQ(server->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
    for (int attempt = 0; attempt < 5; ++attempt) {
      uint16_t port = 0;
      {
        RawSocket probe;
        port = probe.Listen();
      }
      server->put_Port(port);
      if (server->Open() == S_OK) return port;
    }
    ADD_FAILURE() << "no free port to listen on";
    return 0;
  }

  static void MakeClient(IZLStreamTcp* client, LONG port) {
    client->put_EnableRx(VARIANT_FALSE);
    client->put_Port(port);
    client->put_OutputList(0, Bstr(u"127.0.0.1").Get());
  }

  static std::u16string BufferText(IZLStream* stream, const OLECHAR* name) {
    Variant key(name);
    Variant held;
    stream->GetNamedProperty(&key, held.Out());
    ComPtr<IZLSBuffer> buffer;
    if ((held.vt == VT_DISPATCH || held.vt == VT_UNKNOWN) && held.punkVal)
      held.punkVal->QueryInterface(IID_IZLSBuffer, buffer.ReleaseAndGetVoidAddressOf());
    BSTR text = nullptr;
    if (!buffer || FAILED(buffer->get_Buffer(&text))) return u"(none)";
    std::u16string result = Text(text);
    SysFreeString(text);
    return result;
  }

  std::vector<ComPtr<IZLStreamTcp>> streams_;
};

TEST_F(RtdOverTcp, DataSentByAClientLandsInTheServersBuffers) {
  ComPtr<IZLStreamTcp> server = NewStream();
  AddRtd(server.Get());
  auto sink = Advise(server.Get());
  const LONG port = OpenServer(server.Get());
  ASSERT_NE(port, 0);

  ComPtr<IZLStreamTcp> client = NewStream();
  MakeClient(client.Get(), port);
  ComPtr<IZLSProtocolRtd2> sender = AddRtd(client.Get(), u"ZLSPRtd.ZLSprotocolRtd");
  ASSERT_TRUE(sender);
  ASSERT_EQ(client->Open(), S_OK);
  ASSERT_EQ(sender->SendERtd(0, Variant(u"ABC"), 2, 1, 10, nullptr), S_OK);

  ASSERT_TRUE(sink->WaitUntil([](const auto& events) { return SawCommand(events, 4); }, kBound));
  // Two buffers, each telling both attached protocols (the server's own and
  // its connection stream's): four changes before the data command.
  const std::vector<LONG> ids = CommandIds(sink->Events());
  ASSERT_EQ(ids.back(), 4);
  EXPECT_EQ(ids, (std::vector<LONG>{10000, 10000, 10000, 10000, 4}));
  ComPtr<IZLSProtocolCommand> data;
  for (const RecordedEvent& event : sink->Events())
    if (event.dispid == DISPID_ZLSE_ONPROTOCOLCOMMAND && event.args.at(0).lVal == 4) data = CommandOf(event);
  ASSERT_TRUE(data);
  EXPECT_EQ(IntParam(data.Get(), u"Response"), 0);
  EXPECT_EQ(IntParam(data.Get(), u"BufDest"), 2);
  EXPECT_EQ(IntParam(data.Get(), u"UpdateMode"), 1);
  EXPECT_EQ(IntParam(data.Get(), u"Offset"), 10);
  EXPECT_EQ(BufferText(server.Get(), u"DisplayBuffer").substr(10, 3), u"ABC");
  EXPECT_EQ(BufferText(server.Get(), u"CaptureBuffer").substr(10, 3), u"ABC");
}

// As the output engine does it: the stream is opened first, the protocol
// added to the open stream, and it can send at once.
TEST_F(RtdOverTcp, AProtocolAddedToAnOpenClientSendsAtOnce) {
  ComPtr<IZLStreamTcp> server = NewStream();
  auto sink = Advise(server.Get());
  AddRtd(server.Get());
  const LONG port = OpenServer(server.Get());
  ASSERT_NE(port, 0);

  ComPtr<IZLStreamTcp> client = NewStream();
  MakeClient(client.Get(), port);
  ASSERT_EQ(client->Open(), S_OK);
  ComPtr<IZLSProtocolRtd2> sender = AddRtd(client.Get(), u"ZLSPRtd.ZLSprotocolRtd");
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->SendERtd(0, Variant(u"XYZ"), 0, 1, 0, nullptr), S_OK);
  ASSERT_TRUE(sink->WaitUntil([](const auto& events) { return SawCommand(events, 4); }, kBound));
  EXPECT_EQ(BufferText(server.Get(), u"DisplayBuffer").substr(0, 3), u"XYZ");
}

// A client stream against a raw peer standing in for a controller.
class RtdAgainstRawPeer : public RtdOverTcp {
 protected:
  void SetUp() override {
    RtdOverTcp::SetUp();
    port_ = listener_.Listen();
    ASSERT_NE(port_, 0);
    client_ = NewStream();
    MakeClient(client_.Get(), port_);
    protocol_ = AddRtd(client_.Get());
    ASSERT_TRUE(protocol_);
    // Before Open, so the connection stream's copy has it too.
    protocol_->put_RxWait(5000);
    sink_ = Advise(client_.Get());
    ASSERT_EQ(client_->Open(), S_OK);
    peer_ = listener_.Accept();
    ASSERT_GE(peer_.fd(), 0);
  }

  RawSocket listener_;
  RawSocket peer_{-1};
  uint16_t port_ = 0;
  ComPtr<IZLStreamTcp> client_;
  ComPtr<IZLSProtocolRtd2> protocol_;
  CRecordingSink::Ptr sink_;
};

TEST_F(RtdAgainstRawPeer, ACommandSentThroughTheStreamWaitsForTheControllersAnswer) {
  ComPtr<IZLSProtocolCommand> command;
  ASSERT_EQ(client_->CreateCommand(Variant(0L), ZLPC_ERTD_BLANKSIGN, command.ReleaseAndGetAddressOf()), S_OK);
  command->put_Params(Variant(u"Response"), Variant(1L));
  command->put_Params(Variant(u"Sign"), Variant(7L));
  Bytes expected;
  ASSERT_EQ(BuildBlankSign(1, 7, expected), S_OK);
  ASSERT_EQ(expected.size(), 19u);
  std::thread controller([&] {
    EXPECT_EQ(peer_.Receive(19), expected);
    Bytes answer;
    ASSERT_EQ(BuildResponse(1, 0, answer), S_OK);
    peer_.Send(answer);
  });
  ComPtr<IZLSProtocolCommand> response;
  const HRESULT hr = client_->SendCommand(Variant(0L), command.Get(), response.ReleaseAndGetAddressOf());
  controller.join();
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(response);
  LONG id = -1;
  response->get_CommandID(&id);
  EXPECT_EQ(id, 900);
  EXPECT_EQ(IntParam(response.Get(), u"Code"), 0);
  EXPECT_TRUE(sink_->WaitUntil([](const auto& events) { return SawCommand(events, 900); }, kBound));
}

TEST_F(RtdAgainstRawPeer, ABadChecksumIsAnsweredWithCode3) {
  Bytes packet;
  ASSERT_EQ(BuildBlankSign(5, 0, packet), S_OK);
  packet[packet.size() - 3] = '0';
  packet[packet.size() - 2] = '0';
  ASSERT_TRUE(peer_.Send(packet));
  const Bytes expected = {0x16, 0x35, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x01,
                          0x39, 0x30, 0x30, 0x30, 0x33, 0x04, 0x38, 0x36, 0x17};
  EXPECT_EQ(peer_.Receive(19), expected);
}

TEST_F(RtdAgainstRawPeer, CloseEndsWhileBadPacketsKeepComing) {
  Bytes packet;
  ASSERT_EQ(BuildBlankSign(5, 0, packet), S_OK);
  packet[packet.size() - 3] = '0';
  packet[packet.size() - 2] = '0';
  platform::test::LogCapture log;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread controller([&] {
    while (!stop.load()) {
      if (!peer_.Send(packet)) break;
      // Reads the answers too, so that the client is never held up by a
      // full socket.
      answered += static_cast<int>(peer_.Receive(19, 50).size());
    }
  });
  // Close once the client is busy answering.
  const auto start = std::chrono::steady_clock::now();
  while (answered.load() < 19 * 3 && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kBound))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(answered.load(), 19 * 3);
  // Closed while the controller still sends: a close that waited out a
  // thread's stop bound would give the thread up, which is logged (and
  // ends the program under ZL_ABORT_ON_ABANDON).
  EXPECT_EQ(client_->Close(), S_OK);
  stop = true;
  controller.join();
  EXPECT_FALSE(log.Contains("abandoned"));
}

// What the process holds: the live heap under the sanitizer (its
// quarantine keeps freed blocks resident, so VmRSS would measure the
// quarantine), the resident set otherwise.
size_t MemoryInUse() {
#if defined(ZL_SANITIZED)
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return static_cast<size_t>(std::stoull(line.substr(6))) * 1024;
  return 0;
#endif
}

// Holds the protocol's processing thread in the stream's notification of
// the first command it delivers once armed, until released (or a bound
// ends): whatever arrives meanwhile can only wait in the protocol's budget
// or be dropped, however fast the parser would have been.
class ParserHold {
 public:
  explicit ParserHold(IZLStream* stream) : stream_(stream) {
    EXPECT_EQ(stream->QueryInterface(IID_IZLEventNotifyEx, notify_.ReleaseAndGetVoidAddressOf()), S_OK);
    if (notify_) {
      EXPECT_EQ(notify_->SetNotifyCallbackEx(this, reinterpret_cast<void*>(&ParserHold::Callback), 0, &cookie_),
                S_OK);
    }
  }
  // Released, the stream closed (no notification can follow) and the
  // callback taken back.
  ~ParserHold() {
    Release();
    stream_->Close();
    if (notify_) notify_->ClearNotifyEx(cookie_);
  }
  ParserHold(const ParserHold&) = delete;
  ParserHold& operator=(const ParserHold&) = delete;

  void Arm() { armed_ = true; }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kBound), [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static void Callback(void* object, LONG_PTR, UINT code, VARIANT*, void*) {
    auto* self = static_cast<ParserHold*>(object);
    if (code != DISPID_ZLSE_ONPROTOCOLCOMMAND || !self->armed_.exchange(false)) return;
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->held_ = true;
    self->changed_.notify_all();
    self->changed_.wait_for(lock, std::chrono::seconds(60), [self] { return self->released_; });
  }

  IZLStream* stream_;
  ComPtr<IZLEventNotifyEx> notify_;
  ULONG cookie_ = 0;
  std::atomic<bool> armed_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

TEST_F(RtdOverTcp, AFloodingPeerCostsOnlyItsBudgetAndTheStreamStillAnswers) {
  constexpr LONG kBufferSize = 65536;
  // Twice what the memory may grow by: with the parser held, a queue
  // without a bound would keep all of it.
  constexpr size_t kFlood = 32u * 1024 * 1024;
  RawSocket listener;
  const uint16_t port = listener.Listen();
  ASSERT_NE(port, 0);
  ComPtr<IZLStreamTcp> client = NewStream();
  MakeClient(client.Get(), port);
  ASSERT_EQ(client->put_BufferSize(kBufferSize), S_OK);
  ASSERT_TRUE(AddRtd(client.Get()));
  ParserHold hold(client.Get());
  ASSERT_EQ(client->Open(), S_OK);
  RawSocket peer = listener.Accept();
  ASSERT_GE(peer.fd(), 0);
  // A send that the stream no longer takes ends the flood rather than the test.
  const timeval sendBound{1, 0};
  ::setsockopt(peer.fd(), SOL_SOCKET, SO_SNDTIMEO, &sendBound, sizeof sendBound);

  platform::test::LogCapture log;
  // The flood comes while the parser is held in its first command, so it
  // overflows the budget whatever the relative speeds of peer and parser.
  Bytes first;
  ASSERT_EQ(BuildBlankSign(0, 0, first), S_OK);
  hold.Arm();
  ASSERT_TRUE(peer.Send(first));
  ASSERT_TRUE(hold.WaitHeld());
  const size_t before = MemoryInUse();
  std::atomic<bool> flooding{true};
  std::atomic<size_t> peak{before};
  std::thread sampler([&] {
    while (flooding.load()) {
      const size_t now = MemoryInUse();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const std::vector<char> block(1024 * 1024, 0);
  size_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  while (sent < kFlood && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kBound)) {
    const ssize_t n = ::send(peer.fd(), block.data(), std::min(block.size(), kFlood - sent), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  flooding = false;
  sampler.join();
  hold.Release();
  EXPECT_EQ(sent, kFlood);
  EXPECT_LE(peak.load() - before, static_cast<size_t>(kBufferSize) * 4 + 16u * 1024 * 1024)
      << "grew by " << (peak.load() - before) / 1024 << " KB";

  // The stream still answers: a packet with a bad checksum gets its code 3.
  // One that comes while the flood's tail still fills the budget is dropped
  // like the flood, so the peer asks again until it is answered.
  Bytes packet;
  ASSERT_EQ(BuildBlankSign(5, 0, packet), S_OK);
  packet[packet.size() - 3] = '0';
  packet[packet.size() - 2] = '0';
  bool answered = false;
  const auto asking = std::chrono::steady_clock::now();
  while (!answered && std::chrono::steady_clock::now() - asking < std::chrono::seconds(5)) {
    ASSERT_TRUE(peer.Send(packet));
    answered = peer.Receive(19, 250).size() == 19u;
  }
  EXPECT_TRUE(answered);
  VARIANT_BOOL open = VARIANT_FALSE;
  EXPECT_EQ(client->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_TRUE);

  // The drops are told at most once a second, not once per run of drops
  // (hundreds per flood): the first at once, later ones with their count.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  size_t reports = 0;
  for (const std::string& line : log.Lines())
    if (line.find("stream protocol queue full") != std::string::npos) ++reports;
  EXPECT_GE(reports, 1u);
  EXPECT_LE(reports, static_cast<size_t>(seconds.count()) + 2) << "over " << seconds.count() << " s";
}

}  // namespace
