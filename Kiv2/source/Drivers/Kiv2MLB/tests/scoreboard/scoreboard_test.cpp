// The day's scoreboard from a level's stream to the database: cutting,
// decoding, the project's rules "trans_mlb.xml", the stored rows and the
// events of the advised queries. The scoreboards are small documents of the
// feed's layout with invented teams (league 103, TMID 901-904) and players.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CMLBDriver.h"
#include "CSportsDBClient.h"
#include "MLBMessages.h"
#include "DriverHelpers.h"
#include "ScoreboardFragments.h"
#include "XmlHelpers.h"
#include "driver_test_support.h"
#include "fake_clock.h"
#include "golden_table.h"
#include "http_fixture.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/window.h"
#include "platform/messages.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::CountOf;
using driverframework_test::ReadFileBytes;
using driverframework_test::SetSettingText;
using namespace std::string_literals;

// ---- Cutting and decoding ----------------------------------------------------------------

TEST(ScoreboardCut, FragmentsAndRest) {
  struct Case {
    const char* name;
    std::u16string text;
    std::vector<std::u16string> fragments;
    std::u16string rest;
  };
  const Case cases[] = {
      {"one element", u"<?xml?>\r\n<games a=\"1\"><game/></games>\r\n",
       {u"<games a=\"1\"><game/></games>\r\n"}, u""},
      {"two elements in order", u"<games a><x/></games>..<games b><y/></games>",
       {u"<games a><x/></games>..", u"<games b><y/></games>"}, u""},
      {"a cut-off element before a whole one", u"<games a><games b><z/></games>",
       {u"<games b><z/></games>"}, u""},
      {"no close", u"head<games a><game>", {}, u"<games a><game>"},
      {"ends right after the close", u"<games a></games>", {u"<games a></games>"}, u""},
      {"one character after the close", u"<games a></games>\n", {u"<games a></games>\n"}, u""},
      {"a whole one, then an open one", u"<games a></games>\r\n\r\n<games b>",
       {u"<games a></games>\r\n"}, u"<games b>"},
      {"no opening tag", u"<scoreboard></games>", {}, u""},
      {"<gamesX is not an opening tag", u"<gamesX a></games>", {}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScoreboardFragments cut = CutScoreboardFragments(c.text);
    EXPECT_EQ(cut.fragments, c.fragments);
    EXPECT_EQ(cut.rest, c.rest);
  }
}

TEST(FeedText, AMarkOrAUtf8DeclarationDecidesElseWindows1252) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>",
       u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\u00E9</a>"},
      {"no declaration", "<a>\x80</a>", u"<a>\u20AC</a>"},
      {"UTF-16LE mark", "\xFF\xFE<\0a\0/\0>\0"s, u"<a/>"},
      {"invalid sequence under a UTF-8 declaration", "<?xml version='1.0' encoding='utf-8'?>\xC3",
       u"<?xml version='1.0' encoding='utf-8'?>\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeFeedText(c.bytes), c.text);
  }
}

// ---- The fixture day -----------------------------------------------------------------------

// The four invented clubs of league 103.
const char16_t kTeams[] =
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
                     const std::string& time, const std::string& ampm) {
  return "<game id=\"" + id + "\" away_code=\"" + away + "\" home_code=\"" + home +
         "\" away_file_code=\"x" + away + "\" home_file_code=\"x" + home +
         "\" away_league_id=\"103\" home_league_id=\"103\" away_win=\"5\" away_loss=\"3\""
         " home_win=\"4\" home_loss=\"4\" time=\"" + time + "\" ampm=\"" + ampm + "\">";
}

// A day of three games: one before its start (no start time), one in the
// top of the seventh, one final with a save. `score` is the running game's
// visitors' runs; `extra` goes in before the close.
std::string FixtureDay(int score = 3, const std::string& extra = "") {
  const std::string s = std::to_string(score);
  std::string day = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<games year=\"2013\" month=\"04\" day=\"22\" next_day_date=\"2013-04-23\">\r\n";
  day += GameHead("2013/04/22/nthmlb-sthmlb-1", "nth", "sth", "", "") +
         "<status status=\"Preview\" ind=\"S\" inning=\"1\" top_inning=\"Y\" b=\"0\" s=\"0\" o=\"0\"/>"
         "<away_probable_pitcher id=\"501\" first_name=\"Away\" last_name=\"Starter\" number=\"41\""
         " wins=\"0\" losses=\"1\" era=\"4.00\"/>"
         "<home_probable_pitcher id=\"502\" first_name=\"Home\" last_name=\"Starter\" number=\"31\""
         " wins=\"1\" losses=\"0\" era=\"2.50\"/></game>\r\n";
  day += GameHead("2013/04/22/estmlb-wstmlb-1", "est", "wst", "7:05", "PM") +
         "<status status=\"In Progress\" ind=\"I\" inning=\"7\" top_inning=\"Y\" b=\"2\" s=\"1\" o=\"1\"/>"
         "<linescore><inning away=\"1\" home=\"0\"/><inning away=\"0\" home=\"0\"/>"
         "<inning away=\"2\" home=\"1\"/><inning away=\"0\" home=\"0\"/><inning away=\"0\" home=\"1\"/>"
         "<inning away=\"0\" home=\"0\"/><inning away=\"" + std::to_string(score - 3) + "\" home=\"\"/>"
         "<r away=\"" + s + "\" home=\"2\" diff=\"1\"/><h away=\"7\" home=\"6\"/><e away=\"0\" home=\"1\"/>"
         "</linescore>"
         "<pitcher id=\"601\" first=\"Home\" last=\"Reliever\" name_display_roster=\"Reliever\" number=\"50\""
         " wins=\"2\" losses=\"1\" era=\"3.10\"/>"
         "<opposing_pitcher id=\"602\" first=\"Visitor\" last=\"Pitcher\" name_display_roster=\"Pitcher, V\""
         " number=\"22\" wins=\"3\" losses=\"0\" era=\"1.95\"/>"
         "<batter id=\"611\" first=\"Lead\" last=\"Batter\" name_display_roster=\"Batter\" number=\"7\""
         " h=\"2\" ab=\"3\" avg=\".310\" hr=\"4\" rbi=\"12\"/>"
         "<ondeck id=\"612\" first=\"Next\" last=\"Hitter\" number=\"8\" avg=\".250\" hr=\"1\" rbi=\"5\"/>"
         "<inhole id=\"613\" first=\"Third\" last=\"Hitter\" number=\"9\" avg=\".280\" hr=\"2\" rbi=\"9\"/>"
         "<runners_on_base status=\"5\">"
         "<runner_on_1b id=\"614\" first=\"First\" last=\"Runner\" number=\"3\"/>"
         "<runner_on_3b id=\"615\" first=\"Third\" last=\"Runner\" number=\"4\"/></runners_on_base>"
         "<home_runs><player id=\"616\" first=\"Long\" last=\"Ball\" name_display_roster=\"Ball\""
         " number=\"25\" team_code=\"est\" hr=\"1\" std_hr=\"6\" inning=\"3\" runners=\"1\"/></home_runs>"
         "</game>\r\n";
  day += GameHead("2013/04/22/wstmlb-nthmlb-1", "wst", "nth", "1:10", "PM") +
         "<status status=\"Final\" ind=\"F\" inning=\"9\" top_inning=\"N\" b=\"0\" s=\"0\" o=\"3\"/>"
         "<linescore><inning away=\"0\" home=\"0\"/><inning away=\"1\" home=\"0\"/>"
         "<inning away=\"0\" home=\"0\"/><inning away=\"2\" home=\"1\"/><inning away=\"0\" home=\"0\"/>"
         "<inning away=\"0\" home=\"1\"/><inning away=\"2\" home=\"0\"/><inning away=\"0\" home=\"0\"/>"
         "<inning away=\"0\" home=\"0\"/>"
         "<r away=\"5\" home=\"2\"/><h away=\"9\" home=\"5\"/><e away=\"1\" home=\"0\"/></linescore>"
         "<winning_pitcher id=\"701\" first=\"Winning\" last=\"Arm\" number=\"11\" wins=\"4\" losses=\"1\""
         " era=\"2.10\"/>"
         "<losing_pitcher id=\"702\" first=\"Losing\" last=\"Arm\" number=\"12\" wins=\"1\" losses=\"4\""
         " era=\"5.20\"/>"
         "<save_pitcher id=\"703\" first=\"Closing\" last=\"Arm\" number=\"13\" wins=\"0\" losses=\"0\""
         " saves=\"7\" era=\"0.90\"/></game>\r\n";
  day += extra + "</games>\r\n";
  return day;
}

// The running game of the fixture day alone, its visitors at `score` runs:
// the path of every delivery, not the rules' width.
std::string OneRunningGame(int score) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<games year=\"2013\" month=\"04\" day=\"22\">\r\n" +
         GameHead("2013/04/22/estmlb-wstmlb-1", "est", "wst", "7:05", "PM") +
         "<status status=\"In Progress\" ind=\"I\" inning=\"7\" top_inning=\"Y\"/>"
         "<linescore><r away=\"" + std::to_string(score) + "\" home=\"2\"/></linescore>"
         "</game>\r\n</games>\r\n";
}

// Records the events a sink gets, from any thread.
struct EventLog {
  struct Event {
    UINT code;
    VARTYPE vt;
    LONG value;
    ComPtr<IUnknown> object;
    std::u16string text;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> events;

  static void Callback(void* self, LONG_PTR, UINT code, VARIANT* param, void*) {
    auto* log = static_cast<EventLog*>(self);
    Event event{code, param ? param->vt : VARTYPE(VT_EMPTY), 0, {}, {}};
    if (param && param->vt == VT_I4) event.value = param->lVal;
    if (param && param->vt == VT_BSTR && param->bstrVal)
      event.text.assign(param->bstrVal, SysStringLen(param->bstrVal));
    if (param && param->vt == VT_DISPATCH && param->pdispVal)
      param->pdispVal->QueryInterface(IID_IUnknown, event.object.ReleaseAndGetVoidAddressOf());
    std::lock_guard<std::mutex> guard(log->lock);
    log->events.push_back(std::move(event));
    log->changed.notify_all();
  }
  bool WaitFor(UINT code, size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(8), [&] {
      return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
               return e.code == code;
             })) >= count;
    });
  }
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::exchange(events, {});
  }
};

