// A client TCP stream reaching its target through an HTTP proxy on
// 127.0.0.1: the shared HTTP fixture's CONNECT relay and scripted answers,
// scripted peers where the exact bytes or their timing matter, the
// platform's proxy settings from a fresh registry, and tinyproxy.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "../tcp/tcp_fixture.h"
#include "CZLSocket.h"
#include "CZLSocketAddress.h"
#include "CZLStreamTcpHttpTunnel.h"
#include "http_fixture.h"
#include "outside_server.h"
#include "platform/unicode.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::test::HttpFixture;
using platform::test::ScriptedTcpPeer;
using zlstcp_test::Eventually;
using zlstcp_test::kBound;
using zlstcp_test::RawSocket;
using zlstcp_test::StatusTexts;
using zlstcp_test::Text;
using zlstcp_test::U16;

const std::string kProxyAuthenticate =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"zl\"\r\n"
    "Content-Length: 0\r\n\r\n";

// The reply wait of every tunnel the case makes. A connection stream talks
// to the proxy through a tunnel of its own, made from its parent's saved
// form, so a wait set on the parent's tunnel object never reaches it: the
// fixture's wait reaches the copies through the class they are made from.
std::atomic<long> replyWait{CZLStreamTcpHttpTunnel::kProxyWait};

