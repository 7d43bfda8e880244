// The multicast stream: its settings and texts, its module's registration,
// and its traffic inside a network namespace of the test's own, where
// multicast cannot leave the machine (skipped with the reason without the
// capability).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CZLStreamUdpM.h"
#include "XmlFiles.h"
#include "kit_registry.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "private_network.h"
#include "recording_sink.h"
#include "registry_support.h"
#include "stream_test_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
namespace ws = platform::ws;

constexpr DWORD kBound = 10000;  // ms: generous, for what takes milliseconds

struct UdpMStream {
  ComPtr<IZLStreamUdpM> stream;
  CZLStreamUdpM* object = nullptr;
  CRecordingSink::Ptr sink;
  DWORD cookie = 0;
};

UdpMStream MakeStream(bool rx = true, bool tx = true) {
  UdpMStream made;
  platform::ComObject<CZLStreamUdpM>* object = nullptr;
  EXPECT_EQ(platform::ComObject<CZLStreamUdpM>::CreateInstance(&object), S_OK);
  if (!object) return made;
  object->InternalQueryInterface(IID_IZLStreamUdpM, made.stream.ReleaseAndGetVoidAddressOf());
  made.object = object;
  object->SetThreadStopBound(kBound);
  made.sink = CRecordingSink::Create();
  EXPECT_EQ(zlstcp_test::Advise(made.stream.Get(), static_cast<IDispatch*>(made.sink.Get()), &made.cookie),
            S_OK);
  EXPECT_EQ(made.stream->put_EnableRx(rx ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
  EXPECT_EQ(made.stream->put_EnableTx(tx ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
  return made;
}

platform::Variant Bytes(size_t count) {
  platform::Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
  for (size_t i = 0; i < count; ++i) static_cast<BYTE*>(array->pvData)[i] = static_cast<BYTE>(i);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

// The sizes of the blocks the sink was handed, once `count` have come.
std::vector<LONG> ReceivedSizes(const CRecordingSink& sink, size_t count) {
  auto received = [](const std::vector<RecordedEvent>& events) {
    std::vector<LONG> sizes;
    for (const RecordedEvent& event : events)
      if (event.dispid == DISPID_ZLSE_ONRECEIVEDATA) sizes.push_back(event.args.at(1).lVal);
    return sizes;
  };
  sink.WaitUntil([&](const std::vector<RecordedEvent>& events) { return received(events).size() >= count; },
                 kBound);
  return received(sink.Events());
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

long KernelDefaultTtl() {
  std::ifstream file("/proc/sys/net/ipv4/ip_default_ttl");
  long ttl = -1;
  file >> ttl;
  return ttl;
}

class UdpMTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSUDPM_MODULE), S_OK);
  }
};

TEST_F(UdpMTest, DefaultsRefusalsAndTexts) {
  UdpMStream s = MakeStream();
  LONG value = 0;
  ASSERT_EQ(s.stream->get_Port(&value), S_OK);
  EXPECT_EQ(value, 4444);
  Bstr address;
  ASSERT_EQ(s.stream->get_Address(address.Out()), S_OK);
  EXPECT_EQ(Text(address.Get()), u"224.0.0.1");
  VARIANT_BOOL ignoreLocal = VARIANT_TRUE;
  ASSERT_EQ(s.stream->get_IgnoreLocal(&ignoreLocal), S_OK);
  EXPECT_EQ(ignoreLocal, VARIANT_FALSE);
  // The system's default time-to-live: the kernel's (64 on a stock system).
  ASSERT_EQ(s.stream->get_TTL(&value), S_OK);
  const long kernel = KernelDefaultTtl();
  EXPECT_EQ(value, kernel > 0 ? kernel : 64);

  struct Refused {
    const char* name;
    HRESULT (IZLStreamUdpM::*put)(LONG);
    HRESULT (IZLStreamUdpM::*get)(LONG*);
    LONG value;
  };
  for (const Refused& c : {Refused{"TTL 256", &IZLStreamUdpM::put_TTL, &IZLStreamUdpM::get_TTL, 256},
                           Refused{"TTL -1", &IZLStreamUdpM::put_TTL, &IZLStreamUdpM::get_TTL, -1},
                           Refused{"Port 70000", &IZLStreamUdpM::put_Port, &IZLStreamUdpM::get_Port, 70000},
                           Refused{"Port -1", &IZLStreamUdpM::put_Port, &IZLStreamUdpM::get_Port, -1}}) {
    SCOPED_TRACE(c.name);
    LONG before = 0;
    ASSERT_EQ((s.stream.Get()->*c.get)(&before), S_OK);
    EXPECT_EQ((s.stream.Get()->*c.put)(c.value), E_INVALIDARG);
    LONG after = 0;
    ASSERT_EQ((s.stream.Get()->*c.get)(&after), S_OK);
    EXPECT_EQ(after, before);
  }

  struct Configured {
    LONG port;
    const char16_t* text;
  };
  // Unsigned: a port above 32767 is never shown negative.
  for (const Configured& c : {Configured{4444, u"Port:  4444"}, Configured{65535, u"Port: 65535"},
                              Configured{0, u"Port:     0"}}) {
    ASSERT_EQ(s.stream->put_Port(c.port), S_OK);
    Bstr text;
    ASSERT_EQ(s.stream->get_Configuration(text.Out()), S_OK);
    EXPECT_EQ(Text(text.Get()), c.text);
  }
  Bstr description, type;
  ASSERT_EQ(s.stream->get_Description(description.Out()), S_OK);
  EXPECT_EQ(Text(description.Get()), u"UDP Multicast stream used for multicast network communications.");
  ASSERT_EQ(s.stream->get_TypeName(type.Out()), S_OK);
  EXPECT_EQ(Text(type.Get()), u"UDP MultiCast");

  ULONG rows = 0;
  CZLStreamUdpM::GetXmlPropMap(&rows);
  EXPECT_EQ(rows, 18u);
}

TEST_F(UdpMTest, ANewStreamTakesTheRegistrysDefaultTimeToLive) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                            0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD ttl = 32;
  ASSERT_EQ(RegSetValueExW(key, u"DefaultTTL", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ttl), sizeof ttl),
            ERROR_SUCCESS);
  RegCloseKey(key);
  UdpMStream s = MakeStream();
  LONG value = 0;
  ASSERT_EQ(s.stream->get_TTL(&value), S_OK);
  EXPECT_EQ(value, 32);
}