template <class Condition>
bool Eventually(Condition condition, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

using driverframework_test::Field;

// A route whose host sends the first half of `body` and holds the rest
// (driverframework_test::Held).
platform::test::HttpFixture::Route HeldRoute(const std::string& body) {
  platform::test::HttpFixture::Route route;
  route.body = body;
  route.contentType = "text/xml";
  return driverframework_test::Held(route);
}

// A driver's stop bound past CallOnOwnThread::kHangBound: a Disconnect that
// waited for a held transfer would still be waiting when the test asks.
constexpr DWORD kStopPastHangMs = 60000;

// A connected driver whose major-league level polls the fixture once at
// each arming, with the project's rules and the invented clubs.
class MLBScoreboard : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy",
                             "ALL_PROXY"})
      env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
    env_.push_back(std::make_unique<platform::test::ScopedEnv>("TZ", "UTC0"));
    FreshRegistry::SetUp();
    // The fixture's day, early in the morning.
    clock_ = std::make_unique<platform::test::ScopedFakeClock>(2013, 4, 22, 1, 0);
    for (const char* module :
         {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE, KIV2MLB_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    folder_ = Home() / "driver";
    fs::create_directories(folder_);
    fs::copy_file(MLB_RULES, folder_ / "trans_mlb.xml");
    SetSettingText(CMLBDriver::kSettingsKey, u"DriverFolder",
                   platform::Utf8ToUtf16(folder_.string()) + u"/");
    SetSettingText(CMLBDriver::kSettingsKey, u"FeedHost",
                   u"127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(http_.Port())));
    ASSERT_EQ(platform::MakeComObject<CMLBDriver>(&driver_), S_OK);
    for (LONG slot = 0; slot < 8; ++slot) ASSERT_EQ(driver_->put_URLEnabled(slot, slot == 0), S_OK);
    ASSERT_EQ(driver_->put_ReadInt(3600), S_OK);
    ASSERT_EQ(driver_->put_TBDText(Bstr(u"Later").Get()), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    ASSERT_EQ(Store(kTeams), S_OK);
    // The clubs reach the rules' lookup at the next connect.
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    ComPtr<IZLEventNotifyEx> notify;
    ASSERT_EQ(driver_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(notify->SetNotifyCallbackEx(&sink_, reinterpret_cast<void*>(&EventLog::Callback), 0,
                                          &sinkCookie_),
              S_OK);
  }
  void TearDown() override {
    if (driver_) {
      ComPtr<IZLEventNotifyEx> notify;
      if (SUCCEEDED(driver_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf())))
        notify->ClearNotifyEx(sinkCookie_);
      driver_->Disconnect();
    }
    driver_.Reset();
    FreshRegistry::TearDown();
    clock_.reset();
    env_.clear();
  }

  static HRESULT Store(const char16_t* records) {
    ComPtr<IXMLDOMDocument> document;
    HRESULT hr = LoadXmlDocument(document.ReleaseAndGetAddressOf(), records);
    if (FAILED(hr)) return hr;
    return CSportsDBClient::Instance().PersistDocument(document.Get());
  }
  std::string Query(const char16_t* sql) {
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CreateTextCommand(sql, command.ReleaseAndGetAddressOf()), S_OK);
    Bstr mime;
    platform::Variant result;
    EXPECT_EQ(driver_->ExecuteCommand(command.Get(), mime.Out(), result.Out()), S_OK)
        << platform::Utf16ToUtf8(sql);
    if (result.vt != VT_BSTR) return {};
    return platform::Utf16ToUtf8(std::u16string_view(result.bstrVal, SysStringLen(result.bstrVal)));
  }
  size_t Rows(const char16_t* sql) { return CountOf(Query(sql), "<Record>"); }
  // A game of the day before, which the day change must take away.
  static void StoreStaleGame() {
    ComPtr<IXMLDOMDocument> stale;
    ASSERT_EQ(LoadXmlDocument(stale.ReleaseAndGetAddressOf(),
                              u"<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>"
                              u"<Record><COMPID>stale</COMPID><LGID>103</LGID></Record></Records>"),
              S_OK);
    ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(stale.Get()), S_OK);
  }
  size_t StaleGames() { return Rows(u"SELECT * FROM BA_COMPETITIONS WHERE COMPID = 'stale'"); }
  // The fixture day's running game's visitors' runs as stored.
  std::string RunningScore() {
    return Field(Query(u"SELECT VSCORE FROM BA_COMPETITIONS WHERE COMPID = '2013/04/22/estmlb-wstmlb-1'"),
                 "VSCORE");
  }
  std::string Log() const { return ReadFileBytes(folder_ / "mlb.log"); }
  std::string LevelPath(LONG slot) {
    Bstr url;
    EXPECT_EQ(driver_->get_URL(slot, url.Out()), S_OK);
    const std::string text = platform::Utf16ToUtf8(url.View());
    return text.substr(text.find('/', std::string("http://").size()));
  }
  // Serves `body` at the level's address and arms the level, which fetches
  // it once.
  void Deliver(const std::string& body, LONG slot = 0) {
    platform::test::HttpFixture::Route route;
    route.body = body;
    route.contentType = "text/xml";
    http_.AddRoute(LevelPath(slot), route);
    ASSERT_EQ(Driver().Reconnect(slot), S_OK);
  }
  fs::path ScoreboardCopy() const {
    return fs::path(platform::Utf16ToUtf8(Driver().ScoreboardCopyPath()));
  }
  CMLBDriver& Driver() const { return *static_cast<CMLBDriver*>(driver_.Get()); }

  platform::test::HttpFixture http_;
  fs::path folder_;
  ComPtr<IMLBDriver> driver_;
  EventLog sink_;
  ULONG sinkCookie_ = 0;
  std::unique_ptr<platform::test::ScopedFakeClock> clock_;

 private:
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
};

TEST_F(MLBScoreboard, TheFixtureDayBecomesTheRowsOfItsTables) {
  Deliver(FixtureDay());
  ASSERT_TRUE(Eventually([&] { return Rows(u"SELECT * FROM BA_COMPETITIONS") == 3; })) << Log();

  const std::string preview =
      Query(u"SELECT * FROM BA_COMPETITIONS WHERE COMPID = '2013/04/22/nthmlb-sthmlb-1'");
  const std::string running =
      Query(u"SELECT * FROM BA_COMPETITIONS WHERE COMPID = '2013/04/22/estmlb-wstmlb-1'");
  const std::string final =
      Query(u"SELECT * FROM BA_COMPETITIONS WHERE COMPID = '2013/04/22/wstmlb-nthmlb-1'");
  const std::vector<std::pair<std::string, std::vector<std::string>>> fields = {
      // field: preview, running, final
      {"LGID", {"103", "103", "103"}},
      {"VTMID", {"901", "903", "904"}},
      {"HTMID", {"902", "904", "901"}},
      {"VSCORE", {"", "3", "5"}},
      {"HSCORE", {"", "2", "2"}},
      {"VHITS", {"", "7", "9"}},
      {"HERR", {"", "1", "0"}},
      {"VRECORD", {"5-3", "5-3", "5-3"}},
      {"HRECORD", {"4-4", "4-4", "4-4"}},
      {"GAMEDATETIME", {"2013-04-22 00:00", "2013-04-22 19:05", "2013-04-22 13:10"}},
      {"GAMETIME", {"Later", "7:05 PM", "1:10 PM"}},
      {"INNING", {"", "7", "F"}},
      {"TOP_BOTTOM", {"", "T", ""}},
      {"BALLS", {"", "2", ""}},
      {"STRIKES", {"", "1", ""}},
      {"OUTS", {"", "1", ""}},
      {"RUNNERS", {"0", "5", "0"}},
      {"ONBASE1", {"", "614", ""}},
      {"ONBASE2", {"", "", ""}},
      {"ONBASE3", {"", "615", ""}},
      {"BATTERID", {"", "611", ""}},
      {"ONDECKID", {"", "612", ""}},
      {"INHOLEID", {"", "613", ""}},
      {"VPITCHID", {"501", "602", "701"}},
      {"HPITCHID", {"502", "601", "702"}},
      {"SAVEPITCHID", {"", "", "703"}},
      {"HR_ID1", {"", "616", ""}},
      {"GAMESTATUS", {"P", "I", "F"}},
  };
  const std::string* rows[] = {&preview, &running, &final};
  for (const auto& [name, values] : fields)
    for (size_t game = 0; game < 3; ++game) {
      std::string value = Field(*rows[game], name);
      if (value.find('<') != std::string::npos || value == "(absent)") value = "";
      // An empty column may come back as an empty element.
      EXPECT_EQ(value, values[game]) << name << " of game " << game << ": " << *rows[game];
    }

  // Seven innings of the visitors and six of the home side; nine each.
  EXPECT_EQ(Rows(u"SELECT * FROM PERIODSCORES WHERE COMPID = '2013/04/22/estmlb-wstmlb-1'"), 13u);
  EXPECT_EQ(Rows(u"SELECT * FROM PERIODSCORES WHERE COMPID = '2013/04/22/wstmlb-nthmlb-1'"), 18u);
  EXPECT_EQ(Field(Query(u"SELECT SCORE FROM PERIODSCORES WHERE COMPID = '2013/04/22/estmlb-wstmlb-1'"
                        u" AND TMID = 903 AND PERIOD = 3"),
                  "SCORE"),
            "2");

  // The figures: the pitchers, the save, the hitters and the home run.
  struct Stat {
    const char16_t* where;
    const char* field;
    const char* value;
  };
  const Stat stats[] = {
      {u"PLRID = 602 AND TMID = 903 AND PERIOD = 0", "P_ERA", "1.95"},
      {u"PLRID = 601 AND TMID = 904 AND PERIOD = 0", "P_W", "2"},
      {u"PLRID = 501 AND TMID = 901 AND PERIOD = 0", "P_L", "1"},
      {u"PLRID = 703 AND TMID = 904 AND PERIOD = 0", "P_S", "7"},
      {u"PLRID = 701 AND TMID = 904 AND PERIOD = 0", "P_ERA", "2.10"},
      {u"PLRID = 702 AND TMID = 901 AND PERIOD = 0", "P_L", "4"},
      {u"PLRID = 611 AND TMID = 903 AND PERIOD = 0", "B_HITS", "2"},
      {u"PLRID = 611 AND TMID = 903 AND PERIOD = 0", "B_AB", "3"},
      {u"PLRID = 611 AND TMID = 903 AND PERIOD = 0", "B_AVG", ".310"},
      {u"PLRID = 612 AND TMID = 903 AND PERIOD = 0", "B_RBI", "5"},
      {u"PLRID = 613 AND TMID = 903 AND PERIOD = 0", "B_HR", "2"},
      {u"PLRID = 616 AND TMID = 903 AND PERIOD = 0", "B_HR", "6"},
      {u"PLRID = 616 AND TMID = 903 AND PERIOD = 1", "B_HR", "1"},
  };
  for (const Stat& stat : stats) {
    const std::string row = Query((u"SELECT * FROM BA_STATS WHERE " + std::u16string(stat.where)).c_str());
    EXPECT_EQ(Field(row, stat.field), stat.value) << platform::Utf16ToUtf8(stat.where) << ": " << row;
  }
  EXPECT_EQ(Rows(u"SELECT * FROM BA_STATS WHERE PERIOD = 1"), 1u);
  EXPECT_EQ(Rows(u"SELECT * FROM BA_STATS WHERE P_S <> ''"), 1u);
  // Every named player: two probable, two current pitchers, three hitters,
  // two runners, one home-run hitter, three pitchers of the final game.
  EXPECT_EQ(Rows(u"SELECT * FROM ROSTERS WHERE TMID BETWEEN 901 AND 904"), 13u);
  const std::string batter = Query(u"SELECT * FROM ROSTERS WHERE PLRID = 611");
  EXPECT_EQ(Field(batter, "FIRSTNAME"), "Lead");
  EXPECT_EQ(Field(batter, "LASTNAME"), "Batter");
  EXPECT_EQ(Field(batter, "JERSEY"), "7");
  EXPECT_EQ(Field(Query(u"SELECT * FROM ROSTERS WHERE PLRID = 612"), "DISP_NAME"), "Hitter");
  EXPECT_EQ(Field(Query(u"SELECT * FROM ROSTERS WHERE PLRID = 501"), "LASTNAME"), "Starter");
}

