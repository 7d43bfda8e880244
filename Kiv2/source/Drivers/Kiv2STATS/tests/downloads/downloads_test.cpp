// The STATS driver's downloads against an HTTP server on 127.0.0.1: the
// passes fetch a file only when its Last-Modified changed, store what they
// fetch, send the login apart from the address, and the daily clear empties
// the schedule once a day.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <span>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CSTATSDriver.h"
#include "CSportsDBClient.h"
#include "DriverHelpers.h"
#include "XmlHelpers.h"
#include "driver_test_support.h"
#include "fake_clock.h"
#include "http_fixture.h"
#include "platform/base64.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::CountOf;
using driverframework_test::ReadFileBytes;
using platform::test::HttpFixture;

// The service's login. Basic authentication joins user and password with a
// colon, so one inside the password must still reach the service intact.
constexpr char kUser[] = "u";
constexpr char kPassword[] = "pa:ss";

class StatsDownloads : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    folder_ = Home() / "driver";
    fs::create_directories(folder_);
    fs::copy_file(fs::path(STATS_RULES), folder_ / "trans_statsinc.xml");
    SetValue(u"DriverFolder", platform::Utf8ToUtf16(folder_.string()));
    ASSERT_EQ(platform::MakeComObject<CSTATSDriver>(&driver_), S_OK);
    ASSERT_EQ(driver_->put_Usn(Bstr(platform::Utf8ToUtf16(kUser)).Get()), S_OK);
    ASSERT_EQ(driver_->put_Psw(Bstr(platform::Utf8ToUtf16(kPassword)).Get()), S_OK);
    Driver().Limits().connectTimeoutMs = 5000;
    Driver().Limits().totalTimeoutMs = 10000;
  }
  void TearDown() override {
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
  }

  static void SetValue(const char16_t* name, const std::u16string& text) {
    driverframework_test::SetSettingText(CSTATSDriver::kSettingsKey, name, text);
  }
  void UseServer() {
    SetValue(u"ServiceHost", u"127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(server_.Port())));
    server_.RequireBasic(kUser, kPassword);
  }
  static HttpFixture::Route File(const std::string& body, const std::string& modified) {
    HttpFixture::Route route;
    route.body = body;
    route.contentType = "text/xml";
    route.lastModified = modified;
    return route;
  }
  void ServeTeamsAndScores(const std::string& list) {
    server_.AddRoute("/u/", File("<files/>", ""));
    server_.AddRoute("/u/FILE_LIST.XML", File(list, "Mon, 06 May 2024 10:00:00 GMT"));
    server_.AddRoute("/u/NBA_TEAM_INFO.XML",
                     File(ReadFileBytes(fs::path(STATS_TEST_DATA) / "NBA_TEAM_INFO.XML"),
                          "Mon, 06 May 2024 10:00:00 GMT"));
    server_.AddRoute("/u/NBA_SCORES.XML",
                     File(ReadFileBytes(fs::path(STATS_TEST_DATA) / "NBA_SCORES.XML"),
                          "Mon, 06 May 2024 10:05:00 GMT"));
  }

  // Every request so far carried the whole login, colon and all, in its
  // Basic header; no address and no log line holds the password.
  void ExpectLoginOnlyInHeaders() const {
    const std::string login = std::string(kUser) + ":" + kPassword;
    const std::string expected =
        "Basic " + platform::Base64Encode(std::span<const std::uint8_t>(
                       reinterpret_cast<const std::uint8_t*>(login.data()), login.size()));
    const auto requests = server_.Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
      EXPECT_EQ(request.Header("Authorization"), expected) << request.path;
      for (const char* secret : {"pa:ss", "pa%3A", "pa%3a"})
        EXPECT_EQ(request.path.find(secret), std::string::npos) << request.path;
    }
    const std::string log = Log();
    for (const char* secret : {"pa:ss", "pa%3A", "pa%3a"})
      EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }

  CSTATSDriver& Driver() { return *static_cast<CSTATSDriver*>(driver_.Get()); }
  // Waits (bounded) until no pass waits or runs on the download thread.
  bool Settled() {
    return driverframework_test::Eventually(
        [&] { return !Driver().DownloadPending("teams") && !Driver().DownloadPending("scores"); });
  }
  std::string Log() const { return ReadFileBytes(folder_ / "stats.log"); }
  std::u16string QueryText(const char16_t* sql) {
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CreateTextCommand(sql, command.ReleaseAndGetAddressOf()), S_OK);
    Bstr mime;
    platform::Variant result;
    EXPECT_EQ(driver_->ExecuteCommand(command.Get(), mime.Out(), result.Out()), S_OK);
    if (result.vt != VT_BSTR) return {};
    return std::u16string(result.bstrVal, SysStringLen(result.bstrVal));
  }
  size_t Records(const char16_t* sql) { return CountOf(platform::Utf16ToUtf8(QueryText(sql)), "<Record>"); }
  // The paths of the requests made since `from`, of one method.
  std::vector<std::string> RequestsSince(size_t from, const std::string& method) const {
    std::vector<std::string> paths;
    const auto requests = server_.Requests();
    for (size_t i = from; i < requests.size(); ++i)
      if (requests[i].method == method) paths.push_back(requests[i].path);
    return paths;
  }
  fs::path LatestFile(const std::string& name) const {
    return fs::path(platform::Utf16ToUtf8(const_cast<StatsDownloads*>(this)->Driver().LatestFolder())) / name;
  }
  std::vector<std::string> Requests(const std::string& method) const {
    std::vector<std::string> paths;
    for (const auto& request : server_.Requests())
      if (request.method == method) paths.push_back(request.path);
    return paths;
  }

  fs::path folder_;
  HttpFixture server_;
  ComPtr<ISTATSDriver> driver_;
};

