// The TSN command SQL on a TSN database with a fixture of its own: the three
// TSN texts written out in full with their values filled in, run through the
// driver's ExecuteCommand for the games they list and their order; the
// framework's texts for the other types; the values that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPPTsnCmd.h"
#include "CSportsDBClient.h"
#include "CTSNDriver.h"
#include "DriverHelpers.h"
#include "StatsCommandBuilders.h"
#include "XmlHelpers.h"
#include "driver_test_support.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "test_support.h"
#include "tsn_test_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;

// Turns the texts into UTF-8 so that a failed comparison prints something readable.
std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Lists the games of league 6567 without a group and those of the group "Finals" from whatever
// league, as long as one side has a rank. In the order, a missing rank counts as 10000: with an
// unranked visitor and a home team ranked 3, 10000 < 3 is false and the game sorts by the home
// rank, 3. The test compares the text character by character, double spaces included.
const char16_t* const kRank =
    u"select BB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, "
    u"VTEAMINFO.VLONGNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK  from "
    u"BB_COMPETITIONS join (select LGID, DISP_NAME as LGNAME from LEAGUES) LGINFO on "
    u"LGINFO.LGID = BB_COMPETITIONS.LGID and (((BB_COMPETITIONS.GROUPID='' or "
    u"BB_COMPETITIONS.GROUPID is null) and BB_COMPETITIONS.LGID = '6567') or "
    u"BB_COMPETITIONS.GROUPID='Finals') and (BB_COMPETITIONS.DISABLED <> 'true' or "
    u"BB_COMPETITIONS.DISABLED is null) join (select TMID, DISABLED, SHORTNAME as VNAME, "
    u"TMRANK as VRANK, LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = "
    u"BB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) "
    u"join (select TMID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as HLONGNAME "
    u"from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = BB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED "
    u"<> 'true' or HTEAMINFO.DISABLED is null) and ((HTEAMINFO.HRANK <> '' and HTEAMINFO.HRANK "
    u"is not null) or (VTEAMINFO.VRANK <> '' and VTEAMINFO.VRANK is not null )) order by case "
    u"when IFNULL(VTEAMINFO.VRANK, 10000) < IFNULL(HTEAMINFO.HRANK, 10000) then "
    u"VTEAMINFO.VRANK else HTEAMINFO.HRANK end, BB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// Has no condition on the league: a game without a group counts when either team is in conference
// 3. LGINFO is tied to the value '3' and not to the game, so each CONFERENCES row with that id
// would list each game once more.
const char16_t* const kConference =
    u"select BB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, "
    u"VTEAMINFO.VLONGNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK  from "
    u"BB_COMPETITIONS join (select TMID, CONFID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = "
    u"BB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) "
    u"join (select TMID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as "
    u"HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = BB_COMPETITIONS.HTMID and "
    u"(HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) join (select CONFID, "
    u"DISP_NAME as LGNAME from CONFERENCES) LGINFO on LGINFO.CONFID = '3' and "
    u"((VTEAMINFO.CONFID = '3' and (BB_COMPETITIONS.GROUPID='' or BB_COMPETITIONS.GROUPID is "
    u"null)) or (HTEAMINFO.CONFID = '3' and (BB_COMPETITIONS.GROUPID='' or "
    u"BB_COMPETITIONS.GROUPID is null)) or BB_COMPETITIONS.GROUPID='Finals') and "
    u"(BB_COMPETITIONS.DISABLED <> 'true' or BB_COMPETITIONS.DISABLED is null) order by "
    u"BB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// The same shape with DIVID and DIVISIONS in place of the conference. A "Finals" game is listed
// whatever the divisions of its teams.
const char16_t* const kDivision =
    u"select BB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, "
    u"VTEAMINFO.VLONGNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK  from "
    u"BB_COMPETITIONS join (select TMID, DIVID, DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, "
    u"LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = BB_COMPETITIONS.VTMID "
    u"and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DIVID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as HLONGNAME from TEAMS ) "
    u"HTEAMINFO on HTEAMINFO.TMID = BB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or "
    u"HTEAMINFO.DISABLED is null) join (select DIVID, DISP_NAME as LGNAME from DIVISIONS) "
    u"LGINFO on LGINFO.DIVID = '16' and ((VTEAMINFO.DIVID = '16' and "
    u"(BB_COMPETITIONS.GROUPID='' or BB_COMPETITIONS.GROUPID is null)) or (HTEAMINFO.DIVID = "
    u"'16' and (BB_COMPETITIONS.GROUPID='' or BB_COMPETITIONS.GROUPID is null)) or "
    u"BB_COMPETITIONS.GROUPID='Finals') and (BB_COMPETITIONS.DISABLED <> 'true' or "
    u"BB_COMPETITIONS.DISABLED is null) order by BB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// Each test gets a connected driver on a database holding the small fixture stored in SetUp. Run