// Nothing is sent to what a malformed address parses to (the limited
// broadcast), whatever the stream is opened for.
TEST_F(UdpMTest, AnAddressThatIsNoDottedQuadFailsTheOpen) {
  for (bool rx : {true, false}) {
    SCOPED_TRACE(rx ? "EnableRx and EnableTx" : "EnableTx only");
    UdpMStream s = MakeStream(rx, true);
    ASSERT_EQ(s.stream->put_Address(Bstr(u"not.an.address").Get()), S_OK);
    EXPECT_EQ(s.stream->Open(), E_INVALIDARG);
    EXPECT_TRUE(HasStatusStartingWith(*s.sink, "UDP Multicast _Open"));
    VARIANT_BOOL open = VARIANT_TRUE;
    ASSERT_EQ(s.stream->get_IsOpen(&open), S_OK);
    EXPECT_EQ(open, VARIANT_FALSE);
    EXPECT_FALSE(s.object->HasReceiveSocket());
    int loop = 0;
    EXPECT_EQ(s.object->GetSendOption(ws::SocketOption::MulticastLoop, &loop), E_HANDLE);
  }
}

// A group that cannot be joined (here no multicast address at all) fails
// the open of a stream that only receives, naming the step and the group.
TEST_F(UdpMTest, AGroupThatCannotBeJoinedFailsAReceivingOpenAndSaysWhich) {
  std::string reason;
  const bool ran = platform::test::RunInPrivateNetwork(
      [] {
        UdpMStream s = MakeStream(true, false);
        ASSERT_EQ(s.stream->put_Address(Bstr(u"127.0.0.1").Get()), S_OK);
        ASSERT_EQ(s.stream->put_Port(4445), S_OK);
        EXPECT_TRUE(FAILED(s.stream->Open()));
        EXPECT_TRUE(HasStatusStartingWith(*s.sink, "UDP Multicast _Open (Join) 127.0.0.1:4445"));
        EXPECT_FALSE(s.object->HasReceiveSocket());
      },
      reason, true);
  if (!ran) GTEST_SKIP() << reason;
}