// A worker waiting to answer the feed's prompt is let go by Disconnect
// rather than held for the prompt delay, and answers nothing.
TEST_F(StatsDownloads, DisconnectEndsAFeedPromptWaitWithoutAnAnswer) {
  Driver().Receiver().SetPromptDelay(60000);
  const std::string text = "Username: ";
  VARIANT prompt;
  VariantInit(&prompt);
  prompt.vt = VT_ARRAY | VT_UI1;
  prompt.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(text.size()));
  void* bytes = nullptr;
  SafeArrayAccessData(prompt.parray, &bytes);
  std::copy(text.begin(), text.end(), static_cast<char*>(bytes));
  SafeArrayUnaccessData(prompt.parray);
  auto answered = std::async(std::launch::async, [&] { return Driver().ReceiveFeedData(prompt); });
  driver_->Disconnect();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answered.get(), E_ABORT);
  EXPECT_EQ(CountOf(Log(), "getting username prompt!"), 0u) << Log();
  VariantClear(&prompt);
}

TEST_F(StatsDownloads, WithoutAUsableHostNoRequestGoesOut) {
  platform::test::ScopedFakeClock clock(2024, 5, 7, 9);
  EXPECT_EQ(Driver().CheckConnection(), E_FAIL);
  EXPECT_EQ(CountOf(Log(), "STATS service host is not configured."), 1u) << Log();
  // Each bad host is said, a minute apart for the log to write each one.
  for (const char16_t* bad : {u"bad host", u"host:0", u"host:65536", u"h/x", u"@evil:80"}) {
    SetValue(u"ServiceHost", bad);
    EXPECT_EQ(Driver().CheckConnection(), E_FAIL) << platform::Utf16ToUtf8(bad);
    clock.Advance(std::chrono::minutes(1));
  }
  EXPECT_EQ(CountOf(Log(), "Invalid STATS service host."), 5u) << Log();
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(StatsDownloads, TeamPassStoresServedTeamsAndFetchesOnlyChangedFiles) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_TRUE(Settled());
  LONG state = 0;
  EXPECT_EQ(driver_->get_ConnectionState(&state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(driver_->get_FileListState(&state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(Records(u"SELECT * FROM TEAMS WHERE LGID = 1"), 2u);
  EXPECT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 2u);
  EXPECT_TRUE(fs::exists(fs::path(platform::Utf16ToUtf8(Driver().LatestFolder())) / "NBA_TEAM_INFO.xml"));

  ExpectLoginOnlyInHeaders();

  // The file list limits the scores pass to the files it names.
  std::vector<std::string> scoreFetches;
  for (const std::string& path : Requests("GET"))
    if (path.find("_LIVE") != std::string::npos || path.find("_SCORES") != std::string::npos)
      scoreFetches.push_back(path);
  EXPECT_EQ(scoreFetches, (std::vector<std::string>{"/u/NBA_SCORES.XML"}));

  // A second pass only asks for the headers of files it has.
  const size_t getsBefore = Requests("GET").size();
  EXPECT_TRUE(Driver().TeamsPass());
  const auto gets = Requests("GET");
  ASSERT_EQ(gets.size(), getsBefore + 1);
  EXPECT_EQ(gets.back(), "/u/");
  EXPECT_EQ(driver_->get_ConnectionState(&state), S_OK);
  EXPECT_EQ(state, 1);

  // The same value in other letters is no change: headers only, the kept
  // copy untouched.
  const auto kept = fs::last_write_time(LatestFile("NBA_TEAM_INFO.xml"));
  server_.AddRoute("/u/NBA_TEAM_INFO.XML",
                   File(ReadFileBytes(fs::path(STATS_TEST_DATA) / "NBA_TEAM_INFO.XML"),
                        "MON, 06 MAY 2024 10:00:00 gmt"));
  const size_t before = server_.Requests().size();
  EXPECT_TRUE(Driver().TeamsPass());
  EXPECT_EQ(RequestsSince(before, "GET"), (std::vector<std::string>{"/u/"}));
  EXPECT_EQ(fs::last_write_time(LatestFile("NBA_TEAM_INFO.xml")), kept);
}

// A team pass on its own: the check, the file list, then a header request
// for every league's team file in code order and a body only for the one
// that is served; what it fetched is kept as it came.
TEST_F(StatsDownloads, ATeamPassAsksForEveryTeamFileInCodeOrder) {
  UseServer();
  // Connected while the service serves nothing, so the pass below is the
  // first to fetch anything.
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_TRUE(Settled());
  const size_t before = server_.Requests().size();
  const std::string list = "<files>NBA_SCORES</files>";
  ServeTeamsAndScores(list);  // the nine other team files answer 404
  EXPECT_TRUE(Driver().TeamsPass());

  std::vector<std::string> expected = {"GET /u/", "HEAD /u/FILE_LIST.XML", "GET /u/FILE_LIST.XML"};
  for (const char* code : {"CBK", "CFB", "MLB", "NBA", "NFL", "NHL", "WCBK", "WNBA", "MLS", "CFL"}) {
    expected.push_back(std::string("HEAD /u/") + code + "_TEAM_INFO.XML");
    if (std::string_view(code) == "NBA") expected.push_back("GET /u/NBA_TEAM_INFO.XML");
  }
  const auto requests = server_.Requests();
  std::vector<std::string> asked;
  for (size_t i = before; i < requests.size(); ++i) asked.push_back(requests[i].method + " " + requests[i].path);
  EXPECT_EQ(asked, expected);

  std::vector<std::string> latest;
  for (const auto& entry : fs::directory_iterator(LatestFile("")))
    latest.push_back(entry.path().filename().string());
  std::sort(latest.begin(), latest.end());
  EXPECT_EQ(latest, (std::vector<std::string>{"FILE_LIST.xml", "NBA_TEAM_INFO.xml"}));
  EXPECT_EQ(ReadFileBytes(LatestFile("FILE_LIST.xml")), list);
  EXPECT_EQ(ReadFileBytes(LatestFile("NBA_TEAM_INFO.xml")), ReadFileBytes(fs::path(STATS_TEST_DATA) / "NBA_TEAM_INFO.XML"));

  EXPECT_EQ(Records(u"SELECT * FROM TEAMS WHERE LGID = 1"), 2u);
  LONG state = 0;
  EXPECT_EQ(driver_->get_ConnectionState(&state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(driver_->get_FileListState(&state), S_OK);
  EXPECT_EQ(state, 1);
  ExpectLoginOnlyInHeaders();
}

TEST_F(StatsDownloads, WithoutAFileListTheScoresPassTriesEveryName) {
  UseServer();
  server_.AddRoute("/u/", File("<files/>", ""));
  server_.Script("/u/FILE_LIST.XML", HttpFixture::Answer(500, "Internal Server Error"));
  EXPECT_TRUE(Driver().TeamsPass());
  LONG state = -1;
  EXPECT_EQ(driver_->get_FileListState(&state), S_OK);
  EXPECT_EQ(state, 0);
  std::vector<std::string> every;
  for (const std::u16string& code : CSTATSDriver::StatsLeagueCodes())
    for (const char* kind : {"LIVE", "LIVE_PRE", "SCORES", "SCORES_PRE"})
      every.push_back("/u/" + platform::Utf16ToUtf8(code) + "_" + kind + ".XML");
  ASSERT_EQ(every.size(), 40u);
  const size_t before = server_.Requests().size();
  Driver().ScoresPass();  // none of them is served
  EXPECT_EQ(RequestsSince(before, "HEAD"), every);
}

TEST_F(StatsDownloads, TheFileListNamesTheScoresCandidates) {
  UseServer();
  ServeTeamsAndScores("<files>NFL_SCORES MLB_LIVE</files>");
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_TRUE(Settled());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const size_t before = server_.Requests().size();
    Driver().ScoresPass();
    EXPECT_EQ(RequestsSince(before, "HEAD"),
              (std::vector<std::string>{"/u/MLB_LIVE.XML", "/u/NFL_SCORES.XML"}));
  }
}

// A file that does not translate is logged and fetched again on the next
// pass; the files after it are stored and not fetched again.
TEST_F(StatsDownloads, AFailingScoresFileStarvesNoOther) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES NFL_SCORES</files>");
  server_.AddRoute("/u/NBA_SCORES.XML", File("<scores league-id=\"1\"><game", "Mon, 06 May 2024 10:05:00 GMT"));
  server_.AddRoute("/u/NFL_SCORES.XML", File(ReadFileBytes(fs::path(STATS_TEST_DATA) / "NFL_SCORES.XML"),
                                              "Mon, 06 May 2024 10:06:00 GMT"));
  LONG error = 0;
  platform::test::ScopedFakeClock clock(2024, 5, 7, 9);
  ASSERT_EQ(driver_->Connect(&error), S_OK);  // its scores pass is the first
  ASSERT_TRUE(Settled());
  EXPECT_EQ(CountOf(Log(), "Failed translate scores for NBA_SCORES"), 1u) << Log();
  EXPECT_EQ(Records(u"SELECT * FROM FB_COMPETITIONS WHERE LGID = 8"), 2u);
  const size_t before = server_.Requests().size();
  clock.Advance(std::chrono::minutes(1));  // the log writes the next failure, not only counts it
  EXPECT_FALSE(Driver().ScoresPass());
  EXPECT_EQ(RequestsSince(before, "GET"), (std::vector<std::string>{"/u/", "/u/NBA_SCORES.XML"}));
  EXPECT_EQ(CountOf(Log(), "Failed translate scores for NBA_SCORES"), 2u) << Log();
}

// A file that translates but that the database refuses (a table it lacks)
// is not recorded as done: the next pass fetches and stores it again.
TEST_F(StatsDownloads, AScoresFileTheDatabaseRefusesIsFetchedAgain) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES NFL_SCORES</files>");
  server_.AddRoute("/u/NBA_SCORES.XML",
                   File("<Records><Record Table=\"NO_SUCH_TABLE\"><ID>1</ID></Record></Records>",
                        "Mon, 06 May 2024 10:05:00 GMT"));
  server_.AddRoute("/u/NFL_SCORES.XML", File(ReadFileBytes(fs::path(STATS_TEST_DATA) / "NFL_SCORES.XML"),
                                              "Mon, 06 May 2024 10:06:00 GMT"));
  LONG error = 0;
  platform::test::ScopedFakeClock clock(2024, 5, 7, 9);
  ASSERT_EQ(driver_->Connect(&error), S_OK);  // its scores pass is the first
  ASSERT_TRUE(Settled());
  EXPECT_EQ(CountOf(Log(), "Failed persist scores for NBA_SCORES"), 1u) << Log();
  EXPECT_EQ(Records(u"SELECT * FROM FB_COMPETITIONS WHERE LGID = 8"), 2u);
  const size_t before = server_.Requests().size();
  clock.Advance(std::chrono::minutes(1));  // the log writes the next failure, not only counts it
  EXPECT_FALSE(Driver().ScoresPass());
  EXPECT_EQ(RequestsSince(before, "GET"), (std::vector<std::string>{"/u/", "/u/NBA_SCORES.XML"}));
  EXPECT_EQ(CountOf(Log(), "Failed persist scores for NBA_SCORES"), 2u) << Log();
}

// New settings while a pass is in a slow transfer: Reconnect returns at
// once, and its passes run after the one under way, which the driver's
// one transfer handle serves to its end.
TEST_F(StatsDownloads, AReconnectDuringASlowPassQueuesItsPassesBehindIt) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES NFL_SCORES</files>");
  const HttpFixture::Route scores =
      File(ReadFileBytes(fs::path(STATS_TEST_DATA) / "NBA_SCORES.XML"), "");
  server_.AddRoute("/u/NBA_SCORES.XML", scores);
  server_.AddRoute("/u/NFL_SCORES.XML", File(ReadFileBytes(fs::path(STATS_TEST_DATA) / "NFL_SCORES.XML"), ""));
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_TRUE(Settled());
  // The next pass's scores body (a file without a date is fetched on every
  // pass) is held until the Reconnect has come back.
  const HttpFixture::Route held = driverframework_test::Held(scores);
  server_.AddRoute("/u/NBA_SCORES.XML", held);

  const size_t before = server_.Requests().size();
  ASSERT_TRUE(Driver().RefreshScores());
  // Once the pass is inside the slow body, the reconnect comes.
  ASSERT_TRUE(server_.WaitForRequests(before + 3));
  EXPECT_TRUE(driverframework_test::ReturnsWhileHeld([&] { EXPECT_EQ(driver_->Reconnect(), S_OK); },
                                                     [&] { held.release->Signal(); }));
  held.release->Signal();
  ASSERT_TRUE(Settled());
  const auto requests = server_.Requests();
  std::vector<std::string> asked;
  for (size_t i = before; i < requests.size(); ++i) asked.push_back(requests[i].method + " " + requests[i].path);
  const std::vector<std::string> scoresPass = {"GET /u/", "HEAD /u/NBA_SCORES.XML", "GET /u/NBA_SCORES.XML",
                                               "HEAD /u/NFL_SCORES.XML", "GET /u/NFL_SCORES.XML"};
  ASSERT_GE(asked.size(), 2 * scoresPass.size() + 2);
  // The running scores pass, the reconnect's team pass, its scores pass.
  EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 5), scoresPass);
  EXPECT_EQ(asked[5], "GET /u/");
  EXPECT_EQ(asked[6], "HEAD /u/FILE_LIST.XML");
  EXPECT_EQ(std::vector<std::string>(asked.end() - 5, asked.end()), scoresPass);
}