// sends a text through the driver and Games reduces its answer to the ids in order, so a test can
// check both the wording of a statement and what it lists.
class TsnCommandSql : public tsn_test::TsnTest {
 protected:
  TsnCommandSql() : TsnTest({SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE}) {}
  void SetUp() override {
    TsnTest::SetUp();
    // A failed ASSERT in the base's SetUp leaves only that function, so without this check the
    // set-up would go on with a broken base.
    if (HasFatalFailure()) return;
    ASSERT_EQ(platform::MakeComObject<CTSNDriver>(&driver_), S_OK);
    // Both intervals are set to an hour, and before Connect, so that neither periodic job comes
    // round during a test.
    static_cast<CTSNDriver*>(driver_.Get())
        ->SetTimings({.houseKeepingMs = 3600000, .scheduleCheckMs = 3600000});
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    // Only the fixture's conferences and divisions: the seeds' would join
    // the conference and division texts to more rows.
    for (const char16_t* sql : {u"DELETE FROM CONFERENCES", u"DELETE FROM DIVISIONS"}) Run(sql);
    const auto conference = [](const char16_t* id, const char16_t* league) {
      return std::u16string(u"<Record><CONFID>") + id + u"</CONFID><LGID>" + league +
             u"</LGID><DISP_NAME>C" + id + u"</DISP_NAME></Record>";
    };
    const auto division = [](const char16_t* id, const char16_t* league) {
      return std::u16string(u"<Record><DIVID>") + id + u"</DIVID><LGID>" + league +
             u"</LGID><DISP_NAME>D" + id + u"</DISP_NAME></Record>";
    };
    const auto team = [](const char16_t* id, const char16_t* league, const char16_t* rank,
                         const char16_t* conference, const char16_t* division) {
      // Rank, conference and division are left out of the record when empty instead of being sent
      // as empty elements. Team 101 is such a team without a rank.
      std::u16string record = std::u16string(u"<Record><TMID>") + id + u"</TMID><LGID>" + league +
                              u"</LGID><SHORTNAME>T" + id + u"</SHORTNAME><DISABLED>false</DISABLED>";
      if (*rank) record += std::u16string(u"<TMRANK>") + rank + u"</TMRANK>";
      if (*conference) record += std::u16string(u"<CONFID>") + conference + u"</CONFID>";
      if (*division) record += std::u16string(u"<DIVID>") + division + u"</DIVID>";
      return record + u"</Record>";
    };
    // The group is always written, even when empty, so most fixture games go through the "no
    // group" branch of the texts.
    const auto game = [](const char16_t* id, const char16_t* league, const char16_t* visitor,
                         const char16_t* home, const char16_t* group, const char16_t* when) {
      return std::u16string(u"<Record><COMPID>") + id + u"</COMPID><LGID>" + league +
             u"</LGID><VTMID>" + visitor + u"</VTMID><HTMID>" + home + u"</HTMID><GROUPID>" +
             group + u"</GROUPID><GAMEDATETIME>" + when +
             u"</GAMEDATETIME><DISABLED>false</DISABLED></Record>";
    };
    // Team 201 plays in league 6569 but carries conference 3, so a conference text that looked at
    // the league would lose games 7004 and 7005. The start times do not follow the ids: 7005 is
    // first at 17:00 and 7002 comes before 7001, so a list in id order fails.
    Store(u"<Records><Table name=\"CONFERENCES\" action=\"Update\"/>" + conference(u"3", u"6567") +
          conference(u"4", u"6567") + conference(u"40", u"6569") +
          u"<Table name=\"DIVISIONS\" action=\"Update\"/>" + division(u"15", u"6567") +
          division(u"16", u"6567") + division(u"18", u"6567") +
          u"<Table name=\"TEAMS\" action=\"Update\"/>" + team(u"101", u"6567", u"", u"3", u"16") +
          team(u"102", u"6567", u"3", u"3", u"16") + team(u"103", u"6567", u"5", u"3", u"15") +
          team(u"104", u"6567", u"8", u"4", u"18") + team(u"201", u"6569", u"", u"3", u"") +
          team(u"202", u"6569", u"", u"40", u"") +
          u"<Table name=\"BB_COMPETITIONS\" action=\"Update\"/>" +
          game(u"7001", u"6567", u"101", u"102", u"", u"2009-03-07 19:00") +
          game(u"7002", u"6567", u"103", u"104", u"", u"2009-03-07 18:00") +
          game(u"7003", u"6567", u"102", u"101", u"", u"2009-03-07 20:00") +
          game(u"7004", u"6567", u"101", u"201", u"", u"2009-03-07 21:00") +
          game(u"7005", u"6569", u"201", u"202", u"", u"2009-03-07 17:00") +
          game(u"7006", u"6569", u"202", u"201", u"Finals", u"2009-03-08 12:00") +
          u"</Records>");
  }
  // driver_ is empty when SetUp stopped early. Otherwise it is disconnected and released before
  // the base takes down what it stands on.
  void TearDown() override {
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    TsnTest::TearDown();
  }

