// The TSN feed connection against a scripted feed server on 127.0.0.1: the
// login, the framing of messages, the rotation over the servers, the tunnel
// and the daily clear, on the real core, sports database and TCP stream.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "CSportsDBClient.h"
#include "CTSNDriver.h"
#include "CTSNPPConfig.h"
#include "DriverHelpers.h"
#include "Kiv2TSN.h"
#include "XmlFiles.h"
#include "XmlHelpers.h"
#include "driver_test_support.h"
#include "fake_clock.h"
#include "http_fixture.h"
#include "loopback_sockets.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/messages.h"
#include "platform/object.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/winsock.h"
#include "recording_sink.h"
#include "registry_support.h"
#include "scripted_tcp_peer.h"
#include "test_support.h"
#include "tsn_test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::test::ScriptedTcpPeer;
using driverframework_test::CountOf;
using driverframework_test::ReadFileBytes;
using driverframework_test::ReportsOf;

std::string CorpusMessage(const char* file) {
  std::string text = ReadFileBytes(fs::path(TSN_TEST_DATA) / file);
  // The feed sends the message element alone.
  return text.substr(text.find("<message>"));
}

// A message of the corpus for one basketball game with its own id and
// home score (and visiting team, and period scores when asked).
std::string Game(int id, int home, const std::string& visitor = "NTH", bool periods = false) {
  return "<message><XML_File_ID>1</XML_File_ID><heading>AC Scores</heading>"
         "<category>Scores</category><league>AC</league><game id=\"" +
         std::to_string(id) +
         "\" date=\"2026-12-14\" time=\"19:30\" clock=\"4:12\" status=\"In Progress\" "
         "period=\"3\"><visitor code=\"" + visitor + "\" score=\"1\"/><home code=\"STH\" score=\"" +
         std::to_string(home) + "\"/>" +
         (periods ? "<periods><period number=\"1\" visitor=\"1\" home=\"" + std::to_string(home) +
                        "\"/></periods>"
                  : "") +
         "</game></message>";
}

const char kLogin[] = "The Sports Network feed";

// The bytes a monitor event shows.
std::string MonitorText(const RecordedEvent& event) {
  const VARIANT& data = event.args.at(0);
  if (data.vt == VT_BSTR && data.bstrVal)
    return platform::Utf16ToUtf8(std::u16string_view(data.bstrVal, SysStringLen(data.bstrVal)));
  if (data.vt == (VT_ARRAY | VT_UI1) && data.parray)
    return std::string(static_cast<const char*>(data.parray->pvData), data.parray->rgsabound[0].cElements);
  return {};
}

// Records the stream's events as the Port Monitor would see them.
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

// A feed server on 127.0.0.1 that logs every connection in, one at a time,
// and then keeps sending score messages until the connection closes.
class LoopingFeedServer {
 public:
  LoopingFeedServer() : listener_(platform::test::ListenLoopback(port_)), thread_([this] { Run(); }) {}
  ~LoopingFeedServer() {
    stop_.Signal();
    thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  std::uint16_t Port() const { return port_; }
  int Logins() const { return logins_.load(); }

 private:
  void Run() {
    while (!stop_.Signalled()) {
      if (!platform::test::WaitReady(listener_, POLLIN, stop_, std::chrono::seconds(10))) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Serve(fd);
      close(fd);
    }
  }
  bool Expect(int fd, const std::string& text) {
    std::string got;
    while (got.size() < text.size()) {
      bool closed = false;
      got += platform::test::ReceiveSome(fd, std::chrono::seconds(10), closed, text.size() - got.size());
      if (closed || stop_.Signalled()) return false;
    }
    return got == text;
  }
  void Serve(int fd) {
    using platform::test::SendAll;
    if (!SendAll(fd, "Username: ") || !Expect(fd, "u\r\n") || !SendAll(fd, "Password: ") ||
        !Expect(fd, "pw\r\n") || !SendAll(fd, kLogin))
      return;
    ++logins_;
    for (int game = 0; !stop_.Signalled(); ++game) {
      bool closed = false;
      platform::test::ReceiveSome(fd, std::chrono::milliseconds(5), closed);
      if (closed || !SendAll(fd, Game(6000 + game % 20, game))) return;
    }
  }

  std::uint16_t port_ = 0;
  int listener_;
  platform::test::StopSignal stop_;
  std::atomic<int> logins_{0};
  std::thread thread_;
};

class TSNFeed : public tsn_test::TsnTest {
 protected:
  TSNFeed()
      : TsnTest({SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE, KIV2TSN_MODULE}) {}
  void TearDown() override {
    if (driver_) {
      driver_->Disconnect();
      driver_.Reset();
    }
    TsnTest::TearDown();
  }