HRESULT MakeTunnel(IUnknown* outer, REFIID iid, void** out) noexcept {
  ComPtr<IZLStreamTcpHttpTunnel> made;
  const HRESULT hr = platform::ComObject<CZLStreamTcpHttpTunnel>::Create(outer, IID_IZLStreamTcpHttpTunnel,
                                                                         made.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  static_cast<CZLStreamTcpHttpTunnel*>(made.Get())->SetReplyWait(replyWait.load());
  return made->QueryInterface(iid, out);
}

constexpr platform::ClassEntry kTunnelClass[] = {{&CLSID_CZLStreamTcpHttpTunnel, &MakeTunnel, nullptr}};

class TunnelNet : public zlstcp_test::TcpFixture {
 protected:
  void SetUp() override {
    TcpFixture::SetUp();
    // The platform's settings come from the fresh registry, not from this
    // machine's environment.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ftp_proxy", "FTP_PROXY", "no_proxy", "NO_PROXY"})
      env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
    stream_->put_EnableRx(VARIANT_FALSE);
    stream_->put_Port(target_.Port());
    stream_->put_ReconnectWait(50);
    stream_->put_OutputList(0, Bstr(u"127.0.0.1").Get());
    tcp_->SetConnectBound(2000);
    sink_ = zlstcp_test::AdvisedSink(stream_.Get());
    // The tunnels made here rather than from the module, for their reply
    // wait: on a loaded machine the proxy's answer may take longer than the
    // product's wait, and an attempt given up for that would add a CONNECT
    // to what the cases count. Within the stream's thread-stop bound, so
    // that a Close during an exchange still ends in time. The case about
    // that wait sets it back.
    replyWait = 2000;
    ASSERT_EQ(classes_.Register(kTunnelClass), S_OK);
    ASSERT_EQ(MakeTunnel(nullptr, IID_IZLStreamTcpHttpTunnel, tunnel_.ReleaseAndGetVoidAddressOf()), S_OK);
  }
  void TearDown() override {
    if (stream_) stream_->Close();
    TcpFixture::TearDown();
  }

  // The tunnel names `port` on 127.0.0.1, with these credentials, and goes
  // into the stream.
  void UseProxy(std::uint16_t port, const char16_t* user = nullptr, const char16_t* password = nullptr) {
    ASSERT_EQ(tunnel_->put_Address(Bstr(u"127.0.0.1").Get()), S_OK);
    ASSERT_EQ(tunnel_->put_Port(port), S_OK);
    // None clears what an earlier case set.
    ASSERT_EQ(tunnel_->put_UserName(user ? Bstr(user).Get() : nullptr), S_OK);
    ASSERT_EQ(tunnel_->SetPassword(password ? Bstr(password).Get() : nullptr), S_OK);
    ASSERT_EQ(stream_->put_Tunnel(tunnel_.Get()), S_OK);
  }
  void UseSystemSettings(std::optional<DWORD> enable, const std::u16string& server) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform\\Internet", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (enable)
      RegSetValueExW(key, u"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*enable), sizeof(DWORD));
    RegSetValueExW(key, u"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>((server.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    ASSERT_EQ(tunnel_->put_IESettings(VARIANT_TRUE), S_OK);
    ASSERT_EQ(stream_->put_Tunnel(tunnel_.Get()), S_OK);
  }

  std::string TargetText() const { return "127.0.0.1:" + std::to_string(target_.Port()); }
  std::string ConnectRequest(const std::string& authorization = {}) const {
    return "CONNECT " + TargetText() + " HTTP/1.1\r\nHost:127.0.0.1\r\n" +
           (authorization.empty() ? "" : "Proxy-Authorization:" + authorization + "\r\n") + "\r\n";
  }

  // Everything the stream raised as received data since the last mark.
  std::string ReceivedIn(const std::vector<RecordedEvent>& events) const {
    std::string all;
    for (const RecordedEvent& event : events) {
      if (event.dispid != DISPID_ZLSE_ONRECEIVEDATA || event.args.at(0).vt != (VT_ARRAY | VT_UI1)) continue;
      const SAFEARRAY* bytes = event.args.at(0).parray;
      all.append(static_cast<const char*>(bytes->pvData), bytes->rgsabound[0].cElements);
    }
    return all.substr(std::min(all.size(), receivedMark_));
  }
  std::string Received() const { return ReceivedIn(sink_->Events()); }
  void MarkReceived() { receivedMark_ += Received().size(); }
  bool WaitForReceived(const std::string& text) const {
    return sink_->WaitUntil(
               [&](const std::vector<RecordedEvent>& events) { return ReceivedIn(events).size() >= text.size(); },
               kBound) &&
           Received() == text;
  }
  // The "TCP Connect" statuses raised so far.
  static std::vector<std::u16string> ConnectStatusesIn(const std::vector<RecordedEvent>& events) {
    std::vector<std::u16string> found;
    for (const std::u16string& text : StatusTexts(events))
      if (text.rfind(u"TCP Connect 127.0.0.1 : ", 0) == 0) found.push_back(text);
    return found;
  }
  std::vector<std::u16string> ConnectStatuses() const { return ConnectStatusesIn(sink_->Events()); }
  bool WaitForConnectStatuses(size_t count) const {
    return sink_->WaitUntil(
        [&](const std::vector<RecordedEvent>& events) { return ConnectStatusesIn(events).size() >= count; },
        kBound);
  }
  // Every status raised so far, one a line, for a failure's message.
  std::string AllStatuses() const {
    std::string all;
    for (const std::u16string& text : StatusTexts(sink_->Events())) all += platform::Utf16ToUtf8(text) + "\n";
    return all;
  }
  // Lines of the platform log that tell of a proxy's reply given up.
  size_t TunnelLogLines() const {
    const auto lines = log_.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("HTTP tunnel") != std::string::npos;
    }));
  }
  bool WaitConnected() const {
    return Eventually([&] {
      VARIANT_BOOL connected = VARIANT_FALSE;
      stream_->get_Connected(&connected);
      return connected == VARIANT_TRUE;
    });
  }
  // The target takes "hello" and answers "ok".
  void ScriptTarget() { target_.Expect("hello").Send("ok").WaitForSignal().Close(); }
  // Data both ways, then the stream closed before its peer ends: a peer's
  // close makes the stream connect again after ReconnectWait, through the
  // proxy, so whatever a case counts afterwards (the proxy's requests, the
  // connect statuses) would depend on how fast the test looks.
  void ExpectDataFlows(ScriptedTcpPeer& peer) {
    ASSERT_TRUE(WaitConnected()) << AllStatuses();
    ASSERT_EQ(stream_->WriteString(Bstr(u"hello").Get()), S_OK);
    EXPECT_TRUE(WaitForReceived("ok")) << Received() << "\n" << AllStatuses();
    stream_->Close();
    peer.Signal();
    EXPECT_TRUE(peer.Wait());
  }
  void ExpectDataFlows() { ExpectDataFlows(target_); }
  // Neither the password nor its Base64 form in any status or log line.
  void ExpectNoCredentialsShown(const std::string& secret, const std::string& encoded) {
    for (const std::u16string& text : StatusTexts(sink_->Events())) {
      EXPECT_EQ(text.find(U16(secret)), std::u16string::npos) << platform::Utf16ToUtf8(text);
      EXPECT_EQ(text.find(U16(encoded)), std::u16string::npos) << platform::Utf16ToUtf8(text);
    }
    for (const std::string& line : log_.Lines()) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
      EXPECT_EQ(line.find(encoded), std::string::npos) << line;
    }
  }

  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
  platform::test::LogCapture log_;
  HttpFixture proxy_;
  ScriptedTcpPeer target_;
  platform::ProcessClassRegistration classes_;
  ComPtr<IZLStreamTcpHttpTunnel> tunnel_;
  CRecordingSink::Ptr sink_;
  size_t receivedMark_ = 0;
};