// A service host that answers slowly: the passes download on their own
// thread and store what they fetched. A host that holds a file holds
// neither Connect nor the loop of the thread that connected, and a
// Disconnect in the middle of that transfer ends it without logging a
// failure of the service.
TEST_F(StatsDownloads, ASlowHostHoldsNeitherConnectNorTheLoopAndDisconnectEndsItsDownload) {
  using driverframework_test::ReturnsWhileHeld;
  // The database is built by a first connection, without a host.
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_TRUE(Settled());
  ASSERT_EQ(driver_->Disconnect(), S_OK);

  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  // A file sent in `pieces` with `pause` between them.
  auto slowly = [&](const std::string& path, const std::string& file, const std::string& modified) {
    HttpFixture::Route slow = File(ReadFileBytes(fs::path(STATS_TEST_DATA) / file), modified);
    slow.slowPieces = 10;
    slow.pause = std::chrono::milliseconds(100);
    server_.AddRoute(path, slow);
  };
  slowly("/u/NBA_TEAM_INFO.XML", "NBA_TEAM_INFO.XML", "Mon, 06 May 2024 10:00:00 GMT");
  slowly("/u/NBA_SCORES.XML", "NBA_SCORES.XML", "Mon, 06 May 2024 10:05:00 GMT");
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_TRUE(driverframework_test::PumpUntil(
      [&] { return !Driver().DownloadPending("teams") && !Driver().DownloadPending("scores"); },
      std::chrono::seconds(20)));
  EXPECT_EQ(Records(u"SELECT * FROM TEAMS WHERE LGID = 1"), 2u) << Log();
  EXPECT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 2u) << Log();
  ASSERT_EQ(driver_->Disconnect(), S_OK);

  // A changed scores file whose host sends its first half and holds the
  // rest. A stop that waited for the transfer would still be waiting when
  // the test asks.
  const HttpFixture::Route held =
      driverframework_test::Held(File(ReadFileBytes(fs::path(STATS_TEST_DATA) / "NBA_SCORES.XML"),
                                      "Mon, 06 May 2024 11:00:00 GMT"));
  const auto letGo = [&] { held.release->Signal(); };
  server_.AddRoute("/u/NBA_SCORES.XML", held);
  Driver().SetWorkerStopTimeout(60000);
  const size_t failures = CountOf(Log(), "libcURL error");
  const size_t before = server_.Requests().size();
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver_->Connect(&error), S_OK); }, letGo))
      << "Connect";
  // The connecting thread's loop turns while the scores' body is held.
  const auto bodyAsked = [&] {
    const auto requests = server_.Requests();
    for (size_t i = before; i < requests.size(); ++i)
      if (requests[i].method == "GET" && requests[i].path == "/u/NBA_SCORES.XML") return true;
    return false;
  };
  EXPECT_TRUE(ReturnsWhileHeld(
      [&] {
        EXPECT_TRUE(driverframework_test::PumpUntil(
            [&] { return bodyAsked() && Driver().DownloadPending("scores"); }));
      },
      letGo))
      << "the loop";
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver_->Disconnect(), S_OK); }, letGo))
      << "Disconnect";
  EXPECT_FALSE(Driver().DownloadPending("scores"));
  EXPECT_EQ(CountOf(Log(), "libcURL error"), failures) << Log();
}

