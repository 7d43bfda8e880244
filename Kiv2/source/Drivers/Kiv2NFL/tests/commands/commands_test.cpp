// The NFL query layer on the real sports database: each golden text as the
// builders make it, then run through the driver's ExecuteCommand on
// "NFLSports" seeded by a connect and a fixture of games, teams and
// statistics; the schemas, the refused values, the competition list and
// the command types of the module's resources.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CNFLCommandSet.h"
#include "CNFLDriver.h"
#include "CSportsDBClient.h"
#include "DriverHelpers.h"
#include "Kiv2NFL.h"
#include "XmlHelpers.h"
#include "command_test_support.h"
#include "driver_test_support.h"
#include "http_fixture.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "recording_database.h"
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
    u"select FB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"FB_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS "
    u"HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = FB_COMPETITIONS.HTMID and "
    u"(HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null)  join (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = FB_COMPETITIONS.LGID and "
    u"(((FB_COMPETITIONS.GROUPID='' OR FB_COMPETITIONS.GROUPID is null) and "
    u"FB_COMPETITIONS.LGID = '1') or FB_COMPETITIONS.GROUPID = 'NFL Command') and "
    u"(FB_COMPETITIONS.DISABLED <> 'true' or FB_COMPETITIONS.DISABLED is null) ORDER BY "
    u"FB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// The chosen ids and the group name are alternatives inside one AND clause. The fixture has no
// game 11 or 12, so only game 105, of group Playoffs, matches. The text is compared exactly, so
// the missing space before the second join belongs to it.
constexpr const char16_t* kCompetitionPicked =
    u"select FB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"FB_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS "
    u"HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = FB_COMPETITIONS.HTMID and "
    u"(HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null)join (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = FB_COMPETITIONS.LGID AND "
    u"(FB_COMPETITIONS.LGID = '1' OR FB_COMPETITIONS.GROUPID = 'Playoffs') AND "
    u"(FB_COMPETITIONS.DISABLED <> 'true' OR FB_COMPETITIONS.DISABLED IS NULL) AND "
    u"(COMPID = 11 or COMPID = 12 OR FB_COMPETITIONS.GROUPID = 'Playoffs') order by "
    u"FB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// Without chosen ids the whole COMPID clause is gone, and with it the group restriction. The
// league condition alone then admits all seven enabled games of league 1, whatever their group.
constexpr const char16_t* kCompetitionNone =
    u"select FB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"FB_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS "
    u"HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = FB_COMPETITIONS.HTMID and "
    u"(HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null)join (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = FB_COMPETITIONS.LGID AND "
    u"(FB_COMPETITIONS.LGID = '1' OR FB_COMPETITIONS.GROUPID = 'Playoffs') AND "
    u"(FB_COMPETITIONS.DISABLED <> 'true' OR FB_COMPETITIONS.DISABLED IS NULL) order by "
    u"FB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// The team condition stands only in the branch for games without a group, so games of the named
// group are listed whoever plays: 107 has team 19, while 109 is 14 against 15. The tab before the
// first "and" is part of the expected text.
constexpr const char16_t* kTeam19 =
    u"select FB_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, LGINFO.LGNAME from "
    u"FB_COMPETITIONS join (select TMID, CONFID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = "
    u"FB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is "
    u"null) join (select LGID, DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = "
    u"FB_COMPETITIONS.LGID and (((FB_COMPETITIONS.GROUPID='' or FB_COMPETITIONS.GROUPID "
    u"is null) and FB_COMPETITIONS.LGID = '1' and (FB_COMPETITIONS.HTMID='19' or "
    u"FB_COMPETITIONS.VTMID='19')) or FB_COMPETITIONS.GROUPID='NFL Command') and "
    u"(FB_COMPETITIONS.DISABLED <> 'true' or FB_COMPETITIONS.DISABLED IS null) order by "
    u"FB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// An unranked team counts as 10000 in the comparison, so a ranked opponent decides the order. Game
