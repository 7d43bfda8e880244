// The driver's two downloads through the stream library's HTTP stream on
// the fixture: a game's box score for the fantasy lines and a club's
// roster, with the project's rules "trans_mlb.xml". Invented clubs of
// leagues 103, 104 and 117 (TMID 1-5) and players.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CMLBDriver.h"
#include "CSportsDBClient.h"
#include "DriverHelpers.h"
#include "MLBMessages.h"
#include "XmlHelpers.h"
#include "driver_test_support.h"
#include "fake_clock.h"
#include "http_fixture.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/messages.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/window.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::CountOf;
using driverframework_test::ReadFileBytes;
using driverframework_test::SetSettingText;

// ---- Addresses -------------------------------------------------------------------------

TEST(BoxScoreAddress, DayFolderAndCheckedGameId) {
  const char16_t kDay[] = u"http://h/components/game/mlb/year_2013/month_04/day_22/master_scoreboard.xml";
  struct Case {
    const char16_t* slot;
    const char16_t* compId;
    const char16_t* address;
  };
  const Case cases[] = {
      {kDay, u"2013/04/22/nthmlb-sthmlb-1",
       u"http://h/components/game/mlb/year_2013/month_04/day_22/gid_2013_04_22_nthmlb_sthmlb_1/boxscore.xml"},
      {u"http://h/elsewhere.xml", u"2013/04/22/nthmlb-sthmlb-1", u"gid_2013_04_22_nthmlb_sthmlb_1/boxscore.xml"},
      {u"", u"a.b_c", u"gid_a.b_c/boxscore.xml"},
      {kDay, u"a?b=c", u""},
      {kDay, u"2013/04/22/x y", u""},
      {kDay, u"..%2f", u""},
      {kDay, u"", u""},
      {kDay, u"caf\u00E9", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CMLBDriver::BoxScoreAddress(c.slot, c.compId), std::u16string(c.address))
        << platform::Utf16ToUtf8(c.compId);
}

// ---- The fixture ---------------------------------------------------------------------------

const char16_t kTeams[] =
    u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
    u"<Record><TMID>1</TMID><LGID>103</LGID><CODE>nth</CODE><SHORTNAME>NTH</SHORTNAME><MLBID>108</MLBID></Record>"
    u"<Record><TMID>2</TMID><LGID>103</LGID><CODE>sth</CODE><SHORTNAME>STH</SHORTNAME><MLBID>109</MLBID></Record>"
    u"<Record><TMID>3</TMID><LGID>104</LGID><CODE>est</CODE><SHORTNAME>EST</SHORTNAME><MLBID>110</MLBID></Record>"
    u"<Record><TMID>4</TMID><LGID>104</LGID><CODE>wst</CODE><SHORTNAME>WST</SHORTNAME><MLBID>111</MLBID></Record>"
    u"<Record><TMID>5</TMID><LGID>117</LGID><CODE>aaa</CODE><SHORTNAME>AAA</SHORTNAME><MLBID>112</MLBID></Record>"
    u"</Records>";

// Three games: league 103 in the evening, 104 at noon, 117 in the morning.
const char16_t kGames[] =
    u"<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>"
    u"<Record><COMPID>2013/04/22/nthmlb-sthmlb-1</COMPID><LGID>103</LGID><VTMID>1</VTMID><HTMID>2</HTMID>"
    u"<GAMEDATETIME>2013-04-22 19:05</GAMEDATETIME></Record>"
    u"<Record><COMPID>2013/04/22/estmlb-wstmlb-1</COMPID><LGID>104</LGID><VTMID>3</VTMID><HTMID>4</HTMID>"
    u"<GAMEDATETIME>2013-04-22 13:10</GAMEDATETIME></Record>"
    u"<Record><COMPID>2013/04/22/aaamin-aaamin-1</COMPID><LGID>117</LGID><VTMID>5</VTMID><HTMID>5</HTMID>"
    u"<GAMEDATETIME>2013-04-22 11:00</GAMEDATETIME></Record>"
    u"</Records>";

// The box score of the league-103 game: the visitors' batter and the home
// side's winning pitcher.
const char kBoxScore[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<boxscore game_id=\"2013/04/22/nthmlb-sthmlb-1\" away_team_code=\"nth\" home_team_code=\"sth\""
    " away_id=\"108\" home_id=\"109\">"
    "<batting team_flag=\"away\"><batter id=\"611\" name=\"Batter\" name_display_first_last=\"Lead Batter\""
    " pos=\"SS\" ab=\"4\" r=\"1\" h=\"2\" d=\"1\" t=\"0\" hr=\"1\" rbi=\"3\" sb=\"1\" bb=\"0\" so=\"1\""
    " e=\"0\" a=\"2\" po=\"3\" avg=\".300\"/></batting>"
    "<pitching team_flag=\"home\"><pitcher id=\"621\" name=\"Pitcher\" name_display_first_last=\"Home Pitcher\""
    " out=\"21\" h=\"5\" r=\"2\" er=\"2\" bb=\"1\" so=\"7\" win=\"true\" note=\"(W, 3-1)\"/></pitching>"
    "</boxscore>\r\n";

const char kRoster[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<roster club=\"108\">"
    "<player id=\"611\" first_name=\"Lead\" last_name=\"Batter\" jersey_number=\"7\" position=\"SS\""
    " name_display=\"Batter\" bats=\"R\" throws=\"R\" birth_date=\"1990-04-01\" hometown=\"North City\""
    " year=\"2013\"/>"
    "<player id=\"612\" first_name=\"Visitor\" last_name=\"Pitcher\" jersey_number=\"22\" position=\"P\"/>"
    "<player id=\"613\" first_name=\"Third\" last_name=\"Hitter\" jersey_number=\"9\" position=\"CF\"/>"
    "</roster>\n";

using driverframework_test::Field;

class StatsStampWindow : public platform::MessageWindow {
 public:
  LRESULT OnMessage(UINT message, WPARAM, LPARAM) override {
    if (message == WM_UPDATE_STATS_TIMESTAMP()) ++stamps;
    return 0;
  }
  void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  int stamps = 0;
};

// A connected driver on the fixture's day, level 0 on the fixture (left
// unpolled for an hour), the HTTP stream registered.
class MLBDownloads : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy",
                             "ALL_PROXY"})
      env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
    env_.push_back(std::make_unique<platform::test::ScopedEnv>("TZ", "UTC0"));
    FreshRegistry::SetUp();
    clock_ = std::make_unique<platform::test::ScopedFakeClock>(2013, 4, 22, 1, 0);
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE,
                               ZLSHTTP_MODULE, KIV2MLB_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    folder_ = Home() / "driver";
    fs::create_directories(folder_);
    fs::copy_file(MLB_RULES, folder_ / "trans_mlb.xml");
    SetSettingText(CMLBDriver::kSettingsKey, u"DriverFolder",
                   platform::Utf8ToUtf16(folder_.string()) + u"/");
    SetSettingText(CMLBDriver::kSettingsKey, u"FeedHost", Host());
    SetSettingText(CMLBDriver::kSettingsKey, u"RosterHost", Host());
    ASSERT_EQ(platform::MakeComObject<CMLBDriver>(&driver_), S_OK);
    for (LONG slot = 0; slot < 8; ++slot) ASSERT_EQ(driver_->put_URLEnabled(slot, 0), S_OK);
    ASSERT_EQ(driver_->put_ReadInt(3600), S_OK);
    ASSERT_EQ(driver_->put_DownloadMLBFantasyStats(1), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    ASSERT_EQ(Store(kTeams), S_OK);
    // The clubs reach the rules' lookup at the next connect.
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    driverframework_test::AwaitSetUp(driver_.Get());
  }
  void TearDown() override {
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
    clock_.reset();
    env_.clear();
  }

  std::u16string Host() const {
    return u"127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(http_.Port()));
  }
  static HRESULT Store(const char16_t* records) {
    ComPtr<IXMLDOMDocument> document;
    HRESULT hr = LoadXmlDocument(document.ReleaseAndGetAddressOf(), records);
    if (FAILED(hr)) return hr;
    return CSportsDBClient::Instance().PersistDocument(document.Get());
  }
  std::string Query(const char16_t* sql) {
    ComPtr<IXMLDOMDocument> answer;
    EXPECT_EQ(CSportsDBClient::Instance().QueryDocument(sql, answer.ReleaseAndGetAddressOf()), S_OK)
        << platform::Utf16ToUtf8(sql);
    if (!answer) return {};
    Bstr xml;
    answer->get_xml(xml.Out());
    return platform::Utf16ToUtf8(xml.View());
  }
  size_t Rows(const char16_t* sql) { return CountOf(Query(sql), "<Record>"); }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& request : http_.Requests()) paths.push_back(request.path);
    return paths;
  }
  std::string Log() const { return ReadFileBytes(folder_ / "mlb.log"); }
  static void Serve(platform::test::HttpFixture& http, const std::string& path, const std::string& body) {
    platform::test::HttpFixture::Route route;
    route.body = body;
    route.contentType = "text/xml";
    http.AddRoute(path, route);
  }
  CMLBDriver& Driver() const { return *static_cast<CMLBDriver*>(driver_.Get()); }

  static constexpr const char* kDayFolder = "/components/game/mlb/year_2013/month_04/day_22/";
  platform::test::HttpFixture http_;
  fs::path folder_;
  ComPtr<IMLBDriver> driver_;
  std::unique_ptr<platform::test::ScopedFakeClock> clock_;

 private:
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
};

