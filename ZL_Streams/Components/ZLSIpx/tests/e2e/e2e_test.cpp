// A stream collection document with one stream of each transport (TCP to a
// loopback listener, HTTP to the HTTP fixture, file into the test's folder,
// UDP to a datagram receiver, serial on a pseudo-terminal mapped as COM5,
// IPX to a second IPX stream, and UDP multicast inside a network namespace
// of the test's own) saves and loads through "ZLStreams.ZLStreams";
// every stream opens, carries "PING" to its peer and closes, and the
// reloaded collection saves the same document again.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "XmlFiles.h"
#include "ZLSCom.h"
#include "ZLSFile.h"
#include "ZLSHttp.h"
#include "ZLSIpx.h"
#include "ZLSTcp.h"
#include "ZLSUdp.h"
#include "ZLSUdpM.h"
#include "http_fixture.h"
#include "kit_registry.h"
#include "loopback_sockets.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/winsock.h"
#include "private_network.h"
#include "pty_pair.h"
#include "recording_sink.h"
#include "registry_support.h"
#include "scoped_broadcast_address.h"
#include "stream_test_support.h"
#include "udp_receiver.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
namespace ws = platform::ws;

// Milliseconds. It is the upper limit of a wait for a peer, not a pace: the waits end as soon as
// their condition holds.
constexpr DWORD kBound = 10000;

// Binary mode keeps the bytes as they lie in the file, which the comparison of the two saved
// documents relies on. A file that cannot be opened yields empty text.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result; after a
// failure the test goes on and the pointer may be null.
template <class T>
ComPtr<T> Create(const char16_t* progId, REFIID iid) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << platform::Utf16ToUtf8(progId);
  ComPtr<T> object;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return object;
}