// The seed names most minor-league clubs by id, league and code alone; a
// game's own attributes fill their empty columns and never overwrite one
// that holds a value (seeded or edited by the operator).
TEST_F(MLBScoreboard, AGameFillsItsClubsEmptyNamesAndOverwritesNone) {
  ASSERT_EQ(Store(u"<Records><Table name=\"TEAMS\" action=\"Update\"/><Record><TMID>132</TMID>"
                  u"<NICKNAME>Operator's Hooks</NICKNAME></Record></Records>"),
            S_OK);
  const auto names = [](const std::string& side, const std::string& id, const std::string& city,
                        const std::string& name, const std::string& abbrev) {
    return " " + side + "_team_id=\"" + id + "\" " + side + "_team_city=\"" + city + "\" " + side +
           "_team_name=\"" + name + "\" " + side + "_name_abbrev=\"" + abbrev + "\"";
  };
  std::string minor = GameHead("2013/04/22/arkaax-coraax-1", "ark", "cor", "7:05", "PM");
  const std::string leagues = "away_league_id=\"103\" home_league_id=\"103\"";
  minor.replace(minor.find(leagues), leagues.size(),
                "away_league_id=\"109\" home_league_id=\"109\"" +
                    names("away", "440", "Springdale", "Naturals", "NWA") +
                    names("home", "482", "Corpus Christi", "Hooks", "CC"));
  std::string major = GameHead("2013/04/22/nthmlb-sthmlb-1", "nth", "sth", "1:05", "PM");
  major.replace(major.size() - 1, 1, names("away", "", "North Town", "Bears", "XXX") + ">");
  Deliver("<games year=\"2013\" month=\"04\" day=\"22\">" + minor +
          "<status status=\"Preview\"/></game>" + major + "<status status=\"Preview\"/></game></games>");
  ASSERT_TRUE(Eventually([&] { return Rows(u"SELECT * FROM BA_COMPETITIONS") == 2; })) << Log();

  const std::string visitor = Query(u"SELECT * FROM TEAMS WHERE TMID = 131");
  EXPECT_EQ(Field(visitor, "LOC"), "Springdale");
  EXPECT_EQ(Field(visitor, "SHORTNAME"), "NWA");
  EXPECT_EQ(Field(visitor, "LONGNAME"), "SPRINGDALE");
  EXPECT_EQ(Field(visitor, "NICKNAME"), "Naturals");
  EXPECT_EQ(Field(visitor, "MLBID"), "440");
  EXPECT_EQ(Field(visitor, "CODE"), "ark");
  const std::string home = Query(u"SELECT * FROM TEAMS WHERE TMID = 132");
  EXPECT_EQ(Field(home, "SHORTNAME"), "CC");
  EXPECT_EQ(Field(home, "NICKNAME"), "Operator's Hooks");
  // A seeded club keeps its names; only its empty columns are filled.
  const std::string seeded = Query(u"SELECT * FROM TEAMS WHERE TMID = 901");
  EXPECT_EQ(Field(seeded, "SHORTNAME"), "NTH");
  EXPECT_EQ(Field(seeded, "LONGNAME"), "NORTH");
  EXPECT_EQ(Field(seeded, "MLBID"), "801");
  EXPECT_EQ(Field(seeded, "LOC"), "North Town");
  // What the scores pages show of the minor-league game.
  EXPECT_EQ(Query(u"SELECT V.SHORTNAME AS VNAME, H.SHORTNAME AS HNAME FROM BA_COMPETITIONS C "
                  u"JOIN TEAMS V ON V.TMID = C.VTMID JOIN TEAMS H ON H.TMID = C.HTMID "
                  u"WHERE C.LGID = 109"),
            "<Records><Record><VNAME>NWA</VNAME><HNAME>CC</HNAME></Record></Records>");
}

TEST_F(MLBScoreboard, ASecondDeliveryUpdatesTheGameAndKeepsWhatTheOperatorOwns) {
  Deliver(FixtureDay());
  ASSERT_TRUE(Eventually([&] { return Rows(u"SELECT * FROM BA_COMPETITIONS") == 3; })) << Log();
  ASSERT_EQ(Store(u"<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/><Record>"
                  u"<COMPID>2013/04/22/estmlb-wstmlb-1</COMPID><LGID>103</LGID><GROUPID>G1</GROUPID>"
                  u"<PRIORITY>4</PRIORITY><DISABLED>1</DISABLED></Record>"
                  u"<Table name=\"ROSTERS\" action=\"Update\"/><Record><PLRID>611</PLRID><TMID>903</TMID>"
                  u"<DISP_NAME>Edited</DISP_NAME></Record></Records>"),
            S_OK);
  // A game naming an unknown club comes along: nothing of it is written.
  const std::string unknown =
      GameHead("2013/04/22/zzzmlb-nthmlb-1", "zzz", "nth", "3:05", "PM") +
      "<status status=\"In Progress\" inning=\"2\" top_inning=\"N\"/>"
      "<batter id=\"999\" first=\"Nobody\" last=\"Known\"/></game>\r\n";
  Deliver(FixtureDay(4, unknown));
  ASSERT_TRUE(Eventually([&] { return RunningScore() == "4"; })) << Log();
  EXPECT_EQ(Rows(u"SELECT * FROM BA_COMPETITIONS"), 3u);
  const std::string game = Query(u"SELECT * FROM BA_COMPETITIONS WHERE COMPID = '2013/04/22/estmlb-wstmlb-1'");
  EXPECT_EQ(Field(game, "GROUPID"), "G1");
  EXPECT_EQ(Field(game, "PRIORITY"), "4");
  EXPECT_EQ(Field(game, "DISABLED"), "1");
  EXPECT_EQ(Field(Query(u"SELECT * FROM PERIODSCORES WHERE COMPID = '2013/04/22/estmlb-wstmlb-1' AND "
                        u"TMID = 903 AND PERIOD = 7"),
                  "SCORE"),
            "1");
  EXPECT_EQ(Field(Query(u"SELECT * FROM ROSTERS WHERE PLRID = 611"), "DISP_NAME"), "Edited");
  EXPECT_EQ(Rows(u"SELECT * FROM ROSTERS WHERE PLRID = 999"), 0u);
  EXPECT_EQ(Rows(u"SELECT * FROM BA_COMPETITIONS WHERE COMPID LIKE '%zzz%'"), 0u);
  EXPECT_EQ(CountOf(Log(), "game(s) with an unknown team were not stored"), 1u) << Log();
}

TEST_F(MLBScoreboard, APostponedGameReadsAsPostponed) {
  const std::string postponed =
      GameHead("2013/04/22/sthmlb-estmlb-1", "sth", "est", "4:05", "PM") +
      "<status status=\"Postponed\" reason=\"Rain\" inning=\"1\" top_inning=\"Y\"/></game>\r\n";
  Deliver(FixtureDay(3, postponed));
  ASSERT_TRUE(Eventually([&] { return Rows(u"SELECT * FROM BA_COMPETITIONS") == 4; })) << Log();
  const std::string game = Query(u"SELECT * FROM BA_COMPETITIONS WHERE COMPID = '2013/04/22/sthmlb-estmlb-1'");
  EXPECT_EQ(Field(game, "INNING"), "PPD");
  EXPECT_EQ(Field(game, "GAMESTATUS"), "PPD");
}