TEST_F(StatsDownloads, AFileWithoutLastModifiedIsFetchedOnEveryPass) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  server_.AddRoute("/u/NBA_SCORES.XML", File(ReadFileBytes(fs::path(STATS_TEST_DATA) / "NBA_SCORES.XML"), ""));
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_TRUE(Settled());
  const size_t before = server_.Requests().size();
  EXPECT_TRUE(Driver().ScoresPass());
  EXPECT_TRUE(Driver().ScoresPass());
  EXPECT_EQ(RequestsSince(before, "GET"),
            (std::vector<std::string>{"/u/", "/u/NBA_SCORES.XML", "/u/", "/u/NBA_SCORES.XML"}));
}

TEST_F(StatsDownloads, BodiesAreKeptByteForByteAndReadByTheirDeclaration) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  server_.AddRoute("/u/NBA_SCORES.XML", File("a\x80z", "Mon, 06 May 2024 10:05:00 GMT"));
  server_.AddRoute("/u/NBA_TEAM_INFO.XML",
                   File("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<team-info league=\"NBA\" league-id=\"1\">\n"
                        "  <team id=\"1003\" code=\"MTL\" city=\"Montr\xC3\xA9" "al\" nickname=\"Royaux\"/>\n"
                        "</team-info>\n",
                        "Mon, 06 May 2024 10:00:00 GMT"));
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);  // its team pass stores the team
  ASSERT_TRUE(Settled());
  LONG unchanged = -1;
  std::u16string text, modified;
  ASSERT_EQ(Driver().DownloadFile(u"NBA_SCORES", unchanged, text, modified), S_OK);
  EXPECT_EQ(ReadFileBytes(LatestFile("NBA_SCORES.xml")), "a\x80z");
  EXPECT_EQ(text, u"a\u20ACz");
  EXPECT_EQ(modified, u"Mon, 06 May 2024 10:05:00 GMT");

  const std::u16string team = QueryText(u"SELECT * FROM TEAMS WHERE TMID = 1003");
  EXPECT_NE(team.find(u"Montr\u00E9al"), std::u16string::npos) << platform::Utf16ToUtf8(team);
}

