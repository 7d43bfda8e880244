// The TSN driver's downloads against an HTTP server on 127.0.0.1 named by
// the "WebHost" setting: the team list once a day from 09:00 New York time,
// a team's roster page under its team, and what is refused or cut short.
// The fixture's request log, the driver's log and the stored rows are the
// witnesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CSportsDBClient.h"
#include "CTSNDriver.h"
#include "DriverHelpers.h"
#include "driver_test_support.h"
#include "fake_clock.h"
#include "http_fixture.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/messages.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "test_support.h"
#include "tsn_test_support.h"

namespace {

namespace fs = std::filesystem;
using driverframework_test::CountOf;
using platform::Bstr;
using platform::ComPtr;
using platform::test::HttpFixture;

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }

// The local TCP ports this process listens on (IPv4 and IPv6): the
// namespace's listening sockets whose inode is one of this process's
// descriptors (other tests may listen beside this one).
std::set<unsigned> ListeningPorts() {
  std::set<std::string> inodes;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.rfind("socket:[", 0) == 0)
      inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<unsigned> ports;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "0A" || !inodes.count(inode)) continue;
      ports.insert(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

HttpFixture::Route Page(const std::string& body) {
  HttpFixture::Route route;
  route.body = body;
  route.contentType = "text/html";
  return route;
}

// A team list in the provider's layout; its names keep a bare ampersand.
std::string TeamList(const std::string& teams) {
  return "<?xml version=\"1.0\"?>\r\n<teams>" + teams + "</teams>\r\n";
}

// A roster page in the provider's layout: the roster in a table nested in
// the page's layout table, a caption cell with attributes, upper-case tags.
std::string RosterPage(const std::string& firstJersey) {
  return "<HTML><BODY><P>Roster</P><TABLE width=\"100%\" class=layout><TR><TD>"
         "<TABLE id=\"roster\" border=1><TR><TH colspan=\"9\" class=\"cap\">North Roster</TH></TR>"
         "<TR><TH>No</TH><TH>First</TH><TH>Last</TH></TR>"
         "<TR><TD>" + firstJersey + "</TD><TD>P</TD><TD>One</TD><TD>P</TD><TD>R</TD><TD>L</TD>"
         "<TD>1990-01-02</TD><TD>Ashford</TD><TD>3</TD></TR>"
         "<TR><TD>9</TD><TD>P</TD><TD>Two</TD><TD>C</TD><TD>S</TD><TD>R</TD>"
         "<TD>1991-03-04</TD><TD>Ashford</TD><TD>1</TD></TR></TABLE>"
         "</TD></TR></TABLE></BODY></HTML>";
}

class TSNDownloads : public tsn_test::TsnTest {
 protected:
  TSNDownloads()
      : TsnTest({SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE, ZLSHTTP_MODULE}) {}
  void SetUp() override {
    TsnTest::SetUp();
    if (HasFatalFailure()) return;
    // 08:00 in New York: the Connect below finds no team list due.
    SetLocal(7, 8, 0);
    ASSERT_EQ(platform::MakeComObject<CTSNDriver>(&driver_), S_OK);
    // The housekeeping would call the daily download on its own; only the
    // tests call it here.
    Code().SetTimings({.houseKeepingMs = 3600000, .scheduleCheckMs = 3600000});
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK) << Log();
    // Connect's own look at the list (nothing is due) is over before a test
    // asks for it.
    ASSERT_TRUE(driverframework_test::Eventually([&] { return !Code().DownloadPending("teams"); }));
  }
  void TearDown() override {
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    TsnTest::TearDown();
  }

  static void Setting(const char16_t* name, const std::u16string& text) {
    driverframework_test::SetSettingText(CTSNDriver::kSettingsKey, name, text);
  }
  void UseServer() { Setting(u"WebHost", u"127.0.0.1:" + Wide(std::to_string(server_.Port()))); }
  // A local time of May 2024 in New York, four hours behind UTC.
  void SetLocal(int day, int hour, int minute) {
    std::tm utc{};
    utc.tm_year = 2024 - 1900;
    utc.tm_mon = 4;
    utc.tm_mday = day;
    utc.tm_hour = hour + 4;
    utc.tm_min = minute;
    clock_.Set(std::timespec{timegm(&utc), 0});
  }
  std::u16string Address(const std::string& path) const { return Wide(server_.Url(path)); }

  CTSNDriver& Code() { return *static_cast<CTSNDriver*>(driver_.Get()); }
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
  HRESULT Roster(const std::u16string& address, const char16_t* team) {
    return driver_->DownloadRoster(Bstr(address).Get(), Bstr(team).Get());
  }

  platform::test::ScopedEnv zone_{"TZ", "EST5EDT,M3.2.0,M11.1.0"};
  platform::test::ScopedFakeClock clock_{2024, 5, 7};
  HttpFixture server_;
  ComPtr<ITSNDriver> driver_;
};