// ---- One-shot HTTP text ------------------------------------------------------------------

TEST_F(MLBDownloads, HttpGetTextTrimsDecodesAndReportsFailures) {
  Serve(http_, "/blank.xml", " \r\n\t<a>text</a>\r\n \n");
  Serve(http_, "/utf8.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>caf\xC3\xA9</a>");
  platform::test::HttpFixture::Route cut;
  cut.body = std::string(4000, 'x');
  cut.cutAfter = 100;
  http_.AddRoute("/cut.xml", cut);
  // A port nobody listens on: the fixture's own, once it is gone.
  std::u16string refused;
  {
    platform::test::HttpFixture gone;
    refused = u"http://127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(gone.Port())) + u"/x.xml";
  }
  const std::u16string base = u"http://" + Host();
  struct Case {
    std::u16string address;
    bool succeeds;
    std::u16string text;
  };
  const Case cases[] = {
      {base + u"/blank.xml", true, u"<a>text</a>"},
      {base + u"/utf8.xml", true, u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>caf\u00E9</a>"},
      {base + u"/missing.xml", false, u""},
      {base + u"/cut.xml", false, u""},
      {refused, false, u""},
  };
  for (const Case& c : cases) {
    std::u16string text = u"unchanged";
    const HRESULT hr = CMLBDriver::HttpGetText(c.address, text);
    EXPECT_EQ(SUCCEEDED(hr), c.succeeds) << platform::Utf16ToUtf8(c.address) << " 0x" << std::hex << hr;
    if (c.succeeds) {
      EXPECT_EQ(text, c.text);
    }
  }
}

// ---- Fantasy box scores -----------------------------------------------------------------

TEST_F(MLBDownloads, FantasyPassFetchesTheMajorLeagueBoxScoresInTimeOrder) {
  ASSERT_EQ(Store(kGames), S_OK);
  const std::string early = std::string(kDayFolder) + "gid_2013_04_22_estmlb_wstmlb_1/boxscore.xml";
  const std::string late = std::string(kDayFolder) + "gid_2013_04_22_nthmlb_sthmlb_1/boxscore.xml";
  Serve(http_, late, kBoxScore);  // the league-104 game answers 404
  StatsStampWindow page;
  ASSERT_TRUE(page.Create());
  ASSERT_EQ(driver_->put_ConfigPropPageHandle(static_cast<LONG>(reinterpret_cast<uintptr_t>(page.Hwnd()))),
            S_OK);

  EXPECT_TRUE(Driver().DownloadFantasyStats());
  EXPECT_EQ(Paths(), (std::vector<std::string>{early, late}));
  page.Pump();
  EXPECT_EQ(page.stamps, 1);

  // Every figure of the batter's and the pitcher's lines, PERIOD -1.
  EXPECT_EQ(Rows(u"SELECT * FROM BA_STATS WHERE PERIOD = -1"), 2u) << Log();
  const std::string batter = Query(u"SELECT * FROM BA_STATS WHERE PLRID = 611 AND PERIOD = -1");
  const std::string pitcher = Query(u"SELECT * FROM BA_STATS WHERE PLRID = 621 AND PERIOD = -1");
  const std::vector<std::pair<const char*, std::pair<const char*, const char*>>> figures = {
      {"COMPID", {"2013/04/22/nthmlb-sthmlb-1", "2013/04/22/nthmlb-sthmlb-1"}},
      {"TMID", {"1", "2"}},        {"LGID", {"103", "103"}},   {"B_AB", {"4", "0"}},
      {"B_RUNS", {"1", "0"}},      {"B_HITS", {"2", "0"}},     {"B_DOUBLES", {"1", "0"}},
      {"B_TRIPLES", {"0", "0"}},   {"B_HR", {"1", "0"}},       {"B_RBI", {"3", "0"}},
      {"B_SB", {"1", "0"}},        {"B_BB", {"0", "0"}},       {"B_K", {"1", "0"}},
      {"F_ERRORS", {"0", "0"}},    {"F_ASSISTS", {"2", "0"}},  {"F_PO", {"3", "0"}},
      {"P_W", {"0", "1"}},         {"P_L", {"0", "0"}},        {"P_S", {"0", "0"}},
      {"P_IP", {"0", "21"}},       {"P_HA", {"0", "5"}},       {"P_RA", {"0", "2"}},
      {"P_ER", {"0", "2"}},        {"P_BB", {"0", "1"}},       {"P_K", {"0", "7"}},
  };
  for (const auto& [name, values] : figures) {
    EXPECT_EQ(Field(batter, name), values.first) << name << ": " << batter;
    EXPECT_EQ(Field(pitcher, name), values.second) << name << ": " << pitcher;
  }
  // The players have names for the leaders' query.
  EXPECT_EQ(Field(Query(u"SELECT * FROM ROSTERS WHERE PLRID = 621 AND TMID = 2"), "DISP_NAME"), "Pitcher");
  EXPECT_NE(Log().find("estmlb"), std::string::npos);

  // Off: no request and no stamp.
  ASSERT_EQ(driver_->put_DownloadMLBFantasyStats(0), S_OK);
  EXPECT_TRUE(Driver().DownloadFantasyStats());
  EXPECT_EQ(http_.Requests().size(), 2u);
  page.Pump();
  EXPECT_EQ(page.stamps, 1);
}

TEST_F(MLBDownloads, AGameIdThatWouldChangeTheAddressIsSkipped) {
  ASSERT_EQ(Store(u"<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>"
                  u"<Record><COMPID>a?b=c</COMPID><LGID>103</LGID><VTMID>1</VTMID><HTMID>2</HTMID>"
                  u"<GAMEDATETIME>2013-04-22 10:00</GAMEDATETIME></Record></Records>"),
            S_OK);
  EXPECT_TRUE(Driver().DownloadFantasyStats());
  EXPECT_TRUE(http_.Requests().empty());
  EXPECT_NE(Log().find("a?b=c"), std::string::npos);
}

TEST_F(MLBDownloads, StartAddsATimerAndStopRemovesTheLastOnce) {
  const LONG entries = Driver().WorkerEntryCount();
  // Connect's own timer first.
  EXPECT_EQ(driver_->StopFantasyStatsDownload(), S_OK);
  EXPECT_EQ(Driver().WorkerEntryCount(), entries - 1);
  EXPECT_EQ(driver_->StopFantasyStatsDownload(), E_FAIL);
  EXPECT_EQ(Driver().FantasyTimerForTest(), nullptr);

  ASSERT_EQ(driver_->put_FantasyReadInt(0), S_OK);
  EXPECT_EQ(driver_->StartFantasyStatsDownload(), S_OK);
  EXPECT_EQ(driver_->StartFantasyStatsDownload(), S_OK);
  EXPECT_EQ(Driver().WorkerEntryCount(), entries + 1);
  EXPECT_NE(Driver().FantasyTimerForTest(), nullptr);
  EXPECT_EQ(driver_->StopFantasyStatsDownload(), S_OK);
  EXPECT_EQ(driver_->StopFantasyStatsDownload(), E_FAIL);
  EXPECT_EQ(Driver().WorkerEntryCount(), entries);

  // Not connected: nothing is added, and the next Connect registers one.
  ASSERT_EQ(driver_->Disconnect(), S_OK);
  EXPECT_EQ(driver_->StartFantasyStatsDownload(), S_OK);
  EXPECT_EQ(Driver().WorkerEntryCount(), 0);
  EXPECT_EQ(driver_->StopFantasyStatsDownload(), E_FAIL);
}

// A Disconnect during a long pass ends it after the game in transfer: the
// first game's host holds its box score until the Disconnect has come back.
TEST_F(MLBDownloads, DisconnectEndsAPassBetweenGames) {
  std::u16string games = u"<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>";
  platform::test::HttpFixture::Route box;
  box.body = kBoxScore;
  const platform::test::HttpFixture::Route held = driverframework_test::Held(box);
  for (int i = 0; i < 20; ++i) {
    const std::u16string n = platform::Utf8ToUtf16(std::to_string(10 + i));
    games += u"<Record><COMPID>2013/04/22/g" + n +
             u"-x-1</COMPID><LGID>103</LGID><VTMID>1</VTMID>"
             u"<HTMID>2</HTMID><GAMEDATETIME>2013-04-22 " +
             n + u":00</GAMEDATETIME></Record>";
    http_.AddRoute(
        std::string(kDayFolder) + "gid_2013_04_22_g" + std::to_string(10 + i) + "_x_1/boxscore.xml",
        i == 0 ? held : box);
  }
  ASSERT_EQ(Store((games + u"</Records>").c_str()), S_OK);
  std::thread pass([&] { Driver().DownloadFantasyStats(); });
  ASSERT_TRUE(http_.WaitForRequests(1));
  EXPECT_EQ(driver_->Disconnect(), S_OK);
  held.release->Signal();
  pass.join();
  // The game in transfer ends, and no other is begun.
  EXPECT_EQ(http_.Requests().size(), 1u);
}

// ---- Rosters -------------------------------------------------------------------------------

TEST_F(MLBDownloads, RosterIsStoredUnderTheDriversTeamId) {
  EXPECT_EQ(Driver().RosterAddress(u"108"), u"http://" + Host() + u"/gen/stats/xml/clubs/t108_ros.xml");
  // Values that would reach the address or the statement are refused.
  for (const auto& [club, team] : std::vector<std::pair<const char16_t*, const char16_t*>>{
           {u"1/../x", u"1"}, {u"", u"1"}, {u"-108", u"1"}, {u"108", u"1' OR '1'='1"}, {u"108", u""}})
    EXPECT_EQ(driver_->DownloadRoster(Bstr(club).Get(), Bstr(team).Get()), E_INVALIDARG)
        << platform::Utf16ToUtf8(club) << " / " << platform::Utf16ToUtf8(team);
  EXPECT_TRUE(http_.Requests().empty());

  // 404: the failure and no row.
  EXPECT_TRUE(FAILED(driver_->DownloadRoster(Bstr(u"108").Get(), Bstr(u"1").Get())));
  EXPECT_EQ(Rows(u"SELECT * FROM ROSTERS WHERE TMID = 1"), 0u);

  Serve(http_, "/gen/stats/xml/clubs/t108_ros.xml", kRoster);
  for (int twice = 0; twice < 2; ++twice) {
    ASSERT_EQ(driver_->DownloadRoster(Bstr(u"108").Get(), Bstr(u"1").Get()), S_OK) << Log();
    EXPECT_EQ(Rows(u"SELECT * FROM ROSTERS WHERE TMID = 1"), 3u);
  }
  EXPECT_EQ(Rows(u"SELECT * FROM ROSTERS WHERE TMID = 108"), 0u);
  const std::string lead = Query(u"SELECT * FROM ROSTERS WHERE PLRID = 611 AND TMID = 1");
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"FIRSTNAME", "Lead"}, {"LASTNAME", "Batter"}, {"JERSEY", "7"}, {"POSITION", "SS"},
           {"DISP_NAME", "Batter"}, {"BATS", "R"}, {"THROWS", "R"}, {"DOB", "1990-04-01"},
           {"HOMETOWN", "North City"}, {"YEAR", "2013"}})
    EXPECT_EQ(Field(lead, name), value) << name;

  // A player the roster no longer names keeps his row.
  platform::test::HttpFixture shorter;
  SetSettingText(CMLBDriver::kSettingsKey, u"RosterHost",
                 u"127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(shorter.Port())));
  ComPtr<IMLBDriver> other;
  ASSERT_EQ(platform::MakeComObject<CMLBDriver>(&other), S_OK);
  std::string two = kRoster;
  two.erase(two.find("<player id=\"613\""), two.find("</roster>") - two.find("<player id=\"613\""));
  Serve(shorter, "/gen/stats/xml/clubs/t108_ros.xml", two);
  ASSERT_EQ(static_cast<CMLBDriver*>(other.Get())->Translator()->LoadTranslationRules(u"trans_mlb.xml"), S_OK);
  ASSERT_EQ(other->DownloadRoster(Bstr(u"108").Get(), Bstr(u"1").Get()), S_OK);
  EXPECT_EQ(Rows(u"SELECT * FROM ROSTERS WHERE TMID = 1"), 3u);
}