TEST_F(MLBScoreboard, AChangeRaisesTheAdvisedQueryOfItsLeagueAndNoOther) {
  // Advised once the connection is ready: an advise taken before is first
  // answered when it is, and only the feed's changes are counted here.
  driverframework_test::AwaitSetUp(driver_.Get());
  ComPtr<IZLCACommand> league, other;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM BA_COMPETITIONS WHERE LGID = 103",
                              league.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM BA_COMPETITIONS WHERE LGID = 999",
                              other.ReleaseAndGetAddressOf()),
            S_OK);
  LONG first = 0, second = 0, again = 0;
  ASSERT_EQ(driver_->AdviseQuery(league.Get(), &first), S_OK);
  ASSERT_EQ(driver_->AdviseQuery(other.Get(), &second), S_OK);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  ASSERT_EQ(driver_->AdviseQuery(league.Get(), &again), S_OK);
  EXPECT_EQ(again, 1);
  sink_.Take();

  for (int score : {3, 4}) {
    SCOPED_TRACE(score);
    Deliver(FixtureDay(score));
    ASSERT_TRUE(sink_.WaitFor(ZL_EVENT_VALUE, 2)) << Log();
    std::vector<EventLog::Event> events;
    for (auto& event : sink_.Take())
      if (event.code == ZL_EVENT_VALUE) events.push_back(std::move(event));
    ASSERT_EQ(events.size(), 2u);
    ComPtr<IUnknown> identity;
    league->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
    EXPECT_EQ(events[0].vt, VT_DISPATCH);
    EXPECT_EQ(events[0].object.Get(), identity.Get());
    EXPECT_EQ(events[1].vt, VT_I4);
    EXPECT_EQ(events[1].value, 0);
  }
  EXPECT_EQ(driver_->UnadviseQuery(0), E_INVALIDARG);
  EXPECT_EQ(driver_->UnadviseQuery(77), S_FALSE);
  EXPECT_EQ(driver_->UnadviseQuery(first), S_OK);
  EXPECT_EQ(driver_->UnadviseQuery(second), S_OK);
}

TEST_F(MLBScoreboard, ExecuteCommandAnswersXmlOrTheQuerysFailure) {
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM BA_COMPETITIONS WHERE LGID = 999",
                              command.ReleaseAndGetAddressOf()),
            S_OK);
  Bstr mime;
  platform::Variant result;
  ASSERT_EQ(driver_->ExecuteCommand(command.Get(), mime.Out(), result.Out()), S_OK);
  EXPECT_EQ(mime.View(), u"text/xml");
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_NE(std::u16string_view(result.bstrVal).find(u"<Records"), std::u16string_view::npos);
  EXPECT_EQ(std::u16string_view(result.bstrVal).find(u"<Record>"), std::u16string_view::npos);

  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM NOPE", command.ReleaseAndGetAddressOf()), S_OK);
  Bstr untouchedMime;
  platform::Variant untouched;
  EXPECT_TRUE(FAILED(driver_->ExecuteCommand(command.Get(), untouchedMime.Out(), untouched.Out())));
  EXPECT_EQ(untouched.vt, VT_EMPTY);
  EXPECT_EQ(untouchedMime.Get(), nullptr);
}

// A piece of a level's delivery, handed to the driver as the worker would
// (by default a disabled level, whose stream never delivers).
HRESULT Piece(CMLBDriver& driver, const std::string& bytes, UINT slot = 5) {
  platform::Variant data;
  data.vt = VT_ARRAY | VT_UI1;
  data.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(data.parray->pvData));
  return driver.ProcessScoreboardData(slot, data);
}