// 101 sorts by 3 (ranks 3 and 8). For game 108, 10000 < 8 is false, so it sorts by the home team's
// 8. The WHERE drops games with two unranked teams unless they belong to the named group.
constexpr const char16_t* kRank =
    u"select FB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"FB_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS "
    u"HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = FB_COMPETITIONS.HTMID and "
    u"(HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null)  join (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = FB_COMPETITIONS.LGID and "
    u"(((FB_COMPETITIONS.GROUPID='' or FB_COMPETITIONS.GROUPID is null) and "
    u"FB_COMPETITIONS.LGID = '1') or FB_COMPETITIONS.GROUPID='NFL Command') and "
    u"(FB_COMPETITIONS.DISABLED <> 'true' or FB_COMPETITIONS.DISABLED is null) WHERE "
    u"((HTEAMINFO.HRANK <> '' and HTEAMINFO.HRANK is not null) or (VTEAMINFO.VRANK <> '' "
    u"and VTEAMINFO.VRANK is not null )) or FB_COMPETITIONS.GROUPID='NFL Command' ORDER "
    u"BY case when IFNULL(VTEAMINFO.VRANK, 10000) < IFNULL(HTEAMINFO.HRANK, 10000) then "
    u"VTEAMINFO.VRANK else HTEAMINFO.HRANK end, FB_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// Unlike the score queries, this one has no "is null" alternative for DISABLED. Comparing null
// with <> is not true in SQL, so a team without that field loses its players here although its
// games are still listed.
constexpr const char16_t* kLeaders1 =
    u"select FB_STATS.*, SHORTNAME, LONGNAME from FB_STATS join (select TMID, LGID, "
    u"DISABLED, SHORTNAME, LONGNAME from TEAMS) T on T.TMID = FB_STATS.TMID and "
    u"T.DISABLED <> 'true' and T.LGID = '1' order by FB_STATS.POINTS DESC, "
    u"FB_STATS.PASS_YDS DESC, FB_STATS.REC_YDS DESC, FB_STATS.RUSH_YDS DESC";

// The conference row is joined on a constant and not on a field of the game, so it pairs with each
// game, and LGNAME carries the conference's display name. One team in the conference is enough.
// The text has no league condition at all.
constexpr const char16_t* kConference1 =
    u"select FB_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, LGINFO.LGNAME from "
    u"FB_COMPETITIONS join (select TMID, CONFID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = "
    u"FB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is "
    u"null) join (select CONFID, DISP_NAME as LGNAME from CONFERENCES) LGINFO on "
    u"LGINFO.CONFID = '1' and ((VTEAMINFO.CONFID = '1' and (FB_COMPETITIONS.GROUPID='' or "
    u"FB_COMPETITIONS.GROUPID is null)) or (HTEAMINFO.CONFID = '1' and "
    u"(FB_COMPETITIONS.GROUPID='' or FB_COMPETITIONS.GROUPID is null)) or "
    u"FB_COMPETITIONS.GROUPID='NFL Command' ) and (FB_COMPETITIONS.DISABLED <> 'true' or "
    u"FB_COMPETITIONS.DISABLED IS null) order by FB_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// Built like the conference text but with DIVID and the DIVISIONS table, whose alias is D, so
// LGNAME is the division's display name.
constexpr const char16_t* kDivision3 =
    u"select FB_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, D.LGNAME from "
    u"FB_COMPETITIONS join (select TMID, DIVID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DIVID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = "
    u"FB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is "
    u"null) join (select DIVID, DISP_NAME as LGNAME from DIVISIONS) D on D.DIVID = '3' "
    u"and ((VTEAMINFO.DIVID = '3' and (FB_COMPETITIONS.GROUPID='' or "
    u"FB_COMPETITIONS.GROUPID is null)) or (HTEAMINFO.DIVID = '3' and "
    u"(FB_COMPETITIONS.GROUPID='' or FB_COMPETITIONS.GROUPID is null)) or "
    u"FB_COMPETITIONS.GROUPID='NFL Command' ) and (FB_COMPETITIONS.DISABLED <> 'true' or "
    u"FB_COMPETITIONS.DISABLED IS null) order by FB_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// The quote in the name is doubled inside the literal, so it's still 'it''s' as one SQL string and