  // An ASSERT here leaves only this helper; the calling test carries on and is marked as failed.
  void Store(const std::u16string& records) {
    ComPtr<IXMLDOMDocument> document;
    ASSERT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), records.c_str()), S_OK);
    ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(document.Get()), S_OK);
  }
  // Uses EXPECT because ASSERT needs a function that returns void. On a failure it prints the
  // statement and still returns, with an empty text unless the result holds a string.
  std::u16string Run(const std::u16string& sql) {
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CreateTextCommand(sql.c_str(), command.ReleaseAndGetAddressOf()), S_OK);
    Bstr mime;
    platform::Variant result;
    EXPECT_EQ(driver_->ExecuteCommand(command.Get(), mime.Out(), result.Out()), S_OK) << U8(sql);
    return result.vt == VT_BSTR ? std::u16string(result.bstrVal, SysStringLen(result.bstrVal))
                                : std::u16string();
  }
  // The COMPIDs the text lists, in order.
  std::vector<std::u16string> Games(const std::u16string& sql) {
    ComPtr<IXMLDOMDocument> answer;
    EXPECT_EQ(LoadXmlDocument(answer.ReleaseAndGetAddressOf(), Run(sql).c_str()), S_OK);
    std::vector<std::u16string> ids;
    ComPtr<IXMLDOMNodeList> nodes;
    // An answer that did not load, or a selection that failed, gives an empty list, which then
    // differs from the games a test expects.
    if (!answer || FAILED(answer->selectNodes(Bstr(u"/Records/Record/COMPID").Get(),
                                              nodes.ReleaseAndGetAddressOf())))
      return ids;
    LONG count = 0;
    nodes->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> node;
      Bstr text;
      // A node that cannot be read adds an empty id instead of being skipped, so the length of the
      // list still equals the number of rows.
      if (nodes->get_item(i, node.ReleaseAndGetAddressOf()) == S_OK) node->get_text(text.Out());
      ids.emplace_back(text.View());
    }
    return ids;
  }
  // Fills the arguments these tests do not vary with an empty text and nulls, so a case differs
  // only in type, league, conference, division and group.
  static HRESULT Build(LONG type, const char16_t* league, const char16_t* conference,
                       const char16_t* division, const char16_t* group, std::u16string& query,
                       std::u16string& change) {
    return CPPTsnCmd::BuildCommandSql(type, league, u"", conference, division, group, nullptr,
                                      nullptr, nullptr, query, change);
  }

  ComPtr<ITSNDriver> driver_;
};

using Ids = std::vector<std::u16string>;

TEST_F(TsnCommandSql, TheTsnTextsListTheirGamesInTheirOrder) {
  struct Case {
    LONG type;
    const char16_t* conference;
    const char16_t* division;
    const char16_t* golden;
    Ids games;
  };
  // By rank, 7001 and 7003 both sort under 3 and then by time, 19:00 before 20:00, and 7002
  // follows under 5. Games 7004 and 7006 have no ranked side, and for 7006 being in "Finals" does
  // not help. By division 16, 7002 drops out because its teams are in 15 and 18, while 7006 comes
  // in through its group.
  const Case cases[] = {
      // By the better rank, then time; games without a ranked team left out.
      {kCmdScoreByRank, u"", u"", kRank, {u"7001", u"7003", u"7002"}},
      // Either team's conference, whatever its league, and the group.
      {kCmdScoreByConference, u"3", u"", kConference,
       {u"7005", u"7002", u"7001", u"7003", u"7004", u"7006"}},
      {kCmdScoreByDivision, u"", u"16", kDivision, {u"7001", u"7003", u"7004", u"7006"}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.type);
    std::u16string query, change;
    ASSERT_EQ(Build(item.type, u"6567", item.conference, item.division, u"Finals", query, change),
              S_OK);
    // The wording is checked apart from the result: a changed text may list the same games, and
    // the right text may list others when the stored rows change.
    EXPECT_EQ(U8(query), U8(item.golden));
    EXPECT_EQ(Games(query), item.games);
    // The change query is the framework's.
    EXPECT_EQ(change, BuildChangeSql(item.type, u"6567", u"", item.conference, item.division,
                                     nullptr, nullptr));
  }
}

