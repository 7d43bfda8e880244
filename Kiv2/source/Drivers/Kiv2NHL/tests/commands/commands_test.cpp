// The NHL driver's query commands on the real sports database: each golden
// text as the command page's builder makes it, then run through the
// driver's ExecuteCommand on "NHLSports" seeded by a connect and a fixture
// of games, teams and statistics.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CNHLCommandSet.h"
#include "CNHLDriver.h"
#include "CSportsDBClient.h"
#include "DriverHelpers.h"
#include "Kiv2NHL.h"
#include "XmlHelpers.h"
#include "command_test_support.h"
#include "driver_test_support.h"
#include "recording_database.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::CommandText;
using driverframework_test::CountOf;
using driverframework_test::ExecuteToText;
using driverframework_test::FieldValues;
using driverframework_test::SetSettingText;
using driverframework_test::UpdateSqlText;

// ---- The texts as they must read -------------------------------------------------------

constexpr const char16_t* kLeague1 =
    u"select HK_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"HK_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID "
    u"and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS HLONGNAME from TEAMS) "
    u"HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' "
    u"or HTEAMINFO.DISABLED is null)  join (select LGID, DISP_NAME as LGNAME from LEAGUES) "
    u"LGINFO on LGINFO.LGID = HK_COMPETITIONS.LGID and (((HK_COMPETITIONS.GROUPID='' OR "
    u"HK_COMPETITIONS.GROUPID is null) and HK_COMPETITIONS.LGID = '1') or "
    u"HK_COMPETITIONS.GROUPID = 'NHL Command') and (HK_COMPETITIONS.DISABLED <> 'true' or "
    u"HK_COMPETITIONS.DISABLED is null) ORDER BY HK_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// The picked ids and the group are alternatives: a game passes as 11, as 12 or as a member of
// 'Playoffs'. The fixture has no game 11 or 12, so only 105 is found, through its group. The
// missing space in "is null)join" belongs to the expected text, which is compared as a whole.
constexpr const char16_t* kCompetitionPicked =
    u"select HK_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"HK_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID "
    u"and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS HLONGNAME from TEAMS) "
    u"HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' "
    u"or HTEAMINFO.DISABLED is null)join (select LGID, DISP_NAME as LGNAME from LEAGUES) "
    u"LGINFO on LGINFO.LGID = HK_COMPETITIONS.LGID AND (HK_COMPETITIONS.LGID = '1' OR "
    u"HK_COMPETITIONS.GROUPID = 'Playoffs') AND (HK_COMPETITIONS.DISABLED <> 'true' OR "
    u"HK_COMPETITIONS.DISABLED IS NULL) AND (COMPID = 11 or COMPID = 12 OR "
    u"HK_COMPETITIONS.GROUPID = 'Playoffs') order by HK_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// The text for an empty list of picks: the COMPID condition is gone and the rest equals
// kCompetitionPicked. Unlike kLeague1 it does not ask for an empty GROUPID, so games 105 and 106,
// which have groups, are found by their league.
constexpr const char16_t* kCompetitionNone =
    u"select HK_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"HK_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID "
    u"and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS HLONGNAME from TEAMS) "
    u"HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' "
    u"or HTEAMINFO.DISABLED is null)join (select LGID, DISP_NAME as LGNAME from LEAGUES) "
    u"LGINFO on LGINFO.LGID = HK_COMPETITIONS.LGID AND (HK_COMPETITIONS.LGID = '1' OR "
    u"HK_COMPETITIONS.GROUPID = 'Playoffs') AND (HK_COMPETITIONS.DISABLED <> 'true' OR "
    u"HK_COMPETITIONS.DISABLED IS NULL) order by HK_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// IFNULL puts 10000 in place of a null rank, so that a ranked team wins over one without a rank.
