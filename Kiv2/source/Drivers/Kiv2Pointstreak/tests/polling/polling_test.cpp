// The seven league streams polling the HTTP fixture's scoreboards end to
// end: the account's Basic authentication, the games stored, advised
// queries raised, dropped streams reopened, and the feed address checked.
#include "pointstreak_test_support.h"

#include "CSportsDBClient.h"
#include "XmlHelpers.h"
#include "fake_clock.h"

namespace {

using namespace pointstreak_test;

std::string DataFile(const char* code) {
  std::string name = code;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ReadFileBytes(fs::path(POINTSTREAK_DATA) / (name + "_scoreboard.xml"));
}

// "Basic " and the base64 of "user:password".
std::string BasicCredentials(const std::string& user, const std::string& password) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = user + ":" + password;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) << 8 : 0) |
                       (i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? table[v & 63] : '=';
  }
  return "Basic " + out;
}

class PointstreakPolling : public PointstreakCodeTest {
 protected:
  void SetUp() override {
    PointstreakCodeTest::SetUp();
    for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot) Serve(slot, DataFile(kCodes[slot]));
    CPointstreakDriver::Timings timings;
    timings.secondsPerMinute = 1;  // ReadInt 2: every two seconds
    timings.houseKeepingMs = 50;
    timings.reconnectSpacing = std::chrono::seconds(1);
    Driver().SetTimings(timings);
    ASSERT_EQ(driver_->put_Usn(Bstr(u"op").Get()), S_OK);
    ASSERT_EQ(driver_->put_Psw(Bstr(u"s3cret").Get()), S_OK);
  }
  // Connects and waits, as the host's first query does, for the set-up
  // (tables, rules, the leagues' streams) on the driver's worker.
  HRESULT Connect() {
    LONG error = 0;
    const HRESULT hr = driver_->Connect(&error);
    if (SUCCEEDED(hr)) driverframework_test::AwaitFeedOpen(&Driver());
    return hr;
  }
  size_t Games() { return Rows(driver_.Get(), u"SELECT * FROM HK_COMPETITIONS"); }
  std::string Game(int compid) {
    return QueryText(driver_.Get(), (u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = " +
                                     platform::Utf8ToUtf16(std::to_string(compid)))
                                        .c_str());
  }
  // The CHL scoreboard with game 1001's visitor score changed.
  std::string ChangedChl(int score) {
    std::string body = DataFile("CHL");
    const std::string from = "<visitor team=\"1\" score=\"2\"/>";
    body.replace(body.find(from), from.size(),
                 "<visitor team=\"1\" score=\"" + std::to_string(score) + "\"/>");
    return body;
  }
};

