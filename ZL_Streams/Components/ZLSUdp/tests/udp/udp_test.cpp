// The UDP stream on loopback datagram sockets: writes cut into datagrams
// for every destination or the broadcast address, the receive path with its
// sender, IgnoreLocal, oversized datagrams, the bind failure and the
// settings. Everything stays on 127.0.0.0/8, apart from the broadcast case
// that runs in a private network.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <optional>
#include <string>

#include "CZLStreamUdp.h"
#include "call_on_own_thread.h"
#include "held_resolver.h"
#include "kit_registry.h"
#include "notify_recorder.h"
#include "platform/categories.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "private_network.h"
#include "recording_sink.h"
#include "registry_support.h"
#include "scoped_broadcast_address.h"
#include "stream_test_support.h"
#include "test_support.h"
#include "udp_receiver.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using platform::test::UdpReceiver;

constexpr DWORD kBound = 10000;

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

Variant Bytes(const std::string& bytes) {
  Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

// A plain datagram socket bound to `address` (port 0: any free one).
class RawUdp {
 public:
  explicit RawUdp(const char* address = "127.0.0.1", uint16_t port = 0, bool reuse = false) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (reuse) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address, &local.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ADD_FAILURE() << "bind";
    socklen_t size = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
  }
  ~RawUdp() { close(fd_); }
  uint16_t Port() const { return port_; }
  // One datagram, or nothing when none came within the bound.
  std::string Receive(int boundMs = 10000) const {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, boundMs) != 1) return {};
    char buffer[2048];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
  void SendTo(uint16_t port, const std::string& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port nobody holds right now.
uint16_t FreePort() {
  RawUdp probe;
  return probe.Port();
}

class UdpStream : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSUDP_MODULE), S_OK);
    stream_ = Create(&udp_);
    ASSERT_TRUE(stream_);
    sink_ = CRecordingSink::Create();
    const ComPtr<IConnectionPoint> point = zlstcp_test::EventsPoint(stream_.Get());
    ASSERT_TRUE(point);
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink_.Get()), &cookie_), S_OK);
    ComPtr<IZLEventNotifyEx> notify;
    ASSERT_EQ(stream_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(notified_.Register(notify.Get()), S_OK);
  }
  void TearDown() override {
    if (stream_) stream_->Close();
    stream_.Reset();
    KitRegistry::TearDown();
  }

  static ComPtr<IZLStreamUdp> Create(CZLStreamUdp** object = nullptr) {
    platform::ComObject<CZLStreamUdp>* created = nullptr;
    if (platform::ComObject<CZLStreamUdp>::CreateInstance(&created) != S_OK) return {};
    ComPtr<IZLStreamUdp> stream;
    created->InternalQueryInterface(IID_IZLStreamUdp, stream.ReleaseAndGetVoidAddressOf());
    created->SetThreadStopBound(10000);
    stream->put_Monitor(VARIANT_TRUE);
    if (object) *object = created;
    return stream;
  }

  // A sender: bound to 127.0.0.2 (so that a receiver on 127.0.0.1 keeps the
  // port to itself), sending to `outputs` at `port`, receiving nothing.
  void ConfigureSender(uint16_t port, std::initializer_list<const char16_t*> outputs,
                       VARIANT_BOOL broadcast = VARIANT_FALSE) {
    ASSERT_EQ(stream_->put_LocalIP(Bstr(u"127.0.0.2").Get()), S_OK);
    ASSERT_EQ(stream_->put_Port(port), S_OK);
    ASSERT_EQ(stream_->put_EnableRx(VARIANT_FALSE), S_OK);
    ASSERT_EQ(stream_->put_Broadcast(broadcast), S_OK);
    LONG index = 0;
    for (const char16_t* output : outputs) ASSERT_EQ(stream_->put_OutputList(index++, Bstr(output).Get()), S_OK);
  }

  static std::vector<size_t> Sizes(const UdpReceiver& receiver) {
    std::vector<size_t> sizes;
    for (const UdpReceiver::Datagram& datagram : receiver.Datagrams()) sizes.push_back(datagram.bytes.size());
    return sizes;
  }

  // The received blocks the sink saw, in order.
  std::vector<std::string> Received() const { return Blocks(sink_->Events()); }
  static std::vector<std::string> Blocks(const std::vector<RecordedEvent>& events) {
    std::vector<std::string> blocks;
    for (const RecordedEvent& event : events) {
      if (event.dispid != DISPID_ZLSE_ONRECEIVEDATA || event.args.empty()) continue;
      const VARIANT& data = event.args[0];
      if (data.vt == (VT_ARRAY | VT_UI1) && data.parray)
        blocks.emplace_back(static_cast<const char*>(data.parray->pvData), data.parray->rgsabound[0].cElements);
    }
    return blocks;
  }
  bool WaitReceived(size_t count) const {
    return sink_->WaitUntil(
        [&](const std::vector<RecordedEvent>& events) { return Blocks(events).size() >= count; }, kBound);
  }
  static size_t Count(const std::vector<RecordedEvent>& events, const std::string& context) {
    size_t count = 0;
    for (const RecordedEvent& event : events) {
      if (event.dispid != DISPID_ZLSE_ONSTATUS || event.args.empty()) continue;
      const VARIANT& text = event.args[0];
      if (text.vt == VT_BSTR && platform::Utf16ToUtf8(Text(text.bstrVal)).find(context) != std::string::npos)
        ++count;
    }
    return count;
  }
  bool WaitForStatus(const std::string& context) const {
    return sink_->WaitUntil([&](const std::vector<RecordedEvent>& events) { return Count(events, context) > 0; },
                            kBound);
  }
  // The notification targets are called on the raising thread, apart from
  // the sink's delivery: wait (bounded) until `count` such events are in.
  std::vector<NotifiedEvent> WaitNotified(UINT code, LONG direction, size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    std::vector<NotifiedEvent> found = Notified(code, direction);
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
      const size_t seen = sink_->Events().size();
      sink_->WaitUntil([&](const std::vector<RecordedEvent>& events) { return events.size() > seen; }, 100);
      found = Notified(code, direction);
    }
    return found;
  }
  std::vector<NotifiedEvent> Notified(UINT code, LONG direction) const {
    std::vector<NotifiedEvent> found;
    for (const NotifiedEvent& event : notified_.Events())
      if (event.code == code && event.direction == direction) found.push_back(event);
    return found;
  }

  ComPtr<IZLStreamUdp> stream_;
  CZLStreamUdp* udp_ = nullptr;
  CRecordingSink::Ptr sink_;
  DWORD cookie_ = 0;
  CNotifyRecorder notified_;
};