  // A connected driver with no server yet (so nothing is contacted), the
  // corpus' teams stored and handed to its rules.
  void ConnectDriver(LONG port, LONG silenceLimit = 100000) {
    ASSERT_EQ(platform::MakeComObject<CTSNDriver>(&driver_), S_OK);
    CTSNDriver::Timings timings;
    timings.houseKeepingMs = 20;
    timings.silenceLimit = silenceLimit;
    timings.promptDelayMs = 0;
    Code().SetTimings(timings);
    ASSERT_EQ(driver_->put_Usn(Bstr(u"u").Get()), S_OK);
    ASSERT_EQ(driver_->put_Psw(Bstr(u"pw").Get()), S_OK);
    ASSERT_EQ(driver_->put_Port(port), S_OK);
    ASSERT_EQ(driver_->put_Tunneling(0), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK) << Log();
    ComPtr<IXMLDOMDocument> teams;
    ASSERT_EQ(Store(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>" + Team(u"101", u"NTH") +
                    Team(u"102", u"STH") + Team(u"103", u"EST") + Team(u"104", u"WST") +
                    u"</Records>"),
              S_OK);
    ASSERT_EQ(CSportsDBClient::Instance().SelectAllTeams(teams.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(Code().Translator()->SetTranslatorLookup(u"Teams", teams.Get()), S_OK);
  }
  void UseServers(const char16_t* ip1, const char16_t* ip2 = u"") {
    ASSERT_EQ(driver_->put_Ip1(Bstr(ip1).Get()), S_OK);
    ASSERT_EQ(driver_->put_Ip2(Bstr(ip2).Get()), S_OK);
  }

  static std::u16string Team(const char16_t* id, const char16_t* code) {
    return std::u16string(u"<Record Table=\"TEAMS\"><TMID>") + id +
           u"</TMID><LGID>6567</LGID><CODE>" + code + u"</CODE></Record>";
  }
  static HRESULT Store(const std::u16string& records) {
    ComPtr<IXMLDOMDocument> document;
    HRESULT hr = LoadXmlDocument(document.ReleaseAndGetAddressOf(), records.c_str());
    if (FAILED(hr)) return hr;
    return CSportsDBClient::Instance().PersistDocument(document.Get());
  }

  CTSNDriver& Code() { return *static_cast<CTSNDriver*>(driver_.Get()); }
  unsigned char State() {
    unsigned char state = 0;
    driver_->get_ConnectionState(&state);
    return state;
  }
  std::string Query(const char16_t* sql) {
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CreateTextCommand(sql, command.ReleaseAndGetAddressOf()), S_OK);
    Bstr mime;
    platform::Variant result;
    EXPECT_EQ(driver_->ExecuteCommand(command.Get(), mime.Out(), result.Out()), S_OK);
    if (result.vt != VT_BSTR) return {};
    return platform::Utf16ToUtf8(std::u16string_view(result.bstrVal, SysStringLen(result.bstrVal)));
  }
  size_t Rows(const char16_t* sql) { return CountOf(Query(sql), "<Record>"); }
  std::string HomeScore(int game) {
    const std::string answer = Query(
        (u"SELECT HSCORE FROM BB_COMPETITIONS WHERE COMPID = " + platform::Utf8ToUtf16(std::to_string(game)))
            .c_str());
    const size_t start = answer.find("<HSCORE>");
    if (start == std::string::npos) return "none";
    return answer.substr(start + 8, answer.find("</HSCORE>") - start - 8);
  }

  // Runs the test thread's loop (the driver's timers live on it) until
  // `done`, within ten seconds.
  static bool PumpUntil(const std::function<bool()>& done) {
    auto loop = platform::CurrentThreadLoop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop->pump(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    }
    return true;
  }

  ComPtr<ITSNDriver> driver_;
};

TEST_F(TSNFeed, LoginAnswersThePromptsAndNeverShowsThePassword) {
  ScriptedTcpPeer peer;
  peer.Send("Username: ").Expect("u\r\n").Send("Password: ").Expect("pw\r\n").Send(kLogin)
      .WaitForSignal().Close();
  peer.Start();
  ConnectDriver(peer.Port());
  ComPtr<IZLStreamTcp> stream;
  ASSERT_EQ(driver_->get_StreamPtr(stream.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(stream->put_Monitor(VARIANT_TRUE), S_OK);
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  AdviseSink(stream.Get(), sinkUnknown.Get());
  UseServers(u"127.0.0.1");

  ASSERT_TRUE(PumpUntil([&] { return State() == (int(TSN_SVR1) | TSN_CONNECTED); })) << Log();
  EXPECT_EQ(Code().LoginState(), LOGIN_MASK);
  peer.Signal();
  ASSERT_TRUE(peer.Wait()) << peer.Failure();
  EXPECT_EQ(peer.Received(), "u\r\npw\r\n");
  VARIANT_BOOL monitor = VARIANT_FALSE;
  ASSERT_EQ(stream->get_Monitor(&monitor), S_OK);
  EXPECT_EQ(monitor, VARIANT_TRUE);

  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "CTSNDriver(ConnectToTelnetServer): Attempting to open stream to server 127.0.0.1"), 1u);
  EXPECT_EQ(CountOf(log, "CTSNDriver(ConnectToTelnetServer): Open stream to server 127.0.0.1 succeeded!"), 1u);
  EXPECT_EQ(CountOf(log, "CTSNDriver(ReceiveData): getting username prompt!"), 1u);
  EXPECT_EQ(CountOf(log, "CTSNDriver(ReceiveData): getting password prompt!"), 1u);
  EXPECT_EQ(CountOf(log, "CTSNDriver(ReceiveData): Login to TSN Server succeeded!"), 1u);
  EXPECT_EQ(log.find("pw"), std::string::npos);
  // The monitor shows the user name going out, never the password; its
  // events reach the sink after the bytes reached the peer.
  std::string monitored;
  const auto monitoredText = [&] {
    monitored.clear();
    for (const RecordedEvent& event : sink->Events())
      if (event.dispid == DISPID_ZLSE_ONMONITOR) monitored += MonitorText(event) + "|";
    return monitored.find("u\r\n") != std::string::npos;
  };
  EXPECT_TRUE(PumpUntil(monitoredText)) << monitored;
  EXPECT_EQ(monitored.find("pw"), std::string::npos) << monitored;
}

// The port applied on the settings page lives on in the driver's saved
// settings: a new driver loaded from them logs in on that port. A file
// saved before the port was kept there gives the port a new driver has.
TEST_F(TSNFeed, TheAppliedPortIsSavedAndTheLoadedDriverOpensItsFeedThere) {
  ScriptedTcpPeer peer;
  peer.Send("Username: ").Expect("u\r\n").Send("Password: ").Expect("pw\r\n").Send(kLogin)
      .WaitForSignal().Close();
  peer.Start();
  const fs::path file = Home() / "TSN.xml";
  {
    // What the page's Apply sets, then the driver saved with its settings.
    ComPtr<ITSNDriver> applied;
    ASSERT_EQ(platform::MakeComObject<CTSNDriver>(&applied), S_OK);
    ASSERT_EQ(applied->put_Usn(Bstr(u"u").Get()), S_OK);
    ASSERT_EQ(applied->put_Psw(Bstr(u"pw").Get()), S_OK);
    ASSERT_EQ(applied->put_SavePsw(1), S_OK);
    ASSERT_EQ(applied->put_Ip1(Bstr(u"127.0.0.1").Get()), S_OK);
    ASSERT_EQ(applied->put_Port(peer.Port()), S_OK);
    ASSERT_EQ(applied->put_Tunneling(0), S_OK);
    ASSERT_EQ(SaveObjectToXmlFile(applied.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                  u"Driver", TRUE, FALSE),
              S_OK);
  }

  ASSERT_EQ(platform::MakeComObject<CTSNDriver>(&driver_), S_OK);
  CTSNDriver::Timings timings;
  timings.houseKeepingMs = 20;
  timings.promptDelayMs = 0;
  Code().SetTimings(timings);
  ASSERT_EQ(LoadObjectFromXmlFile(driver_.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                  u"Driver"),
            S_OK);
  EXPECT_EQ(driverframework_test::Number(driver_.Get(), &ITSNDriver::get_Port), peer.Port());
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK) << Log();
  ASSERT_TRUE(PumpUntil([&] {
    return State() == (int(TSN_SVR1) | TSN_CONNECTED) && Code().LoginState() == LOGIN_MASK;
  })) << Log();
  peer.Signal();
  ASSERT_TRUE(peer.Wait()) << peer.Failure();
  EXPECT_EQ(peer.Received(), "u\r\npw\r\n");