TEST_F(UdpMTest, TheModuleRegistersTheStreamAndItsPage) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLSUdpM.ZLStreamUdpM", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CZLStreamUdpM));
  ComPtr<IZLStreamUdpM> stream;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamUdpM,
                             stream.ReleaseAndGetVoidAddressOf()),
            S_OK);
  platform::Variant type;
  ASSERT_EQ(stream->get_Type(&type), S_OK);
  ASSERT_EQ(type.vt, VT_BSTR);
  EXPECT_EQ(Text(type.bstrVal), u"ZLSUdpM.ZLStreamUdpM.1");

  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(stream->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID uuids{};
  ASSERT_EQ(pages->GetPages(&uuids), S_OK);
  ASSERT_EQ(uuids.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(uuids.pElems[0], CLSID_CZLSPPUdpM));
  CoTaskMemFree(uuids.pElems);

  CLSID page{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSPPUdpM", &page), S_OK);
  EXPECT_TRUE(IsEqualGUID(page, CLSID_CZLSPPUdpM));
  HKEY key = nullptr;
  const std::u16string path = u"CLSID\\" + platform::GuidToString(CLSID_CZLSPPUdpM) + u"\\InprocServer32";
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  char16_t model[32] = {};
  DWORD size = sizeof model;
  EXPECT_EQ(RegQueryValueExW(key, u"ThreadingModel", nullptr, nullptr, reinterpret_cast<BYTE*>(model), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(model), u"apartment");
  ComPtr<IPropertyPage> pageObject;
  EXPECT_EQ(CoCreateInstance(page, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             pageObject.ReleaseAndGetVoidAddressOf()),
            S_OK);
}

// A stream collection holding a multicast stream saves its settings under
// "UdpM" and loads them back into a fresh collection.
TEST_F(UdpMTest, SettingsRoundTripThroughACollectionFile) {
  auto create = [](const char16_t* progId, REFIID iid, void** out) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out), S_OK);
  };
  ComPtr<IZLStreams> streams;
  create(u"ZLStreams.ZLStreams", IID_IZLStreams, streams.ReleaseAndGetVoidAddressOf());
  ComPtr<IZLStream> line;
  create(u"ZLStreams.ZLStream", IID_IZLStream, line.ReleaseAndGetVoidAddressOf());
  ASSERT_EQ(line->put_Type(platform::Variant(u"ZLSUdpM.ZLStreamUdpM")), S_OK);
  ComPtr<IZLStreamUdpM> multicast;
  ASSERT_EQ(line->QueryInterface(IID_IZLStreamUdpM, multicast.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(multicast->put_Port(40001), S_OK);
  ASSERT_EQ(multicast->put_Address(Bstr(u"239.2.3.4").Get()), S_OK);
  ASSERT_EQ(multicast->put_TTL(7), S_OK);
  ASSERT_EQ(multicast->put_IgnoreLocal(VARIANT_TRUE), S_OK);
  ASSERT_EQ(streams->Add(line.Get()), S_OK);

  const std::filesystem::path path = Home() / "streams.xml";
  const std::u16string file = platform::Utf8ToUtf16(path.string());
  ASSERT_EQ(SaveObjectToXmlFile(streams.Get(), file.c_str(), u"Streams", TRUE, TRUE), S_OK);
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_NE(text.str().find(R"(<UdpM Port="40001" TTL="7" Address="239.2.3.4" IgnoreLocal="-1"/>)"),
            std::string::npos)
      << text.str();

  ComPtr<IZLStreams> loaded;
  create(u"ZLStreams.ZLStreams", IID_IZLStreams, loaded.ReleaseAndGetVoidAddressOf());
  ASSERT_EQ(LoadObjectFromXmlFile(loaded.Get(), file.c_str(), u"/Streams"), S_OK);
  ComPtr<IZLStream> copy;
  ASSERT_EQ(loaded->get_Item(0, copy.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLStreamUdpM> copied;
  ASSERT_EQ(copy->QueryInterface(IID_IZLStreamUdpM, copied.ReleaseAndGetVoidAddressOf()), S_OK);
  LONG port = 0, ttl = 0;
  Bstr address;
  VARIANT_BOOL ignoreLocal = VARIANT_FALSE;
  ASSERT_EQ(copied->get_Port(&port), S_OK);
  ASSERT_EQ(copied->get_TTL(&ttl), S_OK);
  ASSERT_EQ(copied->get_Address(address.Out()), S_OK);
  ASSERT_EQ(copied->get_IgnoreLocal(&ignoreLocal), S_OK);
  EXPECT_EQ(port, 40001);
  EXPECT_EQ(ttl, 7);
  EXPECT_EQ(Text(address.Get()), u"239.2.3.4");
  EXPECT_EQ(ignoreLocal, VARIANT_TRUE);
}

// A write leaves in datagrams of at most 512 bytes, which a member of the
// group on this host receives in order with the sender's address.
TEST_F(UdpMTest, WritesReachTheGroupInPiecesOf512) {
  std::string reason;
  const bool ran = platform::test::RunInPrivateNetwork(
      [] {
        UdpMStream receiver = MakeStream(true, false);
        ASSERT_EQ(receiver.stream->put_Monitor(VARIANT_TRUE), S_OK);
        UdpMStream sender = MakeStream(false, true);
        ASSERT_EQ(receiver.stream->Open(), S_OK);
        ASSERT_EQ(sender.stream->Open(), S_OK);
        // Only EnableTx: no receiving socket, so no membership.
        EXPECT_FALSE(sender.object->HasReceiveSocket());
        EXPECT_TRUE(receiver.object->HasReceiveSocket());

        ASSERT_EQ(sender.stream->Write(Bytes(1100)), S_OK);
        EXPECT_EQ(ReceivedSizes(*receiver.sink, 3), (std::vector<LONG>{512, 512, 76}));
        // The monitor names the sender by its dotted address (a namespace
        // whose only interface is the loopback sends from 0.0.0.0).
        EXPECT_TRUE(receiver.sink->WaitUntil(
            [](const std::vector<RecordedEvent>& events) {
              for (const RecordedEvent& event : events)
                if (event.dispid == DISPID_ZLSE_ONMONITOR && event.args.at(4).vt == VT_BSTR &&
                    ws::inet_addr(platform::Utf16ToUtf8(Text(event.args.at(4).bstrVal)).c_str()) !=
                        INADDR_NONE)
                  return true;
              return false;
            },
            kBound));

        // A receiver alone has nothing to send with.
        EXPECT_TRUE(FAILED(receiver.stream->Write(Bytes(4))));
        EXPECT_EQ(sender.stream->Close(), S_OK);
        EXPECT_EQ(receiver.stream->Close(), S_OK);
        EXPECT_FALSE(receiver.object->HasReceiveSocket());
      },
      reason, true);
  if (!ran) GTEST_SKIP() << reason;
}

// Datagrams larger than the receiver's buffer among small ones: each costs
// only itself (no pause of the receiver after it), every small one comes at
// once, and the drops are reported once, not one by one.
TEST_F(UdpMTest, OversizedDatagramsAmongSmallOnesCostOnlyThemselves) {
  std::string reason;
  const bool ran = platform::test::RunInPrivateNetwork(
      [] {
        constexpr int kPairs = 40;
        UdpMStream receiver = MakeStream(true, false);
        ASSERT_EQ(receiver.stream->put_BufferSize(100), S_OK);
        UdpMStream sender = MakeStream(false, true);
        ASSERT_EQ(receiver.stream->Open(), S_OK);
        ASSERT_EQ(sender.stream->Open(), S_OK);
        for (int i = 0; i < kPairs; ++i) {
          ASSERT_EQ(sender.stream->Write(Bytes(300)), S_OK);
          ASSERT_EQ(sender.stream->Write(Bytes(10)), S_OK);
        }
        // A pause of the receiver's after each oversized one would take seconds.
        receiver.sink->WaitUntil(
            [&](const std::vector<RecordedEvent>& events) {
              size_t blocks = 0;
              for (const RecordedEvent& event : events) blocks += event.dispid == DISPID_ZLSE_ONRECEIVEDATA;
              return blocks >= kPairs;
            },
            3000);
        EXPECT_EQ(ReceivedSizes(*receiver.sink, 0), std::vector<LONG>(kPairs, 10));
        size_t statuses = 0;
        for (const RecordedEvent& event : receiver.sink->Events()) statuses += event.dispid == DISPID_ZLSE_ONSTATUS;
        EXPECT_GE(statuses, 1u);
        EXPECT_LE(statuses, 2u);
        EXPECT_EQ(sender.stream->Close(), S_OK);
        EXPECT_EQ(receiver.stream->Close(), S_OK);
      },
      reason, true);
  if (!ran) GTEST_SKIP() << reason;
}

// IgnoreLocal turns the sending socket's multicast loopback off (it used to
// turn it on); the time-to-live is the stream's.
TEST_F(UdpMTest, IgnoreLocalTurnsTheLoopbackOffAndTheTimeToLiveIsTheStreams) {
  std::string reason;
  const bool ran = platform::test::RunInPrivateNetwork(
      [] {
        struct Case {
          VARIANT_BOOL ignoreLocal;
          LONG ttl;
          int loop;
        };
        for (const Case& c : {Case{VARIANT_TRUE, 3, 0}, Case{VARIANT_FALSE, 200, 1}}) {
          SCOPED_TRACE(c.ttl);
          UdpMStream s = MakeStream(true, true);
          ASSERT_EQ(s.stream->put_IgnoreLocal(c.ignoreLocal), S_OK);
          ASSERT_EQ(s.stream->put_TTL(c.ttl), S_OK);
          ASSERT_EQ(s.stream->Open(), S_OK);
          int loop = -1, ttl = -1;
          ASSERT_EQ(s.object->GetSendOption(ws::SocketOption::MulticastLoop, &loop), S_OK);
          ASSERT_EQ(s.object->GetSendOption(ws::SocketOption::MulticastTtl, &ttl), S_OK);
          EXPECT_EQ(loop, c.loop);
          EXPECT_EQ(ttl, c.ttl);
          if (c.ignoreLocal == VARIANT_FALSE) {
            // The stream hears itself, as a receiver of this host would.
            ASSERT_EQ(s.stream->Write(Bytes(10)), S_OK);
            EXPECT_EQ(ReceivedSizes(*s.sink, 1), std::vector<LONG>{10});
          }
          EXPECT_EQ(s.stream->Close(), S_OK);
        }
      },
      reason, true);
  if (!ran) GTEST_SKIP() << reason;
}

// A port the group's receivers already hold exclusively fails the bind: a
// stream that only receives does not open and leaves no socket; one that
// also sends opens for sending, as a UDP stream does.
TEST_F(UdpMTest, AFailedBindIsReportedAndLeavesOnlyTheSendingSocket) {
  std::string reason;
  const bool ran = platform::test::RunInPrivateNetwork(
      [] {
        // A socket without address reuse holds the port.
        const SOCKET holder = ws::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(4444);
        ASSERT_EQ(ws::bind(holder, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
        const size_t before = ws::OpenSocketCount();
        UdpMStream receiving = MakeStream(true, false);
        EXPECT_TRUE(FAILED(receiving.stream->Open()));
        EXPECT_TRUE(HasStatusStartingWith(*receiving.sink, "UDP Multicast _Open (Bind)"));
        EXPECT_EQ(ws::OpenSocketCount(), before);
        UdpMStream both = MakeStream(true, true);
        EXPECT_EQ(both.stream->Open(), S_OK);
        EXPECT_TRUE(HasStatusStartingWith(*both.sink, "UDP Multicast _Open (Bind)"));
        EXPECT_EQ(ws::OpenSocketCount(), before + 1);
        // Nothing is received, and no receive fails on the socket it lacks.
        EXPECT_FALSE(both.sink->WaitUntil(
            [](const std::vector<RecordedEvent>& events) {
              for (const RecordedEvent& event : events)
                if (event.dispid == DISPID_ZLSE_ONSTATUS && event.args.at(0).vt == VT_BSTR &&
                    platform::Utf16ToUtf8(Text(event.args.at(0).bstrVal)).find("ReceiveDatagram") !=
                        std::string::npos)
                  return true;
              return false;
            },
            500));
        both.stream->Close();
        closesocket(holder);
      },
      reason, true);
  if (!ran) GTEST_SKIP() << reason;
}

// Each datagram of a long write carries its own part of the block: the
// pieces joined in order are the bytes written, none repeated or left out.
TEST_F(UdpMTest, EachPieceOfALongWriteCarriesItsOwnBytes) {
  std::string reason;
  const bool ran = platform::test::RunInPrivateNetwork(
      [] {
        UdpMStream receiver = MakeStream(true, false);
        UdpMStream sender = MakeStream(false, true);
        ASSERT_EQ(receiver.stream->Open(), S_OK);
        ASSERT_EQ(sender.stream->Open(), S_OK);
        // A pattern whose period (251) divides no piece size, so a piece
        // sent from the wrong offset differs.
        constexpr size_t kCount = 1300;
        std::string written(kCount, '\0');
        platform::Variant block;
        block.vt = VT_ARRAY | VT_UI1;
        block.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(kCount));
        for (size_t i = 0; i < kCount; ++i) {
          const BYTE byte = static_cast<BYTE>(i % 251);
          static_cast<BYTE*>(block.parray->pvData)[i] = byte;
          written[i] = static_cast<char>(byte);
        }
        ASSERT_EQ(sender.stream->Write(block), S_OK);
        ASSERT_EQ(ReceivedSizes(*receiver.sink, 3), (std::vector<LONG>{512, 512, 276}));

        std::vector<std::string> pieces;
        for (const RecordedEvent& event : receiver.sink->Events()) {
          if (event.dispid != DISPID_ZLSE_ONRECEIVEDATA) continue;
          const VARIANT& data = event.args.at(0);
          ASSERT_EQ(data.vt, VT_ARRAY | VT_UI1);
          pieces.emplace_back(static_cast<const char*>(data.parray->pvData),
                              static_cast<size_t>(event.args.at(1).lVal));
        }
        const std::vector<std::string> expected{written.substr(0, 512), written.substr(512, 512),
                                                written.substr(1024)};
        EXPECT_EQ(pieces, expected);
        EXPECT_EQ(sender.stream->Close(), S_OK);
        EXPECT_EQ(receiver.stream->Close(), S_OK);
      },
      reason, true);
  if (!ran) GTEST_SKIP() << reason;
}

}  // namespace