// matches the group stored as it's.
constexpr const char16_t* kLeagueItS =
    u"select FB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"FB_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, "
    u"LONGNAME AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DISABLED, SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS "
    u"HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = FB_COMPETITIONS.HTMID and "
    u"(HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null)  join (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = FB_COMPETITIONS.LGID and "
    u"(((FB_COMPETITIONS.GROUPID='' OR FB_COMPETITIONS.GROUPID is null) and "
    u"FB_COMPETITIONS.LGID = '1') or FB_COMPETITIONS.GROUPID = 'it''s') and "
    u"(FB_COMPETITIONS.DISABLED <> 'true' or FB_COMPETITIONS.DISABLED is null) ORDER BY "
    u"FB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// The league stands here as a bare number without quotes, so only a plain numeric value may reach
// this text. There is no DISABLED condition, neither for the game nor for its teams, so disabled
// games are listed too.
constexpr const char16_t* kSelectCompetitions1 =
    u"SELECT FB_COMPETITIONS.*, VIS.VNAME, HOME.HNAME FROM FB_COMPETITIONS JOIN (SELECT "
    u"TMID, SHORTNAME AS VNAME FROM TEAMS) VIS ON FB_COMPETITIONS.VTMID = VIS.TMID JOIN "
    u"(SELECT TMID, SHORTNAME AS HNAME FROM TEAMS) HOME ON FB_COMPETITIONS.HTMID = "
    u"HOME.TMID AND FB_COMPETITIONS.LGID = 1 ORDER BY GAMEDATETIME";

// Teams 1 and 2 ranked 3 and 8, the others without a rank; team 24
// disabled as "TRUE"; team 33 added without DISABLED. Game 102 is
// disabled; 105, 106 and 109 belong to groups.
constexpr const char16_t* kFixture =
    u"<Records>"
    u"<Record Table=\"LEAGUES\"><LGID>77</LGID><SPORT>Curling</SPORT><DISP_NAME>Curling"
    u"</DISP_NAME></Record>"
    u"<Record Table=\"TEAMS\"><TMID>1</TMID><TMRANK>3</TMRANK></Record>"
    u"<Record Table=\"TEAMS\"><TMID>2</TMID><TMRANK>8</TMRANK></Record>"
    u"<Record Table=\"TEAMS\"><TMID>24</TMID><DISABLED>TRUE</DISABLED></Record>"
    u"<Record Table=\"TEAMS\"><TMID>33</TMID><LGID>1</LGID><CODE>XXX</CODE><LOC>Nowhere</LOC>"
    u"<SHORTNAME>XXX</SHORTNAME><LONGNAME>NOBODIES</LONGNAME><DIVID>6</DIVID><CONFID>2</CONFID>"
    u"</Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>101</COMPID><LGID>1</LGID><VTMID>1</VTMID>"
    u"<HTMID>2</HTMID><GROUPID></GROUPID><DISABLED>false</DISABLED>"
    u"<GAMEDATETIME>2006-09-10 13:00</GAMEDATETIME></Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>102</COMPID><LGID>1</LGID><VTMID>3</VTMID>"
    u"<HTMID>4</HTMID><DISABLED>true</DISABLED><GAMEDATETIME>2006-09-10 13:05</GAMEDATETIME>"
    u"</Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>103</COMPID><LGID>1</LGID><VTMID>24</VTMID>"
    u"<HTMID>5</HTMID><DISABLED>false</DISABLED><GAMEDATETIME>2006-09-10 13:10</GAMEDATETIME>"
    u"</Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>104</COMPID><LGID>1</LGID><VTMID>33</VTMID>"
    u"<HTMID>6</HTMID><GAMEDATETIME>2006-09-10 13:15</GAMEDATETIME></Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>105</COMPID><LGID>1</LGID><VTMID>7</VTMID>"
    u"<HTMID>8</HTMID><GROUPID>Playoffs</GROUPID><GAMEDATETIME>2006-09-10 13:20</GAMEDATETIME>"
    u"</Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>106</COMPID><LGID>1</LGID><VTMID>9</VTMID>"
    u"<HTMID>10</HTMID><GROUPID>it's</GROUPID><GAMEDATETIME>2006-09-10 13:25</GAMEDATETIME>"
    u"</Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>107</COMPID><LGID>1</LGID><VTMID>19</VTMID>"
    u"<HTMID>13</HTMID><GAMEDATETIME>2006-09-10 13:30</GAMEDATETIME></Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>108</COMPID><LGID>1</LGID><VTMID>12</VTMID>"
    u"<HTMID>2</HTMID><GAMEDATETIME>2006-09-10 13:35</GAMEDATETIME></Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>109</COMPID><LGID>1</LGID><VTMID>14</VTMID>"
    u"<HTMID>15</HTMID><GROUPID>NFL Command</GROUPID><GAMEDATETIME>2006-09-10 13:40"
    u"</GAMEDATETIME></Record>"
    u"<Record Table=\"FB_STATS\"><PLRID>1</PLRID><TMID>1</TMID><POINTS>10</POINTS>"
    u"<PASS_YDS>100</PASS_YDS></Record>"
    u"<Record Table=\"FB_STATS\"><PLRID>2</PLRID><TMID>24</TMID><POINTS>20</POINTS></Record>"
    u"<Record Table=\"FB_STATS\"><PLRID>3</PLRID><TMID>33</TMID><POINTS>15</POINTS></Record>"
    u"<Record Table=\"FB_STATS\"><PLRID>4</PLRID><TMID>2</TMID><POINTS>10</POINTS>"
    u"<PASS_YDS>300</PASS_YDS></Record>"
    u"<Record Table=\"FB_STATS\"><PLRID>5</PLRID><TMID>3</TMID><POINTS>10</POINTS>"
    u"<PASS_YDS>100</PASS_YDS><REC_YDS>50</REC_YDS></Record>"
    u"</Records>";