TEST_F(UdpStream, AWriteIsCutIntoDatagramsForEveryDestinationInOrder) {
  UdpReceiver receiver;
  ConfigureSender(receiver.Port(), {u"127.0.0.1", u"localhost"});
  platform::ws::ScopedResolver resolver([](const std::string&, std::vector<in_addr>& addresses) {
    addresses.push_back(in_addr{htonl(INADDR_LOOPBACK)});
    return 0;
  });
  ASSERT_EQ(stream_->Open(), S_OK);
  std::string block(1200, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 251);
  ASSERT_EQ(stream_->Write(Bytes(block)), S_OK);
  ASSERT_TRUE(receiver.WaitFor(6));
  EXPECT_EQ(Sizes(receiver), (std::vector<size_t>{512, 512, 176, 512, 512, 176}));
  const auto datagrams = receiver.Datagrams();
  EXPECT_EQ(datagrams[0].bytes + datagrams[1].bytes + datagrams[2].bytes, block);
  EXPECT_EQ(datagrams[3].bytes + datagrams[4].bytes + datagrams[5].bytes, block);
  const auto sent = Notified(DISPID_ZLSE_ONMONITOR, ZLS_SEND);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().address, u"127.0.0.1, 127.0.0.1");
}

TEST_F(UdpStream, MaxPacketSizeStaysWithinOneFrame) {
  for (LONG refused : {0L, -1L, 1473L}) {
    EXPECT_EQ(stream_->put_MaxPacketSize(refused), E_INVALIDARG) << refused;
  }
  LONG size = 0;
  ASSERT_EQ(stream_->get_MaxPacketSize(&size), S_OK);
  EXPECT_EQ(size, 512);
  UdpReceiver receiver;
  ConfigureSender(receiver.Port(), {u"127.0.0.1"});
  for (LONG accepted : {1L, 1472L}) EXPECT_EQ(stream_->put_MaxPacketSize(accepted), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_EQ(stream_->Write(Bytes(std::string(1500, 'x'))), S_OK);
  ASSERT_TRUE(receiver.WaitFor(2));
  EXPECT_EQ(Sizes(receiver), (std::vector<size_t>{1472, 28}));
}

TEST_F(UdpStream, AFailingDestinationLeavesTheOthersServedAndFailsTheWrite) {
  UdpReceiver receiver;
  ConfigureSender(receiver.Port(), {u"no.such.host.invalid", u"127.0.0.1"});
  platform::ws::ScopedResolver resolver(
      [](const std::string&, std::vector<in_addr>&) { return static_cast<int>(WSAHOST_NOT_FOUND); });
  ASSERT_EQ(stream_->Open(), S_OK);
  // The write fails with the cause of the destination that failed.
  EXPECT_EQ(stream_->Write(Bytes(std::string(600, 'y'))), HRESULT_FROM_WIN32(WSAHOST_NOT_FOUND));
  ASSERT_TRUE(receiver.WaitFor(2));
  EXPECT_EQ(Sizes(receiver), (std::vector<size_t>{512, 88}));
  EXPECT_TRUE(WaitForStatus("WriteData"));
}

// Each output's name is looked up once per open, with the monitor on; a
// name that failed is not looked up again by every write (at most once a
// minute). Once the stream is open the name server holds every look-up
// until the test lets it go, and the writes come back without asking it.
TEST_F(UdpStream, NamesAreLookedUpOncePerOpenNotPerWrite) {
  UdpReceiver receiver;
  ConfigureSender(receiver.Port(), {u"display-one.test", u"display-two.test"});
  std::atomic<int> lookups{0};
  platform::ws::ScopedResolver resolver([&](const std::string& name, std::vector<in_addr>& addresses) {
    ++lookups;
    if (name == "missing.test") return static_cast<int>(WSAHOST_NOT_FOUND);
    addresses.push_back(in_addr{htonl(INADDR_LOOPBACK)});
    return 0;
  });
  const auto writesAskNoName = [&](HRESULT expected) {
    platform::test::HeldResolver held;
    platform::test::CallOnOwnThread writes([&] {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stream_->Write(Bytes("abc")), expected);
      }
    });
    EXPECT_TRUE(writes.ReturnedElseLetGo([&] { held.Release(); })) << "a write waited for the name server";
    EXPECT_EQ(held.Waiting() + held.Answered(), 0) << "a write looked a name up";
  };
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_EQ(lookups.load(), 2);
  writesAskNoName(S_OK);
  ASSERT_TRUE(receiver.WaitFor(6));
  const auto sent = WaitNotified(DISPID_ZLSE_ONMONITOR, ZLS_SEND, 3);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().address, u"127.0.0.1, 127.0.0.1");
  ASSERT_EQ(stream_->Close(), S_OK);

  // The next open looks every name up again; one that fails is reported
  // and not looked up by the writes.
  ASSERT_EQ(stream_->put_OutputList(2, Bstr(u"missing.test").Get()), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_EQ(lookups.load(), 5);
  EXPECT_TRUE(WaitForStatus("UDP Resolve missing.test"));
  writesAskNoName(HRESULT_FROM_WIN32(WSAHOST_NOT_FOUND));
  EXPECT_EQ(lookups.load(), 5);
  ASSERT_TRUE(receiver.WaitFor(12));
}