TEST_F(PointstreakPolling, ServedScoreboardsReachTheDatabaseWithTheAccount) {
  platform::test::LogCapture platformLog;
  ASSERT_EQ(Connect(), S_OK) << Log();
  ASSERT_TRUE(PumpUntil([&] { return Games() >= 8; })) << Log();
  EXPECT_EQ(Games(), 8u);
  EXPECT_EQ(Rows(driver_.Get(), u"SELECT * FROM LEAGUES"), 7u);
  EXPECT_EQ(Rows(driver_.Get(), u"SELECT * FROM TEAMS"), 130u);
  EXPECT_EQ(Rows(driver_.Get(), u"SELECT * FROM CONFERENCES"), 8u);
  EXPECT_EQ(Rows(driver_.Get(), u"SELECT * FROM DIVISIONS"), 11u);
  const std::string game = Game(1001);
  for (const char* field :
       {"<LGID>12</LGID>", "<VTMID>1</VTMID>", "<HTMID>2</HTMID>", "<VSCORE>2</VSCORE>",
        "<HSCORE>3</HSCORE>", "<GAMEDATETIME>2013-02-03 19:05</GAMEDATETIME>",
        "<GAMETIME>12:31</GAMETIME>", "<PERIOD>2</PERIOD>", "<GAMESTATUS>In Progress</GAMESTATUS>",
        "<GAMENOTE>PP goal by 17 in Montr\xC3\xA9" "al</GAMENOTE>"})
    EXPECT_NE(game.find(field), std::string::npos) << field << " in " << game;
  // Feed codes and seed codes differ for two leagues; the rule maps them.
  EXPECT_NE(Game(5001).find("<LGID>231</LGID>"), std::string::npos);
  EXPECT_NE(Game(7001).find("<LGID>362</LGID>"), std::string::npos);
  // A game of an unknown league and one with a team not in TEAMS.
  EXPECT_EQ(Rows(driver_.Get(), u"SELECT * FROM HK_COMPETITIONS WHERE COMPID IN (3901, 3902)"), 0u);

  // Every league was asked with the account, and nothing else was sent.
  const std::string expected = BasicCredentials(kUser, kPassword);
  for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot) {
    size_t authorised = 0;
    for (const auto& request : http_.Requests())
      if (request.path == ScoreboardPath(slot) && request.Header("Authorization") == expected)
        ++authorised;
    EXPECT_GE(authorised, 1u) << kCodes[slot];
  }
  for (const auto& request : http_.Requests()) {
    EXPECT_EQ(request.path.rfind("/xml/", 0), 0u) << request.path;
    const std::string given = request.Header("Authorization");
    EXPECT_TRUE(given.empty() || given == expected) << given;
  }
  EXPECT_EQ(driver_->Disconnect(), S_OK);

  // The password reaches no log line.
  for (const std::string& line : platformLog.Lines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  EXPECT_EQ(CountOf(Log(), kPassword), 0u);
}

TEST_F(PointstreakPolling, AnAdvisedLeagueHearsItsChangeAndTheOperatorsValuesStay) {
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Games() >= 8; }));
  EventLog events;
  AdvisedSink sink(driver_.Get(), events);
  ComPtr<IZLCACommand> chl, ushl;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM HK_COMPETITIONS WHERE LGID = 12", chl.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM HK_COMPETITIONS WHERE LGID = 49", ushl.ReleaseAndGetAddressOf()),
            S_OK);
  LONG chlCookie = 0, ushlCookie = 0;
  ASSERT_EQ(driver_->AdviseQuery(chl.Get(), &chlCookie), S_OK);
  ASSERT_EQ(driver_->AdviseQuery(ushl.Get(), &ushlCookie), S_OK);

  // The operator's priority and switch on the game.
  ComPtr<IXMLDOMDocument> edit;
  ASSERT_EQ(LoadXmlDocument(edit.ReleaseAndGetAddressOf(),
                            u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>"
                            u"<Record Table=\"HK_COMPETITIONS\"><COMPID>1001</COMPID><LGID>12</LGID>"
                            u"<PRIORITY>7</PRIORITY><DISABLED>1</DISABLED></Record></Records>"),
            S_OK);
  ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(edit.Get()), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return events.CountOf(ZL_EVENT_VALUE) >= 2; }));
  events.Take();

  Serve(0, ChangedChl(6), 60);
  ASSERT_TRUE(PumpUntil([&] { return Game(1001).find("<VSCORE>6</VSCORE>") != std::string::npos; }))
      << Game(1001);
  ASSERT_TRUE(PumpUntil([&] { return events.CountOf(ZL_EVENT_VALUE) >= 2; }));
  const std::vector<EventLog::Event> raised = events.Take();
  ASSERT_EQ(raised.size(), 2u);
  ComPtr<IUnknown> identity;
  chl->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
  EXPECT_EQ(raised[0].vt, VT_DISPATCH);
  EXPECT_EQ(raised[0].object.Get(), identity.Get());
  EXPECT_EQ(raised[1].vt, VT_I4);
  EXPECT_EQ(raised[1].value, 0);
  // The host reads the new score; the operator's values stayed.
  const std::string answer = QueryText(driver_.Get(), u"SELECT * FROM HK_COMPETITIONS WHERE LGID = 12");
  EXPECT_NE(answer.find("<VSCORE>6</VSCORE>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<PRIORITY>7</PRIORITY>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<DISABLED>1</DISABLED>"), std::string::npos) << answer;
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