// A stream of the library typed as `type`, with its transport interface.
template <class T>
ComPtr<T> AddStream(IZLStreams* streams, const char16_t* type, const char16_t* name, REFIID iid) {
  // The type is set before the transport interface is asked for, because the generic stream is
  // created without a transport and the query goes to that same object. The pointer returned lets
  // the caller change settings after the stream has joined the collection.
  ComPtr<IZLStream> line = Create<IZLStream>(u"ZLStreams.ZLStream", IID_IZLStream);
  EXPECT_EQ(line->put_Type(Variant(type)), S_OK);
  EXPECT_EQ(line->put_Name(Bstr(name).Get()), S_OK);
  ComPtr<T> transport;
  EXPECT_EQ(line->QueryInterface(iid, transport.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(streams->Add(line.Get()), S_OK);
  return transport;
}

// Binds to port 0, for which the system picks a free port, and reads the choice back with
// getsockname. The socket is closed before returning so that another can bind the port.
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

// Waits until `sink` has been handed `text` in its received blocks.
bool Received(const CRecordingSink& sink, const std::string& text) {
  return sink.WaitUntil(
      [&](const std::vector<RecordedEvent>& events) {
        // The blocks are joined before the search, so a text that arrives as "PI" and "NG" in two
        // events is still found.
        std::string all;
        for (const RecordedEvent& event : events) {
          if (event.dispid != DISPID_ZLSE_ONRECEIVEDATA) continue;
          const VARIANT& data = event.args.at(0);
          // Other variant types and null arrays add nothing to the text.
          if (data.vt == (VT_ARRAY | VT_UI1) && data.parray)
            all.append(static_cast<const char*>(data.parray->pvData), data.parray->rgsabound[0].cElements);
        }
        return all.find(text) != std::string::npos;
      },
      kBound);
}

// Registers the transport modules in the registry that the base fixture sets up, then runs the
// whole round trip in Run, with or without multicast.
class e2e : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    // Comes first, since the modules and the network setting below are written to the registry it
    // prepares.
    KitRegistry::SetUp();
    // Create finds the classes by ProgID, so every module has to be registered before a test body
    // starts.
    for (const char* module : {ZLSTCP_MODULE, ZLSCOM_MODULE, ZLSIPX_MODULE, ZLSUDPM_MODULE, ZLSUDP_MODULE,
                               ZLSFILE_MODULE, ZLSHTTP_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform\\Network", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A port found free at run time, since a fixed number might already be taken on the machine.
    const DWORD port = FreeUdpPort();
    ASSERT_EQ(RegSetValueExW(key, u"IpxUdpPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // The whole run; `multicast` adds the multicast stream (inside the
  // private network only).
  void Run(bool multicast) {
    // The peers whose ports or paths go into the settings are made first. The streams are then
    // configured, saved, released and loaded again, and only the loaded ones are opened and
    // written to. The last save comes after the streams are closed, so the comparison also shows
    // whether opening and closing changed a saved setting.
    platform::test::PtyPair pair;
    platform::test::MapComPort(5, pair);
    std::uint16_t tcpPort = 0;
    const int listener = platform::test::ListenLoopback(tcpPort);
    ASSERT_GE(listener, 0);
    platform::test::UdpReceiver udpPeer;
    platform::test::HttpFixture httpPeer;
    platform::test::HttpFixture::Route answer;
    answer.body = "ok";
    httpPeer.AddRoute("/in", answer);
    const std::filesystem::path written = Home() / "out.txt";

    ComPtr<IZLStreams> streams = Create<IZLStreams>(u"ZLStreams.ZLStreams", IID_IZLStreams);
    ComPtr<IZLStreamTcp> tcp = AddStream<IZLStreamTcp>(streams.Get(), u"ZLSTcp.ZLStreamTcp", u"tcp", IID_IZLStreamTcp);
    ASSERT_EQ(tcp->put_Port(tcpPort), S_OK);
    // Receiving is switched off on each stream of the collection; they only send, and the peers
    // confirm what arrived.
    ASSERT_EQ(tcp->put_EnableRx(VARIANT_FALSE), S_OK);
    ASSERT_EQ(tcp->put_OutputList(0, Bstr(u"127.0.0.1").Get()), S_OK);
    ComPtr<IZLStreamCom> com = AddStream<IZLStreamCom>(streams.Get(), u"ZLSCom.ZLStreamCom", u"com", IID_IZLStreamCom);
    ASSERT_EQ(com->put_Port(Variant(u"COM5")), S_OK);
    ASSERT_EQ(com->put_EnableRx(VARIANT_FALSE), S_OK);
    ComPtr<IZLStreamIpx> ipx = AddStream<IZLStreamIpx>(streams.Get(), u"ZLSIpx.ZLStreamIpx", u"ipx", IID_IZLStreamIpx);
    ASSERT_EQ(ipx->put_Socket(17000), S_OK);
    // Without receiving, this stream does not bind socket 17000, which leaves it to the peer
    // opened later.
    ASSERT_EQ(ipx->put_EnableRx(VARIANT_FALSE), S_OK);
    ComPtr<IZLStreamUdp> udp = AddStream<IZLStreamUdp>(streams.Get(), u"ZLSUdp.ZLStreamUdp", u"udp", IID_IZLStreamUdp);
    ASSERT_EQ(udp->put_Port(udpPeer.Port()), S_OK);
    // With broadcast off, the datagrams go to the one address in the output list, where the
    // receiver listens.
    ASSERT_EQ(udp->put_Broadcast(VARIANT_FALSE), S_OK);
    ASSERT_EQ(udp->put_OutputList(0, Bstr(u"127.0.0.1").Get()), S_OK);
    ASSERT_EQ(udp->put_EnableRx(VARIANT_FALSE), S_OK);
    ComPtr<IZLStreamFile> file =
        AddStream<IZLStreamFile>(streams.Get(), u"ZLSFile.ZLStreamFile", u"file", IID_IZLStreamFile);
    ASSERT_EQ(file->put_WritePath(Bstr(platform::Utf8ToUtf16(written.string())).Get()), S_OK);
    ASSERT_EQ(file->put_EnableRx(VARIANT_FALSE), S_OK);
    ComPtr<IZLStreamHttp> http =
        AddStream<IZLStreamHttp>(streams.Get(), u"ZLSHttp.ZLStreamHttp", u"http", IID_IZLStreamHttp);
    ASSERT_EQ(http->put_Url(Bstr(platform::Utf8ToUtf16(httpPeer.Url("/in"))).Get()), S_OK);
    ASSERT_EQ(http->put_Verb(Bstr(u"POST").Get()), S_OK);
    ASSERT_EQ(http->put_EnableRx(VARIANT_FALSE), S_OK);
    if (multicast) {
      ComPtr<IZLStreamUdpM> udpm =
          AddStream<IZLStreamUdpM>(streams.Get(), u"ZLSUdpM.ZLStreamUdpM", u"udpm", IID_IZLStreamUdpM);
      ASSERT_EQ(udpm->put_Address(Bstr(u"239.1.2.3").Get()), S_OK);
      ASSERT_EQ(udpm->put_EnableRx(VARIANT_FALSE), S_OK);
    }

    const std::filesystem::path first = Home() / "first.xml";
    const std::filesystem::path second = Home() / "second.xml";
    ASSERT_EQ(SaveObjectToXmlFile(streams.Get(), platform::Utf8ToUtf16(first.string()).c_str(), u"Streams",
                                  TRUE, TRUE),
              S_OK);
    // Gives up the collection and the transport pointers, so that what is checked from here on
    // comes from the file alone. The multicast pointer has already gone with its block.
    streams.Reset();
    tcp.Reset();
    com.Reset();
    ipx.Reset();
    udp.Reset();
    file.Reset();
    http.Reset();

    ComPtr<IZLStreams> loaded = Create<IZLStreams>(u"ZLStreams.ZLStreams", IID_IZLStreams);
    ASSERT_EQ(LoadObjectFromXmlFile(loaded.Get(), platform::Utf8ToUtf16(first.string()).c_str(), u"/Streams"),
              S_OK);
    LONG count = 0;
    ASSERT_EQ(loaded->get_Count(&count), S_OK);
    // TCP, serial, IPX, UDP, file and HTTP make six; multicast is the seventh.
    ASSERT_EQ(count, multicast ? 7 : 6);

    // The peers: a second IPX stream and a multicast member, receiving.
    ComPtr<IZLStreamIpx> ipxPeer = Create<IZLStreamIpx>(u"ZLSIpx.ZLStreamIpx", IID_IZLStreamIpx);
    // Must equal the number saved in the collection, because a datagram reaches only receivers on
    // its socket number. EnableRx is left at its default here, as this stream has to receive.
    ASSERT_EQ(ipxPeer->put_Socket(17000), S_OK);
    CRecordingSink::Ptr ipxSink = CRecordingSink::Create();
    DWORD cookie = 0;
    // The sink is attached before the open, so no event of the open stream can be missed.
    ASSERT_EQ(zlstcp_test::Advise(ipxPeer.Get(), static_cast<IDispatch*>(ipxSink.Get()), &cookie), S_OK);
    ASSERT_EQ(ipxPeer->Open(), S_OK);
    ComPtr<IZLStreamUdpM> udpmPeer;
    CRecordingSink::Ptr udpmSink = CRecordingSink::Create();
    if (multicast) {
      udpmPeer = Create<IZLStreamUdpM>(u"ZLSUdpM.ZLStreamUdpM", IID_IZLStreamUdpM);
      // The same group as the saved stream sends to; this side is receive-only.
      ASSERT_EQ(udpmPeer->put_Address(Bstr(u"239.1.2.3").Get()), S_OK);
      ASSERT_EQ(udpmPeer->put_EnableTx(VARIANT_FALSE), S_OK);
      ASSERT_EQ(zlstcp_test::Advise(udpmPeer.Get(), static_cast<IDispatch*>(udpmSink.Get()), &cookie), S_OK);
      ASSERT_EQ(udpmPeer->Open(), S_OK);
    }

    // Holds a reference to every opened stream, so the same objects are written to and closed
    // below.
    std::vector<ComPtr<IZLStream>> items;
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IZLStream> item;
      ASSERT_EQ(loaded->get_Item(i, item.ReleaseAndGetAddressOf()), S_OK);
      // Adds the stream's index to the message of a failure in this pass.
      SCOPED_TRACE(i);
      // Any success code will do for the open, whereas the writes and closes below must return
      // exactly S_OK.
      EXPECT_TRUE(SUCCEEDED(item->Open()));
      items.push_back(item);
    }
    // The TCP stream's connection.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    int accepted = -1;
    // Waits in slices of 100 ms until the stream's connection arrives or the bound runs out.
    // Nothing is written before the connection is accepted.
    while (accepted < 0 && std::chrono::steady_clock::now() < end) {
      platform::test::StopSignal never;
      if (platform::test::WaitReady(listener, POLLIN, never, std::chrono::milliseconds(100)))
        accepted = ::accept(listener, nullptr, nullptr);
    }
    ASSERT_GE(accepted, 0);
    // The same call serves every transport, and each peer must see exactly the four bytes "PING".
    for (const ComPtr<IZLStream>& item : items) EXPECT_EQ(item->WriteString(Bstr(u"PING").Get()), S_OK);

    bool closed = false;
    EXPECT_EQ(platform::test::ReceiveSome(accepted, std::chrono::milliseconds(kBound), closed, 4), "PING");
    EXPECT_EQ(pair.ReadMaster(4), "PING");
    EXPECT_TRUE(Received(*ipxSink, "PING"));
    // ASSERT, because the next line reads the first datagram and needs one to be there.
    ASSERT_TRUE(udpPeer.WaitFor(1, std::chrono::milliseconds(kBound)));
    EXPECT_EQ(udpPeer.Datagrams().at(0).bytes, "PING");
    // Read while the file stream is still open, so the text must reach the file without waiting
    // for Close.
    EXPECT_EQ(ReadText(written), "PING");
    // Exactly one request is expected, so a write that posts twice fails here; the check also
    // guards the index below.
    ASSERT_EQ(httpPeer.Requests().size(), 1u);
    EXPECT_EQ(httpPeer.Requests()[0].method, "POST");
    EXPECT_EQ(httpPeer.Requests()[0].body, "PING");
    if (multicast) {
      EXPECT_TRUE(Received(*udpmSink, "PING"));
    }

    for (const ComPtr<IZLStream>& item : items) EXPECT_EQ(item->Close(), S_OK);
    EXPECT_EQ(ipxPeer->Close(), S_OK);
    // Null in a run without multicast.
    if (udpmPeer) {
      EXPECT_EQ(udpmPeer->Close(), S_OK);
    }
    ::close(accepted);
    ::close(listener);

    ASSERT_EQ(SaveObjectToXmlFile(loaded.Get(), platform::Utf8ToUtf16(second.string()).c_str(), u"Streams",
                                  TRUE, TRUE),
              S_OK);
    // Compares the whole text, so even a changed order of elements or attributes counts as a
    // difference.
    EXPECT_EQ(ReadText(second), ReadText(first));
  }
};

TEST_F(e2e, all_transports) {
  std::string reason;
  // Tries the full run in a network of its own first; a false result means it could not be made,
  // and reason then says why.
  const bool ran = platform::test::RunInPrivateNetwork([this] { Run(true); }, reason, true);
  if (!ran) {
    // Multicast is left out where no private network can be made.
    std::cout << "multicast stream left out: " << reason << "\n";
    // Has to stay in scope until Run returns, because the IPX stream broadcasts during the run and
    // here does so on the machine's own network.
    const platform::test::ScopedBroadcastAddress loopback("127.255.255.255");
    Run(false);
  }
}

}  // namespace