// Game 101 compares 2 with 5 and sorts by the visitor's 2. Game 108 has a ranked home team only:
// 10000 < 5 is false, so it sorts by the home team's 5. The WHERE clause drops games without a
// rank on either side unless they are in the group.
constexpr const char16_t* kRank =
    u"select HK_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"HK_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID "
    u"and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS HLONGNAME from TEAMS) "
    u"HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' "
    u"or HTEAMINFO.DISABLED is null)  join (select LGID, DISP_NAME as LGNAME from LEAGUES) "
    u"LGINFO on LGINFO.LGID = HK_COMPETITIONS.LGID and (((HK_COMPETITIONS.GROUPID='' or "
    u"HK_COMPETITIONS.GROUPID is null) and HK_COMPETITIONS.LGID = '1') or "
    u"HK_COMPETITIONS.GROUPID='Playoffs') and (HK_COMPETITIONS.DISABLED <> 'true' or "
    u"HK_COMPETITIONS.DISABLED is null) WHERE ((HTEAMINFO.HRANK <> '' and HTEAMINFO.HRANK "
    u"is not null) or (VTEAMINFO.VRANK <> '' and VTEAMINFO.VRANK is not null )) or "
    u"HK_COMPETITIONS.GROUPID='Playoffs' ORDER BY case when IFNULL(VTEAMINFO.VRANK, 10000) "
    u"< IFNULL(HTEAMINFO.HRANK, 10000) then VTEAMINFO.VRANK else HTEAMINFO.HRANK end, "
    u"HK_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// The team may be on either side of the game, but the id has to match: 107 has team 25 as visitor
// and is found, while 104 has team 53, which shares only the location, and is not. The tab after
// HK_COMPETITIONS.VTMID is part of the text.
constexpr const char16_t* kTeam25 =
    u"select HK_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, LGINFO.LGNAME from "
    u"HK_COMPETITIONS join (select TMID, CONFID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"HK_COMPETITIONS.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID "
    u"and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) join (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = HK_COMPETITIONS.LGID and "
    u"(((HK_COMPETITIONS.GROUPID='' or HK_COMPETITIONS.GROUPID is null) and "
    u"HK_COMPETITIONS.LGID = '1' and (HK_COMPETITIONS.HTMID='25' or "
    u"HK_COMPETITIONS.VTMID='25')) or HK_COMPETITIONS.GROUPID='NHL Command') and "
    u"(HK_COMPETITIONS.DISABLED <> 'true' or HK_COMPETITIONS.DISABLED IS null) order by "
    u"HK_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// LGINFO is read from CONFERENCES here, so LGNAME carries the conference's name. Its join compares
// CONFID with a constant and not with a column of the game; the game is tied to the conference
// through the CONFID of either team. Game 104 qualifies by team 53, whose fixture record sets
// CONFID 2.
constexpr const char16_t* kConference2 =
    u"select HK_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, LGINFO.LGNAME from "
    u"HK_COMPETITIONS join (select TMID, CONFID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"HK_COMPETITIONS.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID "
    u"and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) join (select CONFID, "
    u"DISP_NAME as LGNAME from CONFERENCES) LGINFO on LGINFO.CONFID = '2' and "
    u"((VTEAMINFO.CONFID = '2' and (HK_COMPETITIONS.GROUPID='' or HK_COMPETITIONS.GROUPID "
    u"is null)) or (HTEAMINFO.CONFID = '2' and (HK_COMPETITIONS.GROUPID='' or "
    u"HK_COMPETITIONS.GROUPID is null)) or HK_COMPETITIONS.GROUPID='NHL Command' ) and "
    u"(HK_COMPETITIONS.DISABLED <> 'true' or HK_COMPETITIONS.DISABLED IS null) order by "
    u"HK_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// Built like kConference2, with DIVID in place of CONFID and the name taken from DIVISIONS under
// the alias D. Team 53 has DIVID 6 in the fixture, which brings in game 104.
constexpr const char16_t* kDivision6 =
    u"select HK_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, D.LGNAME from HK_COMPETITIONS "
    u"join (select TMID, DIVID, DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as "
    u"VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID\tand "
    u"(VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DIVID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as HLONGNAME from "
    u"TEAMS) HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> "
    u"'true' or HTEAMINFO.DISABLED is null) join (select DIVID, DISP_NAME as LGNAME from "
    u"DIVISIONS) D on D.DIVID = '6' and ((VTEAMINFO.DIVID = '6' and "
    u"(HK_COMPETITIONS.GROUPID='' or HK_COMPETITIONS.GROUPID is null)) or (HTEAMINFO.DIVID "
    u"= '6' and (HK_COMPETITIONS.GROUPID='' or HK_COMPETITIONS.GROUPID is null)) or "
    u"HK_COMPETITIONS.GROUPID='NHL Command' ) and (HK_COMPETITIONS.DISABLED <> 'true' or "
    u"HK_COMPETITIONS.DISABLED IS null) order by HK_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// The test for null matters: in SQL a null DISABLED compared with 'true' is neither true nor