TEST_F(PointstreakPolling, ASwitchedOffLeagueIsConfiguredButNeverAsked) {
  ASSERT_EQ(driver_->put_URLEnabled(2, 0), S_OK);
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Games() >= 7; }));
  ComPtr<IZLStreamFile> sphl = StreamOf(driver_.Get(), 2);
  Bstr path;
  ASSERT_EQ(sphl->get_ReadPath(path.Out()), S_OK);
  EXPECT_EQ(path.View(), platform::Utf8ToUtf16(http_.Url(ScoreboardPath(2))));
  LONG interval = 0;
  ASSERT_EQ(sphl->get_ReadInterval(&interval), S_OK);
  EXPECT_EQ(interval, 2);
  EXPECT_FALSE(IsOpen(driver_.Get(), 2));
  EXPECT_TRUE(AllOpen(driver_.Get(), 2));
  EXPECT_EQ(RequestsFor(ScoreboardPath(2)), 0u);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

TEST_F(PointstreakPolling, AMissingOrMalformedFeedAddressOpensNothing) {
  struct Case {
    const char* name;
    std::optional<std::u16string> address;
    const char* line;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "Pointstreak feed address is not configured."},
      {"not http", u"ftp://x/", "Invalid Pointstreak feed address."},
      {"no final slash", u"http://h/xml", "Invalid Pointstreak feed address."},
  };
  // Housekeeping would retry the connection (and log again) after its spacing.
  CPointstreakDriver::Timings timings;
  timings.houseKeepingMs = 50;
  Driver().SetTimings(timings);
  // The wall clock held and moved on a minute between the cases: the log
  // writes a line said again, where it would only count it within the minute.
  platform::test::ScopedFakeClock clock(platform::WallClockNow());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, CPointstreakDriver::kSettingsKey, 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    RegDeleteValue(key, u"FeedBaseAddress");
    RegCloseKey(key);
    if (c.address) SetSettingText(CPointstreakDriver::kSettingsKey, u"FeedBaseAddress", *c.address);
    const size_t before = CountOf(Log(), c.line);
    ASSERT_EQ(Connect(), S_OK);
    EXPECT_EQ(CountOf(Log(), c.line), before + 1) << Log();
    for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot) EXPECT_FALSE(IsOpen(driver_.Get(), slot));
    EXPECT_EQ(driver_->Disconnect(), S_OK);
    clock.Advance(std::chrono::minutes(1));
  }
  // Said once a connection, no retry between: the release writes what the
  // log still counted.
  driver_.Reset();
  EXPECT_EQ(driverframework_test::ReportsOf(Log(), "Pointstreak feed address is not configured."), 1u)
      << Log();
  EXPECT_EQ(driverframework_test::ReportsOf(Log(), "Invalid Pointstreak feed address."), 2u) << Log();
  std::u16string address;
  EXPECT_EQ(CPointstreakDriver::GetFeedAddress(4, address), HRESULT_FROM_WIN32(ERROR_BAD_NETPATH));
  SetSettingText(CPointstreakDriver::kSettingsKey, u"FeedBaseAddress", u"http://feeds.example.com:8080/xml/");
  ASSERT_EQ(CPointstreakDriver::GetFeedAddress(4, address), S_OK);
  EXPECT_EQ(address, u"http://feeds.example.com:8080/xml/OPJHL/scoreboard.xml");
  EXPECT_EQ(CPointstreakDriver::GetFeedAddress(7, address), E_INVALIDARG);
  EXPECT_TRUE(http_.Requests().empty());
}