// An unfinished document (a piece of the full read size without the
// closing tag) never joins the next document: the root element of a new
// one ends it, and a Connect forgets it.
TEST_F(MLBScoreboard, AnUnfinishedDocumentNeverJoinsTheNextOne) {
  std::string stale = "<games year=\"2013\"><game id=\"stale\">";
  stale.resize(CMLBDriver::kFeedPieceSize, ' ');
  const std::string fresh = "<games year=\"2013\" month=\"04\" day=\"22\"></games>";
  ASSERT_EQ(Piece(Driver(), stale), S_OK);
  ASSERT_EQ(Piece(Driver(), fresh), S_OK);
  EXPECT_EQ(Driver().LastReceivedText(), platform::Utf8ToUtf16(fresh));

  ASSERT_EQ(Piece(Driver(), stale), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  const std::string commented = "<!-- the day --><games year=\"2013\"></games>";
  ASSERT_EQ(Piece(Driver(), commented), S_OK);
  EXPECT_EQ(Driver().LastReceivedText(), platform::Utf8ToUtf16(commented));
}

// A scoreboard the stream hands over in its 10000-byte pieces is joined
// and stored whole, once; the major league's copy holds the served bytes.
TEST_F(MLBScoreboard, AScoreboardInPiecesIsStoredWholeAndCopied) {
  std::string games;
  for (int n = 2; n <= 15; ++n) {
    games += GameHead("2013/04/22/nthmlb-sthmlb-" + std::to_string(n), "nth", "sth", "7:05", "PM") +
             "<status status=\"Final\" inning=\"9\" top_inning=\"N\"/>"
             "<linescore><r away=\"" + std::to_string(n) + "\" home=\"1\"/><h away=\"1\" home=\"1\"/>"
             "<e away=\"0\" home=\"0\"/></linescore>"
             "<game_media>" + std::string(4300, 'm') + "</game_media></game>\r\n";
  }
  // An accented name whose two bytes straddle a piece boundary.
  std::string day = FixtureDay(3, games);
  const std::string accented = "name_display_roster=\"Ball\"";
  const size_t at = day.find(accented);
  ASSERT_NE(at, std::string::npos);
  const std::string name = "\xC3\xA9";  // e acute
  day.replace(at, accented.size(), "name_display_roster=\"B" + name + "\"");
  // Shift the accent onto the first boundary.
  const size_t accent = day.find(name);
  ASSERT_LT(accent, 10000u);
  day.insert(day.find("next_day_date"), std::string(10000 - accent - 1, ' '));
  ASSERT_EQ(day.substr(9999, 2), name);
  ASSERT_GT(day.size(), 70000u);

  Deliver(day);
  ASSERT_TRUE(Eventually([&] { return Rows(u"SELECT * FROM BA_COMPETITIONS") == 17; })) << Log();
  EXPECT_EQ(ReadFileBytes(ScoreboardCopy()), day);
  EXPECT_EQ(Driver().LastReceivedText(), platform::Utf8ToUtf16(day));
  EXPECT_EQ(Field(Query(u"SELECT * FROM ROSTERS WHERE PLRID = 616"), "DISP_NAME"), "B\xC3\xA9");

  // Another level's scoreboard and a text without a whole scoreboard leave
  // the copy as it was.
  ASSERT_EQ(driver_->put_URLEnabled(1, 1), S_OK);
  const LONG before = static_cast<LONG>(Rows(u"SELECT * FROM BA_COMPETITIONS"));
  Deliver(FixtureDay(6), 1);
  ASSERT_TRUE(Eventually([&] { return RunningScore() == "6"; })) << Log();
  Deliver("<?xml version=\"1.0\"?><games year=\"2013\"><game id=\"x\">", 0);
  ASSERT_TRUE(Eventually([&] {
    return Driver().LastReceivedText().find(u"<game id=\"x\">") != std::u16string::npos;
  }));
  EXPECT_EQ(static_cast<LONG>(Rows(u"SELECT * FROM BA_COMPETITIONS")), before);
  EXPECT_EQ(ReadFileBytes(ScoreboardCopy()), day);
}

// The daily change, ticked by hand under the fake clock: the levels move
// to the day's addresses and the major-league rosters are asked for, 103
// first; the scores stay until the new day's first scoreboard, which
// replaces them, and the host hears "DeleteSchedule" then.
TEST_F(MLBScoreboard, TheDayChangesAtTheFirstTickFromItsTimeOnceADay) {
  // Filled on the download thread, read here once no download is pending.
  std::mutex downloadsLock;
  std::vector<std::pair<std::u16string, std::u16string>> downloads;
  Driver().SetRosterDownloadHookForTest([&](std::u16string mlbid, std::u16string tmid,
                                            CDownloadCancel&) {
    std::lock_guard<std::mutex> guard(downloadsLock);
    downloads.emplace_back(std::move(mlbid), std::move(tmid));
  });
  SYSTEMTIME at{};
  at.wHour = 3;
  at.wMinute = 30;
  ASSERT_EQ(driver_->put_UpdateTime(at), S_OK);
  ASSERT_EQ(driver_->put_UpdateSchedule(1), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);  // at 01:00: today is still to change
  Deliver(FixtureDay());
  ASSERT_TRUE(Eventually([&] { return Rows(u"SELECT * FROM BA_COMPETITIONS") == 3; })) << Log();
  sink_.Take();
  const size_t teams = Rows(u"SELECT * FROM TEAMS WHERE (LGID = 103 OR LGID = 104) AND MLBID <> ''");

  auto changes = [&] {
    size_t count = 0;
    for (const auto& event : sink_.Take())
      if (event.code == ZL_EVENT_TEXT) {
        EXPECT_EQ(event.text, u"DeleteSchedule");
        ++count;
      }
    return count;
  };
  struct Tick {
    int day, hour, minute;
    size_t changes;
  };
  const Tick ticks[] = {
      {22, 3, 29, 0}, {22, 3, 30, 1}, {22, 3, 31, 0},
      // The worker held up over the minute: the next tick still changes.
      {23, 3, 29, 0}, {23, 3, 35, 1}, {23, 3, 36, 0}, {24, 0, 10, 0},
  };
  for (const Tick& tick : ticks) {
    SCOPED_TRACE(std::to_string(tick.day) + " " + std::to_string(tick.hour) + ":" +
                 std::to_string(tick.minute));
    clock_->SetUtc(2013, 4, tick.day, tick.hour, tick.minute);
    {
      std::lock_guard<std::mutex> guard(downloadsLock);
      downloads.clear();
    }
    // What the re-armed level fetches at once holds no scoreboard, so the
    // tables keep the day before's games until the delivery below.
    platform::test::HttpFixture::Route quiet;
    quiet.body = "<nothing/>";
    http_.AddRoute(LevelPath(0), quiet);
    http_.AddRoute(LevelPath(0).replace(LevelPath(0).find("day_"), 6,
                                        "day_" + std::to_string(tick.day)),
                   quiet);
    StoreStaleGame();
    EXPECT_TRUE(Driver().OnDailyUpdate());
    ASSERT_TRUE(Eventually([&] { return !Driver().DownloadPending("rosters"); }));
    std::unique_lock<std::mutex> guard(downloadsLock);
    EXPECT_EQ(changes(), 0u);
    EXPECT_EQ(Driver().ClearWaits(), tick.changes == 1);
    if (tick.changes == 0) {
      EXPECT_TRUE(downloads.empty());
      continue;
    }
    for (LONG slot = 0; slot < 8; ++slot) {
      Bstr url;
      ASSERT_EQ(driver_->get_URL(slot, url.Out()), S_OK);
      EXPECT_NE(url.View().find(u"year_2013/month_04/day_" + platform::Utf8ToUtf16(std::to_string(tick.day)) +
                                u"/master_scoreboard.xml"),
                std::u16string_view::npos)
          << slot;
    }
    EXPECT_EQ(StaleGames(), 1u);
    EXPECT_EQ(Rows(u"SELECT * FROM BA_COMPETITIONS"), 4u);
    ASSERT_EQ(downloads.size(), teams);
    EXPECT_EQ(downloads.front(), std::make_pair(std::u16string(u"108"), std::u16string(u"1")));
    // League 103's clubs, then 104's (the same clubs, 32 further on).
    EXPECT_EQ(downloads[34], std::make_pair(std::u16string(u"108"), std::u16string(u"33")));
    guard.unlock();
    // The re-armed level delivers at its new address: the scoreboard
    // replaces the day before's games, and the host hears of it once.
    Deliver(FixtureDay(3 + tick.day - 21));
    EXPECT_TRUE(Eventually([&] { return RunningScore() == std::to_string(3 + tick.day - 21); }))
        << Log();
    size_t heard = 0;
    EXPECT_TRUE(Eventually([&] { return (heard += changes()) >= 1; }));
    EXPECT_EQ(heard, 1u);
    EXPECT_EQ(StaleGames(), 0u);
    EXPECT_EQ(Rows(u"SELECT * FROM BA_COMPETITIONS"), 3u);
    EXPECT_FALSE(Driver().ClearWaits());
  }

  // Switched off: nothing.
  ASSERT_EQ(driver_->put_UpdateSchedule(0), S_OK);
  clock_->SetUtc(2013, 4, 25, 4, 0);
  EXPECT_TRUE(Driver().OnDailyUpdate());
  EXPECT_EQ(changes(), 0u);
  // Connected in the afternoon: that day's games stay.
  ASSERT_EQ(driver_->put_UpdateSchedule(1), S_OK);
  clock_->SetUtc(2013, 4, 26, 15, 0);
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  clock_->SetUtc(2013, 4, 26, 15, 1);
  EXPECT_TRUE(Driver().OnDailyUpdate());
  EXPECT_EQ(changes(), 0u);
}

TEST_F(MLBScoreboard, GetTodaysDataChangesTheDayAndSavesTheLevels) {
  std::atomic<size_t> downloads{0};
  Driver().SetRosterDownloadHookForTest(
      [&](std::u16string, std::u16string, CDownloadCancel&) { ++downloads; });
  Deliver(FixtureDay());
  ASSERT_TRUE(Eventually([&] { return Rows(u"SELECT * FROM BA_COMPETITIONS") == 3; })) << Log();
  const fs::path cache = fs::path(platform::Utf16ToUtf8(Driver().URLInfoPath()));
  std::error_code ignored;
  fs::remove(cache, ignored);
  sink_.Take();
  clock_->SetUtc(2013, 4, 23, 9, 0);
  StoreStaleGame();
  EXPECT_EQ(driver_->GetTodaysData(), S_OK);
  EXPECT_TRUE(Eventually([&] { return downloads.load() > 0; }));
  EXPECT_TRUE(fs::exists(cache));
  EXPECT_FALSE(ReadFileBytes(cache).empty());
  Bstr url;
  ASSERT_EQ(driver_->get_URL(0, url.Out()), S_OK);
  EXPECT_NE(url.View().find(u"day_23"), std::u16string_view::npos);
  auto notices = [&] {
    size_t count = 0;
    for (const auto& event : sink_.Take()) count += event.code == ZL_EVENT_TEXT;
    return count;
  };
  // The host of the day's address serves no scoreboard: the games stored
  // stay, and the host is not told to drop them.
  ASSERT_TRUE(Eventually([&] {
    for (const auto& request : http_.Requests())
      if (request.path.find("day_23") != std::string::npos) return true;
    return false;
  }));
  EXPECT_EQ(Rows(u"SELECT * FROM BA_COMPETITIONS"), 4u);
  EXPECT_EQ(notices(), 0u);
  EXPECT_TRUE(Driver().ClearWaits());
  // A scoreboard that cuts but does not translate replaces nothing either.
  // Its handling has ended once its failure is logged (the level's events
  // drained before it, such as the reopen's, say nothing of it).
  const std::string broken = "<games year=\"2013\"><game <broken></games>\r\n";
  Deliver(broken);
  ASSERT_TRUE(Eventually([&] { return CountOf(Log(), "the scoreboard was not stored") == 1; }))
      << Log();
  EXPECT_EQ(Driver().LastReceivedText(), platform::Utf8ToUtf16(broken));
  EXPECT_EQ(Rows(u"SELECT * FROM BA_COMPETITIONS"), 4u) << Log();
  EXPECT_EQ(notices(), 0u);
  EXPECT_TRUE(Driver().ClearWaits());
  // Once it does, the scoreboard replaces them.
  Deliver(FixtureDay(5));
  ASSERT_TRUE(Eventually([&] { return RunningScore() == "5"; })) << Log();
  size_t heard = 0;
  EXPECT_TRUE(Eventually([&] { return (heard += notices()) >= 1; }));
  EXPECT_EQ(heard, 1u);
  EXPECT_EQ(StaleGames(), 0u);
  EXPECT_EQ(Rows(u"SELECT * FROM BA_COMPETITIONS"), 3u);
}

// A delivery of the old day that the worker took before the day change
// waits; it must not be stored after the change, nor be taken for the new
// day's scoreboard that replaces the scores.
TEST_F(MLBScoreboard, AnOldDaysDeliveryTakenBeforeTheDayChangeStaysOut) {
  Deliver(FixtureDay());
  ASSERT_TRUE(Eventually([&] { return Rows(u"SELECT * FROM BA_COMPETITIONS") == 3; })) << Log();
  auto latch = std::make_shared<driverframework_test::BlockingLatch>();
  auto hold = std::make_shared<std::atomic<bool>>(true);
  Driver().SetSlotDataHookForTest([latch, hold](UINT slot, const VARIANT& data) {
    if (slot == 0 && data.vt != VT_EMPTY && hold->exchange(false)) latch->Enter();
  });
  Deliver(FixtureDay(7));
  ASSERT_TRUE(latch->WaitEntered(1));
  clock_->SetUtc(2013, 4, 23, 9, 0);
  const HRESULT changed = driver_->GetTodaysData();
  const LONG drained = Driver().FeedSlotDrained(0);
  latch->Release();
  EXPECT_EQ(changed, S_OK);
  ASSERT_TRUE(Eventually([&] { return Driver().FeedSlotDrained(0) > drained; }));
  // The held delivery was dropped: the running game keeps its score, and
  // the scores still wait for the new day's first scoreboard.
  EXPECT_EQ(RunningScore(), "3") << Log();
  EXPECT_TRUE(Driver().ClearWaits());
}

// The rosters of a day change download on the download thread: the caller
// of GetTodaysData is not held by them, and a Disconnect while one is
// fetched returns at once and ends the run after that club.
TEST_F(MLBScoreboard, ADisconnectDuringTheDayChangesRostersStopsAfterTheCurrentTeam) {
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();
  Driver().SetRosterDownloadHookForTest([gate](std::u16string, std::u16string,
                                               CDownloadCancel& cancel) {
    // A stand-in for a transfer: armed on the download's cancel, as one is.
    const auto release = [gate] {
      std::lock_guard<std::mutex> guard(gate->lock);
      gate->release = true;
      gate->changed.notify_all();
    };
    if (!cancel.Arm(release)) return;
    {
      std::unique_lock<std::mutex> guard(gate->lock);
      ++gate->entered;
      gate->changed.notify_all();
      gate->changed.wait_for(guard, std::chrono::seconds(8), [&] { return gate->release; });
    }
    cancel.Disarm();
  });
  const LONG liveBefore = CMLBDriver::LiveObjects();
  EXPECT_EQ(driver_->GetTodaysData(), S_OK);
  {
    std::unique_lock<std::mutex> guard(gate->lock);
    ASSERT_TRUE(gate->changed.wait_for(guard, std::chrono::seconds(8), [&] { return gate->entered == 1; }));
  }
  const auto letGo = [gate] {
    {
      std::lock_guard<std::mutex> guard(gate->lock);
      gate->release = true;
    }
    gate->changed.notify_all();
  };
  // Back while the club's download stays parked (only the cancel lets it go).
  EXPECT_TRUE(driverframework_test::ReturnsWhileHeld(
      [&] { EXPECT_EQ(driver_->Disconnect(), S_OK); }, letGo));
  letGo();
  // The driver's memory goes once the run has ended.
  driver_.Reset();
  ASSERT_TRUE(Eventually([&] { return CMLBDriver::LiveObjects() == liveBefore - 1; }));
  std::lock_guard<std::mutex> guard(gate->lock);
  EXPECT_EQ(gate->entered, 1);
}

// A roster host that holds its answer: GetTodaysData comes back while the
// roster's transfer is held, and so does a Disconnect during it, which ends
// the transfer.
TEST_F(MLBScoreboard, ASlowRosterHostHoldsNeitherGetTodaysDataNorDisconnect) {
  // The rosters come through the stream library's HTTP stream.
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSHTTP_MODULE), S_OK);
  const platform::test::HttpFixture::Route held = HeldRoute("<?xml version=\"1.0\"?><roster/>");
  const auto letGo = [&] { held.release->Signal(); };
  http_.AddRoute("/gen/stats/xml/clubs/t108_ros.xml", held);
  // A stop that waited for the transfer would still be waiting when the
  // test asks.
  Driver().SetWorkerStopTimeout(kStopPastHangMs);
  // What is asked about is the rosters' download, not the connection's
  // set-up.
  driverframework_test::AwaitSetUp(driver_.Get());
  EXPECT_TRUE(driverframework_test::ReturnsWhileHeld(
      [&] { EXPECT_EQ(driver_->GetTodaysData(), S_OK); }, letGo));
  ASSERT_TRUE(Eventually([&] {
    for (const auto& request : http_.Requests())
      if (request.path == "/gen/stats/xml/clubs/t108_ros.xml") return true;
    return false;
  }));
  EXPECT_TRUE(Driver().DownloadPending("rosters"));
  EXPECT_TRUE(driverframework_test::ReturnsWhileHeld(
      [&] { EXPECT_EQ(driver_->Disconnect(), S_OK); }, letGo));
  EXPECT_FALSE(Driver().DownloadPending("rosters"));
}