TEST_F(StatsDownloads, LastModifiedIsTheFinalAnswersValueWhateverTheCaseOfItsName) {
  UseServer();
  struct Case {
    const char* name;
    std::string path;
    std::u16string expected;
  };
  server_.Script("/u/A.XML",
                 HttpFixture::Answer(200, "OK", {{"Last-Modified", "Tue, 07 May 2024 10:00:00 GMT"}}));
  server_.Script("/u/B.XML", HttpFixture::Answer(200, "OK", {{"last-modified", " x :"}}));
  server_.Script("/u/C.XML", HttpFixture::Answer(302, "Found",
                                                  {{"Location", server_.Url("/u/D.XML")},
                                                   {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}}));
  server_.AddRoute("/u/D.XML", File("d", "Tue, 07 May 2024 11:00:00 GMT"));
  server_.AddRoute("/u/E.XML", File("e", ""));
  const Case cases[] = {
      {"plain", "/u/A.XML", u"Tue, 07 May 2024 10:00:00 GMT"},
      {"lower-case name, spaces and colons", "/u/B.XML", u"x"},
      {"after a redirect", "/u/C.XML", u"Tue, 07 May 2024 11:00:00 GMT"},
      {"none", "/u/E.XML", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string value = u"unset";
    EXPECT_EQ(Driver().FetchHeader(server_.Url(c.path), value), S_OK);
    EXPECT_EQ(value, c.expected);
  }
}

TEST(StatsBodyText, AMarkOrAUtf8DeclarationDecidesElseWindows1252) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"no declaration", "A\x80", u"A\u20AC"},
      {"UTF-8 mark", "\xEF\xBB\xBF" "A\xC3\xA9", u"A\u00E9"},
      {"UTF-8 mark, invalid sequence", "\xEF\xBB\xBF" "A\xFF", u"A\uFFFD"},
      {"declared utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>",
       u"<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\u00E9</a>"},
      {"declared UTF-8, single quotes, invalid sequence", "<?xml version='1.0' encoding='UTF-8'?><a>\xFF</a>",
       u"<?xml version='1.0' encoding='UTF-8'?><a>\uFFFD</a>"},
      {"UTF-16LE mark", "\xFF\xFE" "A\0\xE9\0"s, u"A\u00E9"},
      {"UTF-16BE mark", "\xFE\xFF\0A\0\xE9"s, u"A\u00E9"},
      {"declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\x80\xE9</a>",
       u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u20AC\u00E9</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CSTATSDriver::BodyText(c.bytes), c.text);
  }
}

