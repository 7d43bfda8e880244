// The STATS schema and seeds on the real sports database, the client's
// statements exactly as sent, and the client used from several threads.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "DriverHelpers.h"
#include "SportsDbErrors.h"
#include "client_fixture.h"

namespace driverframework_test {
namespace {

TEST_F(Framework, StatsSchemaAndSeedsBuildAndStayWithoutDuplicates) {
  CSportsDBClient client;
  ASSERT_EQ(client.CreateDatabase(), S_OK);
  EXPECT_EQ(client.CreateDatabase(), S_FALSE);
  BuildStats(client);
  EXPECT_EQ(Count(client, u"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), u"17");
  EXPECT_EQ(Count(client, u"SELECT COUNT(*) FROM pragma_table_info('FB_STATS')"), u"71");
  ComPtr<IXMLDOMDocument> answer;
  ASSERT_EQ(client.QueryDocument(u"SELECT name FROM pragma_table_info('TEAMS')",
                                 answer.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_EQ(Texts(answer.Get(), u"//name"),
            (std::vector<std::u16string>{u"TMID", u"LGID", u"TMRANK", u"CODE", u"LOC",
                                         u"SHORTNAME", u"LONGNAME", u"NICKNAME", u"DIVID",
                                         u"CONFID", u"DISABLED"}));
  ASSERT_EQ(client.QueryDocument(u"SELECT name FROM pragma_table_info('TEAMS') WHERE pk > 0",
                                 answer.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_EQ(Texts(answer.Get(), u"//name"), std::vector<std::u16string>{u"TMID"});
  ASSERT_EQ(client.QueryDocument(
                u"SELECT name FROM pragma_table_info('BA_STATS') WHERE pk > 0 ORDER BY pk",
                answer.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_EQ(Texts(answer.Get(), u"//name"),
            (std::vector<std::u16string>{u"PLRID", u"COMPID", u"TMID", u"LGID"}));

  auto counts = [&] {
    return std::vector<std::u16string>{Count(client, u"SELECT COUNT(*) FROM LEAGUES"),
                                       Count(client, u"SELECT COUNT(*) FROM CONFERENCES"),
                                       Count(client, u"SELECT COUNT(*) FROM DIVISIONS"),
                                       Count(client, u"SELECT COUNT(*) FROM DIVISIONS WHERE LGID = 8")};
  };
  const std::vector<std::u16string> expected{u"21", u"103", u"32", u"8"};
  EXPECT_EQ(counts(), expected);
  ASSERT_EQ(Store(client, u"<Records><Table name=\"DIVISIONS\" action=\"Update\"/>"
                          u"<Record Table=\"DIVISIONS\"><DIVID>31</DIVID><LGID>8</LGID>"
                          u"<DISP_NAME>East (AFC)</DISP_NAME></Record></Records>"),
            S_OK);
  BuildStats(client);
  EXPECT_EQ(counts(), expected);
  EXPECT_EQ(Count(client, u"SELECT DISP_NAME FROM DIVISIONS WHERE DIVID = 31 AND LGID = 8"),
            u"East (AFC)");

  ComPtr<IXMLDOMDocument> leagues;
  ASSERT_EQ(client.SelectLeagues(leagues.ReleaseAndGetAddressOf()), S_OK);
  const auto ids = Texts(leagues.Get(), u"/Records/Record/LGID");
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(std::vector<std::u16string>(ids.begin(), ids.begin() + 3),
            (std::vector<std::u16string>{u"99999", u"99998", u"7"}));
  Bstr xml;
  leagues->get_xml(xml.Out());
  EXPECT_NE(xml.View().find(u"<LGID>99999</LGID><CODE/>"), std::u16string_view::npos);
  EXPECT_NE(xml.View().find(u"<LGID>99998</LGID><CODE/>"), std::u16string_view::npos);
  EXPECT_EQ(Count(client, u"SELECT COUNT(*) FROM pragma_table_info('CONFERENCES')"), u"5");
  EXPECT_EQ(Count(client, u"SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%TSNNAME%'"), u"0");

  for (const char* file : {"schema.xml", "leagues.xml", "conferences.xml", "divisions.xml"}) {
    std::ifstream in(std::string(STATS_RESOURCES) + "/" + file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << file;
    for (unsigned char c : bytes) ASSERT_LT(c, 0x80) << file;
  }
  EXPECT_EQ(client.Close(), S_OK);
  EXPECT_EQ(client.Close(), S_FALSE);
}

// Every driver's schema builds its database as it stands: the build names
// each field and table it has to pass over (a repeated one) in a platform
// warning, which every start of that driver would print.
TEST_F(Framework, EveryDriversSchemaBuildsWithoutAWarning) {
  for (const char* driver : {"Kiv2STATS", "Kiv2MLB", "Kiv2NFL", "Kiv2NHL", "Kiv2TSN",
                             "Kiv2Pointstreak"}) {
    SCOPED_TRACE(driver);
    const std::string path = std::string(DRIVERS_DIR) + "/" + driver + "/resources/schema.xml";
    ComPtr<IXMLDOMDocument> schema;
    ASSERT_EQ(LoadXmlFile(platform::Utf8ToUtf16(path).c_str(), schema.ReleaseAndGetAddressOf()),
              S_OK);
    CSportsDBClient client;
    ASSERT_EQ(client.CreateDatabase(), S_OK);
    platform::test::LogCapture log;
    ASSERT_EQ(client.LoadSchema(schema.Get(), platform::Utf8ToUtf16(driver).c_str()), S_OK);
    for (const std::string& line : log.Lines())
      EXPECT_EQ(line.find("ZanSportsDB Build"), std::string::npos) << line;
    if (std::string(driver) != "Kiv2MLB") continue;
    // The columns the MLB database has always had, the repeated two where
    // their first definitions put them.
    ComPtr<IXMLDOMDocument> answer;
    ASSERT_EQ(client.QueryDocument(u"SELECT name FROM pragma_table_info('BA_COMPETITIONS')",
                                   answer.ReleaseAndGetAddressOf()),
              S_OK);
    const std::vector<std::u16string> columns = Texts(answer.Get(), u"//name");
    EXPECT_EQ(columns.size(), 41u);
    const auto batter = std::find(columns.begin(), columns.end(), u"BATTERID");
    ASSERT_LE(batter + 4, columns.end());
    EXPECT_EQ(std::vector<std::u16string>(batter, batter + 4),
              (std::vector<std::u16string>{u"BATTERID", u"ONDECKID", u"INHOLEID", u"GAMESTATUS"}));
  }
}

// Two hockey games of league 18, two baseball games whose home teams lie in
// conferences 99998 and 99999.
const char16_t kGames[] =
    u"<Records>"
    u"<Record Table=\"TEAMS\"><TMID>1801</TMID><LGID>18</LGID><SHORTNAME>Bruins</SHORTNAME></Record>"
    u"<Record Table=\"TEAMS\"><TMID>1802</TMID><LGID>18</LGID><SHORTNAME>Rangers</SHORTNAME></Record>"
    u"<Record Table=\"TEAMS\"><TMID>701</TMID><LGID>7</LGID><CONFID>99999</CONFID>"
    u"<SHORTNAME>Yankees</SHORTNAME></Record>"
    u"<Record Table=\"TEAMS\"><TMID>702</TMID><LGID>7</LGID><CONFID>99998</CONFID>"
    u"<SHORTNAME>Mets</SHORTNAME></Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>1</COMPID><LGID>18</LGID><VTMID>1801</VTMID>"
    u"<HTMID>1802</HTMID><GAMEDATETIME>2009-03-07 19:00</GAMEDATETIME></Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>2</COMPID><LGID>18</LGID><VTMID>1802</VTMID>"
    u"<HTMID>1801</HTMID><GAMEDATETIME>2009-03-06 19:00</GAMEDATETIME></Record>"
    u"<Record Table=\"BA_COMPETITIONS\"><COMPID>10</COMPID><LGID>7</LGID><VTMID>701</VTMID>"
    u"<HTMID>702</HTMID><GAMEDATETIME>2009-04-01 13:00</GAMEDATETIME></Record>"
    u"<Record Table=\"BA_COMPETITIONS\"><COMPID>11</COMPID><LGID>7</LGID><VTMID>702</VTMID>"
    u"<HTMID>701</HTMID><GAMEDATETIME>2009-04-02 13:00</GAMEDATETIME></Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>20</COMPID><LGID>8</LGID></Record>"
    u"<Record Table=\"NEWUPDATE\"><UPDATEID>1</UPDATEID><TABLENAME>NEWS</TABLENAME></Record>"
    u"</Records>";

TEST_F(Framework, TheClientSendsExactlyTheseStatements) {
  CSportsDBClient client;
  UseRecordingDatabase(client);
  BuildStats(client);
  ASSERT_EQ(Store(client, kGames), S_OK);
  RecordingDatabase& recorder = Recorder();

  struct Case {
    const char* label;
    std::function<HRESULT(IXMLDOMDocument**)> call;
    HRESULT result;
    std::vector<std::u16string> statements;
    int records;  // -1: not checked
  };
  const std::u16string competitionsPlain =
      u"SELECT HK_COMPETITIONS.*, VIS.VNAME, HOME.HNAME FROM HK_COMPETITIONS JOIN (SELECT TMID, "
      u"SHORTNAME AS VNAME FROM TEAMS) VIS ON HK_COMPETITIONS.VTMID = VIS.TMID JOIN (SELECT TMID, "
      u"SHORTNAME AS HNAME FROM TEAMS) HOME ON HK_COMPETITIONS.HTMID = HOME.TMID AND "
      u"HK_COMPETITIONS.LGID = 18 ORDER BY GAMEDATETIME";
  const std::u16string competitionsConference =
      u"SELECT BA_COMPETITIONS.*, VIS.VNAME, HOME.HNAME FROM BA_COMPETITIONS JOIN (SELECT TMID, "
      u"SHORTNAME AS VNAME FROM TEAMS) VIS ON BA_COMPETITIONS.VTMID = VIS.TMID JOIN (SELECT "
      u"CONFID, TMID, SHORTNAME AS HNAME FROM TEAMS) HOME ON BA_COMPETITIONS.HTMID = HOME.TMID AND "
      u"HOME.CONFID = '99998' ORDER BY GAMEDATETIME";
  const Case cases[] = {
      {"leagues", [&](IXMLDOMDocument** d) { return client.SelectLeagues(d); }, S_OK,
       {u"SELECT * FROM LEAGUES"}, 21},
      {"all teams", [&](IXMLDOMDocument** d) { return client.SelectAllTeams(d); }, S_OK,
       {u"SELECT * FROM TEAMS"}, 4},
      {"teams of 8", [&](IXMLDOMDocument** d) { return client.SelectTeamsOfLeague(u"8", d); }, S_OK,
       {u"SELECT * FROM TEAMS WHERE LGID = '8'"}, 0},
      {"teams of a'b", [&](IXMLDOMDocument** d) { return client.SelectTeamsOfLeague(u"a'b", d); },
       S_OK, {u"SELECT * FROM TEAMS WHERE LGID = 'a''b'"}, 0},
      {"divisions of 8", [&](IXMLDOMDocument** d) { return client.SelectDivisions(u"8", d, true); },
       S_OK, {u"SELECT * FROM DIVISIONS WHERE LGID = '8'"}, 8},
      {"all divisions", [&](IXMLDOMDocument** d) { return client.SelectDivisions(nullptr, d, false); },
       S_OK, {u"SELECT * FROM DIVISIONS"}, 32},
      {"divisions without league",
       [&](IXMLDOMDocument** d) { return client.SelectDivisions(nullptr, d, true); }, E_POINTER, {},
       -1},
      {"conferences of 1",
       [&](IXMLDOMDocument** d) { return client.SelectConferences(u"1", d, true); }, S_OK,
       {u"SELECT * FROM CONFERENCES WHERE LGID = '1'"}, 2},
      {"competitions of 18",
       [&](IXMLDOMDocument** d) { return client.SelectCompetitions(u"18", d); }, S_OK,
       {u"SELECT * FROM LEAGUES", competitionsPlain}, 2},
      {"competitions of conference 99998",
       [&](IXMLDOMDocument** d) { return client.SelectCompetitions(u"99998", d); }, S_OK,
       {u"SELECT * FROM LEAGUES", competitionsConference}, 1},
      {"competitions of 1 OR 1=1",
       [&](IXMLDOMDocument** d) { return client.SelectCompetitions(u"1 OR 1=1", d); },
       E_INVALIDARG, {}, -1},
      {"rosters of 5", [&](IXMLDOMDocument** d) { return client.SelectRostersOfTeam(u"5", d); },
       S_OK, {u"SELECT * FROM ROSTERS WHERE TMID = '5'"}, 0},
      {"news of 1", [&](IXMLDOMDocument** d) { return client.SelectNewsOfLeague(u"1", d); }, S_OK,
       {u"SELECT * FROM NEWS WHERE LGID = '1'"}, 0},
      {"a delete", [&](IXMLDOMDocument** d) { return client.QueryDocument(u"DELETE FROM NEWS ", d); },
       S_OK, {u"DELETE FROM NEWS "}, 0},
  };
  for (const Case& c : cases) {
    recorder.Forget();
    ComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(c.call(document.ReleaseAndGetAddressOf()), c.result) << c.label;
    EXPECT_EQ(recorder.Statements(), c.statements) << c.label;
    if (c.records >= 0) {
      ASSERT_TRUE(document) << c.label;
      EXPECT_EQ(Texts(document.Get(), u"/Records/Record").size(), static_cast<size_t>(c.records))
          << c.label;
    }
  }

  ComPtr<IXMLDOMDocument> games;
  ASSERT_EQ(client.SelectCompetitions(u"18", games.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Texts(games.Get(), u"/Records/Record/COMPID"),
            (std::vector<std::u16string>{u"2", u"1"}));
  EXPECT_EQ(Texts(games.Get(), u"/Records/Record[1]/VIS.VNAME"),
            std::vector<std::u16string>{u"Rangers"});
  EXPECT_EQ(Texts(games.Get(), u"/Records/Record[1]/HOME.HNAME"),
            std::vector<std::u16string>{u"Bruins"});
  ASSERT_EQ(client.SelectCompetitions(u"99998", games.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Texts(games.Get(), u"/Records/Record/COMPID"), std::vector<std::u16string>{u"10"});

  // A module with other conference leagues sets its own; the default ones
  // then count as plain leagues.
  client.SetConferenceLeagues({u"7"});
  recorder.Forget();
  ASSERT_EQ(client.SelectCompetitions(u"7", games.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(client.SelectCompetitions(u"99998", games.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(recorder.Statements().size(), 4u);
  EXPECT_NE(recorder.Statements()[1].find(u"HOME.CONFID = '7'"), std::u16string::npos);
  EXPECT_NE(recorder.Statements()[3].find(u"BA_COMPETITIONS.LGID = 99998"), std::u16string::npos);
  client.SetConferenceLeagues({u"99999", u"99998"});

  struct CountCase {
    const char* label;
    std::function<HRESULT()> call;
    HRESULT result;
    std::vector<std::u16string> statements;
  };
  const CountCase counts[] = {
      {"divisions of 8", [&] { return client.CountDivisions(u"8"); }, S_OK,
       {u"select COUNT(*) AS DivisionCount from DIVISIONS where LGID=8"}},
      {"divisions of 21", [&] { return client.CountDivisions(u"21"); }, S_FALSE,
       {u"select COUNT(*) AS DivisionCount from DIVISIONS where LGID=21"}},
      {"divisions of 8;DROP", [&] { return client.CountDivisions(u"8;DROP"); }, E_INVALIDARG, {}},
      {"conferences of 7", [&] { return client.CountConferences(u"7"); }, S_FALSE, {}},
      {"conferences of 2", [&] { return client.CountConferences(u"2"); }, S_OK,
       {u"select COUNT(*) AS ConferenceCount from CONFERENCES where LGID=2"}},
  };
  for (const CountCase& c : counts) {
    recorder.Forget();
    EXPECT_EQ(c.call(), c.result) << c.label;
    EXPECT_EQ(recorder.Statements(), c.statements) << c.label;
  }

  // A document without text reaches no database.
  ComPtr<IXMLDOMDocument> empty;
  ASSERT_EQ(LoadXmlDocument(empty.ReleaseAndGetAddressOf(), u"not xml"), S_OK);
  const size_t applied = recorder.Applied();
  EXPECT_EQ(client.PersistDocument(empty.Get()), E_FAIL);
  EXPECT_EQ(recorder.Applied(), applied);

  ComPtr<IXMLDOMNode> table;
  EXPECT_EQ(client.GetSchemaTableNode(u"TEAMS", table.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(table);
  EXPECT_EQ(client.GetSchemaTableNode(u"NOPE", table.ReleaseAndGetAddressOf()), S_FALSE);
  EXPECT_FALSE(table);
  EXPECT_EQ(client.GetSchemaTableNode(u"T' or '1'='1", table.ReleaseAndGetAddressOf()), S_FALSE);
  EXPECT_FALSE(table);
}

TEST_F(Framework, ClearingStopsAtTheFirstFailingTable) {
  CSportsDBClient client;
  UseRecordingDatabase(client);
  // A STATS schema without BB_COMPETITIONS.
  ComPtr<IXMLDOMDocument> schema;
  ASSERT_EQ(LoadXmlResource(238, "XML", schema.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IXMLDOMNode> bb;
  ASSERT_EQ(schema->selectSingleNode(Bstr(u"//Table[@name = 'BB_COMPETITIONS']").Get(),
                                     bb.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IXMLDOMNode> parent;
  bb->get_parentNode(parent.ReleaseAndGetAddressOf());
  ComPtr<IXMLDOMNode> removed;
  ASSERT_EQ(parent->removeChild(bb.Get(), removed.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(client.LoadSchema(schema.Get(), u"NoBasketball"), S_OK);
  ASSERT_EQ(Store(client, kGames), S_OK);
  Recorder().Forget();
  EXPECT_EQ(client.ClearCompetitions(), DB_E_ERRORSINCOMMAND);
  EXPECT_EQ(Recorder().Statements(),
            (std::vector<std::u16string>{u"DELETE FROM BA_COMPETITIONS ",
                                         u"DELETE FROM BB_COMPETITIONS "}));
  EXPECT_EQ(Count(client, u"SELECT COUNT(*) FROM BA_COMPETITIONS"), u"0");
  EXPECT_EQ(Count(client, u"SELECT COUNT(*) FROM HK_COMPETITIONS"), u"2");
  EXPECT_EQ(Count(client, u"SELECT COUNT(*) FROM FB_COMPETITIONS"), u"1");
  EXPECT_EQ(Count(client, u"SELECT COUNT(*) FROM NEWUPDATE"), u"1");
}

TEST_F(Framework, HockeyClearingEmptiesItsThreeTablesInOrderAndStopsAtAFailure) {
  CSportsDBClient client;
  UseRecordingDatabase(client);
  ComPtr<IXMLDOMDocument> schema;
  ASSERT_EQ(LoadXmlResource(238, "XML", schema.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(client.LoadSchema(schema.Get(), u"Hockey"), S_OK);
  ASSERT_EQ(Store(client, kGames), S_OK);
  Recorder().Forget();
  EXPECT_EQ(client.ClearHockeyTables(), S_OK);
  EXPECT_EQ(Recorder().Statements(),
            (std::vector<std::u16string>{u"DELETE FROM HK_COMPETITIONS ", u"DELETE FROM HK_STATS ",
                                         u"DELETE FROM NEWUPDATE "}));
  EXPECT_EQ(Count(client, u"SELECT COUNT(*) FROM HK_COMPETITIONS"), u"0");
  EXPECT_EQ(Count(client, u"SELECT COUNT(*) FROM NEWUPDATE"), u"0");
  EXPECT_EQ(Count(client, u"SELECT COUNT(*) FROM FB_COMPETITIONS"), u"1");

  // Without HK_STATS the clear stops there and NEWUPDATE keeps its rows.
  ComPtr<IXMLDOMNode> stats;
  ASSERT_EQ(schema->selectSingleNode(Bstr(u"//Table[@name = 'HK_STATS']").Get(),
                                     stats.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IXMLDOMNode> parent;
  stats->get_parentNode(parent.ReleaseAndGetAddressOf());
  ComPtr<IXMLDOMNode> removed;
  ASSERT_EQ(parent->removeChild(stats.Get(), removed.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(client.LoadSchema(schema.Get(), u"NoHockeyStats"), S_OK);
  ASSERT_EQ(Store(client, kGames), S_OK);
  Recorder().Forget();
  EXPECT_EQ(client.ClearHockeyTables(), DB_E_ERRORSINCOMMAND);
  EXPECT_EQ(Recorder().Statements(),
            (std::vector<std::u16string>{u"DELETE FROM HK_COMPETITIONS ", u"DELETE FROM HK_STATS "}));
  EXPECT_EQ(Count(client, u"SELECT COUNT(*) FROM NEWUPDATE"), u"1");
}

TEST_F(Framework, WithoutADatabaseEveryOperationAnswersSFalse) {
  CSportsDBClient client;
  IXMLDOMDocument* untouched = reinterpret_cast<IXMLDOMDocument*>(0x1);
  const std::function<HRESULT()> calls[] = {
      [&] { return client.SelectLeagues(&untouched); },
      [&] { return client.SelectAllTeams(&untouched); },
      [&] { return client.SelectTeamsOfLeague(u"1", &untouched); },
      [&] { return client.SelectDivisions(u"1", &untouched, true); },
      [&] { return client.SelectConferences(u"1", &untouched, false); },
      [&] { return client.SelectCompetitions(u"1", &untouched); },
      [&] { return client.SelectRostersOfTeam(u"1", &untouched); },
      [&] { return client.SelectNewsOfLeague(u"1", &untouched); },
      [&] { return client.QueryDocument(u"SELECT 1", &untouched); },
      [&] { return client.CountDivisions(u"1"); },
      [&] { return client.CountConferences(u"1"); },
      [&] { return client.GetSchemaDocument(&untouched); },
      [&] { return client.ClearCompetitions(); },
      [&] { return client.ClearHockeyTables(); },
      [&] { return client.Unadvise(1); },
      [&] { return client.Close(); },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), S_FALSE);
  EXPECT_EQ(untouched, reinterpret_cast<IXMLDOMDocument*>(0x1));
  BSTR prefix = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(client.GetSportPrefix(u"1", &prefix), S_FALSE);
  EXPECT_EQ(prefix, reinterpret_cast<BSTR>(0x1));
  LONG cookie = 77;
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateTextCommand(u"SELECT 1", command.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(client.Advise(command.Get(), &cookie), S_FALSE);
  EXPECT_EQ(cookie, 77);
  ComPtr<IXMLDOMDocument> document;
  ASSERT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), u"<Records/>"), S_OK);
  EXPECT_EQ(client.PersistDocument(document.Get()), S_FALSE);
  EXPECT_EQ(client.LoadSchema(document.Get(), u"X"), S_FALSE);
  IZanSportsDB* database = reinterpret_cast<IZanSportsDB*>(0x1);
  EXPECT_EQ(client.GetDatabase(&database), S_FALSE);
  EXPECT_EQ(database, nullptr);
}

TEST_F(Framework, SportPrefixesByTheLeaguesSport) {
  CSportsDBClient client;
  ASSERT_EQ(client.CreateDatabase(), S_OK);
  BuildStats(client);
  ASSERT_EQ(Store(client, u"<Records><Record Table=\"LEAGUES\"><LGID>300</LGID>"
                          u"<SPORT>soccer</SPORT></Record></Records>"),
            S_OK);
  struct Case {
    const char16_t* league;
    HRESULT result;
    const char16_t* prefix;
  };
  const Case cases[] = {
      {u"7", S_OK, u"BA_"},   {u"1", S_OK, u"BB_"},   {u"8", S_OK, u"FB_"},
      {u"18", S_OK, u"HK_"},  {u"21", S_OK, u"HK_"},  {u"300", S_OK, u"HK_"},
      {u"36", S_OK, u""},     {u"4242", E_POINTER, nullptr},
      {u"7' or '1'='1", E_POINTER, nullptr},
  };
  for (const Case& c : cases) {
    Bstr prefix;
    EXPECT_EQ(client.GetSportPrefix(c.league, prefix.Out()), c.result) << U8(c.league);
    if (c.prefix) {
      EXPECT_EQ(prefix, std::u16string_view(c.prefix)) << U8(c.league);
    }
  }
}

TEST_F(Framework, EightThreadsShareOneClient) {
  CSportsDBClient client;
  ASSERT_EQ(client.CreateDatabase(), S_OK);
  BuildStats(client);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  constexpr int kThreads = 8;
  constexpr int kRounds = 100;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        ComPtr<IXMLDOMDocument> teams;
        if (client.SelectTeamsOfLeague(u"8", teams.ReleaseAndGetAddressOf()) != S_OK) ++failures;
        Bstr prefix;
        if (client.GetSportPrefix(u"8", prefix.Out()) != S_OK || prefix != std::u16string_view(u"FB_"))
          ++failures;
        if (client.CountDivisions(u"8") != S_OK) ++failures;
        const std::u16string doc =
            u"<Records><Record Table=\"TEAMS\"><TMID>" +
            platform::Utf8ToUtf16(std::to_string(5000 + t)) + u"</TMID><LGID>8</LGID><SHORTNAME>" +
            platform::Utf8ToUtf16(std::to_string(round)) + u"</SHORTNAME></Record></Records>";
        ComPtr<IXMLDOMDocument> document;
        LoadXmlDocument(document.ReleaseAndGetAddressOf(), doc.c_str());
        if (client.PersistDocument(document.Get()) != S_OK) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(Count(client, u"SELECT SHORTNAME FROM TEAMS WHERE TMID = " +
                                platform::Utf8ToUtf16(std::to_string(5000 + t))),
              platform::Utf8ToUtf16(std::to_string(kRounds - 1)));
  }
}

}  // namespace
}  // namespace driverframework_test