TEST_F(PointstreakPolling, HousekeepingReopensADroppedLeagueOnlyWhenAnEnabledOneIsClosed) {
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return AllOpen(driver_.Get()); }));
  ASSERT_EQ(StreamOf(driver_.Get(), 0)->Close(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Driver().Reconnects() == 1 && AllOpen(driver_.Get()); }));
  EXPECT_EQ(CountOf(Log(), "CPointstreakDriver(OnHouseKeeping): Connection failed, reconnect!"), 1u);
  // The reconnected league still delivers through its one link.
  const size_t asked = RequestsFor(ScoreboardPath(0));
  Serve(0, ChangedChl(9), 120);
  ASSERT_TRUE(PumpUntil([&] { return Game(1001).find("<VSCORE>9</VSCORE>") != std::string::npos; }));
  EXPECT_GT(RequestsFor(ScoreboardPath(0)), asked);

  // All enabled streams open, or the closed one switched off: no reconnect.
  PumpFor(std::chrono::milliseconds(1300));
  EXPECT_EQ(Driver().Reconnects(), 1);
  ASSERT_EQ(driver_->put_URLEnabled(0, 0), S_OK);
  ASSERT_EQ(StreamOf(driver_.Get(), 0)->Close(), S_OK);
  PumpFor(std::chrono::milliseconds(1300));
  EXPECT_EQ(Driver().Reconnects(), 1);
  EXPECT_FALSE(IsOpen(driver_.Get(), 0));
  EXPECT_EQ(CountOf(Log(), "Setting the notify event failed!"), 0u);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

TEST_F(PointstreakPolling, ASecondConnectOpensAndRegistersTheStreamsAgain) {
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Games() >= 8; }));
  EXPECT_EQ(driver_->Disconnect(), S_OK);
  for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot) EXPECT_FALSE(IsOpen(driver_.Get(), slot));
  const size_t asked = RequestsFor(ScoreboardPath(0));
  Serve(0, ChangedChl(5), 180);
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_TRUE(AllOpen(driver_.Get()));
  ASSERT_TRUE(PumpUntil([&] { return Game(1001).find("<VSCORE>5</VSCORE>") != std::string::npos; }));
  EXPECT_GT(RequestsFor(ScoreboardPath(0)), asked);
  EXPECT_EQ(CountOf(Log(), "Setting the notify event failed!"), 0u) << Log();
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

// The reconnect spacing counts from the last connection: ticks that find a
// league closed within it reconnect nothing, the first tick after it
// reconnects once, and ticks within the spacing after that reconnect
// nothing more, however often the league is found closed. The spacing runs
// on the test's clock, which moves only when the test moves it.
TEST_F(PointstreakPolling, TicksWithinTheReconnectSpacingReconnectOnce) {
  constexpr auto kSpacing = std::chrono::seconds(60);
  auto now = std::make_shared<std::atomic<Clock::rep>>(Clock::now().time_since_epoch().count());
  const auto advance = [now](Clock::duration by) { now->fetch_add(by.count()); };
  CPointstreakDriver::Timings timings;
  timings.secondsPerMinute = 1;
  timings.houseKeepingMs = 3600000;  // the test's own ticks only
  timings.reconnectSpacing = kSpacing;
  timings.now = [now] { return Clock::time_point(Clock::duration(now->load())); };
  Driver().SetTimings(timings);
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return AllOpen(driver_.Get()); }));
  ASSERT_EQ(StreamOf(driver_.Get(), 0)->Close(), S_OK);
  for (int tick = 0; tick < 5; ++tick) {
    Driver().OnHouseKeeping();
    advance(kSpacing / 10);
  }
  EXPECT_EQ(Driver().Reconnects(), 0);
  EXPECT_FALSE(IsOpen(driver_.Get(), 0));

  advance(kSpacing / 2 + std::chrono::milliseconds(1));
  Driver().OnHouseKeeping();
  EXPECT_EQ(Driver().Reconnects(), 1);
  ASSERT_TRUE(PumpUntil([&] { return AllOpen(driver_.Get()); }));
  ASSERT_EQ(StreamOf(driver_.Get(), 0)->Close(), S_OK);
  for (int tick = 0; tick < 5; ++tick) {
    Driver().OnHouseKeeping();
    advance(kSpacing / 6);
  }
  EXPECT_EQ(Driver().Reconnects(), 1);
  EXPECT_EQ(CountOf(Log(), "CPointstreakDriver(OnHouseKeeping): Connection failed, reconnect!"), 1u);
  // The spacing past, the next tick reconnects again.
  advance(kSpacing / 6);
  Driver().OnHouseKeeping();
  EXPECT_EQ(Driver().Reconnects(), 2);
  EXPECT_EQ(driver_->Disconnect(), S_OK);
}

}  // namespace