TEST_F(TsnCommandSql, OtherTypesAreTheFrameworksTextsOnTheSameTable) {
  std::u16string query, change;
  ASSERT_EQ(Build(kCmdScoreByLeague, u"6567", u"", u"", u"Finals", query, change), S_OK);
  EXPECT_EQ(query, BuildQuerySql(kCmdScoreByLeague, u"6567", u"", u"", u"", u"Finals", nullptr,
                                 nullptr, nullptr));
  EXPECT_EQ(U8(query).rfind("select BB_COMPETITIONS.*", 0), 0u);
  // In order of time. 7005 is missing because it belongs to league 6569 and has no group; 7006 is
  // of the same league but is listed through "Finals".
  EXPECT_EQ(Games(query), (Ids{u"7002", u"7001", u"7003", u"7004", u"7006"}));
  EXPECT_EQ(U8(change), "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BB_COMPETITIONS' AND LGID = 6567");
  // A baseball league's texts carry the pitcher and runner columns.
  ASSERT_EQ(Build(kCmdScoreByRank, u"6565", u"", u"", u"", query, change), S_OK);
  EXPECT_NE(U8(query).find("BATTER.BATTERNAME from BA_COMPETITIONS left join"), std::string::npos);
  // The fixture stores no baseball games, so nothing is listed. Run still expects S_OK, which
  // shows that the longer text with its extra joins is valid SQL on this database.
  EXPECT_TRUE(Games(query).empty());
}

TEST_F(TsnCommandSql, AGroupIsQuotedAndRefusedValuesMakeNothing) {
  // This game comes without a DISABLED value, so it is listed only through the "is null" half of
  // that condition.
  Store(u"<Records><Table name=\"BB_COMPETITIONS\" action=\"Update\"/><Record><COMPID>7100"
        u"</COMPID><LGID>6569</LGID><VTMID>201</VTMID><HTMID>202</HTMID><GROUPID>it's</GROUPID>"
        u"<GAMEDATETIME>2009-03-09 12:00</GAMEDATETIME></Record></Records>");
  std::u16string query, change;
  ASSERT_EQ(Build(kCmdScoreByRank, u"6567", u"", u"", u"it's", query, change), S_OK);
  // The quote inside the value is doubled, as SQL needs it, so the literal does not end after
  // "it".
  EXPECT_NE(U8(query).find("GROUPID='it''s'"), std::string::npos);
  ASSERT_EQ(Build(kCmdScoreByConference, u"6567", u"4", u"", u"it's", query, change), S_OK);
  // Only team 104 is in conference 4, which gives 7002. Game 7100, between teams of conferences 3
  // and 40, is there through its group alone, so the doubled quote matches the stored name again.
  EXPECT_EQ(Games(query), (Ids{u"7002", u"7100"}));

  struct Refused {
    LONG type;
    const char16_t* league;
    const char16_t* conference;
    const char16_t* division;
  };
  // Ids have to be plain numbers: the change query writes the league without quotes, as in LGID =
  // 6567. A trailing bracket, a letter, added words and an empty league are all turned down, as
  // are a league that does not exist and one whose sport has no table.
  const Refused refused[] = {
      {kCmdScoreByLeague, u"6572", u"", u""},  // Soccer names no table
      {kCmdScoreByRank, u"9999", u"", u""},    // no such league
      {kCmdScoreByConference, u"6567", u"3)", u""},
      {kCmdScoreByDivision, u"6567", u"", u"x"},
      {kCmdScoreByLeague, u"6567 OR 1=1", u"", u""},
      {kCmdScoreByRank, u"", u"", u""},
  };
  for (const Refused& item : refused) {
    SCOPED_TRACE(U8(item.league));
    // Filled beforehand so that the check below proves the refusal clears the query; a caller that
    // ignores the error is not left with the text of an earlier command.
    query = u"left over";
    EXPECT_EQ(Build(item.type, item.league, item.conference, item.division, u"", query, change),
              E_INVALIDARG);
    EXPECT_TRUE(query.empty());
  }
}

}  // namespace
