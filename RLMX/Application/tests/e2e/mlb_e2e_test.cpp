// The MLB driver end to end: the day's scoreboard served over HTTP on
// 127.0.0.1, fetched by the major-league level's file stream, translated by
// the project's rules, stored, watched, and the game blocks of the Enhanced
// RTD page at a loopback listener through the desktop program's controller,
// set up as an operator does it (the files written by the program, then a
// start from them alone).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CSportsDBClient.h"
#include "CZLCritSecLock.h"
#include "DriverCommands.h"
#include "Kiv2MLB.h"
#include "RecordText.h"
#include "RlmxController.h"
#include "RlmxControllerWindow.h"
#include "XmlHelpers.h"
#include "controller_fixture.h"
#include "e2e_program.h"
#include "fake_clock.h"
#include "http_fixture.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "test_support.h"
#include "thin_stats_path.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using rlmx_app_test::BoxScript;
using rlmx_app_test::Listener;
using rlmx_app_test::Program;

// The four invented clubs of league 103.
constexpr char16_t kTeams[] =
    u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
    u"<Record><TMID>901</TMID><LGID>103</LGID><CODE>nth</CODE><SHORTNAME>NTH</SHORTNAME>"
    u"<LONGNAME>NORTH</LONGNAME><MLBID>801</MLBID></Record>"
    u"<Record><TMID>902</TMID><LGID>103</LGID><CODE>sth</CODE><SHORTNAME>STH</SHORTNAME>"
    u"<LONGNAME>SOUTH</LONGNAME><MLBID>802</MLBID></Record>"
    u"<Record><TMID>903</TMID><LGID>103</LGID><CODE>est</CODE><SHORTNAME>EST</SHORTNAME>"
    u"<LONGNAME>EAST</LONGNAME><MLBID>803</MLBID></Record>"
    u"<Record><TMID>904</TMID><LGID>103</LGID><CODE>wst</CODE><SHORTNAME>WST</SHORTNAME>"
    u"<LONGNAME>WEST</LONGNAME><MLBID>804</MLBID></Record></Records>";

std::string GameHead(const std::string& id, const std::string& away, const std::string& home,
                     const std::string& time) {
  return "<game id=\"" + id + "\" away_code=\"" + away + "\" home_code=\"" + home +
         "\" away_league_id=\"103\" home_league_id=\"103\" away_win=\"5\" away_loss=\"3\""
         " home_win=\"4\" home_loss=\"4\" time=\"" + time + "\" ampm=\"PM\">";
}

// The day's scoreboard: a final game in the afternoon and one in the top of
// the seventh in the evening, whose visitors have `runs`.
std::string ScoreboardDay(int runs) {
  std::string day = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<games year=\"2013\" month=\"04\" day=\"22\">\r\n";
  day += GameHead("2013/04/22/wstmlb-nthmlb-1", "wst", "nth", "1:10") +
         "<status status=\"Final\" ind=\"F\" inning=\"9\" top_inning=\"N\" b=\"0\" s=\"0\" o=\"3\"/>"
         "<linescore><inning away=\"3\" home=\"2\"/>"
         "<r away=\"5\" home=\"2\"/><h away=\"9\" home=\"5\"/><e away=\"1\" home=\"0\"/></linescore>"
         "<winning_pitcher id=\"701\" first=\"Winning\" last=\"Arm\" number=\"11\" wins=\"4\""
         " losses=\"1\" era=\"2.10\"/>"
         "<losing_pitcher id=\"702\" first=\"Losing\" last=\"Arm\" number=\"12\" wins=\"1\""
         " losses=\"4\" era=\"5.20\"/></game>\r\n";
  day += GameHead("2013/04/22/estmlb-wstmlb-1", "est", "wst", "7:05") +
         "<status status=\"In Progress\" ind=\"I\" inning=\"7\" top_inning=\"Y\" b=\"2\" s=\"1\""
         " o=\"1\"/>"
         "<linescore><inning away=\"" + std::to_string(runs) + "\" home=\"2\"/>"
         "<r away=\"" + std::to_string(runs) + "\" home=\"2\"/><h away=\"7\" home=\"6\"/>"
         "<e away=\"0\" home=\"1\"/></linescore>"
         "<pitcher id=\"601\" first=\"Home\" last=\"Reliever\" number=\"50\" wins=\"2\""
         " losses=\"1\" era=\"3.10\"/>"
         "<opposing_pitcher id=\"602\" first=\"Visitor\" last=\"Pitcher\" number=\"22\" wins=\"3\""
         " losses=\"0\" era=\"1.95\"/>"
         "<batter id=\"611\" first=\"Lead\" last=\"Batter\" number=\"7\" h=\"2\" ab=\"3\""
         " avg=\".310\" hr=\"4\" rbi=\"12\"/></game>\r\n";
  return day + "</games>\r\n";
}