TEST_F(TSNDownloads, TheTeamListIsStoredOnceADayFromNineWithoutAListeningSocket) {
  UseServer();
  server_.AddRoute("/teams3.asp",
                   Page(TeamList("<team id=\"950\" league=\"AE\" code=\"AB\" location=\"A & B\" "
                                 "short=\"A&amp;B\" long=\"A &#38; B Owls\" nick=\"Owls\"/>")));
  const std::set<unsigned> listening = ListeningPorts();

  SetLocal(7, 8, 59);
  EXPECT_EQ(Code().DownloadTeamsDaily(), S_FALSE);
  EXPECT_TRUE(server_.Requests().empty());

  SetLocal(7, 9, 0);
  ASSERT_EQ(Code().DownloadTeamsDaily(), S_OK) << Log();
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/teams3.asp");
  EXPECT_EQ(ListeningPorts(), listening);
  EXPECT_EQ(ListeningPorts().count(80), 0u);
  // A bare ampersand is escaped once; entities stay what they were.
  EXPECT_EQ(Query(u"SELECT LGID, LOC, SHORTNAME, LONGNAME FROM TEAMS WHERE TMID = 950"),
            "<Records><Record><LGID>6569</LGID><LOC>A &amp; B</LOC><SHORTNAME>A&amp;B</SHORTNAME>"
            "<LONGNAME>A &amp; B Owls</LONGNAME></Record></Records>");
  EXPECT_EQ(CountOf(Log(), "Calling DownloadTeamsString"), 1u);

  SetLocal(7, 9, 30);
  EXPECT_EQ(Code().DownloadTeamsDaily(), S_FALSE);
  EXPECT_EQ(server_.Requests().size(), 1u);
  SetLocal(8, 9, 0);
  EXPECT_EQ(Code().DownloadTeamsDaily(), S_OK);
  EXPECT_EQ(server_.Requests().size(), 2u);
  EXPECT_EQ(ListeningPorts(), listening);
}

TEST_F(TSNDownloads, AFailedListKeepsTheDaySoTheNextCallFetchesAgain) {
  UseServer();
  server_.Script("/teams3.asp", HttpFixture::Answer(500, "Internal Server Error", {}, "oops"));
  server_.AddRoute("/teams3.asp", Page(TeamList("<team id=\"951\" league=\"AE\" code=\"CD\"/>")));
  SetLocal(7, 10, 0);
  EXPECT_TRUE(FAILED(Code().DownloadTeamsDaily()));
  EXPECT_EQ(CountOf(Log(), "Download Teams Failed!"), 1u);
  EXPECT_EQ(Code().LastTeamListDay(), -1);
  EXPECT_EQ(Rows(u"SELECT * FROM TEAMS WHERE TMID = 951"), 0u);

  // The host is asked again once the minute of back-off has passed.
  EXPECT_EQ(Code().DownloadTeamsDaily(), S_FALSE);
  EXPECT_EQ(server_.Requests().size(), 1u);
  SetLocal(7, 10, 1);
  EXPECT_EQ(Code().DownloadTeamsDaily(), S_OK);
  EXPECT_EQ(server_.Requests().size(), 2u);
  EXPECT_EQ(Rows(u"SELECT * FROM TEAMS WHERE TMID = 951"), 1u);
}

// A 200 answer without a single team (the provider's maintenance page, an
// empty list) stores nothing and leaves the day due.
TEST_F(TSNDownloads, AListWithoutTeamsIsAFailureAndTheDayStaysDue) {
  UseServer();
  for (const char* body : {"<html><body><h1>Down for maintenance</h1></body></html>",
                           "<?xml version=\"1.0\"?>\r\n<teams></teams>\r\n"}) {
    SCOPED_TRACE(body);
    server_.AddRoute("/teams3.asp", Page(body));
    const size_t requests = server_.Requests().size();
    const size_t failures = CountOf(Log(), "Download Teams Failed!");
    SetLocal(7, 9, static_cast<int>(requests) * 2);
    EXPECT_TRUE(FAILED(Code().DownloadTeamsDaily()));
    EXPECT_EQ(server_.Requests().size(), requests + 1);
    EXPECT_EQ(CountOf(Log(), "Download Teams Failed!"), failures + 1);
    EXPECT_EQ(Code().LastTeamListDay(), -1);
    // Within the back-off nothing is asked and nothing more is logged.
    EXPECT_EQ(Code().DownloadTeamsDaily(), S_FALSE);
    EXPECT_EQ(server_.Requests().size(), requests + 1);
    EXPECT_EQ(CountOf(Log(), "Download Teams Failed!"), failures + 1);
  }
  EXPECT_EQ(Rows(u"SELECT * FROM TEAMS WHERE LGID = 6569"), 0u);
}