TEST_F(StatsDownloads, TooLargeABodyStopsTheTransfer) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  Driver().Limits().maxBodyBytes = 4;
  EXPECT_EQ(Driver().CheckConnection(), E_FAIL);
  EXPECT_EQ(CountOf(Log(), "stopped at the size limit."), 1u) << Log();
}

// A transfer that is too large, stalls or is cut fails within its bounds,
// is logged, and leaves nothing in the Latest folder.
TEST_F(StatsDownloads, ABadTransferFailsInItsBoundsAndKeepsNothing) {
  UseServer();
  server_.AddRoute("/u/", File("<files/>", ""));
  const std::string scores = ReadFileBytes(fs::path(STATS_TEST_DATA) / "NBA_SCORES.XML");
  ASSERT_GT(scores.size(), 64u);
  struct Case {
    const char* name;
    HttpFixture::Route route;
    size_t bodyLimit;
    std::string logged;
  };
  HttpFixture::Route large = File(scores, "Mon, 06 May 2024 10:05:00 GMT");
  // One byte and then a stall that only the fixture's end cuts short: the
  // speed libcurl averages falls below its floor within seconds.
  HttpFixture::Route slow = large;
  slow.slowPieces = static_cast<int>(scores.size());
  slow.pause = std::chrono::seconds(60);
  HttpFixture::Route cut = large;
  cut.cutAfter = 10;
  const Case cases[] = {
      {"over the body limit", large, 64, "stopped at the size limit."},
      {"stalled past the low-speed time", slow, scores.size(), "libcURL error: "},
      {"cut", cut, scores.size(), "libcURL error: "},
  };
  Driver().Limits().lowSpeedSeconds = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.AddRoute("/u/NBA_SCORES.XML", c.route);
    Driver().Limits().maxBodyBytes = c.bodyLimit;
    const size_t before = CountOf(Log(), c.logged);
    const auto started = std::chrono::steady_clock::now();
    LONG unchanged = -1;
    std::u16string text, modified;
    EXPECT_EQ(Driver().DownloadFile(u"NBA_SCORES", unchanged, text, modified), E_FAIL);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(CountOf(Log(), c.logged), before + 1) << Log();
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(fs::exists(LatestFile("NBA_SCORES.xml")));
  }
}

TEST_F(StatsDownloads, FailedServiceAnswersAreLogged) {
  UseServer();
  server_.AddRoute("/u/", File("<files/>", ""));
  LONG unchanged = -1;
  std::u16string text, modified;
  EXPECT_EQ(Driver().DownloadFile(u"NFL_SCORES", unchanged, text, modified), E_FAIL);
  EXPECT_EQ(CountOf(Log(), "Failed to get the header of http://127.0.0.1:"), 1u) << Log();
  EXPECT_EQ(unchanged, 0);
  EXPECT_TRUE(text.empty());
}