// The configuration page's window hears of every delivery of scores; none
// is posted without a page.
class PageWindow : public platform::MessageWindow {
 public:
  LRESULT OnMessage(UINT message, WPARAM, LPARAM) override {
    if (message == WM_UPDATE_SCORES_TIMESTAMP()) ++stamps;
    return 0;
  }
  void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  int stamps = 0;
};

TEST_F(MLBScoreboard, EachDeliveryTellsTheConfigurationPage) {
  // The connection's set-up arms the level itself, and a set-up still
  // running when the first delivery is served fetches that delivery a
  // second time. The set-up's fetch ends (with nothing served yet) before
  // the page counts, so that each delivery below is fetched once.
  driverframework_test::AwaitSetUp(driver_.Get());
  ComPtr<IZLStreamFile> level;
  ASSERT_EQ(driver_->get_StreamPtr(0, level.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(level->Close(), S_OK);
  PageWindow page;
  ASSERT_TRUE(page.Create());
  ASSERT_EQ(driver_->put_ConfigPropPageHandle(
                static_cast<LONG>(reinterpret_cast<uintptr_t>(page.Hwnd()))),
            S_OK);
  for (int score : {3, 4}) {
    Deliver(FixtureDay(score));
    EXPECT_TRUE(Eventually([&] {
      page.Pump();
      return page.stamps >= score - 2;
    })) << score;
    EXPECT_EQ(page.stamps, score - 2) << score;
  }
  ASSERT_EQ(driver_->put_ConfigPropPageHandle(0), S_OK);
  Deliver(FixtureDay(5));
  ASSERT_TRUE(Eventually([&] { return RunningScore() == "5"; }));
  page.Pump();
  EXPECT_EQ(page.stamps, 2);
}

// Every delivery reaches the database: a wake-up lost between the stream's
// signal and the worker's drain would leave a score behind for a whole
// read interval.
//
// Each delivery is a chain of thread hand-offs (the level's reopen, its
// threads' starts, the fetch, the worker's drain, the store): about 30 ms
// on an idle machine, but on cores asked for several times over each
// hand-off waits its turn, and 200 rounds once ran past the test's time-out
// (120 s). So the rounds run within a budget of their own, well inside it:
// all 200 where the machine allows, never fewer than 20, each delivery
// awaited and checked as before. A delivery is first awaited where the
// worker takes it, which costs the machine nothing; the database is asked
// only once it is in hand (a query every few milliseconds throughout the
// fetch took the cores the fetch and the store need).
TEST_F(MLBScoreboard, EveryOneOfManyDeliveriesIsStored) {
  constexpr int kRounds = 200;
  constexpr int kLeastRounds = 20;
  const auto budgetEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int delivered = 0;
  for (int score = 4; delivered < kRounds; ++score, ++delivered) {
    if (delivered >= kLeastRounds && std::chrono::steady_clock::now() > budgetEnd) break;
    const std::string body = OneRunningGame(score);
    Deliver(body);
    const std::u16string text = platform::Utf8ToUtf16(body);
    ASSERT_TRUE(Eventually([&] { return Driver().LastReceivedText() == text; }, 30000))
        << "delivery " << delivered + 1 << "\n" << Log();
    ASSERT_TRUE(Eventually([&] { return RunningScore() == std::to_string(score); }))
        << "delivery " << delivered + 1 << "\n" << Log();
  }
  EXPECT_GE(delivered, kLeastRounds);
  EXPECT_EQ(Rows(u"SELECT * FROM BA_COMPETITIONS"), 1u);
  if (delivered < kRounds) std::printf("deliveries within the budget: %d of %d\n", delivered, kRounds);
}

// The box scores download on their own thread: while the first of three
// is held by its host, every scoreboard delivered is stored, and a
// Disconnect during it comes back and ends the run before the next game.
TEST_F(MLBScoreboard, BoxScoresHoldNeitherTheScoreboardsNorDisconnect) {
  // The box scores come through the stream library's HTTP stream.
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSHTTP_MODULE), S_OK);
  ASSERT_EQ(driver_->put_DownloadMLBFantasyStats(1), S_OK);
  Driver().SetWorkerStopTimeout(kStopPastHangMs);
  Bstr level;
  ASSERT_EQ(driver_->get_URL(0, level.Out()), S_OK);
  const std::string host = "http://127.0.0.1:" + std::to_string(http_.Port());
  std::vector<std::string> boxScores;
  std::vector<platform::test::HttpFixture::Route> held;
  std::u16string games = u"<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>";
  for (int game = 0; game < 3; ++game) {
    const std::u16string id = u"2013/04/22/bx" + platform::Utf8ToUtf16(std::to_string(game)) +
                              u"mlb-nthmlb-1";
    games += u"<Record><COMPID>" + id + u"</COMPID><LGID>103</LGID><VTMID>1</VTMID>"
             u"<HTMID>2</HTMID><GAMEDATETIME>2013-04-22 1" +
             platform::Utf8ToUtf16(std::to_string(game)) + u":00</GAMEDATETIME></Record>";
    const std::string address =
        platform::Utf16ToUtf8(CMLBDriver::BoxScoreAddress(level.View(), id));
    ASSERT_EQ(address.rfind(host, 0), 0u) << address;
    boxScores.push_back(address.substr(host.size()));
    held.push_back(HeldRoute("<?xml version=\"1.0\"?><boxscore/>"));
    http_.AddRoute(boxScores.back(), held.back());
  }
  const auto letGo = [&] {
    for (const auto& route : held) route.release->Signal();
  };
  ASSERT_EQ(Store((games + u"</Records>").c_str()), S_OK);
  auto asked = [&](size_t index) {
    for (const auto& request : http_.Requests())
      if (request.path == boxScores[index]) return true;
    return false;
  };

  ASSERT_TRUE(Driver().ScheduleFantasyStats());
  ASSERT_TRUE(Eventually([&] { return asked(0); }));
  for (int score = 4; score < 7; ++score) {
    Deliver(OneRunningGame(score));
    ASSERT_TRUE(Eventually([&] { return RunningScore() == std::to_string(score); })) << Log();
  }
  // All stored while the first box score was still held.
  EXPECT_FALSE(asked(1));
  EXPECT_TRUE(Driver().DownloadPending("boxscores"));

  EXPECT_TRUE(driverframework_test::ReturnsWhileHeld(
      [&] { EXPECT_EQ(driver_->Disconnect(), S_OK); }, letGo));
  EXPECT_FALSE(Driver().DownloadPending("boxscores"));
  EXPECT_FALSE(asked(1));
}

// The day change re-arms every level at the new day's address: the fixture
// hears all eight.
TEST_F(MLBScoreboard, TheDayChangeFetchesEveryLevelAtTheNewDaysAddress) {
  Driver().SetRosterDownloadHookForTest([](std::u16string, std::u16string, CDownloadCancel&) {});
  for (LONG slot = 0; slot < 8; ++slot) ASSERT_EQ(driver_->put_URLEnabled(slot, 1), S_OK);
  SYSTEMTIME at{};
  at.wHour = 3;
  at.wMinute = 30;
  ASSERT_EQ(driver_->put_UpdateTime(at), S_OK);
  ASSERT_EQ(driver_->put_UpdateSchedule(1), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  auto pathsOfDay = [&](const std::string& day) {
    std::set<std::string> paths;
    for (const auto& request : http_.Requests())
      if (request.path.find("/year_2013/month_04/" + day + "/master_scoreboard.xml") !=
          std::string::npos)
        paths.insert(request.path);
    return paths;
  };
  ASSERT_TRUE(Eventually([&] { return pathsOfDay("day_22").size() == 8; }))
      << pathsOfDay("day_22").size();
  EXPECT_TRUE(pathsOfDay("day_23").empty());

  clock_->SetUtc(2013, 4, 23, 3, 30);
  EXPECT_TRUE(Driver().OnDailyUpdate());
  ASSERT_TRUE(Eventually([&] { return pathsOfDay("day_23").size() == 8; }))
      << pathsOfDay("day_23").size();
  // The same eight levels, one day on.
  std::set<std::string> moved;
  for (std::string path : pathsOfDay("day_22"))
    moved.insert(path.replace(path.find("day_22"), 6, "day_23"));
  EXPECT_EQ(moved, pathsOfDay("day_23"));
}

// With the copy switch on, the message and its translation are kept under
// the day's folders, named from the feed's id and heading made safe.
TEST_F(MLBScoreboard, ArchiveCopiesStayInsideTheirFolders) {
  const std::string marked = FixtureDay(3, "<h>A/B*?:</h><XML_File_ID>../../x</XML_File_ID>\r\n");
  // The heading is the first "h" of the document.
  std::string day = marked;
  const std::string extra = "<h>A/B*?:</h><XML_File_ID>../../x</XML_File_ID>\r\n";
  day.erase(day.find(extra), extra.size());
  day.insert(day.find("<game "), extra);
  ASSERT_EQ(driver_->put_LogInput(1), S_OK);
  Deliver(day);
  const fs::path original = folder_ / "MLB_org_04_22_13" / ".._.._x_A_B___.txt";
  ASSERT_TRUE(Eventually([&] { return fs::exists(original); })) << Log();
  EXPECT_TRUE(Eventually([&] { return fs::exists(folder_ / "MLB_trans_04_22_13" / ".._.._x_A_B___.txt"); }));
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Home()))
    if (entry.is_regular_file() && entry.path().extension() == ".txt") ++files;
  EXPECT_EQ(files, 2u);
  EXPECT_FALSE(fs::exists(Home() / "x_A_B___.txt"));

  // With the switch off no copy is made. The level reads its address again
  // and again: a read of the marked day taken before the switch went off
  // still writes its copies, so the folders go once a delivery after the
  // switch is stored (the worker handles the level's reads in turn).
  ASSERT_EQ(driver_->put_LogInput(0), S_OK);
  Deliver(FixtureDay(4));
  ASSERT_TRUE(Eventually([&] { return RunningScore() == "4"; }));
  fs::remove_all(folder_ / "MLB_org_04_22_13");
  fs::remove_all(folder_ / "MLB_trans_04_22_13");
  Deliver(FixtureDay(5));
  ASSERT_TRUE(Eventually([&] { return RunningScore() == "5"; }));
  EXPECT_FALSE(fs::exists(folder_ / "MLB_org_04_22_13"));
  EXPECT_FALSE(fs::exists(folder_ / "MLB_trans_04_22_13"));
}