// A host that keeps failing is asked one minute after the first failure,
// then after 2, 4 and 8 minutes, then every 15 minutes: never more than
// once a minute.
TEST_F(TSNDownloads, AFailingHostIsAskedAgainAfterADoublingBackOff) {
  UseServer();
  for (int i = 0; i < 10; ++i)
    server_.Script("/teams3.asp", HttpFixture::Answer(503, "Service Unavailable", {}, "busy"));
  std::vector<int> askedAt;  // seconds after 09:00
  for (int second = 0; second <= 45 * 60; second += 30) {
    SetLocal(7, 9 + second / 3600, (second / 60) % 60);
    clock_.Advance(std::chrono::seconds(second % 60));
    const size_t before = server_.Requests().size();
    Code().DownloadTeamsDaily();
    if (server_.Requests().size() > before) askedAt.push_back(second);
  }
  EXPECT_EQ(askedAt, (std::vector<int>{0, 60, 180, 420, 900, 1800, 2700}));
  EXPECT_EQ(Code().LastTeamListDay(), -1);
}

// A slow web host's list is fetched and stored on the download thread; a
// host that holds its list holds neither Connect nor the connecting
// thread's loop, and a Disconnect ends the download under way.
TEST_F(TSNDownloads, ASlowHostHoldsNeitherConnectNorTheLoopAndDisconnectEndsItsDownload) {
  using driverframework_test::ReturnsWhileHeld;
  UseServer();
  HttpFixture::Route slow = Page(TeamList("<team id=\"952\" league=\"AE\" code=\"EF\"/>"));
  slow.slowPieces = 15;
  slow.pause = std::chrono::milliseconds(100);
  server_.AddRoute("/teams3.asp", slow);
  SetLocal(7, 9, 0);
  ASSERT_EQ(driver_->Disconnect(), S_OK);
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  // The day is stored before the job returns: until it has, a second post of
  // the list is refused as one already under way.
  ASSERT_TRUE(driverframework_test::PumpUntil([&] {
    return Code().LastTeamListDay() != -1 && !Code().DownloadPending("teams");
  })) << Log();
  EXPECT_EQ(Rows(u"SELECT * FROM TEAMS WHERE TMID = 952"), 1u);

  // The next day's list: its host sends the first half and holds the rest.
  // A stop that waited for the transfer would still be waiting when the
  // test asks.
  const int day = Code().LastTeamListDay();
  const HttpFixture::Route held = driverframework_test::Held(slow);
  const auto letGo = [&] { held.release->Signal(); };
  server_.AddRoute("/teams3.asp", held);
  SetLocal(8, 9, 0);
  ASSERT_EQ(driver_->Disconnect(), S_OK);
  Code().SetWorkerStopTimeout(60000);
  const size_t asked = server_.Requests().size();
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver_->Connect(&error), S_OK); }, letGo))
      << "Connect";
  // The connecting thread's loop turns while the list is held.
  EXPECT_TRUE(ReturnsWhileHeld(
      [&] {
        EXPECT_TRUE(driverframework_test::PumpUntil(
            [&] { return server_.Requests().size() > asked && Code().DownloadPending("teams"); }));
      },
      letGo))
      << "the loop";
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver_->Disconnect(), S_OK); }, letGo))
      << "Disconnect";
  EXPECT_FALSE(Code().DownloadPending("teams"));
  EXPECT_EQ(Code().LastTeamListDay(), day);
  EXPECT_EQ(CountOf(Log(), "Download Teams Failed!"), 0u);
}

TEST_F(TSNDownloads, WithoutAUsableWebHostNothingIsFetchedAndEachProblemIsLoggedOnce) {
  server_.AddRoute("/teams3.asp", Page(TeamList("")));
  SetLocal(7, 9, 0);
  std::u16string text;
  for (const char16_t* host : {u"", u"bad/host"}) {
    if (*host) Setting(u"WebHost", host);
    EXPECT_EQ(Code().DownloadTeamsDaily(), S_FALSE);
    EXPECT_EQ(Code().DownloadTeamsDaily(), S_FALSE);
    EXPECT_EQ(Code().DownloadTeamsString(text), E_FAIL);
  }
  // The release writes what the log still counted: a problem said twice
  // shows.
  driver_->Disconnect();
  driver_.Reset();
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "TSN web host is not configured."), 1u) << log;
  EXPECT_EQ(CountOf(log, "Invalid TSN web host."), 1u) << log;
  EXPECT_EQ(CountOf(log, "Calling DownloadTeamsString"), 0u);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TSNDownloads, ATeamOfTheDailyListIsKnownToTheFeedWithoutANewConnect) {
  UseServer();
  server_.AddRoute("/teams3.asp",
                   Page(TeamList("<team id=\"4999\" league=\"AC\" code=\"NTH\" location=\"North\"/>"
                                 "<team id=\"4998\" league=\"AC\" code=\"STH\" location=\"South\"/>")));
  SetLocal(7, 9, 0);
  // Both clubs of the game must be known: a new game naming a club the
  // list does not know is left out.
  ASSERT_EQ(Code().DownloadTeamsDaily(), S_OK) << Log();
  ASSERT_EQ(driver_->ImportFile(
                Bstr(Wide((fs::path(TSN_TEST_DATA) / "scores_basketball.xml").string())).Get()),
            S_OK);
  EXPECT_EQ(Query(u"SELECT VTMID FROM BB_COMPETITIONS WHERE COMPID = 5001"),
            "<Records><Record><VTMID>4999</VTMID></Record></Records>");
}

