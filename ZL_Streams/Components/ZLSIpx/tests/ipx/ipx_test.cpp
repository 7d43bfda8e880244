// The IPX stream on the platform's IPX layer: its settings and texts, its
// module's registration, and its datagrams on the loopback, with an IPX
// port of the test's own and broadcasts to 127.255.255.255 (inside a
// network namespace of the test's own, the limited broadcast).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CZLStreamIpx.h"
#include "kit_registry.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "private_network.h"
#include "recording_sink.h"
#include "registry_support.h"
#include "scoped_broadcast_address.h"
#include "stream_test_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::SOCKADDR_IPX;
namespace ws = platform::ws;

constexpr DWORD kBound = 10000;  // ms: generous, for what takes milliseconds
constexpr const char16_t* kThisNodeText = u"020000000007";

struct IpxStream {
  ComPtr<IZLStreamIpx> stream;
  CZLStreamIpx* object = nullptr;
  CRecordingSink::Ptr sink;
  DWORD cookie = 0;
};

IpxStream MakeStream(LONG socket, bool rx = true, bool tx = true) {
  IpxStream made;
  platform::ComObject<CZLStreamIpx>* object = nullptr;
  EXPECT_EQ(platform::ComObject<CZLStreamIpx>::CreateInstance(&object), S_OK);
  if (!object) return made;
  object->InternalQueryInterface(IID_IZLStreamIpx, made.stream.ReleaseAndGetVoidAddressOf());
  made.object = object;
  object->SetThreadStopBound(kBound);
  made.sink = CRecordingSink::Create();
  EXPECT_EQ(zlstcp_test::Advise(made.stream.Get(), static_cast<IDispatch*>(made.sink.Get()), &made.cookie),
            S_OK);
  EXPECT_EQ(made.stream->put_Socket(socket), S_OK);
  EXPECT_EQ(made.stream->put_Monitor(VARIANT_TRUE), S_OK);
  EXPECT_EQ(made.stream->put_EnableRx(rx ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
  EXPECT_EQ(made.stream->put_EnableTx(tx ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
  return made;
}

platform::Variant Bytes(const std::string& bytes) {
  platform::Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

std::string BytesOf(const VARIANT& value) {
  if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray) return "<not bytes>";
  return std::string(static_cast<const char*>(value.parray->pvData), value.parray->rgsabound[0].cElements);
}

// What the stream received, block by block, with the monitor's sender
// address of each, once `count` blocks have come (or the bound ran out).
struct Received {
  std::vector<std::string> blocks;
  std::vector<std::u16string> senders;
};
Received ReceivedBlocks(const CRecordingSink& sink, size_t count) {
  auto collect = [](const std::vector<RecordedEvent>& events) {
    Received received;
    for (const RecordedEvent& event : events) {
      if (event.dispid == DISPID_ZLSE_ONRECEIVEDATA) received.blocks.push_back(BytesOf(event.args.at(0)));
      if (event.dispid == DISPID_ZLSE_ONMONITOR && event.args.at(2).lVal == ZLS_RECEIVE)
        received.senders.push_back(Text(event.args.at(4).bstrVal));
    }
    return received;
  };
  sink.WaitUntil(
      [&](const std::vector<RecordedEvent>& events) {
        const Received received = collect(events);
        return received.blocks.size() >= count && received.senders.size() >= count;
      },
      kBound);
  return collect(sink.Events());
}

bool HasStatusStartingWith(const CRecordingSink& sink, const std::string& prefix) {
  return sink.WaitUntil(
      [&](const std::vector<RecordedEvent>& events) {
        for (const RecordedEvent& event : events) {
          if (event.dispid != DISPID_ZLSE_ONSTATUS || event.args.at(0).vt != VT_BSTR) continue;
          if (platform::Utf16ToUtf8(Text(event.args.at(0).bstrVal)).rfind(prefix, 0) == 0) return true;
        }
        return false;
      },
      kBound);
}

std::uint16_t FreeUdpPort() {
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

class IpxStreamTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSIPX_MODULE), S_OK);
    port_ = FreeUdpPort();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform\\Network", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD port = port_;
    ASSERT_EQ(RegSetValueExW(key, u"IpxUdpPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port),
                             sizeof port),
              ERROR_SUCCESS);
    const std::u16string node = kThisNodeText;
    ASSERT_EQ(RegSetValueExW(key, u"IpxNode", 0, REG_SZ, reinterpret_cast<const BYTE*>(node.c_str()),
                             static_cast<DWORD>((node.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // A datagram from another node to `socket`, sent straight to the IPX port.
  void SendFromAnotherNode(std::uint16_t socket, const std::string& data) {
    std::vector<std::uint8_t> packet(30 + data.size());
    packet[0] = packet[1] = 0xFF;
    packet[2] = static_cast<std::uint8_t>(packet.size() >> 8);
    packet[3] = static_cast<std::uint8_t>(packet.size() & 0xFF);
    packet[5] = 4;
    std::memset(&packet[10], 0xFF, 6);
    std::memcpy(&packet[16], &socket, 2);
    const std::uint8_t sender[6] = {0x02, 0, 0, 0, 0, 0x09};
    std::memcpy(&packet[22], sender, 6);
    std::memcpy(packet.data() + 30, data.data(), data.size());
    const SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(ws::sendto(s, reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<int>(packet.size()));
    closesocket(s);
  }

  std::uint16_t port_ = 0;
};

class IpxOnLoopback : public IpxStreamTest {
 protected:
  void SetUp() override {
    IpxStreamTest::SetUp();
    broadcast_ = std::make_unique<platform::test::ScopedBroadcastAddress>("127.255.255.255");
  }
  void TearDown() override {
    broadcast_.reset();
    IpxStreamTest::TearDown();
  }
  std::unique_ptr<platform::test::ScopedBroadcastAddress> broadcast_;
};

TEST_F(IpxOnLoopback, SettingsTextsAndTheAddressAfterOpen) {
  IpxStream s = MakeStream(17000);
  EXPECT_EQ(s.stream->put_Socket(70000), E_INVALIDARG);
  EXPECT_EQ(s.stream->put_Socket(-1), E_INVALIDARG);
  LONG socket = 0;
  ASSERT_EQ(s.stream->get_Socket(&socket), S_OK);
  EXPECT_EQ(socket, 17000);
  VARIANT_BOOL ignoreLocal = VARIANT_TRUE;
  ASSERT_EQ(s.stream->get_IgnoreLocal(&ignoreLocal), S_OK);
  EXPECT_EQ(ignoreLocal, VARIANT_FALSE);

  struct Configured {
    LONG socket;
    const char16_t* text;
  };
  // Unsigned: a socket number above 32767 is never shown negative.
  for (const Configured& c : {Configured{40000, u"40000"}, Configured{7, u"    7"}, Configured{17000, u"17000"}}) {
    ASSERT_EQ(s.stream->put_Socket(c.socket), S_OK);
    Bstr text;
    ASSERT_EQ(s.stream->get_Configuration(text.Out()), S_OK);
    EXPECT_EQ(Text(text.Get()), c.text);
  }
  Bstr description, type;
  ASSERT_EQ(s.stream->get_Description(description.Out()), S_OK);
  EXPECT_EQ(Text(description.Get()), u"IPX stream used for non-connected network communications.");
  ASSERT_EQ(s.stream->get_TypeName(type.Out()), S_OK);
  EXPECT_EQ(Text(type.Get()), u"IPX");
  ULONG rows = 0;
  CZLStreamIpx::GetXmlPropMap(&rows);
  EXPECT_EQ(rows, 16u);

  // The destination is all zeros until the stream opens.
  EXPECT_EQ(s.object->_GetMonitorAddress(), u"00000000.000000000000.0000");
  ASSERT_EQ(s.stream->Open(), S_OK);
  const bool littleEndian = htons(1) != 1;
  EXPECT_EQ(s.object->_GetMonitorAddress(),
            littleEndian ? u"00000000.FFFFFFFFFFFF.6842" : u"00000000.FFFFFFFFFFFF.4268");
  EXPECT_EQ(s.object->MaxMessageSize(), 546);
  EXPECT_EQ(s.stream->Close(), S_OK);
  EXPECT_FALSE(s.object->HasSocket());
}

// A sender that is not bound still sends; the receiver gets the pieces in
// order, each named by the sender's address.
TEST_F(IpxOnLoopback, AWriteLeavesInPiecesOf545ThatASecondStreamReceives) {
  IpxStream receiver = MakeStream(17000, true, true);
  IpxStream sender = MakeStream(17000, false, true);
  ASSERT_EQ(receiver.stream->Open(), S_OK);
  ASSERT_EQ(sender.stream->Open(), S_OK);
  std::string data(1200, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_EQ(sender.stream->Write(Bytes(data)), S_OK);
  const Received received = ReceivedBlocks(*receiver.sink, 3);
  ASSERT_EQ(received.blocks.size(), 3u);
  EXPECT_EQ(received.blocks[0], data.substr(0, 545));
  EXPECT_EQ(received.blocks[1], data.substr(545, 545));
  EXPECT_EQ(received.blocks[2], data.substr(1090));
  EXPECT_EQ(received.senders,
            std::vector<std::u16string>(3, std::u16string(u"00000000.") + kThisNodeText + u".0000"));
  EXPECT_EQ(sender.stream->Close(), S_OK);
  EXPECT_EQ(receiver.stream->Close(), S_OK);
}

// IgnoreLocal drops what this host sent, and only that: a datagram from
// another node still arrives (and fences the check).
TEST_F(IpxOnLoopback, IgnoreLocalDropsOnlyThisHostsDatagrams) {
  for (VARIANT_BOOL ignore : {VARIANT_TRUE, VARIANT_FALSE}) {
    SCOPED_TRACE(ignore ? "IgnoreLocal" : "not IgnoreLocal");
    IpxStream s = MakeStream(17000, true, true);
    ASSERT_EQ(s.stream->put_IgnoreLocal(ignore), S_OK);
    ASSERT_EQ(s.stream->Open(), S_OK);
    ASSERT_EQ(s.stream->Write(Bytes("self")), S_OK);
    // Written after the stream's own datagram has left.
    ASSERT_TRUE(s.sink->WaitUntil(
        [](const std::vector<RecordedEvent>& events) {
          for (const RecordedEvent& event : events)
            if (event.dispid == DISPID_ZLSE_ONMONITOR && event.args.at(2).lVal == ZLS_SEND) return true;
          return false;
        },
        kBound));
    SendFromAnotherNode(17000, "other");
    const size_t expected = ignore ? 1 : 2;
    const Received received = ReceivedBlocks(*s.sink, expected);
    const std::vector<std::string> blocks =
        ignore ? std::vector<std::string>{"other"} : std::vector<std::string>{"self", "other"};
    EXPECT_EQ(received.blocks, blocks);
    // The crafted datagram names no source socket.
    EXPECT_EQ(received.senders.back(), u"00000000.020000000009.0000");
    EXPECT_EQ(s.stream->Close(), S_OK);
  }
}

// Datagrams larger than the stream's buffer among small ones: each costs
// only itself (no pause of the receiver after it), every small one comes at
// once, and the drops are reported once, not one by one.
TEST_F(IpxOnLoopback, OversizedDatagramsAmongSmallOnesCostOnlyThemselves) {
  constexpr int kPairs = 40;
  IpxStream s = MakeStream(17000, true, false);
  ASSERT_EQ(s.stream->put_BufferSize(100), S_OK);
  ASSERT_EQ(s.stream->Open(), S_OK);
  std::vector<std::string> small;
  for (int i = 0; i < kPairs; ++i) {
    small.push_back("small " + std::to_string(i));
    SendFromAnotherNode(17000, std::string(300, 'z'));
    SendFromAnotherNode(17000, small.back());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the sender's pace
  }
  // A pause of the receiver's after each oversized one would take seconds.
  s.sink->WaitUntil(
      [&](const std::vector<RecordedEvent>& events) {
        size_t blocks = 0;
        for (const RecordedEvent& event : events) blocks += event.dispid == DISPID_ZLSE_ONRECEIVEDATA;
        return blocks >= small.size();
      },
      3000);
  EXPECT_EQ(ReceivedBlocks(*s.sink, 0).blocks, small);
  size_t statuses = 0;
  for (const RecordedEvent& event : s.sink->Events())
    statuses += event.dispid == DISPID_ZLSE_ONSTATUS;
  EXPECT_GE(statuses, 1u);
  EXPECT_LE(statuses, 2u);
  EXPECT_EQ(s.stream->Close(), S_OK);
}

TEST_F(IpxOnLoopback, ARefusedBroadcastFailsTheOpenAndReleasesTheSocket) {
  IpxStream s = MakeStream(17000);
  const size_t before = ws::OpenSocketCount();
  platform::ipx::RefuseBroadcastForTest(true);
  const HRESULT opened = s.stream->Open();
  platform::ipx::RefuseBroadcastForTest(false);
  EXPECT_EQ(opened, E_UNEXPECTED);
  EXPECT_TRUE(HasStatusStartingWith(*s.sink, "IPX _Open (broadcast)"));
  EXPECT_FALSE(s.object->HasSocket());
  EXPECT_EQ(ws::OpenSocketCount(), before);
}

TEST_F(IpxStreamTest, TheModuleRegistersTheStreamAndItsPage) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLSIpx.ZLStreamIpx", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CZLStreamIpx));
  ComPtr<IZLStreamIpx> stream;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamIpx,
                             stream.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(stream->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID uuids{};
  ASSERT_EQ(pages->GetPages(&uuids), S_OK);
  ASSERT_EQ(uuids.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(uuids.pElems[0], CLSID_CZLSPPIpx));
  CoTaskMemFree(uuids.pElems);
  CLSID page{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLSIpx.ZLSPPIpx", &page), S_OK);
  EXPECT_TRUE(IsEqualGUID(page, CLSID_CZLSPPIpx));
  HKEY key = nullptr;
  const std::u16string path = u"CLSID\\" + platform::GuidToString(CLSID_CZLSPPIpx) + u"\\InprocServer32";
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  char16_t model[32] = {};
  DWORD size = sizeof model;
  EXPECT_EQ(RegQueryValueExW(key, u"ThreadingModel", nullptr, nullptr, reinterpret_cast<BYTE*>(model), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(model), u"apartment");
}

// With the limited broadcast of a private network, two receiving streams of
// one process on one socket number both get every datagram.
TEST_F(IpxStreamTest, TwoReceiversInAPrivateNetworkBothReceive) {
  std::string reason;
  const bool ran = platform::test::RunInPrivateNetwork(
      [] {
        IpxStream first = MakeStream(17000, true, false);
        IpxStream second = MakeStream(17000, true, false);
        IpxStream sender = MakeStream(17000, false, true);
        ASSERT_EQ(first.stream->Open(), S_OK);
        ASSERT_EQ(second.stream->Open(), S_OK);
        ASSERT_EQ(sender.stream->Open(), S_OK);
        ASSERT_EQ(sender.stream->Write(Bytes("PING")), S_OK);
        for (IpxStream* receiver : {&first, &second})
          EXPECT_EQ(ReceivedBlocks(*receiver->sink, 1).blocks, std::vector<std::string>{"PING"});
        for (IpxStream* s : {&sender, &first, &second}) EXPECT_EQ(s->stream->Close(), S_OK);
      },
      reason);
  if (!ran) GTEST_SKIP() << reason;
}

}  // namespace