// false, so without it the join would lose team 53 and its player.
constexpr const char16_t* kLeaders1 =
    u"select HK_STATS.*, SHORTNAME, LONGNAME from HK_STATS join (select TMID, LGID, "
    u"DISABLED, SHORTNAME, LONGNAME from TEAMS) T on T.TMID = HK_STATS.TMID and "
    u"(T.DISABLED <> 'true' or T.DISABLED is null) and T.LGID = '1' "
    u"order by HK_STATS.POINTS DESC";

// The same text as kLeague1 except for the group, where the quote of "it's" is doubled so that it
// stays inside the SQL literal.
constexpr const char16_t* kLeagueItS =
    u"select HK_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"HK_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID "
    u"and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS HLONGNAME from TEAMS) "
    u"HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' "
    u"or HTEAMINFO.DISABLED is null)  join (select LGID, DISP_NAME as LGNAME from LEAGUES) "
    u"LGINFO on LGINFO.LGID = HK_COMPETITIONS.LGID and (((HK_COMPETITIONS.GROUPID='' OR "
    u"HK_COMPETITIONS.GROUPID is null) and HK_COMPETITIONS.LGID = '1') or "
    u"HK_COMPETITIONS.GROUPID = 'it''s') and (HK_COMPETITIONS.DISABLED <> 'true' or "
    u"HK_COMPETITIONS.DISABLED is null) ORDER BY HK_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// No DISABLED test stands in this text, so disabled games and games of disabled teams are listed
// too. The two names follow HK_COMPETITIONS.*, which puts them at the end of each record. Both
// joins are inner ones: a game whose team is not in TEAMS would not appear.
constexpr const char16_t* kSelectCompetitions1 =
    u"SELECT HK_COMPETITIONS.*, VIS.VNAME, HOME.HNAME FROM HK_COMPETITIONS JOIN (SELECT "
    u"TMID, SHORTNAME AS VNAME FROM TEAMS) VIS ON HK_COMPETITIONS.VTMID = VIS.TMID JOIN "
    u"(SELECT TMID, SHORTNAME AS HNAME FROM TEAMS) HOME ON HK_COMPETITIONS.HTMID = "
    u"HOME.TMID AND HK_COMPETITIONS.LGID = 1 ORDER BY GAMEDATETIME";