TEST_F(StatsDownloads, DailyClearEmptiesTheScheduleOnceAtTheConfiguredTime) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  platform::test::ScopedFakeClock clock(2024, 5, 7, 9, 0, 0);
  std::tm local{};
  platform::LocalTime(platform::WallClockNow().tv_sec, local);
  SYSTEMTIME at{};
  at.wHour = static_cast<WORD>((local.tm_hour + 1) % 24);
  at.wMinute = static_cast<WORD>(local.tm_min);
  ASSERT_EQ(driver_->put_UpdateTime(at), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  ASSERT_TRUE(Settled());
  ASSERT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 2u);

  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(driver_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ULONG cookie = 0;
  ASSERT_EQ(notify->SetNotifyEventEx(event, &cookie), S_OK);

  auto notices = [&] {
    std::vector<std::u16string> texts;
    UINT code = 0;
    platform::Variant param;
    void* info = nullptr;
    while (notify->GetEventEx(cookie, &code, param.Out(), &info) == S_OK) {
      if (code == ZL_EVENT_TEXT && param.vt == VT_BSTR) texts.emplace_back(param.bstrVal);
      notify->FreeEventInfo(code, info);
    }
    return texts;
  };

  // Before the time nothing happens; at it the clear is due, and waits for
  // the next scores pass.
  Driver().OnHouseKeeping();
  EXPECT_FALSE(Driver().ClearWaits());
  clock.Advance(std::chrono::hours(1));
  Driver().OnHouseKeeping();
  EXPECT_TRUE(Driver().ClearWaits());
  // A game of the day before, which the clear must take away.
  ComPtr<IXMLDOMDocument> stale;
  ASSERT_EQ(LoadXmlDocument(stale.ReleaseAndGetAddressOf(),
                            u"<Records><Table name=\"BB_COMPETITIONS\" action=\"Update\"/>"
                            u"<Record><COMPID>1</COMPID><LGID>1</LGID></Record></Records>"),
            S_OK);
  ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(stale.Get()), S_OK);
  EXPECT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 3u);
  EXPECT_TRUE(notices().empty());

  // A server that cannot be reached, then one without the scores file:
  // the games stored stay, and the waiting clear is logged once.
  server_.AddRoute("/u/", File("", ""));
  EXPECT_FALSE(Driver().ScoresPass());
  server_.AddRoute("/u/", File("<files/>", ""));
  server_.Script("/u/NBA_SCORES.XML", HttpFixture::Answer(404, "Not Found"));
  Driver().ScoresPass();
  EXPECT_TRUE(Driver().ClearWaits());
  EXPECT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 3u);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(CountOf(Log(), "The daily clear of the schedule waits"), 1u) << Log();

  // The Last-Modified values were forgotten: the next pass that reads the
  // scores fetches them again, clears the schedule and stores them.
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  const size_t getsBefore = Requests("GET").size();
  EXPECT_TRUE(Driver().ScoresPass());
  EXPECT_EQ(Requests("GET").size(), getsBefore + 2);  // the check and NBA_SCORES
  EXPECT_FALSE(Driver().ClearWaits());
  EXPECT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 2u);
  EXPECT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS WHERE COMPID = '1'"), 0u);
  EXPECT_EQ(notices(), (std::vector<std::u16string>{u"DeleteSchedule"}));
  EXPECT_TRUE(Driver().ScoresPass());
  EXPECT_TRUE(notices().empty());

  ASSERT_EQ(Driver().Disconnect(), S_OK);
  Driver().OnHouseKeeping();
  EXPECT_EQ(Records(u"SELECT * FROM BB_COMPETITIONS"), 2u);
  notify->ClearNotifyEx(cookie);
  CloseHandle(event);
}