TEST_F(TunnelNet, TheRelayCarriesTheDataAndItsReplyNeverReachesTheStream) {
  ScriptTarget();
  target_.Start();
  UseProxy(proxy_.Port());
  ASSERT_EQ(stream_->Open(), S_OK);
  ExpectDataFlows();
  const auto requests = proxy_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path + " " + requests[0].version,
            "CONNECT " + TargetText() + " HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1");
  EXPECT_TRUE(ConnectStatuses().empty());
}

TEST_F(TunnelNet, OneBasicChallengeIsAnswered) {
  struct Case {
    const char16_t* user;
    const char16_t* password;
    const char* credentials;
  };
  for (const Case& c : {Case{u"user", u"pass", "Basic dXNlcjpwYXNz"}, Case{nullptr, nullptr, "Basic Og=="}}) {
    SCOPED_TRACE(c.credentials);
    MarkReceived();
    HttpFixture proxy;
    ScriptedTcpPeer target;
    target.Expect("hello").Send("ok").WaitForSignal().Close();
    target.Start();
    stream_->put_Port(target.Port());
    proxy.ScriptConnect(kProxyAuthenticate);
    UseProxy(proxy.Port(), c.user, c.password);
    ASSERT_EQ(stream_->Open(), S_OK);
    ExpectDataFlows(target);
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "");
    EXPECT_EQ(requests[1].Header("Proxy-Authorization"), c.credentials);
    ExpectNoCredentialsShown("pass", "dXNlcjpwYXNz");
  }
}

// The exact bytes of both requests, and the target's first bytes sent in
// the same breath as the proxy's acceptance: they are the stream's, the
// reply is not.
TEST_F(TunnelNet, TheSecondRequestCarriesTheCredentialsBeforeItsBlankLine) {
  ScriptedTcpPeer proxy;
  proxy.Expect(ConnectRequest())
      .Send(kProxyAuthenticate)
      .Expect(ConnectRequest("Basic dXNlcjpwYXNz"))
      .Send("HTTP/1.1 200 Connection established\r\nProxy-agent: test\r\n\r\nok")
      .Expect("hello")
      .WaitForSignal()
      .Close();
  proxy.Start();
  UseProxy(proxy.Port(), u"user", u"pass");
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_TRUE(WaitForReceived("ok")) << Received();
  ASSERT_EQ(stream_->WriteString(Bstr(u"hello").Get()), S_OK);
  // Closed before the proxy ends, as in ExpectDataFlows.
  EXPECT_TRUE(Eventually([&] { return proxy.Received().ends_with("hello"); })) << proxy.Received();
  stream_->Close();
  proxy.Signal();
  EXPECT_TRUE(proxy.Wait());
}

TEST_F(TunnelNet, RefusalsAreReportedAndRetried) {
  struct Case {
    std::vector<std::string> answers;
    const char16_t* code;
  };
  for (const Case& c : {Case{{kProxyAuthenticate, kProxyAuthenticate}, u"0x80070005"},
                        Case{{HttpFixture::Answer(403, "Forbidden")}, u"0x80004005"}}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.code));
    MarkReceived();
    HttpFixture proxy;
    ScriptedTcpPeer target;
    target.Expect("hello").Send("ok").WaitForSignal().Close();
    target.Start();
    stream_->put_Port(target.Port());
    for (const std::string& answer : c.answers) proxy.ScriptConnect(answer);
    UseProxy(proxy.Port(), u"user", u"wrong");
    const size_t before = ConnectStatuses().size();
    EXPECT_TRUE(SUCCEEDED(stream_->Open()));
    ASSERT_TRUE(WaitForConnectStatuses(before + 1));
    const std::u16string status = ConnectStatuses()[before];
    EXPECT_NE(status.find(c.code), std::u16string::npos) << platform::Utf16ToUtf8(status);
    // The next attempt finds the relay.
    ExpectDataFlows(target);
    EXPECT_EQ(proxy.Requests().size(), c.answers.size() + 1) << AllStatuses();
    ExpectNoCredentialsShown("wrong", "dXNlcjp3cm9uZw==");
  }
}