// Teams 1 and 2 ranked 2 and 5; team 24 disabled as "TRUE"; team 53 shares
// Dallas with team 25 and has no DISABLED at all.
constexpr const char16_t* kFixture =
    u"<Records>"
    u"<Record Table=\"TEAMS\"><TMID>1</TMID><TMRANK>2</TMRANK></Record>"
    u"<Record Table=\"TEAMS\"><TMID>2</TMID><TMRANK>5</TMRANK></Record>"
    u"<Record Table=\"TEAMS\"><TMID>24</TMID><DISABLED>TRUE</DISABLED></Record>"
    u"<Record Table=\"TEAMS\"><TMID>53</TMID><LGID>1</LGID><CODE>DLX</CODE><LOC>Dallas</LOC>"
    u"<SHORTNAME>DLX</SHORTNAME><LONGNAME>EXPRESS</LONGNAME><NICKNAME>Express</NICKNAME>"
    u"<DIVID>6</DIVID><CONFID>2</CONFID></Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>101</COMPID><LGID>1</LGID><VTMID>1</VTMID>"
    u"<HTMID>2</HTMID><GROUPID></GROUPID><PRIORITY>1</PRIORITY><DISABLED>false</DISABLED>"
    u"<GAMEDATETIME>2013-01-20 19:00</GAMEDATETIME></Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>102</COMPID><LGID>1</LGID><VTMID>3</VTMID>"
    u"<HTMID>4</HTMID><DISABLED>true</DISABLED><GAMEDATETIME>2013-01-20 19:30</GAMEDATETIME>"
    u"</Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>103</COMPID><LGID>1</LGID><VTMID>24</VTMID>"
    u"<HTMID>5</HTMID><DISABLED>false</DISABLED><GAMEDATETIME>2013-01-20 20:00</GAMEDATETIME>"
    u"</Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>104</COMPID><LGID>1</LGID><VTMID>53</VTMID>"
    u"<HTMID>6</HTMID><PRIORITY>0</PRIORITY><GAMEDATETIME>2013-01-20 20:30</GAMEDATETIME>"
    u"</Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>105</COMPID><LGID>1</LGID><VTMID>7</VTMID>"
    u"<HTMID>8</HTMID><GROUPID>Playoffs</GROUPID><GAMEDATETIME>2013-01-21 19:00</GAMEDATETIME>"
    u"</Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>106</COMPID><LGID>1</LGID><VTMID>9</VTMID>"
    u"<HTMID>10</HTMID><GROUPID>it's</GROUPID><GAMEDATETIME>2013-01-21 19:30</GAMEDATETIME>"
    u"</Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>107</COMPID><LGID>1</LGID><VTMID>25</VTMID>"
    u"<HTMID>13</HTMID><GAMEDATETIME>2013-01-21 20:00</GAMEDATETIME></Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>108</COMPID><LGID>1</LGID><VTMID>12</VTMID>"
    u"<HTMID>2</HTMID><GAMEDATETIME>2013-01-22 19:00</GAMEDATETIME></Record>"
    u"<Record Table=\"HK_STATS\"><PLRID>1</PLRID><COMPID>0</COMPID><TMID>1</TMID><LGID>1</LGID>"
    u"<POINTS>10</POINTS></Record>"
    u"<Record Table=\"HK_STATS\"><PLRID>2</PLRID><COMPID>0</COMPID><TMID>24</TMID><LGID>1</LGID>"
    u"<POINTS>20</POINTS></Record>"
    u"<Record Table=\"HK_STATS\"><PLRID>3</PLRID><COMPID>0</COMPID><TMID>53</TMID><LGID>1</LGID>"
    u"<POINTS>15</POINTS></Record>"
    u"</Records>";

// The query a command uses to look for its rows in NEWUPDATE, as opposed to CommandText, which
// gives the query for the data itself.
std::u16string ChangeText(IZLCACommand* command) { return UpdateSqlText(command, {}); }

using Ids = std::vector<std::string>;

// Each test gets a registry, a home folder and a connected driver of its own, so the records one
// test stores are not seen by the next. The tests only read after SetUp, which lets them share one
// fixture and state exact lists of ids.
class NHLCommands : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    // The modules are registered before the driver is made and connected, as the connect needs the
    // sports database. The module's name is added to the message because the loop would otherwise
    // not tell which one failed.
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const fs::path folder = Home() / "driver";
    const fs::path receiver = Home() / "receiver";
    fs::create_directories(folder);
    fs::create_directories(receiver);
    // Written before the driver exists, so that the setting already points into the test's own
    // home when the driver first looks for it.
    SetSettingText(CNHLDriver::kSettingsKey, u"DriverFolder",
                   platform::Utf8ToUtf16(folder.string()));
    ASSERT_EQ(platform::MakeComObject<CNHLDriver>(&driver_), S_OK);
    ASSERT_EQ(driver_->put_URL(Bstr(platform::Utf8ToUtf16(receiver.string())).Get()), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    // The fixture has to follow the connect, which seeds the teams. Its records for teams 1, 2 and
    // 24 carry only a rank or a DISABLED value and rely on the seeded rows for the rest; only team
    // 53 is new.
    driverframework_test::PersistRecords(kFixture);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a failed ASSERT in SetUp, so driver_ may still be null
    // here. The driver is disconnected and released before the base class takes the registry away.
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
  }

  // Builds a command and checks the result code against `expected`, so a call that must be refused
  // passes E_INVALIDARG and drops the return value. The check is an EXPECT and does not stop the
  // test; callers that go on to use the command test it for null first. The selections hold
  // pointers to the id lists, which have to live until the call returns.
  ComPtr<IZLCACommand> Build(LONG type, const char16_t* name, const NHLCommandSelections& s,
                             HRESULT expected = S_OK) {
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CNHLCommandSet::BuildCommand(type, name, s, command.ReleaseAndGetAddressOf(), true),
              expected)
        << type;
    return command;
  }
  std::string Run(IZLCACommand* command) { return ExecuteToText(driver_.Get(), command); }

  ComPtr<INHLDriver> driver_;
};