// The "UpdateSql" attribute; "<none>" without one.
std::u16string ChangeText(IZLCACommand* command) { return UpdateSqlText(command, u"<none>"); }

// The schema's record element's children as "name:type".
std::vector<std::string> Columns(IZLCACommand* command) {
  std::vector<std::string> columns;
  ComPtr<IZLCASchema> schema;
  // Without a schema the list stays empty, and the size check in the calling test reports it.
  if (FAILED(command->get_Schema(schema.ReleaseAndGetAddressOf())) || !schema) return columns;
  LONG records = 0;
  schema->get_ChildCount(&records);
  // A schema describes one row, so it has exactly one child, whose own children are the columns.
  EXPECT_EQ(records, 1);
  ComPtr<IZLCASchemaElement> record;
  schema->get_Child(0, record.ReleaseAndGetAddressOf());
  if (!record) return columns;
  Bstr name;
  record->get_Name(name.Out());
  EXPECT_EQ(name.View(), u"Record");
  LONG count = 0;
  record->get_ChildCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IZLCASchemaElement> element;
    record->get_Child(i, element.ReleaseAndGetAddressOf());
    // Reset for each column, so a failed read shows as type 0 and not as the type of the column
    // before.
    LONG type = 0;
    element->get_Name(name.Out());
    element->get_DataType(&type);
    // The type is the VARTYPE number: an integer column COMPID reads "COMPID:3", as VT_I4 is 3,
    // and a text column ends in 8 for VT_BSTR.
    columns.push_back(platform::Utf16ToUtf8(name.View()) + ":" + std::to_string(type));
  }
  return columns;
}

using Ids = std::vector<std::string>;