// The clear at 04:00 New York time, driven by the housekeeping tick under
// a fake clock, and done by the scores pass after it; the notices a sink on
// the driver gets are the witness.
TEST_F(StatsDownloads, DailyClearComesAtTheFirstTickFromItsTimeOnceADay) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  platform::test::ScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
  platform::test::ScopedFakeClock clock(2024, 5, 7);
  // A local time of May 2024, four hours behind UTC.
  auto setLocal = [&](int day, int hour, int minute, int second) {
    std::tm utc{};
    utc.tm_year = 2024 - 1900;
    utc.tm_mon = 4;
    utc.tm_mday = day;
    utc.tm_hour = hour + 4;
    utc.tm_min = minute;
    utc.tm_sec = second;
    clock.Set(std::timespec{timegm(&utc), 0});
  };
  SYSTEMTIME at{};
  at.wHour = 4;
  ASSERT_EQ(driver_->put_UpdateTime(at), S_OK);

  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(driver_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ULONG cookie = 0;
  ASSERT_EQ(notify->SetNotifyEventEx(event, &cookie), S_OK);
  auto notices = [&] {
    size_t count = 0;
    UINT code = 0;
    platform::Variant param;
    void* info = nullptr;
    while (notify->GetEventEx(cookie, &code, param.Out(), &info) == S_OK) {
      if (code == ZL_EVENT_TEXT && param.vt == VT_BSTR && std::u16string_view(param.bstrVal) == u"DeleteSchedule")
        ++count;
      notify->FreeEventInfo(code, info);
    }
    return count;
  };

  struct Tick {
    int day, hour, minute, second;
    size_t notices;
  };
  struct Case {
    const char* name;
    LONG schedule;
    Tick connect;
    std::vector<Tick> ticks;
  };
  const Case cases[] = {
      {"at its time, then not again", 1, {7, 3, 59, 30, 0}, {{7, 4, 0, 30, 1}, {7, 4, 1, 30, 0}}},
      {"the first tick delayed", 1, {7, 3, 59, 30, 0}, {{7, 4, 3, 0, 1}}},
      {"connected after its time",
       1,
       {7, 15, 0, 0, 0},
       {{7, 15, 1, 0, 0}, {7, 23, 59, 0, 0}, {8, 4, 0, 0, 1}, {8, 4, 1, 0, 0}}},
      {"not scheduled", 0, {7, 3, 59, 30, 0}, {{7, 4, 0, 30, 0}, {8, 4, 0, 30, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(driver_->put_UpdateSchedule(c.schedule), S_OK);
    setLocal(c.connect.day, c.connect.hour, c.connect.minute, c.connect.second);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    ASSERT_TRUE(Settled());
    notices();
    for (const Tick& tick : c.ticks) {
      setLocal(tick.day, tick.hour, tick.minute, tick.second);
      Driver().OnHouseKeeping();
      Driver().ScoresPass();
      EXPECT_EQ(notices(), tick.notices) << "May " << tick.day << ", " << tick.hour << ":" << tick.minute;
    }
    EXPECT_EQ(driver_->Disconnect(), S_OK);
  }
  notify->ClearNotifyEx(cookie);
  CloseHandle(event);
}

TEST_F(StatsDownloads, LogInputKeepsALocallyDatedCopyOfEachDownload) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  platform::test::ScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
  platform::test::ScopedFakeClock clock(2024, 5, 7, 17, 2, 3);  // 13:02:03 in New York
  ASSERT_EQ(driver_->put_LogInput(1), S_OK);
  LONG unchanged = -1;
  std::u16string text, modified;
  ASSERT_EQ(Driver().DownloadFile(u"NBA_SCORES", unchanged, text, modified), S_OK);
  const fs::path day = fs::path(platform::Utf16ToUtf8(Driver().LogFolder())) / "2024-05-07";
  const std::string served = ReadFileBytes(fs::path(STATS_TEST_DATA) / "NBA_SCORES.XML");
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(ReadFileBytes(day / "130203-NBA_SCORES.xml"), served);

  // Without LogInput the download keeps no copy.
  ASSERT_EQ(driver_->put_LogInput(0), S_OK);
  clock.Advance(std::chrono::seconds(1));
  ASSERT_EQ(Driver().DownloadFile(u"NBA_SCORES", unchanged, text, modified), S_OK);
  EXPECT_EQ(unchanged, 0);
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(day))
    copies.push_back(entry.path().filename().string());
  EXPECT_EQ(copies, (std::vector<std::string>{"130203-NBA_SCORES.xml"}));
}

TEST_F(StatsDownloads, OnlyTheNewestThreeDatedLogFoldersStay) {
  const fs::path log = platform::Utf16ToUtf8(Driver().LogFolder());
  for (const char* name : {"2024-05-01", "2024-05-03", "2024-05-02", "2024-05-04", "2024-05-05"}) {
    fs::create_directories(log / name);
    std::ofstream(log / name / "100000-NBA_SCORES.xml") << "x";
  }
  fs::create_directories(log / "keep.me");
  const fs::path outside = Home() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "precious.txt") << "x";
  fs::create_directory_symlink(outside, log / "2024-04-01");
  Driver().PruneLogFolders();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(log)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"2024-04-01", "2024-05-03", "2024-05-04", "2024-05-05",
                                            "keep.me"}));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

// The team pass prunes the Log folder by name, whatever order the folders
// were made in; a file and a link to a folder elsewhere are not its to touch.
TEST_F(StatsDownloads, ATeamPassKeepsTheThreeNewestDayFolders) {
  UseServer();
  ServeTeamsAndScores("<files>NBA_SCORES</files>");
  const fs::path log = platform::Utf16ToUtf8(Driver().LogFolder());
  for (const char* day : {"2024-05-04", "2024-05-01", "2024-05-03", "2024-05-02"}) {
    fs::create_directories(log / day);
    for (const char* file : {"100000-NBA_SCORES.xml", "100010-NBA_TEAM_INFO.xml"})
      std::ofstream(log / day / file) << day;
  }
  std::ofstream(log / "readme.txt") << "notes";
  const fs::path outside = Home() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "100000-NBA_SCORES.xml") << "elsewhere";
  fs::create_directory_symlink(outside, log / "2024-04-30");

  EXPECT_TRUE(Driver().TeamsPass());

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(log)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"2024-04-30", "2024-05-02", "2024-05-03", "2024-05-04",
                                            "readme.txt"}));
  for (const char* day : {"2024-05-02", "2024-05-03", "2024-05-04"})
    EXPECT_EQ(ReadFileBytes(log / day / "100010-NBA_TEAM_INFO.xml"), day);
  EXPECT_EQ(ReadFileBytes(log / "readme.txt"), "notes");
  EXPECT_TRUE(fs::is_symlink(log / "2024-04-30"));
  EXPECT_EQ(ReadFileBytes(outside / "100000-NBA_SCORES.xml"), "elsewhere");
}

}  // namespace