// A status that comes in two pieces 50 ms apart is read whole.
TEST_F(TunnelNet, ASplitStatusIsReadWhole) {
  ScriptedTcpPeer proxy;
  proxy.Expect(ConnectRequest()).Send("HTTP/1.1 ").WaitForSignal().Send("200 OK\r\n\r\n").Expect("hello")
      .Send("ok").WaitForSignal().Close();
  proxy.Start();
  UseProxy(proxy.Port());
  stream_->put_AsyncConnect(VARIANT_TRUE);
  ASSERT_TRUE(SUCCEEDED(stream_->Open()));
  ASSERT_TRUE(Eventually([&] { return proxy.Received() == ConnectRequest(); }));
  // The scenario's pause, not a wait for anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  proxy.Signal();
  ExpectDataFlows(proxy);
  EXPECT_TRUE(ConnectStatuses().empty());
}

// Proxies that stall in their reply's head, never end it, or close: each
// attempt fails with E_FAIL, is reported, and another follows.
TEST_F(TunnelNet, RepliesThatStallOverflowOrCloseFailTheAttempt) {
  std::string endless = "HTTP/1.1 200 OK\r\n";
  while (endless.size() < 9000) endless += "X-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  struct Case {
    const char* name;
    std::string reply;
    bool close;
    bool logged;
  };
  // The product's own wait: what the stall case measures.
  replyWait = CZLStreamTcpHttpTunnel::kProxyWait;
  for (const Case& c : {Case{"stall", "HTTP/1.1 200 OK\r\nVia: x", false, false},
                        Case{"endless", endless, false, true}, Case{"close", "", true, false}}) {
    SCOPED_TRACE(c.name);
    const size_t logged = TunnelLogLines();
    ScriptedTcpPeer proxy;
    proxy.Expect(ConnectRequest());
    if (c.close) {
      proxy.Close();
    } else {
      proxy.Send(c.reply).WaitForSignal().Close();
    }
    proxy.Start();
    UseProxy(proxy.Port());
    const size_t before = ConnectStatuses().size();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(SUCCEEDED(stream_->Open()));
    // The first attempt, then at least one more.
    ASSERT_TRUE(WaitForConnectStatuses(before + 2));
    const std::u16string status = ConnectStatuses()[before];
    EXPECT_NE(status.find(u"0x80004005"), std::u16string::npos) << platform::Utf16ToUtf8(status);
    if (std::string(c.name) == "stall") {
      EXPECT_GE(zlstcp_test::MillisecondsSince(start), CZLStreamTcpHttpTunnel::kProxyWait - 50);
    }
    stream_->Close();
    proxy.Signal();
    EXPECT_TRUE(proxy.Wait());
    EXPECT_EQ(TunnelLogLines() - logged, c.logged ? 1u : 0u);
  }
}