// Gives each test its own registry, a local web server with an empty feed and a connected driver
// whose database holds kFixture. The tests build commands from the shared command set and run them
// through that driver, so an expected id list follows from the fixture records and what the
// connect seeded.
class NFLCommands : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    // Proxy settings of the machine could divert the driver's request away from the local server.
    // The names are cleared in both spellings, and the guards are held until the end of TearDown.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
      env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
    // The base class has to set up the fresh registry before the modules are registered and the
    // driver's setting is written, or those entries would miss it.
    FreshRegistry::SetUp();
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const fs::path folder = Home() / "driver";
    fs::create_directories(folder);
    // Written before the driver is created and connected, so the driver works in this test's own
    // folder.
    SetSettingText(CNFLDriver::kSettingsKey, u"DriverFolder",
                   platform::Utf8ToUtf16(folder.string()));
    platform::test::HttpFixture::Route route;
    // The feed has no games, so it adds nothing to the ids the tests expect.
    route.body = "<Scores/>";
    http_.AddRoute("/2006/reg/01/scores.xml", route);
    http_.AddRoute("/2006/reg/01/leaders.xml", route);
    ASSERT_EQ(platform::MakeComObject<CNFLDriver>(&driver_), S_OK);
    ASSERT_EQ(driver_->put_URL(Bstr(platform::Utf8ToUtf16(http_.Url("/2006/reg/01/scores.xml")))
                                   .Get()),
              S_OK);
    ASSERT_EQ(driver_->put_ReadInt(3600), S_OK);
    LONG error = 0;
    // The connect has to come before the fixture, because several fixture records are only
    // partial. Team 1, for example, gets just its rank there; its league, names and DISABLED value
    // have to be in the database already for the joins to find it.
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    driverframework_test::PersistRecords(kFixture);
  }
  void TearDown() override {
    // The driver is disconnected and released while the server and the test's registry still
    // exist. The environment comes back last, when no driver is left that could read it.
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
    env_.clear();
  }

  static const CNFLCommandSet& Set() { return CNFLCommandSet::NFL(); }
  // A wrong result is recorded but doesn't stop the test, and the pointer may then be null, so
  // callers check it before use.
  ComPtr<IZLCACommand> Build(LONG type, NFLCommandSelections s, HRESULT expected = S_OK) {
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(Set().BuildCommand(type, s, command.ReleaseAndGetAddressOf()), expected) << type;
    return command;
  }
  std::string Run(IZLCACommand* command) { return ExecuteToText(driver_.Get(), command); }

  platform::test::HttpFixture http_;
  // Declared after http_ and therefore destroyed before it, should TearDown not have released it
  // already.
  ComPtr<INFLDriver> driver_;

 private:
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
};