TEST_F(TSNDownloads, ARosterPageIsStoredUnderItsTeamAndASecondDownloadUpdatesIt) {
  server_.AddRoute("/Rosters/North.asp", Page(RosterPage("7")));
  ASSERT_EQ(Roster(Address("/Rosters/North.asp"), u"4801"), S_OK) << Log();
  const char16_t* players =
      u"SELECT TMID, JERSEY, FIRSTNAME, LASTNAME, POSITION, BATS, THROWS, DOB, HOMETOWN, YEAR, "
      u"DISP_NAME FROM ROSTERS ORDER BY LASTNAME";
  EXPECT_EQ(Query(players),
            "<Records><Record><TMID>4801</TMID><JERSEY>7</JERSEY><FIRSTNAME>P</FIRSTNAME>"
            "<LASTNAME>One</LASTNAME><POSITION>P</POSITION><BATS>R</BATS><THROWS>L</THROWS>"
            "<DOB>1990-01-02</DOB><HOMETOWN>Ashford</HOMETOWN><YEAR>3</YEAR>"
            "<DISP_NAME>P One</DISP_NAME></Record><Record><TMID>4801</TMID><JERSEY>9</JERSEY>"
            "<FIRSTNAME>P</FIRSTNAME><LASTNAME>Two</LASTNAME><POSITION>C</POSITION><BATS>S</BATS>"
            "<THROWS>R</THROWS><DOB>1991-03-04</DOB><HOMETOWN>Ashford</HOMETOWN><YEAR>1</YEAR>"
            "<DISP_NAME>P Two</DISP_NAME></Record></Records>");
  server_.AddRoute("/Rosters/North.asp", Page(RosterPage("17")));
  ASSERT_EQ(Roster(Address("/Rosters/North.asp"), u"4801"), S_OK);
  EXPECT_EQ(Rows(u"SELECT * FROM ROSTERS"), 2u);
  EXPECT_EQ(Query(u"SELECT JERSEY FROM ROSTERS WHERE LASTNAME = 'One'"),
            "<Records><Record><JERSEY>17</JERSEY></Record></Records>");
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(TSNDownloads, RefusedArgumentsFetchNothingAndOversizedOrCutPagesStoreNothing) {
  server_.AddRoute("/Rosters/North.asp", Page(RosterPage("7")));
  EXPECT_EQ(Roster(Address("/Rosters/North.asp"), u"48 01"), E_INVALIDARG);
  EXPECT_EQ(Roster(Address("/Rosters/North.asp"), u""), E_INVALIDARG);
  EXPECT_EQ(Roster(u"file:///etc/passwd", u"4801"), E_INVALIDARG);
  EXPECT_EQ(driver_->DownloadRoster(nullptr, Bstr(u"4801").Get()), E_INVALIDARG);
  EXPECT_TRUE(server_.Requests().empty());

  // A page past the limit, padded after a valid roster.
  server_.AddRoute("/big.asp", Page(RosterPage("7") + std::string(9 * 1024 * 1024, ' ')));
  EXPECT_EQ(Roster(Address("/big.asp"), u"4801"), E_FAIL);
  EXPECT_EQ(CountOf(Log(), "/big.asp stopped at the size limit."), 1u);
  HttpFixture::Route cut = Page(RosterPage("7"));
  cut.cutAfter = 40;
  server_.AddRoute("/cut.asp", cut);
  EXPECT_TRUE(FAILED(Roster(Address("/cut.asp"), u"4801")));
  server_.AddRoute("/plain.asp", Page("<html><body>No roster today</body></html>"));
  EXPECT_EQ(Roster(Address("/plain.asp"), u"4801"), E_FAIL);
  EXPECT_EQ(Rows(u"SELECT * FROM ROSTERS"), 0u);
  EXPECT_EQ(ListeningPorts().count(80), 0u);
}

}  // namespace