class e2e : public rlmx_app_test::DriverE2eTest {
 protected:
  void SetUp() override {
    noProxy_ = std::make_unique<rlmx_app_test::ScopedNoProxy>();
    utc_ = std::make_unique<platform::test::ScopedEnv>("TZ", "UTC0");
    DriverE2eTest::SetUp();
    // The fixture's day, early in the morning, before the daily change.
    clock_ = std::make_unique<platform::test::ScopedFakeClock>(2013, 4, 22, 1, 0);
    ASSERT_NO_FATAL_FAILURE(
        rlmx_app_test::RegisterProgramModules(MLB_E2E_KIV2MLB, {MLB_E2E_ZLSFILE}));
    ASSERT_NO_FATAL_FAILURE(rlmx_app_test::InstallDriverFolder(Home(), u"MLB", "mlb", MLB_RULES));
    ASSERT_NO_FATAL_FAILURE(rlmx_app_test::SetDriverSetting(
        u"MLB", u"FeedHost", u"127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(http_.Port()))));
  }
  void TearDown() override {
    DriverE2eTest::TearDown();
    clock_.reset();
    utc_.reset();
    noProxy_.reset();
  }
  // The invented clubs stored through the test's own client of "MLBSports",
  // closed again before the driver connects and hands them to the rules.
  static void StoreTeams() {
    CSportsDBClient& client = CSportsDBClient::Instance();
    ASSERT_TRUE(SUCCEEDED(client.CreateDatabase()));
    ComPtr<IXMLDOMDocument> schema;
    ASSERT_EQ(LoadXmlFile(platform::Utf8ToUtf16(MLB_SCHEMA).c_str(), schema.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_EQ(client.LoadSchema(schema.Get(), u"MLBSports"), S_OK);
    ComPtr<IXMLDOMDocument> teams;
    ASSERT_EQ(LoadXmlDocument(teams.ReleaseAndGetAddressOf(), kTeams), S_OK);
    EXPECT_EQ(client.PersistDocument(teams.Get()), S_OK);
    EXPECT_EQ(client.Close(), S_OK);
  }
  fs::path MlbFile() const { return DriverFile("MLB"); }

  // The first 79 characters of a game block: league, the two teams' short
  // and long names, the inning and the two scores.
  static std::string BlockHead(const char16_t* visitor, const char16_t* visitorLong,
                               const char16_t* home, const char16_t* homeLong,
                               const char16_t* inning, const char16_t* visitorScore,
                               const char16_t* homeScore) {
    return rlmx_app_test::GameBlockHead(u"AL", visitor, visitorLong, home, homeLong, inning,
                                        visitorScore, homeScore);
  }

  // Serves `body` at the path of the major-league level's address.
  void Serve(IMLBDriver* mlb, const std::string& body) {
    Bstr url;
    ASSERT_EQ(mlb->get_URL(0, url.Out()), S_OK);
    const std::string text = platform::Utf16ToUtf8(url.View());
    const size_t path = text.find('/', std::string("http://").size());
    ASSERT_NE(path, std::string::npos) << text;
    platform::test::HttpFixture::Route route;
    route.body = body;
    route.contentType = "text/xml";
    http_.AddRoute(text.substr(path), route);
  }

  platform::test::HttpFixture http_;
  std::unique_ptr<platform::test::ScopedFakeClock> clock_;

 private:
  std::unique_ptr<rlmx_app_test::ScopedNoProxy> noProxy_;
  std::unique_ptr<platform::test::ScopedEnv> utc_;
};

TEST_F(e2e, mlb_scoreboard_tcp) {
  BoxScript boxes;
  Listener listener;
  ASSERT_NE(listener.Port(), 0);

  // 1. A first start; the operator chooses the MLB driver.
  ASSERT_NO_FATAL_FAILURE(rlmx_app_test::FirstStartChoosing(u"Kiv2MLB.MLBDriver"));
  ASSERT_TRUE(fs::exists(MainFile()));

  // 2. The driver loaded: the major-league level alone, read every second;
  // the command and output 0 set up; the close writes the files.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    ComPtr<IMLBDriver> mlb;
    ASSERT_NO_FATAL_FAILURE(program.DriverAs(IID_IMLBDriver, mlb));
    for (LONG slot = 0; slot < 8; ++slot)
      ASSERT_EQ(mlb->put_URLEnabled(slot, slot == 0), S_OK);
    ASSERT_EQ(mlb->put_ReadInt(1), S_OK);

    // The command page's Score by League over league 103 named "Scores":
    // its text is the builder's golden one (equal byte for byte, as the MLB
    // command tests check), its change text the builder's too.
    std::ifstream golden(MLB_GOLDEN_1027, std::ios::binary);
    std::string query((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    while (!query.empty() && (query.back() == '\n' || query.back() == '\r')) query.pop_back();
    ASSERT_FALSE(query.empty());
    ComPtr<IZLCACommand> prepared;
    ASSERT_EQ(CreateDriverCommand(1027, u"Scores", u"103", platform::Utf8ToUtf16(query).c_str(),
                                  u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS' AND LGID = 103",
                                  nullptr, nullptr, prepared.ReleaseAndGetAddressOf(), false),
              S_OK);
    ASSERT_NO_FATAL_FAILURE(program.AddScoresCommand(prepared));
    ASSERT_NO_FATAL_FAILURE(program.OutputScoresTo(listener));
    ASSERT_TRUE(program.CloseConfirmed(boxes));
  }
  ASSERT_TRUE(fs::exists(MlbFile()));
  StoreTeams();

  // 3. A start from the files alone; the fixture serves the day.
  Program program;
  ASSERT_EQ(program.Start(), S_OK);
  ComPtr<IMLBDriver> mlb;
  ASSERT_NO_FATAL_FAILURE(program.DriverAs(IID_IMLBDriver, mlb));
  LONG readInt = 0;
  ASSERT_EQ(mlb->get_ReadInt(&readInt), S_OK);
  EXPECT_EQ(readInt, 1);
  ASSERT_EQ(program.controller.Commands().size(), 1u);
  const int connection = listener.Accept();
  ASSERT_GE(connection, 0);
  Serve(mlb.Get(), ScoreboardDay(3));

  rlmx_app_test::SignConnection sign(connection, rlmx_e2e::kPageBound);
  const std::string final = BlockHead(u"WST", u"WEST", u"NTH", u"NORTH", u"F", u"5", u"2");
  ASSERT_TRUE(sign.PumpUntilShown(BlockHead(u"EST", u"EAST", u"WST", u"WEST", u"7", u"3", u"2")))
      << sign.Sends().size() << " sends decoded";
  EXPECT_TRUE(sign.PageShows(final));
  // The score head brings the running game's pitchers.
  ASSERT_TRUE(sign.PumpUntil([&] {
    for (const auto& send : sign.Sends())
      if (send.command == ZLPC_ERTD_DATA && send.text.find("Reliever") != std::string::npos) return true;
    return false;
  })) << sign.Sends().size() << " sends decoded";
  EXPECT_EQ(sign.Rejected(), 0u);
  // The page's data, then the frame that shows it.
  size_t page = 0;
  while (page < sign.Sends().size() && !(sign.Sends()[page].command == ZLPC_ERTD_DATA &&
                                         sign.Sends()[page].offset == 0))
    ++page;
  ASSERT_TRUE(sign.PumpUntil([&] {
    for (size_t i = page; i < sign.Sends().size(); ++i)
      if (sign.Sends()[i].command == ZLPC_ERTD_SELFRM) return true;
    return false;
  }));

  // 4. A changed score at the same address: the next page carries it.
  Serve(mlb.Get(), ScoreboardDay(4));
  ASSERT_TRUE(sign.PumpUntilShown(BlockHead(u"EST", u"EAST", u"WST", u"WEST", u"7", u"4", u"2")))
      << sign.Sends().size() << " sends decoded";

  // 5. Today's data asked for while the address serves no whole scoreboard:
  // the games stored and the outputs' records stay; the next whole
  // scoreboard replaces them ("DeleteSchedule").
  Serve(mlb.Get(), "<?xml version=\"1.0\"?>\r\n<games year=\"2013\" month=\"04\" day=\"22\">");
  // Two reads of it: the level's earlier deliveries are behind it.
  size_t served = http_.Requests().size();
  ASSERT_TRUE(http_.WaitForRequests(served + 2));
  ASSERT_EQ(mlb->GetTodaysData(), S_OK);
  auto recordsEmpty = [&] {
    CZLCritSecLock guard(program.controller.Output(0)->Core().Lock);
    for (const CommandRecordSet& set : program.controller.Output(0)->Core().CommandRecords)
      if (!set.Games.empty()) return false;
    return true;
  };
  // Two reads of the day's address after the change, neither a whole
  // scoreboard.
  served = http_.Requests().size();
  ASSERT_TRUE(http_.WaitForRequests(served + 2));
  EXPECT_FALSE(recordsEmpty());
  Serve(mlb.Get(), ScoreboardDay(6));
  ASSERT_TRUE(sign.PumpUntilShown(BlockHead(u"EST", u"EAST", u"WST", u"WEST", u"7", u"6", u"2")))
      << sign.Sends().size() << " sends decoded";
  EXPECT_FALSE(recordsEmpty());

  // 6. The close ends the connection.
  ASSERT_TRUE(program.CloseConfirmed(boxes));
  EXPECT_TRUE(Listener::WaitClosed(connection));
}

}  // namespace