// Checks each type twice: its text against the golden one, and the games that text finds in the
// fixture. The second check shows that the text runs on the real tables and means what it should.
TEST_F(NHLCommands, ScoreTextsHoldByteForByteAndFindTheEnabledGames) {
  // Declared ahead of the cases, which store the addresses of these lists. An empty list is a case
  // of its own: it gives the text without a COMPID condition.
  const std::vector<std::u16string> picked{u"11", u"12"};
  const std::vector<std::u16string> none;
  struct Case {
    LONG type;
    const char16_t* name;
    NHLCommandSelections selections;
    const char16_t* text;
    Ids games;
  } cases[] = {
      // The unnamed command's group is its default name; the disabled game
      // and the "TRUE" team's game are left out, the NULL team's kept.
      {1027, u"", {.league = u"1"}, kLeague1, {"101", "104", "107", "108"}},
      {1291, u"Playoffs", {.league = u"1", .competitions = &picked}, kCompetitionPicked, {"105"}},
      {1291, u"Playoffs", {.league = u"1", .competitions = &none}, kCompetitionNone,
       {"101", "104", "105", "106", "107", "108"}},
      {3847, u"", {.league = u"1", .team = u"25"}, kTeam25, {"107"}},
      {16451, u"", {.league = u"1", .conference = u"2"}, kConference2, {"104", "107"}},
      {20611, u"", {.league = u"1", .division = u"6"}, kDivision6, {"104", "107"}},
  };
  for (const Case& c : cases) {
    // A failure names the type only; 1291 stands in the table twice, so the text in the message
    // tells which of its cases it was.
    SCOPED_TRACE(c.type);
    ComPtr<IZLCACommand> command = Build(c.type, c.name, c.selections);
    ASSERT_TRUE(command);
    EXPECT_EQ(CommandText(command.Get()), c.text);
    // Compares the order as well as the ids. The expected lists follow GAMEDATETIME: 104 is played
    // on the evening of the 20th, 107 on the 21st and 108 on the 22nd.
    EXPECT_EQ(FieldValues(Run(command.Get()), "COMPID"), c.games);
  }
  // An empty name is replaced by the default, which is also the group in kLeague1, kTeam25,
  // kConference2 and kDivision6. The CID given back is the type the command was built with.
  ComPtr<IZLCACommand> unnamed = Build(1027, u"", {.league = u"1"});
  Bstr name;
  ASSERT_EQ(unnamed->get_Name(name.Out()), S_OK);
  EXPECT_EQ(name.View(), u"NHL Command");
  LONG cid = 0;
  ASSERT_EQ(unnamed->get_CID(&cid), S_OK);
  EXPECT_EQ(cid, 1027);
}

TEST_F(NHLCommands, RankListsRankedAndGroupGamesByTheBetterRank) {
  ComPtr<IZLCACommand> command = Build(2307, u"Playoffs", {.league = u"1"});
  ASSERT_TRUE(command);
  EXPECT_EQ(CommandText(command.Get()), kRank);
  const Ids games = FieldValues(Run(command.Get()), "COMPID");
  // 101 (ranks 2 and 5) before 108 (5 and none); the group's unranked game
  // is listed too.
  const Ids ranked{"101", "108"};
  // Game 105 has no ranked team to sort by, so it is taken out before the order is compared and
  // its place is not checked. The count of three then shows that it was there, and that nothing
  // else was.
  Ids seen;
  for (const std::string& id : games)
    if (id != "105") seen.push_back(id);
  EXPECT_EQ(seen, ranked);
  EXPECT_EQ(games.size(), 3u);
}