// A proxy that sends its reply a byte at a time, each just inside the
// exchange's wait, is given up at the reply's one deadline.
TEST_F(TunnelNet, AReplyDrippedJustInsideEachWaitEndsAtTheDeadline) {
  platform::ComObject<CZLStreamTcpHttpTunnel>* object = nullptr;
  ASSERT_EQ(platform::ComObject<CZLStreamTcpHttpTunnel>::CreateInstance(&object), S_OK);
  ComPtr<IZLStreamTcpHttpTunnel> tunnel;
  ASSERT_EQ(object->InternalQueryInterface(IID_IZLStreamTcpHttpTunnel, tunnel.ReleaseAndGetVoidAddressOf()),
            S_OK);
  object->SetReplyDeadlineForTest(1000);
  RawSocket proxy;
  const uint16_t port = proxy.Listen();
  ASSERT_NE(port, 0);
  // The stream's own kind of socket, connected to the proxy.
  CZLSocket client;
  ASSERT_EQ(client.Create(SOCK_STREAM), S_OK);
  CZLSocketAddress proxyAddress;
  ASSERT_EQ(proxyAddress.Set(u"127.0.0.1", port), S_OK);
  ASSERT_EQ(client.Connect(&proxyAddress), S_OK);
  const std::string request = "CONNECT display.test:80 HTTP/1.1\r\nHost:display.test\r\n\r\n";
  std::atomic<bool> stop{false};
  std::thread dripping([&] {
    RawSocket peer = proxy.Accept();
    if (peer.Receive(request.size()) != request) return;
    peer.Send("HTTP/1.1 200 OK\r\n");
    while (!stop.load()) {
      peer.Send("X");
      // The proxy's pace: well inside each 400 ms wait, so only the
      // deadline can end the reply.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tunnel->Open(static_cast<LONG>(client.Handle()), Bstr(u"display.test").Get(), 80), E_FAIL);
  const long long took = zlstcp_test::MillisecondsSince(start);
  stop = true;
  dripping.join();
  // Not before the deadline; and given up at all, where each byte's own
  // wait alone would let the drip go on for minutes (the upper bound only
  // ends a case whose reply is never given up).
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 10000);
}

TEST_F(TunnelNet, AnEmptyProxyAddressFailsBeforeAnySocketGoesOut) {
  RawSocket listener;
  const std::uint16_t port = listener.Listen();
  ASSERT_NE(port, 0);
  ASSERT_EQ(tunnel_->put_Port(port), S_OK);
  ASSERT_EQ(stream_->put_Tunnel(tunnel_.Get()), S_OK);
  EXPECT_TRUE(SUCCEEDED(stream_->Open()));
  ASSERT_TRUE(WaitForConnectStatuses(1));
  EXPECT_NE(ConnectStatuses()[0].find(u"0x80070057"), std::u16string::npos)
      << platform::Utf16ToUtf8(ConnectStatuses()[0]);
  stream_->Close();
  EXPECT_FALSE(listener.Readable(0));
}

TEST_F(TunnelNet, DestinationsOnTheBypassListAreReachedDirectly) {
  ScriptTarget();
  target_.Start();
  ASSERT_EQ(tunnel_->put_Bypass(Bstr(u"127.*").Get()), S_OK);
  UseProxy(proxy_.Port());
  ASSERT_EQ(stream_->Open(), S_OK);
  ExpectDataFlows();
  EXPECT_TRUE(proxy_.Requests().empty());
}

TEST_F(TunnelNet, ThePlatformsProxyListIsTriedEntryByEntry) {
  RawSocket closed;
  const std::uint16_t closedPort = closed.Listen();
  closed.Close();  // nobody listens there now
  ScriptTarget();
  target_.Start();
  UseSystemSettings(1, u"http=127.0.0.1:" + U16(std::to_string(closedPort)) + u";127.0.0.1:" +
                           U16(std::to_string(proxy_.Port())));
  ASSERT_EQ(stream_->Open(), S_OK);
  ExpectDataFlows();
  ASSERT_EQ(proxy_.Requests().size(), 1u);
  EXPECT_EQ(proxy_.Requests()[0].method, "CONNECT");
}

TEST_F(TunnelNet, WithoutAnHttpProxyInThePlatformsSettings) {
  // Proxies switched off: the target directly.
  ScriptTarget();
  target_.Start();
  UseSystemSettings(0, u"127.0.0.1:" + U16(std::to_string(proxy_.Port())));
  ASSERT_EQ(stream_->Open(), S_OK);
  ExpectDataFlows();
  EXPECT_TRUE(proxy_.Requests().empty());
  stream_->Close();

  // Only a proxy for another scheme: no way through, and none tried.
  UseSystemSettings(1, u"ftp=127.0.0.1:" + U16(std::to_string(proxy_.Port())));
  const size_t before = ConnectStatuses().size();
  EXPECT_TRUE(SUCCEEDED(stream_->Open()));
  ASSERT_TRUE(WaitForConnectStatuses(before + 1));
  EXPECT_NE(ConnectStatuses()[before].find(u"0x80004005"), std::u16string::npos);
  stream_->Close();
  EXPECT_TRUE(proxy_.Requests().empty());
}

TEST_F(TunnelNet, TinyproxyCarriesTheData) {
  platform::test::OutsideServer tinyproxy = platform::test::OutsideServer::Proxy();
  ZL_START_OR_SKIP(tinyproxy);
  ScriptTarget();
  target_.Start();
  UseProxy(tinyproxy.Port());
  ASSERT_EQ(stream_->Open(), S_OK) << tinyproxy.Output();
  ExpectDataFlows();
}

}  // namespace