TEST_F(MLBScoreboard, CommandsSchemasAndAdviseAcrossAReconnect) {
  ComPtr<IZLCACommand> command;
  EXPECT_EQ(driver_->CreateCommand(static_cast<ZLCACommandType>(0), command.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(command);
  ComPtr<IZLCACommand> none;
  EXPECT_EQ(driver_->CreateCommand(static_cast<ZLCACommandType>(2), none.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  EXPECT_FALSE(none);
  ComPtr<IZLCASchema> schema;
  EXPECT_EQ(driver_->GetSchema(command.Get(), schema.ReleaseAndGetAddressOf()),
            command->get_Schema(schema.ReleaseAndGetAddressOf()));

  ComPtr<IZLCACommand> league;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM BA_COMPETITIONS WHERE LGID = 103",
                              league.ReleaseAndGetAddressOf()),
            S_OK);
  LONG cookie = 0;
  ASSERT_EQ(driver_->put_Enabled(VARIANT_FALSE), S_OK);
  EXPECT_EQ(driver_->AdviseQuery(league.Get(), &cookie), E_FAIL);
  ASSERT_EQ(driver_->put_Enabled(VARIANT_TRUE), S_OK);
  ASSERT_EQ(driver_->Disconnect(), S_OK);
  EXPECT_EQ(driver_->AdviseQuery(league.Get(), &cookie), E_FAIL);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  // Advised once ready, so that the events counted are the delivery's.
  driverframework_test::AwaitSetUp(driver_.Get());
  ASSERT_EQ(driver_->AdviseQuery(league.Get(), &cookie), S_OK);
  sink_.Take();
  Deliver(FixtureDay());
  ASSERT_TRUE(sink_.WaitFor(ZL_EVENT_VALUE, 2)) << Log();
  EXPECT_EQ(driver_->UnadviseQuery(cookie), S_OK);
}

// A scoreboard that does not translate ends the document's handling; what
// came before it stays stored, and the level's handler logs it once.
TEST_F(MLBScoreboard, AFailedScoreboardKeepsTheEarlierOnesAndIsLoggedOnce) {
  Deliver(FixtureDay() + "<games year=\"2013\"><broken></games>\r\n");
  ASSERT_TRUE(Eventually([&] { return CountOf(Log(), "the scoreboard was not stored") == 1; })) << Log();
  EXPECT_EQ(Rows(u"SELECT * FROM BA_COMPETITIONS"), 3u);
}

// ---- The clock of a game, the idle count and the pieces of a document ---------------------

// The feed's 12-hour times on the sign's one 24-hour clock: noon and
// midnight are the edges (12:05 PM is 12:05, 12:05 AM is 00:05).
TEST_F(MLBScoreboard, TwelveHourTimesBecomeTheDaysTwentyFourHourClock) {
  // The clubs are in the rules' lookup once the connect's set-up has run.
  driverframework_test::AwaitSetUp(driver_.Get());
  struct Case {
    const char* time;
    const char* ampm;
    const char* dateTime;  // GAMEDATETIME
    const char* shown;     // GAMETIME
  };
  const Case cases[] = {
      {"12:05", "PM", "2013-04-22 12:05", "12:05 PM"}, {"12:05", "AM", "2013-04-22 00:05", "12:05 AM"},
      {"12:00", "am", "2013-04-22 00:00", "12:00 AM"}, {"12:59", "pm", "2013-04-22 12:59", "12:59 PM"},
      {"11:59", "AM", "2013-04-22 11:59", "11:59 AM"}, {"11:59", "PM", "2013-04-22 23:59", "11:59 PM"},
      {"1:10", "PM", "2013-04-22 13:10", "1:10 PM"},   {"1:10", "AM", "2013-04-22 01:10", "1:10 AM"},
      {"9:7", "PM", "2013-04-22 21:07", "9:7 PM"},     {"", "", "2013-04-22 00:00", "Later"},
  };
  std::string games;
  for (size_t i = 0; i < std::size(cases); ++i)
    games += GameHead("2013/04/22/nthmlb-sthmlb-" + std::to_string(i + 1), "nth", "sth", cases[i].time,
                      cases[i].ampm) +
             "<status status=\"Preview\" ind=\"S\"/></game>\r\n";
  ASSERT_EQ(Piece(Driver(), "<games year=\"2013\" month=\"4\" day=\"22\">\r\n" + games + "</games>\r\n", 0),
            S_OK);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].time) + " " + cases[i].ampm);
    const std::string row =
        Query(platform::Utf8ToUtf16("SELECT GAMEDATETIME, GAMETIME FROM BA_COMPETITIONS WHERE COMPID = "
                                    "'2013/04/22/nthmlb-sthmlb-" + std::to_string(i + 1) + "'")
                  .c_str());
    EXPECT_EQ(Field(row, "GAMEDATETIME"), cases[i].dateTime);
    EXPECT_EQ(Field(row, "GAMETIME"), cases[i].shown);
  }
}

// The idle check re-arms a level only after 600 passes without a byte: a
// feed that keeps delivering between the passes is left alone however
// many passes go by.
TEST_F(MLBScoreboard, ADeliveringFeedIsLeftAloneByTheIdleCheck) {
  // The clubs are in the rules' lookup once the connect's set-up has run,
  // and the levels' streams are open once its feed step has.
  driverframework_test::AwaitSetUp(driver_.Get());
  driverframework_test::AwaitFeedOpen(&Driver());
  Driver().ResetIdleCount();
  const size_t lines = CountOf(Log(), "reconnect!");
  for (int pass = 1; pass <= 3 * CMLBDriver::kIdleLimit; ++pass) {
    if (pass % (CMLBDriver::kIdleLimit / 2) == 0) {
      ASSERT_EQ(Piece(Driver(), OneRunningGame(pass), 0), S_OK);
    }
    ASSERT_TRUE(Driver().HouseKeepingPass());
  }
  EXPECT_EQ(CountOf(Log(), "reconnect!"), lines) << Log();
  EXPECT_LT(Driver().IdleCount(), CMLBDriver::kIdleLimit);
  EXPECT_EQ(RunningScore(), std::to_string(3 * CMLBDriver::kIdleLimit));
}