// A name server that does not answer holds the open, not a Close: the
// look-up is given up and the open fails, while the name server still
// holds it.
TEST_F(UdpStream, ACloseGivesUpALookUpThatHoldsTheOpen) {
  ConfigureSender(FreePort(), {u"display-one.test"});
  platform::test::HeldResolver resolver;
  std::atomic<HRESULT> opened{S_OK};
  {
    platform::test::CallOnOwnThread open([&] { opened = stream_->Open(); });
    ASSERT_TRUE(resolver.WaitEntered());
    EXPECT_EQ(stream_->Close(), S_OK);
    EXPECT_TRUE(open.ReturnedElseLetGo([&] { resolver.Release(); })) << "the Open waited for the look-up";
    EXPECT_EQ(resolver.Waiting(), 1);
  }
  EXPECT_TRUE(FAILED(opened.load()));
  VARIANT_BOOL isOpen = VARIANT_TRUE;
  ASSERT_EQ(stream_->get_IsOpen(&isOpen), S_OK);
  EXPECT_EQ(isOpen, VARIANT_FALSE);
}

TEST_F(UdpStream, BroadcastModeSendsToTheBroadcastAddressOnly) {
  platform::test::ScopedBroadcastAddress broadcast("127.0.0.1");
  struct Case {
    const char* name;
    VARIANT_BOOL broadcast;
    bool withList;
  };
  for (const Case& item : {Case{"Broadcast with a list", VARIANT_TRUE, true},
                           Case{"no broadcast, empty list", VARIANT_FALSE, false}}) {
    SCOPED_TRACE(item.name);
    UdpReceiver receiver;
    ASSERT_EQ(stream_->put_OutputCount(0), S_OK);
    if (item.withList) ConfigureSender(receiver.Port(), {u"127.0.0.1", u"127.0.0.1"}, item.broadcast);
    else ConfigureSender(receiver.Port(), {}, item.broadcast);
    notified_.Clear();
    ASSERT_EQ(stream_->Open(), S_OK);
    ASSERT_EQ(stream_->Write(Bytes("one")), S_OK);
    ASSERT_EQ(stream_->Write(Bytes("two")), S_OK);
    ASSERT_TRUE(receiver.WaitFor(2));
    std::vector<std::string> texts;
    for (const auto& datagram : receiver.Datagrams()) texts.push_back(datagram.bytes);
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
    const auto sent = Notified(DISPID_ZLSE_ONMONITOR, ZLS_SEND);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].address, u"127.0.0.1");
    ASSERT_EQ(stream_->Close(), S_OK);
  }
}