  // The same file without the port.
  std::string text = driverframework_test::ReadFileBytes(file);
  const std::string port = " Port=\"" + std::to_string(peer.Port()) + "\"";
  const size_t at = text.find(port);
  ASSERT_NE(at, std::string::npos) << text;
  text.erase(at, port.size());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ComPtr<ITSNDriver> older;
  ASSERT_EQ(platform::MakeComObject<CTSNDriver>(&older), S_OK);
  ASSERT_EQ(LoadObjectFromXmlFile(older.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                  u"Driver"),
            S_OK);
  EXPECT_EQ(driverframework_test::Number(older.Get(), &ITSNDriver::get_Port),
            CTSNDriver::kDefaultPort);
  EXPECT_EQ(driverframework_test::Text(older.Get(), &ITSNDriver::get_Ip1), u"127.0.0.1");
}

TEST_F(TSNFeed, MessagesAreFramedAcrossChunksAndStoredOnce) {
  const std::string c = Game(5003, 30);
  ScriptedTcpPeer peer;
  peer.Send("Username: more").WaitForSignal()
      .Send("x The Sports Network").WaitForSignal()
      .Send("junk" + Game(5001, 10) + Game(5002, 20) + c.substr(0, 40)).WaitForSignal()
      .Send(c.substr(40)).WaitForSignal()
      .Send(CorpusMessage("news.xml")).WaitForSignal()
      .Send(CorpusMessage("news.xml")).WaitForSignal()
      .Close();
  peer.Start();
  ConnectDriver(peer.Port());
  UseServers(u"127.0.0.1");
  ASSERT_TRUE(PumpUntil([&] { return (State() & 0xF0) == TSN_SVR1 && Code().FeedSlotDrained(0) > 0; }));

  // Neither chunk is a prompt or the banner: nothing answered, no login.
  auto drained = [&] { return Code().FeedSlotDrained(0); };
  LONG before = drained();
  peer.Signal();
  ASSERT_TRUE(PumpUntil([&] { return drained() > before; }));
  before = drained();
  peer.Signal();
  ASSERT_TRUE(PumpUntil([&] { return HomeScore(5002) == "20"; })) << Log();
  EXPECT_EQ(HomeScore(5001), "10");
  EXPECT_EQ(HomeScore(5003), "none");
  EXPECT_EQ(Code().LoginState(), 0);
  peer.Signal();
  ASSERT_TRUE(PumpUntil([&] { return HomeScore(5003) == "30"; }));
  EXPECT_EQ(Rows(u"SELECT * FROM BB_COMPETITIONS"), 3u);

  // News only while the switch is on.
  before = drained();
  peer.Signal();
  ASSERT_TRUE(PumpUntil([&] { return drained() > before; }));
  EXPECT_EQ(Rows(u"SELECT * FROM NEWS"), 0u);
  ASSERT_EQ(driver_->put_NewsEnabled(1), S_OK);
  peer.Signal();
  ASSERT_TRUE(PumpUntil([&] { return Rows(u"SELECT * FROM NEWS") == 1u; }));
  peer.Signal();
  ASSERT_TRUE(peer.Wait()) << peer.Failure();
  EXPECT_EQ(peer.Received(), "");
}

TEST_F(TSNFeed, SilenceMovesTheFeedToTheNextServerWhichLogsInAgain) {
  ScriptedTcpPeer first;
  first.Send("Username: ").Expect("u\r\n").Send("Password: ").Expect("pw\r\n").Send(kLogin);
  ScriptedTcpPeer second;
  second.Send("Username: ").Expect("u\r\n").Send("Password: ").Expect("pw\r\n").Send(kLogin)
      .WaitForSignal().Close();
  first.Start();
  second.Start();
  ConnectDriver(first.Port(), 5);
  UseServers(u"127.0.0.1", u"localhost");
  ASSERT_TRUE(PumpUntil([&] { return Code().LoginState() == LOGIN_MASK; })) << Log();
  ASSERT_TRUE(first.Wait()) << first.Failure();
  // The next connection goes to the second server's port ("localhost" is
  // the same loopback host).
  ASSERT_EQ(driver_->put_Port(second.Port()), S_OK);
  ASSERT_TRUE(PumpUntil([&] {
    return State() == (int(TSN_SVR2) | TSN_CONNECTED) && Code().LoginState() == LOGIN_MASK;
  })) << Log();
  second.Signal();
  ASSERT_TRUE(second.Wait()) << second.Failure();

  // The release writes what the log still counted (the second login came
  // within the minute).
  driver_->Disconnect();
  driver_.Reset();
  const std::string log = Log();
  EXPECT_EQ(ReportsOf(log, "CTSNDriver(OnHouseKeeping): Didn't receive data over 10 minutes, reconnect!"), 1u);
  EXPECT_EQ(ReportsOf(log, "CTSNDriver(CloseConnection): Connection to 127.0.0.1 is closed."), 1u);
  EXPECT_EQ(ReportsOf(log, "Open stream to server localhost succeeded!"), 1u);
  EXPECT_EQ(ReportsOf(log, "Login to TSN Server succeeded!"), 2u) << log;
  EXPECT_LT(log.find("Didn't receive data"), log.find("Attempting to open stream to server localhost"));
}

TEST_F(TSNFeed, TheTunnelCarriesTheFeedAndTurningItOffReconnectsDirectly) {
  ScriptedTcpPeer viaProxy;
  viaProxy.Send("Username: ").Expect("u\r\n").Send("Password: ").Expect("pw\r\n").Send(kLogin)
      .WaitForSignal().Close();
  ScriptedTcpPeer direct;
  direct.Send("Username: ").Expect("u\r\n").WaitForSignal().Close();
  viaProxy.Start();
  direct.Start();
  platform::test::HttpFixture proxy;
  platform::test::ScopedEnv http("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
  platform::test::ScopedEnv none("no_proxy", std::nullopt);
  platform::test::ScopedEnv noneUpper("NO_PROXY", std::nullopt);
  ConnectDriver(viaProxy.Port());
  ASSERT_EQ(driver_->put_Tunneling(1), S_OK);
  EXPECT_EQ(driver_->put_Tunneling(1), S_FALSE);
  UseServers(u"127.0.0.1");
  ASSERT_TRUE(PumpUntil([&] { return State() == (int(TSN_SVR1) | TSN_CONNECTED); })) << Log();
  ASSERT_TRUE(proxy.WaitForRequests(1));
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[0].path, "127.0.0.1:" + std::to_string(viaProxy.Port()));

  // Off from another thread: the connection closes, the next one is direct.
  ASSERT_EQ(driver_->put_Port(direct.Port()), S_OK);
  std::thread page([&] { EXPECT_EQ(driver_->put_Tunneling(0), S_OK); });
  page.join();
  viaProxy.Signal();
  ASSERT_TRUE(viaProxy.Wait()) << viaProxy.Failure();
  ASSERT_TRUE(PumpUntil([&] { return CountOf(direct.Received(), "u\r\n") == 1u; })) << Log();
  direct.Signal();
  ASSERT_TRUE(direct.Wait()) << direct.Failure();
  EXPECT_EQ(proxy.Requests().size(), 1u);
  // The release writes what the log still counted.
  driver_->Disconnect();
  driver_.Reset();
  const std::string log = Log();
  EXPECT_EQ(ReportsOf(log, "CTSNDriver(UpdateTunneling): Turned Internet Tunneling on."), 1u);
  // Off before the connect, at the connect, and from the page's thread.
  EXPECT_EQ(ReportsOf(log, "CTSNDriver(UpdateTunneling): Turned Internet Tunneling off."), 3u) << log;
}

// The clear at 03:30 New York time, by the one-minute pass lowered to 20 ms.
TEST_F(TSNFeed, TheDailyClearEmptiesTheScheduleOnceAtItsTime) {
  platform::test::ScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
  platform::test::ScopedFakeClock clock(2024, 5, 7, 7, 29, 50);  // 03:29:50 local
  ASSERT_EQ(platform::MakeComObject<CTSNDriver>(&driver_), S_OK);
  CTSNDriver::Timings timings;
  timings.houseKeepingMs = 20;
  timings.scheduleCheckMs = 20;
  Code().SetTimings(timings);
  SYSTEMTIME at{};
  at.wHour = 3;
  at.wMinute = 30;
  ASSERT_EQ(driver_->put_UpdateTime(at), S_OK);
  ASSERT_EQ(driver_->put_Tunneling(0), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_EQ(Store(u"<Records>"
                  u"<Record Table=\"BA_COMPETITIONS\"><COMPID>1</COMPID><LGID>6565</LGID></Record>"
                  u"<Record Table=\"BB_COMPETITIONS\"><COMPID>2</COMPID><LGID>6567</LGID></Record>"
                  u"<Record Table=\"FB_COMPETITIONS\"><COMPID>3</COMPID><LGID>1</LGID></Record>"
                  u"<Record Table=\"HK_COMPETITIONS\"><COMPID>4</COMPID><LGID>1</LGID></Record>"
                  u"<Record Table=\"NEWUPDATE\"><UPDATEID>5</UPDATEID></Record></Records>"),
            S_OK);
  const char16_t* tables[] = {u"SELECT * FROM BA_COMPETITIONS", u"SELECT * FROM BB_COMPETITIONS",
                              u"SELECT * FROM FB_COMPETITIONS", u"SELECT * FROM HK_COMPETITIONS",
                              u"SELECT * FROM NEWUPDATE"};
  for (const char16_t* table : tables) ASSERT_EQ(Rows(table), 1u) << platform::Utf16ToUtf8(table);

  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(driver_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ULONG cookie = 0;
  ASSERT_EQ(notify->SetNotifyEventEx(event, &cookie), S_OK);
  std::vector<std::u16string> texts;
  auto drain = [&] {
    UINT code = 0;
    platform::Variant param;
    void* info = nullptr;
    while (notify->GetEventEx(cookie, &code, param.Out(), &info) == S_OK) {
      if (code == ZL_EVENT_TEXT && param.vt == VT_BSTR) texts.emplace_back(param.bstrVal);
      notify->FreeEventInfo(code, info);
    }
  };

  // Passes before the time clear nothing.
  const auto& records = Code().TimerRecords();
  ASSERT_EQ(records.size(), 2u);
  const LONG passes = records[0]->Passes.load();
  ASSERT_TRUE(PumpUntil([&] { return records[0]->Passes.load() >= passes + 3; }));
  drain();
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(Rows(u"SELECT * FROM BB_COMPETITIONS"), 1u);

  clock.SetUtc(2024, 5, 7, 7, 30, 5);
  ASSERT_TRUE(PumpUntil([&] {
    drain();
    return !texts.empty();
  }));
  for (const char16_t* table : tables) EXPECT_EQ(Rows(table), 0u) << platform::Utf16ToUtf8(table);
  const LONG after = records[0]->Passes.load();
  ASSERT_TRUE(PumpUntil([&] { return records[0]->Passes.load() >= after + 3; }));
  drain();
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"DeleteSchedule"}));
  notify->ClearNotifyEx(cookie);
  CloseHandle(event);
  // The driver's timers read the clock: they stop before it goes.
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

// One chunk of the feed as the stream hands it over.
struct Chunk {
  explicit Chunk(const std::string& bytes) {
    VariantInit(&data);
    data.vt = VT_ARRAY | VT_UI1;
    data.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* target = nullptr;
    SafeArrayAccessData(data.parray, &target);
    std::copy(bytes.begin(), bytes.end(), static_cast<char*>(target));
    SafeArrayUnaccessData(data.parray);
  }
  ~Chunk() { VariantClear(&data); }
  VARIANT data;
};

// The receive path on the driver's own texts, fed directly: the dated
// copies with names the feed cannot steer out of their folder, and the
// bound on a message that never ends.
TEST_F(TSNFeed, ReceivedMessagesAreCopiedInsideTheDriverFolderAndBounded) {
  platform::test::ScopedFakeClock clock(2009, 3, 7, 17);
  ConnectDriver(1);
  ASSERT_EQ(driver_->put_LogInput(1), S_OK);
  std::string message = CorpusMessage("scores_basketball.xml");
  auto with = [&](const std::string& id, const std::string& heading) {
    std::string text = message;
    text.replace(text.find("10001"), 5, id);
    text.replace(text.find("AC Scores"), 9, heading);
    return text;
  };
  ASSERT_EQ(Code().ReceiveFeedData(Chunk(with("77", "Scores: A/B")).data), S_OK);
  EXPECT_EQ(Rows(u"SELECT * FROM BB_COMPETITIONS"), 2u);
  EXPECT_EQ(Rows(u"SELECT * FROM PERIODSCORES"), 4u);
  for (const char* name : {"tsn_org_03_07_09/77_Scores_ A_B.txt", "tsn_trans_03_07_09/077_Scores_ A_B.txt",
                           "tsn_trans_03_07_09/177_Scores_ A_B.txt"})
    EXPECT_TRUE(fs::exists(folder_ / name)) << name;

  // A feed name that climbs out of the folder writes nothing outside it.
  ASSERT_EQ(CSportsDBClient::Instance().ClearCompetitions(), S_OK);
  ASSERT_EQ(Rows(u"SELECT * FROM BB_COMPETITIONS"), 0u);
  ASSERT_EQ(Code().ReceiveFeedData(Chunk(with("../../x", "Scores")).data), S_OK);
  EXPECT_EQ(Rows(u"SELECT * FROM BB_COMPETITIONS"), 2u);
  for (const auto& entry : fs::recursive_directory_iterator(Home())) {
    if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
    const std::string parent = entry.path().parent_path().filename().string();
    EXPECT_EQ(entry.path().parent_path().parent_path(), folder_) << entry.path();
    EXPECT_TRUE(parent == "tsn_org_03_07_09" || parent == "tsn_trans_03_07_09") << entry.path();
  }

  // 17 MiB without an end: dropped with one line; the next message counts.
  ASSERT_EQ(driver_->put_LogInput(0), S_OK);
  const std::string mebibyte(1024 * 1024, 'x');
  ASSERT_EQ(Code().ReceiveFeedData(Chunk("<message>" + mebibyte).data), S_OK);
  for (int i = 1; i < 17; ++i) ASSERT_EQ(Code().ReceiveFeedData(Chunk(mebibyte).data), S_OK);
  ASSERT_EQ(Code().ReceiveFeedData(Chunk(Game(5009, 90)).data), S_OK);
  EXPECT_EQ(HomeScore(5009), "90");
  EXPECT_EQ(CountOf(Log(), "CTSNDriver(ReceiveData): unterminated message over 16 MiB dropped"), 1u);
}

// A visiting team code the team list does not know keeps the stored
// team's id and adds no game (nor period rows) without its team.
TEST_F(TSNFeed, AnUnknownTeamCodeKeepsTheStoredIdAndAddsNoGame) {
  ConnectDriver(1);
  ASSERT_EQ(Code().ReceiveFeedData(Chunk(Game(5002, 10)).data), S_OK);
  ASSERT_EQ(Query(u"SELECT VTMID FROM BB_COMPETITIONS WHERE COMPID = 5002"),
            "<Records><Record><VTMID>101</VTMID></Record></Records>");
  ASSERT_EQ(Code().ReceiveFeedData(Chunk(Game(5002, 20, "ZZZ")).data), S_OK);
  EXPECT_EQ(HomeScore(5002), "20");
  EXPECT_EQ(Query(u"SELECT VTMID, HTMID FROM BB_COMPETITIONS WHERE COMPID = 5002"),
            "<Records><Record><VTMID>101</VTMID><HTMID>102</HTMID></Record></Records>");
  ASSERT_EQ(Code().ReceiveFeedData(Chunk(Game(5003, 30, "ZZZ", true)).data), S_OK);
  EXPECT_EQ(HomeScore(5003), "none");
  // The unknown side has no period row (its id is the row's key).
  EXPECT_EQ(Rows(u"SELECT * FROM PERIODSCORES WHERE TMID IS NULL OR TMID NOT IN (101, 102)"), 0u);
}

// The page's thread switches the tunnel while the worker receives and the
// housekeeping reconnects: the connection lock keeps them apart.
TEST_F(TSNFeed, TunnelTogglesFromAnotherThreadWhileTheFeedRuns) {
  // Every read of the wall clock a minute on: the log writes each toggle's
  // and each login's line, for their order to show the last login.
  platform::test::ScopedFakeClock clock(platform::WallClockNow());
  clock.AdvanceOnEachRead(std::chrono::seconds(61));
  platform::test::ScopedEnv http("http_proxy", std::nullopt);
  platform::test::ScopedEnv httpUpper("HTTP_PROXY", std::nullopt);
  LoopingFeedServer server;
  ConnectDriver(server.Port());
  UseServers(u"127.0.0.1");
  ASSERT_TRUE(PumpUntil([&] { return Code().LoginState() == LOGIN_MASK; })) << Log();
  std::atomic<bool> done{false};
  std::thread page([&] {
    for (int i = 0; i < 200; ++i) EXPECT_EQ(driver_->put_Tunneling(i % 2 == 0 ? 1 : 0), S_OK);
    done = true;
  });
  const bool finished = PumpUntil([&] { return done.load(); });
  page.join();
  ASSERT_TRUE(finished);
  // The last toggle closed the connection; the next one logs in again.
  ASSERT_TRUE(PumpUntil([&] {
    const std::string log = Log();
    const size_t login = log.rfind("Login to TSN Server succeeded!");
    return login != std::string::npos && login > log.rfind("Turned Internet Tunneling");
  })) << Log();
  EXPECT_GE(server.Logins(), 2);
  EXPECT_EQ(CountOf(Log(), "Turned Internet Tunneling on."), 100u);
}

// A feed server on 127.0.0.1 that takes every connection and closes it at
// once, before any prompt.
class DroppingFeedServer {
 public:
  DroppingFeedServer() : listener_(platform::test::ListenLoopback(port_)), thread_([this] { Run(); }) {}
  ~DroppingFeedServer() {
    stop_.Signal();
    thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  void Run() {
    while (!stop_.Signalled()) {
      if (!platform::test::WaitReady(listener_, POLLIN, stop_, std::chrono::seconds(10))) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) close(fd);
    }
  }
  std::uint16_t port_ = 0;
  int listener_;
  platform::test::StopSignal stop_;
  std::thread thread_;
};

// Every way the feed fails is said once in tsn.log with the server, the
// port and the cause, and the page's lamp turns red saying the same, while
// the housekeeping goes on ticking; without a server or a password nothing
// is contacted at all.
TEST_F(TSNFeed, EachFeedFailureIsLoggedOnceWithItsServerPortAndCause) {
  enum class Kind { Refused, Dropped, NoName, LoginClosed, LoginAskedAgain, NoServer, NoPassword };
  struct Case {
    const char* name;
    Kind kind;
    const char* line;   // "%p" stands for the port
    const char* shown;  // what the page is told
  };
  const Case cases[] = {
      {"refused", Kind::Refused,
       "CTSNDriver(ConnectToTelnetServer): Open stream to server 127.0.0.1 port %p failed: the "
       "connection was refused.",
       "The feed from server 127.0.0.1 port %p failed: the connection was refused."},
      {"dropped", Kind::Dropped,
       "CTSNDriver(OnHouseKeeping): The connection to server 127.0.0.1 port %p failed: the server "
       "closed the connection.",
       "The feed from server 127.0.0.1 port %p failed: the server closed the connection."},
      {"no name", Kind::NoName,
       "CTSNDriver(ConnectToTelnetServer): Open stream to server feed.invalid port %p failed: the "
       "name was not found.",
       "The feed from server feed.invalid port %p failed: the name was not found."},
      {"wrong login, closed", Kind::LoginClosed,
       "CTSNDriver(OnHouseKeeping): The connection to server 127.0.0.1 port %p failed: the login "
       "was refused.",
       "The feed from server 127.0.0.1 port %p failed: the login was refused."},
      {"wrong login, asked again", Kind::LoginAskedAgain,
       "CTSNDriver(ReceiveData): The connection to server 127.0.0.1 port %p failed: the login was "
       "refused.",
       "The login to server 127.0.0.1 port %p was refused."},
      {"no server", Kind::NoServer,
       "CTSNDriver(OpenFeed): The feed is not connected: no server is set.",
       "The feed is not connected: no server is set."},
      {"no password", Kind::NoPassword,
       "CTSNDriver(OnHouseKeeping): The feed is not connected to server 127.0.0.1 port %p: no "
       "password is set.",
       "The feed is not connected to server 127.0.0.1 port %p: no password is set."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This case's part of the log.
    const size_t from = Log().size();
    const auto caseLog = [&] { return Log().substr(from); };
    std::optional<platform::ws::ScopedResolver> resolver;
    std::optional<DroppingFeedServer> dropping;
    std::optional<ScriptedTcpPeer> peer;
    std::uint16_t port = 0;
    switch (c.kind) {
      case Kind::Refused: {
        const int listener = platform::test::ListenLoopback(port);
        close(listener);
        break;
      }
      case Kind::Dropped:
        dropping.emplace();
        port = dropping->Port();
        break;
      case Kind::NoName:
        resolver.emplace([](const std::string&, std::vector<in_addr>&) { return int(WSAHOST_NOT_FOUND); });
        port = 4500;
        break;
      case Kind::LoginClosed:
      case Kind::LoginAskedAgain:
        peer.emplace();
        peer->Send("Username: ").Expect("u\r\n").Send("Password: ").Expect("pw\r\n");
        if (c.kind == Kind::LoginAskedAgain) peer->Send("Username: ").WaitForSignal();
        peer->Close();
        peer->Start();
        port = peer->Port();
        break;
      default:
        port = 4500;
        break;
    }
    ConnectDriver(port);
    // The feed's first open is over before the settings change, so that
    // only the housekeeping sees them.
    driverframework_test::AwaitFeedOpen(&Code());
    if (c.kind == Kind::NoPassword) {
      ASSERT_EQ(driver_->put_Psw(nullptr), S_OK);
    }
    if (c.kind == Kind::NoName)
      UseServers(u"feed.invalid");
    else if (c.kind != Kind::NoServer)
      UseServers(u"127.0.0.1");
    const auto withPort = [port](std::string text) {
      const size_t at = text.find("%p");
      return at == std::string::npos ? text : text.replace(at, 2, std::to_string(port));
    };
    const std::string line = withPort(c.line);
    const auto failure = [&] {
      Bstr text;
      EXPECT_EQ(driver_->get_FeedFailure(text.Out()), S_OK);
      return platform::Utf16ToUtf8(text.View());
    };
    ASSERT_TRUE(PumpUntil([&] { return CountOf(caseLog(), line) > 0; })) << caseLog();
    // Twenty more housekeeping ticks: the failure goes on, its line is not
    // written again within the minute.
    const auto records = Code().TimerRecords();
    ASSERT_FALSE(records.empty());
    const LONG passes = records.back()->Passes.load();
    ASSERT_TRUE(PumpUntil([&] { return records.back()->Passes.load() >= passes + 20; }));
    const std::string log = caseLog();
    EXPECT_EQ(CountOf(log, line), 1u) << log;
    // The page is told the same cause, and its lamp is red.
    EXPECT_EQ(failure(), withPort(c.shown)) << log;
    const auto icons = ChooseServerIcons(State(), !failure().empty());
    ASSERT_TRUE(icons);
    EXPECT_EQ(std::count(icons->begin(), icons->end(), IDI_TSN_FAILED), 1);
    if (c.kind == Kind::NoServer || c.kind == Kind::NoPassword) {
      // Nothing is contacted and no reconnect is tried.
      EXPECT_EQ(CountOf(log, "Attempting to open stream"), 0u) << log;
      EXPECT_EQ(CountOf(log, "reconnect!"), 0u) << log;
    }
    if (peer) {
      peer->Signal();
      EXPECT_TRUE(peer->Wait()) << peer->Failure();
    }
    driver_->Disconnect();
    driver_.Reset();
  }
}

// The worker waits before it answers a prompt; a disconnect meanwhile
// stops it within the stop bound instead of abandoning it.
TEST_F(TSNFeed, DisconnectDuringAPromptWaitStopsTheWorker) {
  ScriptedTcpPeer peer;
  peer.Send("Username: ").WaitForSignal().Close();
  peer.Start();
  ConnectDriver(peer.Port());
  CTSNDriver::Timings timings;
  timings.houseKeepingMs = 20;
  timings.promptDelayMs = 60000;
  Code().SetTimings(timings);
  UseServers(u"127.0.0.1");
  ASSERT_TRUE(PumpUntil([&] { return Code().InPromptWait(); })) << Log();
  EXPECT_EQ(driver_->Disconnect(), S_OK);
  EXPECT_EQ(driver_->Disconnect(), E_HANDLE);
  peer.Signal();
  ASSERT_TRUE(peer.Wait()) << peer.Failure();
  EXPECT_EQ(peer.Received(), "");
}

}  // namespace