// A document the stream hands over in pieces of its read size, the
// boundary on every character of its closing tag and of the blanks after
// it, then the next document: each is taken once, whole, in order. A
// piece that begins with a child that merely starts like the root ("<game
// ") or with any part of it is no new document.
TEST_F(MLBScoreboard, EveryPieceBoundaryAtTheMarkersGivesEachDocumentOnceInOrder) {
  // The clubs are in the rules' lookup once the connect's set-up has run.
  driverframework_test::AwaitSetUp(driver_.Get());
  const size_t piece = CMLBDriver::kFeedPieceSize;
  const std::string close = "</games>\r\n";
  // The running game at `score` runs, padded by a comment to `size` bytes
  // with the closing tag at its end (or `gameAt` bytes before the game).
  auto document = [&](int score, size_t size, size_t gameAt = 0) {
    const std::string head = "<games year=\"2013\" month=\"04\" day=\"22\">";
    const std::string game =
        GameHead("2013/04/22/estmlb-wstmlb-1", "est", "wst", "7:05", "PM") +
        "<status status=\"In Progress\" ind=\"I\" inning=\"7\" top_inning=\"Y\"/>"
        "<linescore><r away=\"" + std::to_string(score) + "\" home=\"2\"/></linescore></game>";
    const size_t before = gameAt ? gameAt - head.size() : 0;
    std::string text = head + (before ? "<!--" + std::string(before - 7, ' ') + "-->" : "") + game;
    const size_t rest = size - text.size() - close.size();
    return text + "<!--" + std::string(rest - 7, ' ') + "-->" + close;
  };
  auto pieces = [&](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size(); at += piece) out.push_back(text.substr(at, piece));
    return out;
  };
  struct Case {
    std::string name;
    std::string first;
  };
  std::vector<Case> cases;
  for (size_t inFirst = 0; inFirst <= close.size(); ++inFirst)
    cases.push_back({"closing tag split after " + std::to_string(inFirst),
                     document(4, piece - inFirst + close.size())});
  for (size_t into = 0; into < 6; ++into)
    cases.push_back({"second piece begins " + std::to_string(into) + " into \"<game \"",
                     document(4, piece + 2000, piece - into)});

  const std::string second = document(5, 3000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The documents taken, as texts up to their closing tag (blanks after
    // it may come in a piece of their own), named for the failure message.
    auto trimmed = [](std::u16string text) {
      const size_t end = text.find_last_not_of(u" \t\r\n");
      return text.substr(0, end == std::u16string::npos ? 0 : end + 1);
    };
    const std::u16string firstText = trimmed(platform::Utf8ToUtf16(c.first));
    const std::u16string secondText = trimmed(platform::Utf8ToUtf16(second));
    std::u16string seen = trimmed(Driver().LastReceivedText());
    std::vector<std::string> taken;
    auto hand = [&](const std::string& bytes) {
      ASSERT_EQ(Piece(Driver(), bytes, 0), S_OK);
      const std::u16string last = trimmed(Driver().LastReceivedText());
      if (last.empty() || last == seen) return;
      seen = last;
      taken.push_back(last == firstText    ? "first"
                      : last == secondText ? "second"
                                           : "other of " + std::to_string(last.size()) + " characters");
    };
    for (const std::string& bytes : pieces(c.first)) hand(bytes);
    // Whole once its last piece is in, at the latest with the next document.
    hand(second);
    EXPECT_EQ(taken, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(RunningScore(), "5");
  }
}

// A document of two whole pieces whose last bytes are no closing tag (a
// comment after it): nothing tells that it is whole until the next
// document begins, and then it is stored whole.
TEST_F(MLBScoreboard, ADocumentOfWholePiecesIsStoredWhenTheNextBegins) {
  driverframework_test::AwaitSetUp(driver_.Get());
  const size_t piece = CMLBDriver::kFeedPieceSize;
  const std::string head = "<games year=\"2013\" month=\"04\" day=\"22\">";
  const std::string game =
      GameHead("2013/04/22/nthmlb-sthmlb-1", "nth", "sth", "7:05", "PM") +
      "<status status=\"Final\" inning=\"9\" top_inning=\"N\"/>"
      "<linescore><r away=\"7\" home=\"1\"/></linescore></game>";
  const std::string after = "</games>\r\n<!-- end of the day -->\r\n";
  const size_t padding = 2 * piece - head.size() - game.size() - after.size();
  const std::string text = head + game + "<!--" + std::string(padding - 7, ' ') + "-->" + after;
  ASSERT_EQ(text.size(), 2 * piece);
  ASSERT_EQ(Piece(Driver(), text.substr(0, piece), 0), S_OK);
  ASSERT_EQ(Piece(Driver(), text.substr(piece), 0), S_OK);
  const std::string next = "<games year=\"2013\" month=\"04\" day=\"22\"></games>\r\n";
  ASSERT_EQ(Piece(Driver(), next, 0), S_OK);
  EXPECT_EQ(Driver().LastReceivedText(), platform::Utf8ToUtf16(next));
  EXPECT_EQ(Field(Query(u"SELECT VSCORE FROM BA_COMPETITIONS WHERE COMPID = '2013/04/22/nthmlb-sthmlb-1'"),
                  "VSCORE"),
            "7")
      << Log();
}

// A game in the bottom of an inning with every part "Scoreboard" reads: the
// line score, both pitchers, the three hitters, a runner on every base and
// five home runs; every column of its row and of its players' figures and
// names. The rule writes the game's whole state on every scoreboard, so no
// part is optional.
TEST_F(MLBScoreboard, ARunningGameWritesEveryColumn) {
  driverframework_test::AwaitSetUp(driver_.Get());
  using Columns = std::vector<std::pair<std::string, std::string>>;
  std::string innings;
  for (int inning = 1; inning <= 8; ++inning)
    innings += "<inning away=\"" + std::to_string(inning % 3) + "\" home=\"" +
               (inning < 8 ? std::to_string(inning % 2) : std::string()) + "\"/>";
  std::string homeRuns;
  for (int n = 1; n <= 5; ++n)
    homeRuns += "<player id=\"65" + std::to_string(n) + "\" first=\"Slugger\" last=\"No" + std::to_string(n) +
                "\" number=\"" + std::to_string(40 + n) + "\" team_code=\"" + (n % 2 ? "wst" : "est") +
                "\" hr=\"1\" std_hr=\"" + std::to_string(10 + n) + "\"/>";
  const std::string day =
      "<games year=\"2013\" month=\"04\" day=\"22\">" +
      GameHead("2013/04/22/estmlb-wstmlb-1", "est", "wst", "7:05", "PM") +
      "<status status=\"In Progress\" ind=\"I\" inning=\"8\" top_inning=\"N\" b=\"3\" s=\"2\" o=\"1\"/>"
      "<linescore>" + innings + "<r away=\"@@\" home=\"5\"/><h away=\"11\" home=\"9\"/><e away=\"2\" home=\"1\"/>"
      "</linescore>"
      "<pitcher id=\"621\" first=\"Road\" last=\"Arm\" name_display_roster=\"Arm, R\" number=\"51\" wins=\"6\""
      " losses=\"2\" era=\"3.45\"/>"
      "<opposing_pitcher id=\"622\" first=\"Home\" last=\"Arm\" number=\"52\" wins=\"3\" losses=\"5\" era=\"4.80\"/>"
      "<batter id=\"631\" first=\"Now\" last=\"Batting\" name_display_roster=\"Batting\" number=\"1\" h=\"1\""
      " ab=\"3\" avg=\".275\" hr=\"9\" rbi=\"30\"/>"
      "<ondeck id=\"632\" first=\"On\" last=\"Deck\" number=\"2\" avg=\".301\" hr=\"4\" rbi=\"22\"/>"
      "<inhole id=\"633\" first=\"In\" last=\"Hole\" number=\"3\" avg=\".244\" hr=\"1\" rbi=\"8\"/>"
      "<runners_on_base status=\"7\"><runner_on_1b id=\"641\" first=\"On\" last=\"First\" number=\"11\"/>"
      "<runner_on_2b id=\"642\" first=\"On\" last=\"Second\" number=\"12\"/>"
      "<runner_on_3b id=\"643\" first=\"On\" last=\"Third\" number=\"13\"/></runners_on_base>"
      "<home_runs>" + homeRuns + "</home_runs></game></games>";
  auto stats = [](const char* player, const char* team, const char* period) {
    return platform::Utf8ToUtf16(std::string("SELECT * FROM BA_STATS WHERE COMPID = '2013/04/22/estmlb-wstmlb-1'"
                                             " AND PLRID = ") + player + " AND TMID = " + team +
                                 " AND PERIOD = " + period);
  };
  driverframework_test::ExpectGoldenRounds(
      [&](const std::string& text) { ASSERT_EQ(Piece(Driver(), text, 0), S_OK) << Log(); },
      [&](const std::u16string& sql) { return Query(sql.c_str()); }, day,
      {{u"SELECT * FROM BA_COMPETITIONS WHERE COMPID = '2013/04/22/estmlb-wstmlb-1'",
        Columns{{"LGID", "103"},      {"VTMID", "903"},     {"HTMID", "904"},    {"VSCORE", "@@"},
                {"HSCORE", "5"},      {"VHITS", "11"},      {"HHITS", "9"},      {"VERR", "2"},
                {"HERR", "1"},        {"GAMEDATETIME", "2013-04-22 19:05"},      {"GAMETIME", "7:05 PM"},
                {"INNING", "8"},      {"TOP_BOTTOM", "B"},  {"BALLS", "3"},      {"STRIKES", "2"},
                {"OUTS", "1"},        {"RUNNERS", "7"},     {"ONBASE1", "641"},  {"ONBASE2", "642"},
                {"ONBASE3", "643"},   {"BATTERID", "631"},  {"ONDECKID", "632"}, {"INHOLEID", "633"},
                {"VPITCHID", "621"},  {"HPITCHID", "622"},  {"VRECORD", "5-3"},  {"HRECORD", "4-4"},
                {"HR_ID1", "651"},    {"HR_ID2", "652"},    {"HR_ID3", "653"},   {"HR_ID4", "654"},
                {"HR_ID5", "655"},    {"GAMESTATUS", "I"}}},
       {u"SELECT * FROM PERIODSCORES WHERE COMPID = '2013/04/22/estmlb-wstmlb-1' AND TMID = 903 AND PERIOD = 8",
        Columns{{"SCORE", "2"}, {"LABEL", "8"}}},
       {u"SELECT * FROM PERIODSCORES WHERE COMPID = '2013/04/22/estmlb-wstmlb-1' AND TMID = 904 AND PERIOD = 7",
        Columns{{"SCORE", "1"}, {"LABEL", "7"}}},
       {stats("621", "903", "0"), Columns{{"LGID", "103"}, {"P_ERA", "3.45"}, {"P_W", "6"}, {"P_L", "2"}}},
       {stats("622", "904", "0"), Columns{{"P_ERA", "4.80"}, {"P_W", "3"}, {"P_L", "5"}}},
       {stats("631", "904", "0"),
        Columns{{"B_HITS", "1"}, {"B_AB", "3"}, {"B_AVG", ".275"}, {"B_HR", "9"}, {"B_RBI", "30"}}},
       {stats("632", "904", "0"), Columns{{"B_AVG", ".301"}, {"B_HR", "4"}, {"B_RBI", "22"}}},
       {stats("633", "904", "0"), Columns{{"B_AVG", ".244"}, {"B_HR", "1"}, {"B_RBI", "8"}}},
       {stats("651", "904", "0"), Columns{{"B_HR", "11"}}},
       {stats("651", "904", "1"), Columns{{"B_HR", "1"}}},
       {stats("652", "903", "1"), Columns{{"B_HR", "1"}}},
       {u"SELECT * FROM ROSTERS WHERE PLRID = 621",
        Columns{{"TMID", "903"}, {"FIRSTNAME", "Road"}, {"LASTNAME", "Arm"}, {"JERSEY", "51"},
                {"DISP_NAME", "Arm, R"}}},
       {u"SELECT * FROM ROSTERS WHERE PLRID = 643",
        Columns{{"TMID", "904"}, {"FIRSTNAME", "On"}, {"LASTNAME", "Third"}, {"JERSEY", "13"},
                {"DISP_NAME", "Third"}}},
       {u"SELECT * FROM ROSTERS WHERE PLRID = 652",
        Columns{{"TMID", "903"}, {"LASTNAME", "No2"}, {"JERSEY", "42"}}}},
      {});
  EXPECT_EQ(Rows(u"SELECT * FROM PERIODSCORES WHERE COMPID = '2013/04/22/estmlb-wstmlb-1'"), 15u);
}

}  // namespace