// Rules whose roster records lack TMID: nothing of that document is written.
TEST_F(MLBDownloads, ARosterRecordWithoutTeamFailsTheDocument) {
  std::ofstream(folder_ / "trans_notmid.xml")
      << "<Records><Record name=\"General\"><xsl:stylesheet version=\"1.0\""
         " xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"/\"><Rules>"
         "<StyleSheet>Roster</StyleSheet></Rules></xsl:template></xsl:stylesheet></Record>"
         "<Record name=\"Roster\"><xsl:stylesheet version=\"1.0\""
         " xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"/\"><Records>"
         "<Table name=\"ROSTERS\" action=\"Update\"/><xsl:for-each select=\"/roster/player\">"
         "<Record Table=\"ROSTERS\"><PLRID><xsl:value-of select=\"@id\"/></PLRID><TMID/></Record>"
         "</xsl:for-each><Record Table=\"ROSTERS\"><PLRID>999</PLRID></Record></Records>"
         "</xsl:template></xsl:stylesheet></Record></Records>";
  ASSERT_EQ(Driver().Translator()->LoadTranslationRules(u"trans_notmid.xml"), S_OK);
  Serve(http_, "/gen/stats/xml/clubs/t108_ros.xml", kRoster);
  EXPECT_EQ(driver_->DownloadRoster(Bstr(u"108").Get(), Bstr(u"1").Get()), E_FAIL);
  EXPECT_EQ(Rows(u"SELECT * FROM ROSTERS"), 0u);
}

}  // namespace