TEST_F(UdpStream, AReceivedDatagramIsDataWithItsSender) {
  ASSERT_EQ(stream_->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  const WORD port = udp_->BoundPortForTest();
  ASSERT_NE(port, 0);
  RawUdp peer("127.0.0.1");
  peer.SendTo(port, "hello");
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(Received(), (std::vector<std::string>{"hello"}));
  const auto received = WaitNotified(DISPID_ZLSE_ONMONITOR, ZLS_RECEIVE, 1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].address, u"127.0.0.1");
}

// Loopback order keeps the own datagram ahead of the marker, so once the
// marker (from 127.0.0.2, which is no address of this host) is in, the own
// one has been dropped or delivered.
TEST_F(UdpStream, IgnoreLocalDropsWhatThisHostSends) {
  for (VARIANT_BOOL ignore : {VARIANT_TRUE, VARIANT_FALSE}) {
    SCOPED_TRACE(ignore ? "IgnoreLocal" : "not IgnoreLocal");
    const uint16_t port = FreePort();
    ASSERT_EQ(stream_->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
    ASSERT_EQ(stream_->put_Port(port), S_OK);
    ASSERT_EQ(stream_->put_Broadcast(VARIANT_FALSE), S_OK);
    ASSERT_EQ(stream_->put_OutputList(0, Bstr(u"127.0.0.1").Get()), S_OK);
    ASSERT_EQ(stream_->put_IgnoreLocal(ignore), S_OK);
    const size_t before = Received().size();
    ASSERT_EQ(stream_->Open(), S_OK);
    ASSERT_EQ(stream_->Write(Bytes("self")), S_OK);
    RawUdp marker("127.0.0.2");
    marker.SendTo(port, "marker");
    ASSERT_TRUE(sink_->WaitUntil(
        [&](const std::vector<RecordedEvent>& events) {
          const auto blocks = Blocks(events);
          return std::find(blocks.begin() + static_cast<long>(before), blocks.end(), "marker") !=
                 blocks.end();
        },
        kBound));
    const auto all = Received();
    const std::vector<std::string> blocks(all.begin() + static_cast<long>(before), all.end());
    if (ignore) EXPECT_EQ(blocks, (std::vector<std::string>{"marker"}));
    else EXPECT_EQ(blocks, (std::vector<std::string>{"self", "marker"}));
    ASSERT_EQ(stream_->Close(), S_OK);
  }
}

TEST_F(UdpStream, ADatagramLargerThanTheBufferIsReportedAndTheNextDelivered) {
  ASSERT_EQ(stream_->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
  ASSERT_EQ(stream_->put_BufferSize(10000), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  RawUdp peer("127.0.0.1");
  peer.SendTo(udp_->BoundPortForTest(), std::string(12000, 'z'));
  peer.SendTo(udp_->BoundPortForTest(), "next");
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(Received(), (std::vector<std::string>{"next"}));
  EXPECT_EQ(Count(sink_->Events(), "UDP ReceiveDatagram"), 1u);
}

// Oversized datagrams among small ones, as a steady sender sends them: each
// costs only itself (no pause of the receiver after it), every small one
// comes at once, and the drops are reported once, not one by one.
TEST_F(UdpStream, OversizedDatagramsAmongSmallOnesCostOnlyThemselves) {
  constexpr int kPairs = 40;
  ASSERT_EQ(stream_->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
  ASSERT_EQ(stream_->put_BufferSize(10000), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  const WORD port = udp_->BoundPortForTest();
  RawUdp peer("127.0.0.1");
  std::vector<std::string> small;
  for (int i = 0; i < kPairs; ++i) {
    small.push_back("small " + std::to_string(i));
    peer.SendTo(port, std::string(10001, 'z'));
    peer.SendTo(port, small.back());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the sender's pace
  }
  // A pause of the receiver's after each oversized one would take seconds.
  sink_->WaitUntil([&](const std::vector<RecordedEvent>& events) { return Blocks(events).size() >= small.size(); },
                   3000);
  EXPECT_EQ(Received(), small);
  EXPECT_GE(Count(sink_->Events(), "UDP ReceiveDatagram"), 1u);
  EXPECT_LE(Count(sink_->Events(), "UDP ReceiveDatagram"), 2u);
}

// The port is where the stream receives: held by another program, it fails
// the open of a stream that only receives, and a sending stream opens on a
// port the system picks, saying so.
TEST_F(UdpStream, ABindToAHeldPortFailsOnlyTheReceivingHalf) {
  RawUdp holder("127.0.0.1");
  ASSERT_EQ(stream_->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
  ASSERT_EQ(stream_->put_Port(holder.Port()), S_OK);
  ASSERT_EQ(stream_->put_EnableTx(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(FAILED(stream_->Open()));
  VARIANT_BOOL open = VARIANT_TRUE;
  ASSERT_EQ(stream_->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);
  EXPECT_TRUE(WaitForStatus("UDP _Open (Bind) 127.0.0.1:" + std::to_string(holder.Port())));

  ASSERT_EQ(stream_->put_EnableTx(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->put_Broadcast(VARIANT_FALSE), S_OK);
  ASSERT_EQ(stream_->put_OutputList(0, Bstr(u"127.0.0.1").Get()), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_NE(udp_->BoundPortForTest(), holder.Port());
  ASSERT_EQ(stream_->Write(Bytes("hello")), S_OK);
  EXPECT_EQ(holder.Receive(), "hello");
}

TEST_F(UdpStream, SettingsTextsAndTheOutputList) {
  ASSERT_EQ(stream_->put_Port(40000), S_OK);
  Bstr text;
  ASSERT_EQ(stream_->get_Configuration(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"40000");
  EXPECT_EQ(stream_->put_Port(65536), E_INVALIDARG);
  EXPECT_EQ(stream_->put_Port(-1), E_INVALIDARG);
  ASSERT_EQ(stream_->get_TypeName(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"UDP/IP");

  ASSERT_EQ(stream_->put_OutputCount(2), S_OK);
  ASSERT_EQ(stream_->get_OutputList(5, text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"");
  ASSERT_EQ(stream_->put_OutputList(5, Bstr(u"10.0.0.5").Get()), S_OK);
  LONG count = 0;
  ASSERT_EQ(stream_->get_OutputCount(&count), S_OK);
  EXPECT_EQ(count, 6);
  ASSERT_EQ(stream_->get_OutputList(5, text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"10.0.0.5");
  EXPECT_EQ(stream_->put_OutputList(-1, Bstr(u"x").Get()), E_INVALIDARG);
  EXPECT_EQ(stream_->put_OutputCount(-1), E_INVALIDARG);
  EXPECT_EQ(stream_->put_OutputList(200, Bstr(u"x").Get()), E_INVALIDARG);
  EXPECT_EQ(stream_->put_OutputCount(201), E_INVALIDARG);
  ASSERT_EQ(stream_->get_OutputCount(&count), S_OK);
  EXPECT_EQ(count, 6);
  ASSERT_EQ(stream_->put_OutputCount(1), S_OK);
  ASSERT_EQ(stream_->get_OutputCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  const std::vector<LONG> changes = notified_.PropertyChanges();
  EXPECT_NE(std::find(changes.begin(), changes.end(), DISPID_ZLSUDP_OUTPUTCOUNT), changes.end());
  EXPECT_NE(std::find(changes.begin(), changes.end(), DISPID_ZLSUDP_PORT), changes.end());
}

std::optional<std::u16string> ClassesValue(const std::u16string& path, const char16_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char16_t buffer[512] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  const LONG read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::u16string(buffer);
}

TEST_F(UdpStream, TheModuleRegistersTheClassAndTheStreamWrapperBindsIt) {
  const std::u16string clsid = platform::GuidToString(CLSID_CZLStreamUdp);
  EXPECT_EQ(clsid, u"{D4D8856A-0F3C-4900-AFB4-8B1DF7FDCDAB}");
  EXPECT_EQ(ClassesValue(u"ZLSUdp.ZLStreamUdp\\CLSID"), clsid);
  EXPECT_EQ(ClassesValue(u"CLSID\\" + clsid + u"\\InprocServer32", u"ThreadingModel"), u"both");
  EXPECT_EQ(ClassesValue(u"Component Categories\\" + platform::GuidToString(CATID_ZLStream) + u"\\" + clsid),
            u"ZLStreamUdp");
  CLSID wrapperClass{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &wrapperClass), S_OK);
  ComPtr<IZLStream> wrapper;
  ASSERT_EQ(CoCreateInstance(wrapperClass, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                             wrapper.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(wrapper->put_Type(Variant(kStreamUdpProgId)), S_OK);
  ComPtr<IZLStreamUdp> udp;
  EXPECT_EQ(wrapper->QueryInterface(IID_IZLStreamUdp, udp.ReleaseAndGetVoidAddressOf()), S_OK);
  Bstr text;
  ASSERT_EQ(wrapper->get_Description(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"UDP/IP stream used for non-connected network communications.");
}

TEST_F(UdpStream, TheLimitedBroadcastReachesAReceiverOnAnyAddress) {
  std::string reason;
  std::vector<std::string> texts;
  const bool ran = platform::test::RunInPrivateNetwork(
      [&] {
        UdpReceiver receiver(true);
        ComPtr<IZLStreamUdp> stream = Create();
        ASSERT_TRUE(stream);
        ASSERT_EQ(stream->put_LocalIP(Bstr(u"127.0.0.2").Get()), S_OK);
        ASSERT_EQ(stream->put_Port(receiver.Port()), S_OK);
        ASSERT_EQ(stream->put_EnableRx(VARIANT_FALSE), S_OK);
        ASSERT_EQ(stream->Open(), S_OK);
        ASSERT_EQ(stream->Write(Bytes("to all")), S_OK);
        ASSERT_TRUE(receiver.WaitFor(1));
        for (const auto& datagram : receiver.Datagrams()) texts.push_back(datagram.bytes);
        stream->Close();
      },
      reason);
  if (!ran) GTEST_SKIP() << reason;
  EXPECT_EQ(texts, (std::vector<std::string>{"to all"}));
}

}  // namespace