TEST_F(NHLCommands, LeadersCountATeamWithoutDisabledAsEnabled) {
  ComPtr<IZLCACommand> command = Build(8195, u"", {.league = u"1"});
  ASSERT_TRUE(command);
  EXPECT_EQ(CommandText(command.Get()), kLeaders1);
  // Player 2 has the most points (20) but belongs to the disabled team 24 and is left out. Player
  // 3 of team 53 (15) then comes before player 1 (10).
  EXPECT_EQ(FieldValues(Run(command.Get()), "PLRID"), (Ids{"3", "1"}));
  EXPECT_EQ(ChangeText(command.Get()),
            u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'HK_STATS' AND LGID = 1");
}

TEST_F(NHLCommands, FurtherTypesAndChangeQueries) {
  // One set of selections serves all the types below, and each takes the value it needs: 515 the
  // league, 775 the team, 257 neither.
  const NHLCommandSelections s{.league = u"1", .team = u"5"};
  EXPECT_EQ(CNHLCommandSet::BuildQuerySql(257, s, u""), u"SELECT * FROM LEAGUES");
  EXPECT_EQ(CNHLCommandSet::BuildQuerySql(515, s, u""), u"SELECT * FROM TEAMS WHERE LGID = 1");
  EXPECT_EQ(CNHLCommandSet::BuildQuerySql(775, s, u""), u"SELECT * FROM ROSTERS WHERE TMID = 5");
  EXPECT_EQ(CNHLCommandSet::BuildQuerySql(1539, s, u""), u"SELECT * FROM NEWS WHERE LGID = 1");
  EXPECT_EQ(CNHLCommandSet::BuildQuerySql(4099, s, u""),
            u"SELECT * FROM STANDINGS WHERE LGID = 1");
  // NEWS has no team column: the type can never run, so it is refused.
  EXPECT_EQ(CNHLCommandSet::BuildQuerySql(1799, s, u""), u"");
  // The empty text from BuildQuerySql becomes E_INVALIDARG when a whole command is asked for.
  Build(1799, u"", s, E_INVALIDARG);
  // This query has no DISABLED test, so team 24 is counted. The total of 31 also shows that the
  // fixture's records for teams 1, 2 and 24 changed seeded rows and added none.
  ComPtr<IZLCACommand> teams = Build(515, u"", s);
  ASSERT_TRUE(teams);
  // The 30 seeded teams and the fixture's.
  EXPECT_EQ(FieldValues(Run(teams.Get()), "TMID").size(), 31u);

  ComPtr<IZLCACommand> league = Build(1027, u"", {.league = u"1"});
  EXPECT_EQ(ChangeText(league.Get()),
            u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'HK_COMPETITIONS' AND LGID = 1");
  const std::vector<std::u16string> picked{u"11", u"12"};
  ComPtr<IZLCACommand> games = Build(1291, u"", {.league = u"1", .competitions = &picked});
  EXPECT_EQ(ChangeText(games.Get()), u"SELECT * FROM NEWUPDATE WHERE TABLENAME = "
                                     u"'HK_COMPETITIONS' and (COMPID = 11 or COMPID = 12)");
  // Here the list of competitions is not set at all, and the command has no change query, whereas
  // two picked games gave one that names both ids.
  ComPtr<IZLCACommand> all = Build(1291, u"", {.league = u"1"});
  EXPECT_EQ(ChangeText(all.Get()), u"");
  ComPtr<IZLCACommand> team = Build(3847, u"", {.league = u"1", .team = u"25"});
  EXPECT_EQ(ChangeText(team.Get()),
            u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'HK_COMPETITIONS' AND TMID = 25");
  ComPtr<IZLCACommand> rank = Build(2307, u"", {.league = u"1"});
  // The rank command watches the table name 'RANK' and puts no league into its change query,
  // although it was built for league "1".
  EXPECT_EQ(ChangeText(rank.Get()), u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'RANK'");
}

// Two ways of keeping values inside their place in the SQL: a group name is free text and gets its
// quotes doubled, while ids must be numbers or the command is refused.
TEST_F(NHLCommands, ValuesCannotChangeWhatTheStatementDoes) {
  // A quoted group has its quote doubled and still finds its game.
  ComPtr<IZLCACommand> quoted = Build(1027, u"it's", {.league = u"1"});
  ASSERT_TRUE(quoted);
  EXPECT_EQ(CommandText(quoted.Get()), kLeagueItS);
  const Ids games = FieldValues(Run(quoted.Get()), "COMPID");
  // Only the presence of 106 is asked for, since the league's games without a group are listed
  // along with it.
  EXPECT_NE(std::find(games.begin(), games.end(), "106"), games.end());
  // Ids stand bare or quoted as numbers: anything else builds nothing.
  Build(1027, u"", {.league = u"1 OR 1=1"}, E_INVALIDARG);
  // The refused ids fit the places they would fill: "5;" would end the statement, "11) or (1=1"
  // would close the bracket around the picked games, and "2'" would close the quotes that
  // conference ids stand in.
  Build(775, u"", {.team = u"5;"}, E_INVALIDARG);
  const std::vector<std::u16string> bad{u"11) or (1=1"};
  Build(1291, u"", {.league = u"1", .competitions = &bad}, E_INVALIDARG);
  Build(16451, u"", {.league = u"1", .conference = u"2'"}, E_INVALIDARG);
}

// Puts a recording database between a client and the real one, so that the statement the client
// sends can be compared while the answer still comes from the fixture's tables.
TEST_F(NHLCommands, CompetitionListOfTheSchedule) {
  ComPtr<IZanSportsDB> real;
  ASSERT_EQ(CSportsDBClient::Instance().GetDatabase(real.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZanSportsDB> recorder;
  ASSERT_EQ(platform::MakeComObject<driverframework_test::RecordingDatabase>(&recorder), S_OK);
  // The cast is valid because the object was made as this very class a line before. The raw
  // pointer owns nothing; `recorder` keeps the object alive to the end of the test.
  auto* recording = static_cast<driverframework_test::RecordingDatabase*>(recorder.Get());
  recording->SetReal(real.Get());
  {
    // A client of its own, so that the shared Instance() keeps the real database. The block ends
    // the client's life before the recorder and the real database are let go.
    CSportsDBClient client;
    ASSERT_EQ(client.AttachDatabase(recorder.Get()), S_OK);
    ComPtr<IXMLDOMDocument> document;
    ASSERT_EQ(client.SelectCompetitions(u"1", document.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_FALSE(recording->Statements().empty());
    // Takes the last statement, so that anything recorded earlier, while the database was being
    // attached, does not matter.
    EXPECT_EQ(recording->Statements().back(), kSelectCompetitions1);
    Bstr xml;
    ASSERT_EQ(document->get_xml(xml.Out()), S_OK);
    const std::string answer = platform::Utf16ToUtf8(xml.View());
    // All eight games of the fixture are expected, the disabled 102 and 103 with its disabled team
    // among them.
    EXPECT_EQ(FieldValues(answer, "COMPID").size(), 8u);
    // Each record ends in the visitor's and the home team's short names.
    EXPECT_EQ(FieldValues(answer, "VIS.VNAME").size(), 8u);
    // The two counts together fix the end of each record: VNAME is directly followed by HNAME, and
    // HNAME by the closing tag.
    EXPECT_EQ(CountOf(answer, "</VIS.VNAME><HOME.HNAME>"), 8u);
    EXPECT_EQ(CountOf(answer, "</HOME.HNAME></Record>"), 8u);
    // Empties the record of statements, so that the check at the end can show that neither refused
    // call reached the database. A null league is told apart from a bad one by E_POINTER.
    recording->Forget();
    ComPtr<IXMLDOMDocument> refused;
    EXPECT_EQ(client.SelectCompetitions(u"1 OR 1=1", refused.ReleaseAndGetAddressOf()),
              E_INVALIDARG);
    EXPECT_EQ(client.SelectCompetitions(nullptr, refused.ReleaseAndGetAddressOf()), E_POINTER);
    EXPECT_TRUE(recording->Statements().empty());
  }
}

}  // namespace