TEST_F(NFLCommands, TextsHoldByteForByteAndFindTheirGames) {
  // Neither id exists in the fixture. They show how the COMPID clauses are written, while the game
  // found comes from the group name.
  const std::vector<std::u16string> picked{u"11", u"12"};
  struct Case {
    // The type serves twice: it selects the text to build, and it's the value the finished command
    // must return as its CID.
    LONG type;
    NFLCommandSelections selections;
    const char16_t* text;
    const char16_t* change;
    // Ids are compared in order. The fixture's games start five minutes apart in the order of
    // their ids, so sorting by time gives ascending ids.
    Ids games;
  } cases[] = {
      // The unnamed command's group is its default name; the disabled game
      // and the "TRUE" team's game are left out.
      {1027, {.league = u"1"}, kLeague1,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS' AND LGID = 1",
       {"101", "104", "107", "108", "109"}},
      {1291, {.name = u"Playoffs", .league = u"1", .competitions = picked}, kCompetitionPicked,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS' and (COMPID = 11 or "
       u"COMPID = 12)",
       {"105"}},
      {1291, {.name = u"Playoffs", .league = u"1"}, kCompetitionNone, u"<none>",
       {"101", "104", "105", "106", "107", "108", "109"}},
      {3847, {.league = u"1", .team = u"19"}, kTeam19,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS' AND TMID = 19",
       {"107", "109"}},
      {16451, {.league = u"1", .conference = u"1"}, kConference1,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS' AND CONFID = 1",
       {"107", "109"}},
      {20611, {.league = u"1", .division = u"3"}, kDivision3,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS' AND DIVID = 3",
       {"107", "109"}},
      {1027, {.name = u"it's", .league = u"1"}, kLeagueItS,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS' AND LGID = 1",
       {"101", "104", "106", "107", "108"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ComPtr<IZLCACommand> command = Build(c.type, c.selections);
    ASSERT_TRUE(command);
    EXPECT_EQ(CommandText(command.Get()), c.text);
    EXPECT_EQ(ChangeText(command.Get()), c.change);
    // Running the command shows that the database accepts the text. Game 103 is left out only
    // because its team's "TRUE" counts as equal to the 'true' in the query, so the result also
    // rests on letter case being ignored there.
    EXPECT_EQ(FieldValues(Run(command.Get()), "COMPID"), c.games);
    LONG cid = 0;
    ASSERT_EQ(command->get_CID(&cid), S_OK);
    EXPECT_EQ(cid, c.type);
  }
  ComPtr<IZLCACommand> unnamed;
  // An empty name is replaced by the default, which is the same string the texts above compare
  // GROUPID with.
  ASSERT_EQ(Set().BuildCmdScoreByLeague(u"", u"1", unnamed.ReleaseAndGetAddressOf()), S_OK);
  Bstr name;
  ASSERT_EQ(unnamed->get_Name(name.Out()), S_OK);
  EXPECT_EQ(name.View(), u"NFL Command");
}

TEST_F(NFLCommands, RankListsRankedAndGroupGamesByTheBetterRank) {
  ComPtr<IZLCACommand> command;
  // A null name is accepted like an empty one: the expected text holds the default group name.
  ASSERT_EQ(Set().BuildCmdScoreByRank(nullptr, u"1", command.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(CommandText(command.Get()), kRank);
  // Changes are watched under the table name RANK, with no league condition, unlike the other
  // change queries.
  EXPECT_EQ(ChangeText(command.Get()), u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'RANK'");
  const Ids games = FieldValues(Run(command.Get()), "COMPID");
  // 101 (ranks 3 and 8) before 108 (none and 8); the group's unranked game
  // is listed too.
  Ids ranked;
  // Both teams of game 109 are unranked, so its sort value is null. The test leaves its place open
  // and checks the order of the others.
  for (const std::string& id : games)
    if (id != "109") ranked.push_back(id);
  EXPECT_EQ(ranked, (Ids{"101", "108"}));
  // Two ranked games and three in total mean that the third is 109, listed once, and that nothing
  // else came in.
  EXPECT_EQ(games.size(), 3u);
}

TEST_F(NFLCommands, LeadersLeaveOutDisabledAndUnmarkedTeams) {
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(Set().BuildCmdStatLeadersByLeague(u"", u"1", command.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(CommandText(command.Get()), kLeaders1);
  EXPECT_EQ(ChangeText(command.Get()),
            u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_STATS' AND LGID = 1");
  // All three have 10 points. Player 4 leads with 300 passing yards; 5 and 1 tie at 100, and the
  // 50 receiving yards of 5 decide. Players 2 and 3 have more points, 20 and 15, and would come
  // first if their teams, 24 (disabled) and 33 (no DISABLED value), were not dropped.
  EXPECT_EQ(FieldValues(Run(command.Get()), "PLRID"), (Ids{"4", "5", "1"}));
}

TEST_F(NFLCommands, SchemasFollowTheLeaguesTables) {
  ComPtr<IZLCACommand> scores = Build(1027, {.league = u"1"});
  ASSERT_TRUE(scores);
  const auto columns = Columns(scores.Get());
  // Has to be an ASSERT: the indexes below, up to 120, would otherwise read past the end of a
  // shorter list. Checking the first and the last column along with the count pins both ends of
  // the table.
  ASSERT_EQ(columns.size(), 121u);
  EXPECT_EQ(columns[0], "COMPID:" + std::to_string(VT_I4));
  EXPECT_EQ(columns[4], "GROUPID:" + std::to_string(VT_BSTR));
  EXPECT_EQ(columns[120], "HDEF_FUMBLE:" + std::to_string(VT_I4));
  ComPtr<IZLCACommand> leaders = Build(8195, {.league = u"1"});
  ASSERT_TRUE(leaders);
  const auto figures = Columns(leaders.Get());
  ASSERT_EQ(figures.size(), 24u);
  // The player id is text, while the game id above is an integer.
  EXPECT_EQ(figures[0], "PLRID:" + std::to_string(VT_BSTR));
  EXPECT_EQ(figures[23], "REC_TD:" + std::to_string(VT_I4));

  // A league of a sport without tables gives no schema and no command.
  ComPtr<IXMLDOMNode> table;
  // League 77 does exist, since the fixture stores it with the sport Curling. The failure
  // therefore comes from the sport and not from an unknown league id.
  EXPECT_EQ(Set().BuildCommandSchema(1027, u"77", table.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_FALSE(table);
  ComPtr<IZLCACommand> curling;
  EXPECT_EQ(Set().BuildCmdScoreByLeague(u"", u"77", curling.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_FALSE(curling);
}

TEST_F(NFLCommands, RefusedValuesBuildNothing) {
  ComPtr<IZLCACommand> held = Build(1027, {.league = u"1"});
  ASSERT_TRUE(held);
  // The raw pointer now owns the command. With ReleaseAndGetAddressOf the pointer would already be
  // null before the call, and the check below would prove nothing. The refused call itself has to
  // release the old command and clear the pointer.
  IZLCACommand* out = held.Detach();  // what out holds is released first
  // The league goes unquoted into the change query, so this value would widen its condition to
  // every row.
  EXPECT_EQ(Set().BuildCmdScoreByLeague(u"", u"1 OR 1=1", &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  ComPtr<IZLCACommand> command;
  // A quote would end the literal around the team id in the query.
  EXPECT_EQ(Set().BuildCmdScoreByTeam(u"", u"1", u"19'", command.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  // The bracket would close the list of COMPID conditions early.
  EXPECT_EQ(Set().BuildCmdScoreByCompetition(u"", u"1", {u"11)"}, command.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  // An empty id is refused in the same way as a malformed one.
  EXPECT_EQ(Set().BuildCmdScoreByConference(u"", u"1", u"", command.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  // The league is required here although the division query never mentions it.
  EXPECT_EQ(Set().BuildCmdScoreByDivision(u"", u"", u"3", command.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  EXPECT_EQ(Set().BuildCmdScoreByLeague(u"", u"1", nullptr), E_INVALIDARG);
  // 4099 is not among the module's seven command types.
  EXPECT_EQ(Set().BuildCommand(4099, {.league = u"1"}, command.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  // The pointer was null from the start, so this one check covers all the refused calls that were
  // given it.
  EXPECT_FALSE(command);
  // The functions that return only text have no result code, so they signal a refusal with an
  // empty string, for an unknown type as well as for a bad value.
  EXPECT_EQ(Set().BuildQuerySql(4099, {.league = u"1"}), u"");
  EXPECT_EQ(Set().BuildChangeSql(1027, {.league = u"1;"}), u"");
}

TEST_F(NFLCommands, CompetitionListOfTheLeague) {
  ComPtr<IZanSportsDB> real;
  ASSERT_EQ(CSportsDBClient::Instance().GetDatabase(real.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZanSportsDB> recorder;
  ASSERT_EQ(platform::MakeComObject<driverframework_test::RecordingDatabase>(&recorder), S_OK);
  auto* recording = static_cast<driverframework_test::RecordingDatabase*>(recorder.Get());
  // The recorder passes statements on to the module's real database, so the test sees both the SQL
  // text and true answers from the fixture.
  recording->SetReal(real.Get());
  {
    CSportsDBClient client;
    // This gives the client the NFL's competitions query; a client is configured before it's used
    // for a league.
    CNFLDriver::ConfigureSportsDBClient(client);
    ASSERT_EQ(client.AttachDatabase(recorder.Get()), S_OK);
    ComPtr<IXMLDOMDocument> document;
    ASSERT_EQ(client.SelectCompetitions(u"1", document.ReleaseAndGetAddressOf()), S_OK);
    // Guards the next line, as back() on an empty list is undefined.
    ASSERT_FALSE(recording->Statements().empty());
    // Only the last statement is compared, because attaching may have sent others before it.
    EXPECT_EQ(recording->Statements().back(), kSelectCompetitions1);
    Bstr xml;
    ASSERT_EQ(document->get_xml(xml.Out()), S_OK);
    const std::string answer = platform::Utf16ToUtf8(xml.View());
    EXPECT_EQ(FieldValues(answer, "COMPID"),
              (Ids{"101", "102", "103", "104", "105", "106", "107", "108", "109"}));
    // Together the two counts pin the column order in every record: the visitor's name, directly
    // after it the home team's name, and then the end of the record. The tag names keep the table
    // alias as a prefix.
    EXPECT_EQ(CountOf(answer, "</VIS.VNAME><HOME.HNAME>"), 9u);
    EXPECT_EQ(CountOf(answer, "</HOME.HNAME></Record>"), 9u);
    // The list is emptied so that the check at the end of the block shows that none of the refused
    // calls reached the database.
    recording->Forget();
    ComPtr<IXMLDOMDocument> refused;
    EXPECT_EQ(client.SelectCompetitions(u"1;", refused.ReleaseAndGetAddressOf()), E_INVALIDARG);
    // Null arguments give E_POINTER here, while the command builders answer E_INVALIDARG for a
    // null output pointer.
    EXPECT_EQ(client.SelectCompetitions(nullptr, refused.ReleaseAndGetAddressOf()), E_POINTER);
    EXPECT_EQ(client.SelectCompetitions(u"1", nullptr), E_POINTER);
    EXPECT_TRUE(recording->Statements().empty());
  }
  // The module's own client is the NFL's.
  ComPtr<IXMLDOMDocument> games;
  ASSERT_EQ(CSportsDBClient::Instance().SelectCompetitions(u"1", games.ReleaseAndGetAddressOf()),
            S_OK);
  Bstr xml;
  ASSERT_EQ(games->get_xml(xml.Out()), S_OK);
  EXPECT_EQ(FieldValues(platform::Utf16ToUtf8(xml.View()), "COMPID").size(), 9u);
  CSportsDBClient without;
  CNFLDriver::ConfigureSportsDBClient(without);
  ComPtr<IXMLDOMDocument> none;
  // A client that is configured but has no database answers S_FALSE. That is a success code, so
  // FAILED doesn't catch it, and a caller that needs a document has to compare with S_OK.
  EXPECT_EQ(without.SelectCompetitions(u"1", none.ReleaseAndGetAddressOf()), S_FALSE);
}

TEST_F(NFLCommands, CommandTypesOfTheModule) {
  ComPtr<IXMLDOMDocument> types;
  // The list is read from the module's own resource, so it shows the names and numbers that ship
  // with the module.
  ASSERT_EQ(LoadXmlResource(211, "XML", types.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IXMLDOMNodeList> records;
  ASSERT_EQ(types->selectNodes(Bstr(u"/Records/Record").Get(), records.ReleaseAndGetAddressOf()),
            S_OK);
  std::vector<std::string> seen;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    records->get_item(i, record.ReleaseAndGetAddressOf());
    // Declared inside the loop, so each record starts with empty strings and can't show the values
    // of the one before.
    Bstr name, value;
    GetXmlNodeText(name.Out(), u"@name", record.Get());
    GetXmlNodeText(value.Out(), u"@enum", record.Get());
    seen.push_back(platform::Utf16ToUtf8(name.View()) + "=" + platform::Utf16ToUtf8(value.View()));
  }
  // Order counts as well as content. The numbers have to stay the same as the types BuildCommand
  // accepts; a changed number in the resource would name a command that the set builds differently
  // or refuses.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Score by League=1027", "Score by Competition=1291", "Score by Team=3847",
                      "Score by Rank=2307", "Statistic Leaders by League=8195",
                      "Score by Conference=16451", "Score by Division=20611"}));
}

}  // namespace
