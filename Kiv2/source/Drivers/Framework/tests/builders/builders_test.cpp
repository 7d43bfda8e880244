// The STATS command builders: the texts of each command type byte for byte,
// every text run on the seeded sports database, and no outside value able to
// change what a statement does.
#include <functional>

#include "DriverHelpers.h"
#include "StatsCommandBuilders.h"
#include "client_fixture.h"
#include "platform/variant.h"

namespace driverframework_test {
namespace {

// Teams, games, players, statistics, news and standings for the leagues the
// cases use. The baseball games are won by the home team with a save by the
// same home pitcher, so a save pitcher joined by the visitors or by player
// alone goes missing or repeats.
constexpr const char16_t* kFixture =
    u"<Records>"
    u"<Record "
    u"Table=\"TEAMS\"><TMID>104</TMID><LGID>1</LGID><TMRANK>3</TMRANK><SHORTNAME>Boston</SHORTNAME>"
    u"<LONGNAME>Boston Green</LONGNAME><DIVID>11</DIVID><CONFID>1</CONFID></Record>"
    u"<Record Table=\"TEAMS\"><TMID>105</TMID><LGID>1</LGID><TMRANK>0</TMRANK><SHORTNAME>New "
    u"York</SHORTNAME>"
    u"<LONGNAME>New York Blue</LONGNAME><DIVID>11</DIVID><CONFID>1</CONFID></Record>"
    u"<Record "
    u"Table=\"TEAMS\"><TMID>701</TMID><LGID>7</LGID><SHORTNAME>Visitors</SHORTNAME></Record>"
    u"<Record Table=\"TEAMS\"><TMID>702</TMID><LGID>7</LGID><SHORTNAME>Hosts</SHORTNAME></Record>"
    u"<Record "
    u"Table=\"TEAMS\"><TMID>801</TMID><LGID>8</LGID><SHORTNAME>Football</SHORTNAME></Record>"
    u"<Record Table=\"TEAMS\"><TMID>1801</TMID><LGID>18</LGID><SHORTNAME>Ice</SHORTNAME></Record>"
    u"<Record Table=\"TEAMS\"><TMID>1802</TMID><LGID>18</LGID><SHORTNAME>Snow</SHORTNAME></Record>"
    u"<Record Table=\"BB_COMPETITIONS\"><COMPID>1001</COMPID><LGID>1</LGID><VTMID>105</VTMID>"
    u"<HTMID>104</HTMID><VRANK>0</VRANK><HRANK>3</HRANK><GAMEDATETIME>2024-05-07 "
    u"19:00</GAMEDATETIME></Record>"
    u"<Record Table=\"BA_COMPETITIONS\"><COMPID>7001</COMPID><LGID>7</LGID><VTMID>701</VTMID>"
    u"<HTMID>702</HTMID><VSCORE>2</VSCORE><HSCORE>5</HSCORE><SAVEPITCHID>90</SAVEPITCHID>"
    u"<TOP_BOTTOM>B</TOP_BOTTOM><ONBASE1>91</ONBASE1><GAMEDATETIME>2024-05-07 "
    u"19:00</GAMEDATETIME></Record>"
    u"<Record Table=\"BA_COMPETITIONS\"><COMPID>7002</COMPID><LGID>7</LGID><VTMID>701</VTMID>"
    u"<HTMID>702</HTMID><VSCORE>1</VSCORE><HSCORE>3</HSCORE><SAVEPITCHID>90</SAVEPITCHID>"
    u"<TOP_BOTTOM>T</TOP_BOTTOM><GAMEDATETIME>2024-05-08 19:00</GAMEDATETIME></Record>"
    u"<Record "
    u"Table=\"BA_COMPETITIONS\"><COMPID>7003</COMPID><LGID>99999</LGID><GROUPID>it's</GROUPID>"
    u"<VTMID>701</VTMID><HTMID>702</HTMID><GAMEDATETIME>2024-05-09 19:00</GAMEDATETIME></Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>11</COMPID><LGID>18</LGID><VTMID>1801</VTMID>"
    u"<HTMID>1802</HTMID><GAMEDATETIME>2024-05-07 19:00</GAMEDATETIME></Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>12</COMPID><LGID>18</LGID><VTMID>1802</VTMID>"
    u"<HTMID>1801</HTMID><GAMEDATETIME>2024-05-08 19:00</GAMEDATETIME></Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>13</COMPID><LGID>18</LGID><VTMID>1802</VTMID>"
    u"<HTMID>1801</HTMID><GAMEDATETIME>2024-05-09 19:00</GAMEDATETIME></Record>"
    u"<Record "
    u"Table=\"ROSTERS\"><PLRID>90</PLRID><TMID>702</TMID><JERSEY>45</JERSEY><DISP_NAME>Closer</"
    u"DISP_NAME></Record>"
    u"<Record "
    u"Table=\"ROSTERS\"><PLRID>91</PLRID><TMID>702</TMID><JERSEY>7</JERSEY><DISP_NAME>Runner</"
    u"DISP_NAME></Record>"
    u"<Record Table=\"ROSTERS\"><PLRID>5001</PLRID><TMID>104</TMID><FIRSTNAME>Ann</FIRSTNAME>"
    u"<LASTNAME>Forward</LASTNAME></Record>"
    u"<Record Table=\"ROSTERS\"><PLRID>6001</PLRID><TMID>5</TMID><FIRSTNAME>Bo</FIRSTNAME></Record>"
    u"<Record "
    u"Table=\"BB_STATS\"><PLRID>5001</PLRID><COMPID>0</COMPID><TMID>104</TMID><LGID>1</LGID>"
    u"<POINTS>20</POINTS><REBOUNDS>10</REBOUNDS></Record>"
    u"<Record "
    u"Table=\"BB_STATS\"><PLRID>5001</PLRID><COMPID>1001</COMPID><TMID>104</TMID><LGID>1</LGID>"
    u"<POINTS>8</POINTS><REBOUNDS>4</REBOUNDS></Record>"
    u"<Record Table=\"NEWS\"><NEWSID>1</NEWSID><LGID>1</LGID><HEADLINE>Win</HEADLINE></Record>"
    u"<Record Table=\"STANDINGS\"><LGID>1</LGID><TMID>104</TMID><WON>3</WON></Record>"
    u"</Records>";

// The golden texts, written out from the templates with the values filled in.
const std::u16string kScoreByLeagueBaseball =
    u"select BA_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, "
    u"VTEAMINFO.VLONGNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK , "
    u"VPITCH.VPITCHNAME, VPITCH.VPITCHNUM, HPITCH.HPITCHNAME, HPITCH.HPITCHNUM, "
    u"SAVEPITCH.SAVEPITCHNAME, SAVEPITCH.SAVEPITCHNUM, OB1.OB1NUM, OB1.OB1NAME, OB2.OB2NUM, "
    u"OB2.OB2NAME, OB3.OB3NUM, OB3.OB3NAME, BATTER.BATTERNUM, BATTER.BATTERNAME from "
    u"BA_COMPETITIONS left join (select PLRID, TMID, JERSEY as VPITCHNUM, DISP_NAME as "
    u"VPITCHNAME from ROSTERS) VPITCH on VPITCH.TMID = BA_COMPETITIONS.VTMID and "
    u"VPITCH.PLRID = BA_COMPETITIONS.VPITCHID left join (select PLRID, TMID, JERSEY as "
    u"HPITCHNUM, DISP_NAME as HPITCHNAME from ROSTERS) HPITCH on HPITCH.TMID = "
    u"BA_COMPETITIONS.HTMID and HPITCH.PLRID = BA_COMPETITIONS.HPITCHID left join (select "
    u"B.COMPID, B.LGID, B.SAVEPITCHID, B.NTMID, R.PLRID, R.TMID, R.JERSEY as SAVEPITCHNUM, "
    u"R.DISP_NAME as SAVEPITCHNAME from (select COMPID, LGID, SAVEPITCHID, case when "
    u"B.VSCORE > B.HSCORE then B.VTMID else B.HTMID end as NTMID from BA_COMPETITIONS B ) B "
    u"left join ROSTERS R on B.SAVEPITCHID = R.PLRID and B.NTMID = R.TMID ) SAVEPITCH on "
    u"SAVEPITCH.COMPID = BA_COMPETITIONS.COMPID and SAVEPITCH.PLRID = "
    u"BA_COMPETITIONS.SAVEPITCHID inner join (select B.COMPID, ONBASE1, ONBASE2, ONBASE3, "
    u"BATTERID, B.LGID, B.TOP_BOTTOM, case when B.TOP_BOTTOM = 'T' then B.VTMID else "
    u"B.HTMID end as NTMID from BA_COMPETITIONS B) T_B on T_B.COMPID = "
    u"BA_COMPETITIONS.COMPID and T_B.LGID = BA_COMPETITIONS.LGID left join (select TMID, "
    u"PLRID, JERSEY as OB1NUM, DISP_NAME as OB1NAME from ROSTERS) OB1 on OB1.PLRID = "
    u"T_B.ONBASE1 and OB1.TMID = T_B.NTMID left join (select TMID, PLRID, JERSEY as OB2NUM, "
    u"DISP_NAME as OB2NAME from ROSTERS) OB2 on OB2.PLRID = T_B.ONBASE2 and OB2.TMID = "
    u"T_B.NTMID left join (select TMID, PLRID, JERSEY as OB3NUM, DISP_NAME as OB3NAME from "
    u"ROSTERS) OB3 on OB3.PLRID = T_B.ONBASE3 and OB3.TMID = T_B.NTMID left join (select "
    u"TMID, PLRID, JERSEY as BATTERNUM, DISP_NAME as BATTERNAME from ROSTERS) BATTER on "
    u"BATTER.PLRID = T_B.BATTERID and BATTER.TMID = T_B.NTMID join (select LGID, DISP_NAME "
    u"as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = BA_COMPETITIONS.LGID and "
    u"(((BA_COMPETITIONS.GROUPID='' or BA_COMPETITIONS.GROUPID is null) and "
    u"BA_COMPETITIONS.LGID = '7') or BA_COMPETITIONS.GROUPID='Scores') and "
    u"(BA_COMPETITIONS.DISABLED <> 'true' or BA_COMPETITIONS.DISABLED is null) join (select "
    u"TMID, DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from TEAMS "
    u") VTEAMINFO on VTEAMINFO.TMID = BA_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> "
    u"'true' or VTEAMINFO.DISABLED is null) join (select TMID, DISABLED, SHORTNAME as "
    u"HNAME, TMRANK as HRANK, LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on "
    u"HTEAMINFO.TMID = BA_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or "
    u"HTEAMINFO.DISABLED is null) order by BA_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// The plain form of the league query, without the pitcher, runner and batter joins the baseball
// text has. The two blanks before `from` stand where baseball puts its extra columns, and the
// comparison is exact, so they have to stay. A game gets in by its league if its GROUPID is empty
// or null, or by its GROUPID being the command's name whatever its league. A game with some other
// group is left out even when its league matches.
const std::u16string kScoreByLeagueBasketball =
    u"select BB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, "
    u"VTEAMINFO.VLONGNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK  from "
    u"BB_COMPETITIONS join (select LGID, DISP_NAME as LGNAME from LEAGUES) LGINFO on "
    u"LGINFO.LGID = BB_COMPETITIONS.LGID and (((BB_COMPETITIONS.GROUPID='' or "
    u"BB_COMPETITIONS.GROUPID is null) and BB_COMPETITIONS.LGID = '1') or "
    u"BB_COMPETITIONS.GROUPID='Scores') and (BB_COMPETITIONS.DISABLED <> 'true' or "
    u"BB_COMPETITIONS.DISABLED is null) join (select TMID, DISABLED, SHORTNAME as VNAME, "
    u"TMRANK as VRANK, LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = "
    u"BB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as "
    u"HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = BB_COMPETITIONS.HTMID and "
    u"(HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) order by "
    u"BB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// Here the league alone lets a game in, with no test for an empty GROUPID as in the league query.
// The bracket after the DISABLED test then narrows the answer to the ids or the named group, so of
// league 18's games 11, 12 and 13 only 11 and 12 remain. The first test cuts that bracket out of
// this text to get the form without ids, so a change to its wording must be made there too.
const std::u16string kScoreByCompetition =
    u"select HK_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, "
    u"VTEAMINFO.VLONGNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK  from "
    u"HK_COMPETITIONS join (select LGID, DISP_NAME as LGNAME from LEAGUES) LGINFO on "
    u"LGINFO.LGID = HK_COMPETITIONS.LGID and (HK_COMPETITIONS.LGID = '18' or "
    u"HK_COMPETITIONS.GROUPID='Finals') and (HK_COMPETITIONS.DISABLED <> 'true' or "
    u"HK_COMPETITIONS.DISABLED is null) AND (HK_COMPETITIONS.COMPID = 11 or "
    u"HK_COMPETITIONS.COMPID = 12 OR HK_COMPETITIONS.GROUPID = 'Finals')  join (select "
    u"TMID, DISABLED, CONFID, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME "
    u"from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID and "
    u"(VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
    u"DISABLED, CONFID, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as HLONGNAME from "
    u"TEAMS ) HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED "
    u"<> 'true' or HTEAMINFO.DISABLED is null) order by HK_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// The two team joins come before the league join because the league join's condition names
// VTEAMINFO and HTEAMINFO. The team may be on either side: game 1001 answers for team 104 although
// 104 is its home team. The group branch stands outside the league and team conditions, so a game
// grouped under the command's name gets in without that team playing.
const std::u16string kScoreByTeam =
    u"select BB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, "
    u"VTEAMINFO.VLONGNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK  from "
    u"BB_COMPETITIONS join (select TMID, DIVID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = "
    u"BB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DIVID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = "
    u"BB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is "
    u"null) join (select LGID, DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = "
    u"BB_COMPETITIONS.LGID and (((BB_COMPETITIONS.GROUPID='' or BB_COMPETITIONS.GROUPID is "
    u"null) and LGINFO.LGID = '1' and (VTEAMINFO.TMID = '104' or HTEAMINFO.TMID = '104')) "
    u"or BB_COMPETITIONS.GROUPID = 'Team') and (BB_COMPETITIONS.DISABLED <> 'true' or "
    u"BB_COMPETITIONS.DISABLED is null) order by BB_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// LOWRANK is the better of the two ranks, with 0 read as unranked: 2 and 5 give 2, 5 and 0 give 5,
// and game 1001 with 0 and 3 gives 3. The team sub-selects leave TMRANK out here, so the bare
// VRANK and HRANK can only mean the game's own columns. The where clause drops games in which
// neither side is ranked, and LOWRANK comes first in the sort.
const std::u16string kScoreByRank =
    u"select case when VRANK > 0 then (case when HRANK = 0 or VRANK < HRANK then VRANK else "
    u"HRANK end) else HRANK end as LOWRANK, BB_COMPETITIONS.*, LGINFO.LGNAME, "
    u"VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HLONGNAME  from "
    u"BB_COMPETITIONS join (select LGID, DISP_NAME as LGNAME from LEAGUES) LGINFO on "
    u"LGINFO.LGID = BB_COMPETITIONS.LGID and (((BB_COMPETITIONS.GROUPID='' or "
    u"BB_COMPETITIONS.GROUPID is null) and BB_COMPETITIONS.LGID = '1') or "
    u"BB_COMPETITIONS.GROUPID='Rank') and (BB_COMPETITIONS.DISABLED <> 'true' or "
    u"BB_COMPETITIONS.DISABLED is null) join (select TMID, DISABLED, SHORTNAME as VNAME, "
    u"LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = "
    u"BB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DISABLED, SHORTNAME as HNAME, LONGNAME as HLONGNAME from "
    u"TEAMS ) HTEAMINFO on HTEAMINFO.TMID = BB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED "
    u"<> 'true' or HTEAMINFO.DISABLED is null) where ((HRANK <> '' and HRANK is not null "
    u"and HRANK > 0) or (VRANK <> '' and VRANK is not null and VRANK > 0)) order by "
    u"LOWRANK, BB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

// LGNAME is the conference's name here, taken from CONFERENCES. That row is picked by the two
// constant ids and not by the game's own league, so it is paired with each game the rest of the
// condition admits. One side in the conference is enough. Both teams of game 1001 are in
// conference 1, and since the two sides are joined by `or` the game still answers once.
const std::u16string kScoreByConference =
    u"select BB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, "
    u"VTEAMINFO.VLONGNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK  from "
    u"BB_COMPETITIONS join (select TMID, LGID, CONFID, DISABLED, SHORTNAME as VNAME, TMRANK "
    u"as VRANK, LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = "
    u"BB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, LGID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = "
    u"BB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is "
    u"null) join (select LGID, CONFID, DISP_NAME as LGNAME from CONFERENCES) LGINFO on "
    u"LGINFO.LGID = '1' and LGINFO.CONFID = '1' and ((VTEAMINFO.LGID = '1' and "
    u"VTEAMINFO.CONFID = '1' and (BB_COMPETITIONS.GROUPID='' or BB_COMPETITIONS.GROUPID is "
    u"null)) or (HTEAMINFO.LGID = '1' and HTEAMINFO.CONFID = '1' and "
    u"(BB_COMPETITIONS.GROUPID='' or BB_COMPETITIONS.GROUPID is null)) or "
    u"BB_COMPETITIONS.GROUPID='East') and (BB_COMPETITIONS.DISABLED <> 'true' or "
    u"BB_COMPETITIONS.DISABLED is null) order by BB_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// The conference query's shape with DIVID in place of CONFID and the name taken from DIVISIONS.
// The league id is tested along with the division id on the team's side as well, so a division of
// the same number in another league does not match. Both teams of game 1001 are in division 11,
// and the game is expected once.
const std::u16string kScoreByDivision =
    u"select BB_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, "
    u"VTEAMINFO.VLONGNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK  from "
    u"BB_COMPETITIONS join (select TMID, LGID, DIVID, DISABLED, SHORTNAME as VNAME, TMRANK "
    u"as VRANK, LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = "
    u"BB_COMPETITIONS.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, LGID, DIVID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = "
    u"BB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is "
    u"null) join (select LGID, DIVID, DISP_NAME as LGNAME from DIVISIONS) LGINFO on "
    u"LGINFO.LGID = '1' and LGINFO.DIVID = '11' and ((VTEAMINFO.LGID = '1' and "
    u"VTEAMINFO.DIVID = '11' and (BB_COMPETITIONS.GROUPID='' or BB_COMPETITIONS.GROUPID is "
    u"null)) or (HTEAMINFO.LGID = '1' and HTEAMINFO.DIVID = '11' and "
    u"(BB_COMPETITIONS.GROUPID='' or BB_COMPETITIONS.GROUPID is null)) or "
    u"BB_COMPETITIONS.GROUPID='Atlantic') and (BB_COMPETITIONS.DISABLED <> 'true' or "
    u"BB_COMPETITIONS.DISABLED is null) order by BB_COMPETITIONS.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

// Each test gets a client with the recording database and the STATS data, with kFixture stored on
// top. The helpers read a built command back through its interfaces and run its text on that
// database, so a test can check both the wording and what it answers.
class Builders : public Framework {
 protected:
  // The records go in only once the database and the STATS data are set up. kFixture has no
  // LEAGUES, CONFERENCES or DIVISIONS rows, yet the score queries use inner joins on them, so
  // those rows have to be there already or the queries would answer nothing.
  void SetUp() override {
    Framework::SetUp();
    CSportsDBClient& client = CSportsDBClient::Instance();
    UseRecordingDatabase(client);
    BuildStats(client);
    // A failed assertion here makes the test framework skip the test's body but still run
    // TearDown, so no test goes on with half the records.
    ASSERT_EQ(Store(client, kFixture), S_OK);
    // Forgetting comes last, so that the statements of the set-up are not counted. The test of
    // refused values reads the recorder and accepts nothing but the league look-up.
    Recorder().Forget();
  }
  // The reverse of SetUp: the client is closed while what the base class made is still there, and
  // the base is taken down last.
  void TearDown() override {
    CSportsDBClient::Instance().Close();
    Framework::TearDown();
  }

  // The records the text answers on the seeded database.
  static ComPtr<IXMLDOMDocument> Run(const std::u16string& sql) {
    // A failed query is reported with its text and the test goes on, because the ASSERT macros
    // cannot be used in a function that returns a value. The answer may therefore be null, and
    // callers have to check it.
    ComPtr<IXMLDOMDocument> answer;
    EXPECT_EQ(
        CSportsDBClient::Instance().QueryDocument(sql.c_str(), answer.ReleaseAndGetAddressOf()),
        S_OK)
        << U8(sql);
    return answer;
  }
  // Returns the texts found at `xpath` as a list in the order of the answer, so comparing it
  // checks sorting and repeated rows as well as values. A null answer gives an empty list, which
  // makes the caller's comparison fail without using the null pointer.
  static std::vector<std::u16string> Run(const std::u16string& sql, const char16_t* xpath) {
    ComPtr<IXMLDOMDocument> answer = Run(sql);
    return answer ? Texts(answer.Get(), xpath) : std::vector<std::u16string>{};
  }

  // The wizard's field map of BB_STATS: every field in schema order, the
  // given ones chosen, those a formula uses marked so.
  static void WizardFields(DriverFieldMap& map, std::initializer_list<const char16_t*> chosen,
                           std::initializer_list<const char16_t*> used = {}) {
    // All 19 fields go in with 0, which means present but not chosen. The order here is the order
    // in which the map gets them.
    for (const char16_t* name :
         {u"PLRID", u"COMPID", u"TMID", u"LGID", u"POINTS", u"REBOUNDS", u"ASSISTS", u"FG_MADE",
          u"FG_ATT", u"FT_MADE", u"FT_ATT", u"FG3_MADE", u"FG3_ATT", u"STEALS", u"BLOCKS",
          u"PERIOD", u"STARTING", u"PLAYED", u"GP"})
      map.Set(name, 0);
    // The marks are bits: 1 for a chosen field, 2 for one a formula uses, and 3 for both. They are
    // ORed in so that a name in both lists keeps both marks. The names given must be among those
    // set above, because the pointer Find returns is used directly.
    for (const char16_t* name : chosen) *map.Find(name) |= 1;
    for (const char16_t* name : used) *map.Find(name) |= 2;
  }

  // The element's children as "name:type".
  static std::vector<std::string> Columns(IZLCASchemaElement* record) {
    // Gives the columns in schema order, for example "POINTS:3", with the data type as its plain
    // number. Comparing the whole list shows a missing, extra or moved column and a changed type
    // at once.
    std::vector<std::string> columns;
    // Starts at 0, so a call that leaves it unset gives an empty list and not a loop over a random
    // count.
    LONG count = 0;
    record->get_ChildCount(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IZLCASchemaElement> element;
      record->get_Child(i, element.ReleaseAndGetAddressOf());
      Bstr name;
      LONG type = 0;
      element->get_Name(name.Out());
      element->get_DataType(&type);
      columns.push_back(U8(name.View()) + ":" + std::to_string(type));
    }
    return columns;
  }

  // The text is copied into a string of its own because the Bstr it is read into ends with this
  // function.
  static std::u16string Text(IZLCACommand* command) {
    Bstr text;
    EXPECT_EQ(command->get_CommandText(text.Out()), S_OK);
    return std::u16string(text.View());
  }
  static std::u16string UpdateSql(IZLCACommand* command) {
    ComPtr<IZLAttributes> attributes;
    EXPECT_EQ(command->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf()),
              S_OK);
    platform::Variant value;
    // The order of the tests matters: the interface has to be there before it is asked, and the
    // variant's type has to be known before `bstrVal` is read, since that member shares its
    // storage with the other types.
    if (!attributes || attributes->GetAttribute(Bstr(u"UpdateSql").Get(), value.Out()) != S_OK ||
        value.vt != VT_BSTR)
      return u"<none>";
    return std::u16string(value.bstrVal);
  }
};

using Make = std::function<HRESULT(IZLCACommand**)>;

// Each case builds one command without a schema, compares its query and its change query with the
// expected texts, then runs the query and compares one column of the answer. Running it shows that
// the text is not just the expected one but also valid for this database.
TEST_F(Builders, EveryTypeCarriesItsTextsAndTheQueryRuns) {
  // The competition cases hold these two lists by reference and pass their addresses on, so the
  // lists have to live until the loop over the cases is done.
  const std::vector<std::u16string> finals = {u"11", u"12"};
  const std::vector<std::u16string> none;
  // The text without ids is derived from the one with ids, so the two cannot drift apart in the
  // parts they share.
  std::u16string allCompetitions = kScoreByCompetition;
  const std::u16string filter =
      u"AND (HK_COMPETITIONS.COMPID = 11 or HK_COMPETITIONS.COMPID = 12 OR "
      u"HK_COMPETITIONS.GROUPID = 'Finals') ";
  // The filter has to match to the letter: if it is not found, erase throws std::out_of_range and
  // the test fails. Its closing blank is cut along with it, which leaves two blanks between the
  // DISABLED condition and `join`, as the builder writes them.
  allCompetitions.erase(allCompetitions.find(filter), filter.size());
  // `column` is appended to /Records/Record/ and so may be any XPath step, with a predicate too.
  // `answered` lists the texts expected there in the order of the answer.
  struct Case {
    const char* label;
    Make make;
    std::u16string query;
    std::u16string change;
    const char16_t* column;
    std::vector<std::u16string> answered;
  };
  // The expected rows follow from kFixture. Baseball by league answers 7001 and 7002 but not 7003,
  // which has another league and the group "it's". The score texts quote the ids they compare, as
  // in LGID = '7', while the change queries and the simple table queries write them bare, as in
  // LGID = 7.
  const Case cases[] = {
      {"score by league, baseball",
       [](IZLCACommand** c) { return BuildCmdScoreByLeague(u"Scores", u"7", c, false); },
       kScoreByLeagueBaseball,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS' AND LGID = 7",
       u"COMPID",
       {u"7001", u"7002"}},
      {"score by league, basketball",
       [](IZLCACommand** c) { return BuildCmdScoreByLeague(u"Scores", u"1", c, false); },
       kScoreByLeagueBasketball,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BB_COMPETITIONS' AND LGID = 1",
       u"COMPID",
       {u"1001"}},
      {"score by competition",
       [&](IZLCACommand** c) {
         // With ids, both texts are narrowed to them: the query by a bracket that also lets the
         // group in, the change query by one with the ids alone.
         return BuildCmdScoreByCompetition(u"Finals", u"18", &finals, c, false);
       },
       kScoreByCompetition,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'HK_COMPETITIONS' and (COMPID = 11 or COMPID = "
       u"12)",
       u"COMPID",
       {u"11", u"12"}},
      {"score by competition, no id",
       [&](IZLCACommand** c) {
         // An empty list means no narrowing, not an empty answer: the filter goes from both texts,
         // and game 13 comes back as well. The change query is still there and watches the whole
         // table.
         return BuildCmdScoreByCompetition(u"Finals", u"18", &none, c, false);
       },
       allCompetitions,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'HK_COMPETITIONS'",
       u"COMPID",
       {u"11", u"12", u"13"}},
      {"score by competition, no id array",
       [&](IZLCACommand** c) {
         return BuildCmdScoreByCompetition(u"Finals", u"18", nullptr, c, false);
       },
       allCompetitions,
       u"<none>",
       u"COMPID",
       {u"11", u"12", u"13"}},
      {"score by team",
       [](IZLCACommand** c) { return BuildCmdScoreByTeam(u"Team", u"1", u"104", c, false); },
       kScoreByTeam,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BB_COMPETITIONS' AND TMID = 104",
       u"COMPID",
       {u"1001"}},
      {"score by rank",
       [](IZLCACommand** c) { return BuildCmdScoreByRank(u"Rank", u"1", c, false); },
       kScoreByRank,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'RANK'",
       u"LOWRANK",
       {u"3"}},
      {"score by conference",
       [](IZLCACommand** c) { return BuildCmdScoreByConference(u"East", u"1", u"1", c, false); },
       kScoreByConference,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BB_COMPETITIONS' AND CONFID = 1",
       u"COMPID",
       {u"1001"}},
      {"score by division",
       [](IZLCACommand** c) { return BuildCmdScoreByDivision(u"Atlantic", u"1", u"11", c, false); },
       kScoreByDivision,
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BB_COMPETITIONS' AND DIVID = 11",
       u"COMPID",
       {u"1001"}},
      {"all leagues",
       [](IZLCACommand** c) { return BuildCmdAllLeagues(u"", c, false); },
       u"SELECT * FROM LEAGUES",
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'LEAGUES'",
       u"CODE[. = 'MLB']",
       {u"MLB"}},
      {"teams by league",
       [](IZLCACommand** c) { return BuildCmdTeamsByLeague(u"", u"8", c, false); },
       u"SELECT * FROM TEAMS WHERE LGID = 8",
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'TEAMS' AND LGID = 8",
       u"TMID",
       {u"801"}},
      {"rosters by team",
       [](IZLCACommand** c) { return BuildCmdRostersByTeam(u"", u"5", c, false); },
       u"SELECT * FROM ROSTERS WHERE TMID = 5",
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'ROSTERS' AND TMID = 5",
       u"PLRID",
       {u"6001"}},
      {"news by league",
       [](IZLCACommand** c) { return BuildCmdNewsByLeague(u"", u"1", c, false); },
       u"SELECT * FROM NEWS WHERE LGID = 1",
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'NEWS' AND LGID = 1",
       u"NEWSID",
       {u"1"}},
      {"standings by league",
       [](IZLCACommand** c) { return BuildCmdStandingsByLeague(u"", u"1", c, false); },
       u"SELECT * FROM STANDINGS WHERE LGID = 1",
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'STANDINGS' AND LGID = 1",
       u"TMID",
       {u"104"}},
  };
  // A build that fails ends the whole test, since there is no command left to look at. A wrong
  // text or answer is only noted, so one run shows the differences of the remaining cases too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ComPtr<IZLCACommand> command;
    ASSERT_EQ(c.make(command.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(command);
    // Both sides are turned into UTF-8 so that a failure prints readable text.
    EXPECT_EQ(U8(Text(command.Get())), U8(c.query));
    EXPECT_EQ(U8(UpdateSql(command.Get())), U8(c.change));
    // For the league list the path becomes /Records/Record/CODE[. = 'MLB'], which checks that one
    // league is there without depending on how many others the database holds.
    EXPECT_EQ(Run(Text(command.Get()), (u"/Records/Record/" + std::u16string(c.column)).c_str()),
              c.answered);
  }
}

// Both games are home wins, 5 to 2 and 3 to 1, so the query's case expression has to pick team
// 702, where pitcher 90 is on the roster. Had it picked the visitors, 701, the left join would
// leave the pitcher's name empty.
TEST_F(Builders, TheSavePitcherIsFoundWhicheverTeamWonAndGamesDoNotRepeat) {
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(BuildCmdScoreByLeague(u"Scores", u"7", command.ReleaseAndGetAddressOf(), false), S_OK);
  const std::u16string query = Text(command.Get());
  // The join needs the game's id as well as the pitcher's. Pitcher 90 saved both games, so a join
  // by pitcher alone would match two rows for each game and answer four in place of two.
  EXPECT_NE(
      query.find(u"SAVEPITCH on SAVEPITCH.COMPID = BA_COMPETITIONS.COMPID and SAVEPITCH.PLRID = "
                 u"BA_COMPETITIONS.SAVEPITCHID"),
      std::u16string::npos);
  ComPtr<IXMLDOMDocument> answer = Run(query);
  ASSERT_TRUE(answer);
  // The exact list checks two things at once: no game is lost and none comes twice.
  EXPECT_EQ(Texts(answer.Get(), u"/Records/Record/COMPID"),
            (std::vector<std::u16string>{u"7001", u"7002"}));
  // Columns from the joined sub-selects keep their alias in the answer's element names, while
  // those of the game table, such as COMPID, stand bare.
  EXPECT_EQ(Texts(answer.Get(), u"/Records/Record/SAVEPITCH.SAVEPITCHNAME"),
            (std::vector<std::u16string>{u"Closer", u"Closer"}));
  EXPECT_EQ(Texts(answer.Get(), u"/Records/Record/SAVEPITCH.SAVEPITCHNUM"),
            (std::vector<std::u16string>{u"45", u"45"}));
  // In game 7001 the half is B, so the runner is looked up in the home team 702, and player 91 is
  // found. In game 7002 the half is T and no runner is set: the left join keeps the game, and the
  // name is empty.
  EXPECT_EQ(Texts(answer.Get(), u"/Records/Record/OB1.OB1NAME"),
            (std::vector<std::u16string>{u"Runner", u""}));
}

// Builds the leaders of a league twice and those of a competition once, with the same `command`
// pointer taking each new command in turn. The expected numbers come from the two BB_STATS rows of
// player 5001.
TEST_F(Builders, StatisticsSelectTheChosenFieldsAndFormulas) {
  DriverFieldMap fields;
  WizardFields(fields, {u"POINTS", u"REBOUNDS"});
  DriverFormulaMap formulas;
  formulas.Set(u"EFF", u"POINTS+REBOUNDS");
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(BuildCmdStatLeadersByLeague(u"Leaders", u"1", &fields, &formulas,
                                        command.ReleaseAndGetAddressOf(), false),
            S_OK);
  // Chosen fields come first, then the formulas in brackets under their names, then the player's
  // name from ROSTERS. Fields that are in the map but not chosen do not appear.
  EXPECT_EQ(
      U8(Text(command.Get())),
      "SELECT POINTS, REBOUNDS, ( POINTS+REBOUNDS ) AS 'EFF', FIRSTNAME, LASTNAME FROM BB_STATS, "
      "ROSTERS WHERE LGID = 1 AND COMPID = 0 AND BB_STATS.PLRID = ROSTERS.PLRID");
  // Each chosen field adds a condition with a blank of its own on either side, which is where the
  // doubled blanks and the one at the end come from. The formula adds no condition.
  EXPECT_EQ(U8(UpdateSql(command.Get())),
            "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BB_STATS' AND LGID = 1 AND COMPID = 0 AND  "
            "FIELDS LIKE '%POINTS%'  AND  FIELDS LIKE '%REBOUNDS%' ");
  // Only the row with COMPID 0 counts here: 20 + 10 = 30. If the row of game 1001 got in as well,
  // a second value, 12, would follow.
  EXPECT_EQ(Run(Text(command.Get()), u"/Records/Record/EFF"), (std::vector<std::u16string>{u"30"}));
  EXPECT_EQ(Run(Text(command.Get()), u"/Records/Record/LASTNAME"),
            (std::vector<std::u16string>{u"Forward"}));

  // A field ROSTERS has too is qualified, so the join stays unambiguous.
  *fields.Find(u"PLRID") |= 3;
  // PLRID now carries both marks, so it has to be qualified in two places: as a column and inside
  // this formula.
  formulas.Set(u"F", u"PLRID+POINTS");
  ASSERT_EQ(BuildCmdStatLeadersByLeague(u"Leaders", u"1", &fields, &formulas,
                                        command.ReleaseAndGetAddressOf(), false),
            S_OK);
  // The qualified column follows the plain ones, although PLRID was put into the map first. `AS
  // PLRID` gives it back its bare name, and that is the name the answer is searched by below.
  EXPECT_EQ(
      U8(Text(command.Get())),
      "SELECT POINTS, REBOUNDS, BB_STATS.PLRID AS PLRID, ( POINTS+REBOUNDS ) AS 'EFF', ( "
      "BB_STATS.PLRID+POINTS ) AS 'F', FIRSTNAME, LASTNAME FROM BB_STATS, ROSTERS WHERE LGID = 1 "
      "AND COMPID = 0 AND BB_STATS.PLRID = ROSTERS.PLRID");
  EXPECT_EQ(Run(Text(command.Get()), u"/Records/Record/PLRID"),
            (std::vector<std::u16string>{u"5001"}));
  // 5001 + 20 = 5021, which shows that the qualified name inside the formula still reads the
  // player's id.
  EXPECT_EQ(Run(Text(command.Get()), u"/Records/Record/F"), (std::vector<std::u16string>{u"5021"}));

  // By competition: the ids' filter closes the query.
  const std::vector<std::u16string> game = {u"1001"};
  // A new map, because PLRID stays marked in the first one. The formula F, which uses PLRID, is
  // taken out for the same reason.
  DriverFieldMap chosen;
  WizardFields(chosen, {u"POINTS", u"REBOUNDS"});
  formulas.Remove(u"F");
  // The league serves here to find the table, BB_STATS. Neither text has a condition on LGID, and
  // the fixed COMPID = 0 gives way to the ids.
  ASSERT_EQ(BuildCmdStatLeadersByCompetition(u"Game", u"1", &game, &chosen, &formulas,
                                             command.ReleaseAndGetAddressOf(), false),
            S_OK);
  EXPECT_EQ(
      U8(Text(command.Get())),
      "SELECT POINTS, REBOUNDS, ( POINTS+REBOUNDS ) AS 'EFF', FIRSTNAME, LASTNAME FROM BB_STATS, "
      "ROSTERS WHERE BB_STATS.PLRID = ROSTERS.PLRID and (BB_STATS.COMPID = 1001)");
  EXPECT_EQ(
      U8(UpdateSql(command.Get())),
      "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BB_STATS' AND  FIELDS LIKE '%POINTS%'  AND  "
      "FIELDS LIKE '%REBOUNDS%'  and (BB_STATS.COMPID = 1001)");
  // Now the row of game 1001 is the one read: 8 + 4 = 12.
  EXPECT_EQ(Run(Text(command.Get()), u"/Records/Record/EFF"), (std::vector<std::u16string>{u"12"}));
}

// Both names contain quotes. The first shows that a quoted name still finds its group, the second
// that a name written like a condition does not become one.
TEST_F(Builders, AQuoteInTheNameStaysInsideItsLiteral) {
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(BuildCmdScoreByLeague(u"it's", u"7", command.ReleaseAndGetAddressOf(), false), S_OK);
  const std::u16string query = Text(command.Get());
  // The quote is doubled, which is how SQL writes a quote inside a literal.
  EXPECT_NE(query.find(u"BA_COMPETITIONS.GROUPID='it''s'"), std::u16string::npos);
  // Game 7003 is in another league and gets in by its group alone, so its presence shows that the
  // database read the name back as "it's". The inner join on LEAGUES means that league 99999 needs
  // a row there too.
  EXPECT_EQ(Run(query, u"/Records/Record/COMPID"),
            (std::vector<std::u16string>{u"7001", u"7002", u"7003"}));

  const std::vector<std::u16string> ids = {u"11"};
  // Were the quotes passed on as they are, this name would close the literal and the bracket and
  // add a condition that is true for every game. As a plain name it matches no group, and the id
  // 11 alone decides.
  ASSERT_EQ(BuildCmdScoreByCompetition(u"x') or ('1'='1", u"18", &ids,
                                       command.ReleaseAndGetAddressOf(), false),
            S_OK);
  EXPECT_EQ(Run(Text(command.Get()), u"/Records/Record/COMPID"),
            (std::vector<std::u16string>{u"11"}));
}

// Each case has one value that must be refused with E_INVALIDARG, and the values around it are
// valid wherever the case needs them. Afterwards the recorder and a count of the teams show that
// nothing of these values was run.
TEST_F(Builders, RefusedValuesMakeNothingAndReachNoStatement) {
  DriverFieldMap fields;
  WizardFields(fields, {u"POINTS"});
  DriverFieldMap unknown;
  // Marked as chosen, but no such field exists in BB_STATS.
  unknown.Set(u"NOPE", 1);
  DriverFormulaMap noFormula;
  DriverFormulaMap dropping;
  dropping.Set(u"X", u"POINTS; DROP TABLE TEAMS");
  DriverFormulaMap number;
  // Plain arithmetic, yet refused: a formula may combine fields, as POINTS+REBOUNDS does, but may
  // not contain a number.
  number.Set(u"X", u"POINTS*2");
  DriverFieldMap nothingChosen;
  // The fields are all there with 0, which differs from a null map: there is a selection, but it
  // is empty.
  WizardFields(nothingChosen, {});
  // The bracket would close the id filter early if the id were put into the text unchecked.
  const std::vector<std::u16string> badId = {u"11)"};
  struct Case {
    const char* label;
    Make make;
  };
  // Two cases have well-formed ids and are refused all the same: league 36, for which there are no
  // tables, and news by team, which is turned down even for the plain id 104.
  const Case cases[] = {
      {"league with a condition",
       [](IZLCACommand** c) { return BuildCmdScoreByLeague(u"", u"7 OR 1=1", c, true); }},
      {"teams of a league with a condition",
       [](IZLCACommand** c) { return BuildCmdTeamsByLeague(u"", u"7 OR 1=1", c, true); }},
      {"team with a separator",
       [](IZLCACommand** c) { return BuildCmdRostersByTeam(u"", u"5;", c, true); }},
      {"score team with a separator",
       [](IZLCACommand** c) { return BuildCmdScoreByTeam(u"", u"1", u"5;", c, true); }},
      {"conference with a quote",
       [](IZLCACommand** c) { return BuildCmdScoreByConference(u"", u"1", u"1'", c, true); }},
      {"division as words",
       [](IZLCACommand** c) { return BuildCmdScoreByDivision(u"", u"1", u"x", c, true); }},
      {"competition id with a bracket",
       [&](IZLCACommand** c) { return BuildCmdScoreByCompetition(u"", u"18", &badId, c, true); }},
      {"statistics competition id with a bracket",
       [&](IZLCACommand** c) {
         // The fields are valid and there is no formula, so the id is the one thing that can be
         // refused.
         return BuildCmdStatLeadersByCompetition(u"", u"1", &badId, &fields, &noFormula, c, true);
       }},
      {"unknown field",
       [&](IZLCACommand** c) {
         return BuildCmdStatLeadersByLeague(u"", u"1", &unknown, &noFormula, c, true);
       }},
      {"formula with a statement",
       [&](IZLCACommand** c) {
         return BuildCmdStatLeadersByLeague(u"", u"1", &fields, &dropping, c, true);
       }},
      {"formula with a number",
       [&](IZLCACommand** c) {
         return BuildCmdStatLeadersByLeague(u"", u"1", &fields, &number, c, true);
       }},
      {"sport without tables",
       [](IZLCACommand** c) { return BuildCmdScoreByLeague(u"", u"36", c, true); }},
      {"news by team", [](IZLCACommand** c) { return BuildCmdNewsByTeam(u"", u"104", c, true); }},
      {"no field and no formula",
       [&](IZLCACommand** c) {
         // With neither a field nor a formula there would be no statistic to select. The player's
         // name alone does not make a command.
         return BuildCmdStatLeadersByLeague(u"", u"1", &nothingChosen, &noFormula, c, true);
       }},
      {"statistics without maps",
       [](IZLCACommand** c) {
         return BuildCmdStatLeadersByLeague(u"", u"1", nullptr, nullptr, c, true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // What the out pointer held is released (the leak check sees it).
    IZLCACommand* held = nullptr;
    // A raw pointer is used on purpose here: ReleaseAndGetAddressOf would empty a ComPtr before
    // the call, and the builder would not get to see an old command.
    ASSERT_EQ(CreateTextCommand(u"SELECT 1", &held), S_OK);
    EXPECT_EQ(c.make(&held), E_INVALIDARG);
    // A refusal also has to clear the pointer. Otherwise the caller would be left with an old
    // command that the builder has already released.
    EXPECT_EQ(held, nullptr);
    // Reached with a command only if the expectation above failed, and then keeps that failure
    // from adding a leak.
    if (held) held->Release();
  }
  // Only the fixed look-ups of the leagues and the schema reached the database.
  for (const std::u16string& statement : Recorder().Statements())
    EXPECT_EQ(statement, u"SELECT * FROM LEAGUES") << U8(statement);
  // The seven teams of kFixture, so the DROP TABLE in the formula did not run. The count comes
  // after the look at the recorder because it is itself a statement other than the league look-up.
  EXPECT_EQ(Run(u"SELECT COUNT(*) AS N FROM TEAMS", u"/Records/Record/N"),
            (std::vector<std::u16string>{u"7"}));
}

// Follows one command through all it carries: name, type, change query and schema, then a watch by
// the database and a round trip through XML. The last step builds it again without a schema.
TEST_F(Builders, TheScoreCommandCarriesItsTypeChangeQueryAndRecordSchema) {
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(BuildCmdScoreByLeague(u"", u"7", command.ReleaseAndGetAddressOf(), true), S_OK);
  Bstr name;
  ASSERT_EQ(command->get_Name(name.Out()), S_OK);
  EXPECT_EQ(name.View(), u"STATS Command");
  LONG cid = 0;
  ASSERT_EQ(command->get_CID(&cid), S_OK);
  EXPECT_EQ(cid, 1027);
  EXPECT_EQ(U8(UpdateSql(command.Get())),
            "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS' AND LGID = 7");
  // Type and language as a new command has them.
  ComPtr<IZLCACommand> fresh;
  ASSERT_EQ(CreateTextCommand(u"SELECT 1", fresh.ReleaseAndGetAddressOf()), S_OK);
  ZLCACommandType type{}, freshType{};
  ZLCACommandLanguage language{}, freshLanguage{};
  // The values are compared with those of a fresh text command and not with constants, so the test
  // holds that the builder leaves them alone, whatever they are.
  command->get_CommandType(&type);
  fresh->get_CommandType(&freshType);
  command->get_CommandLanguage(&language);
  fresh->get_CommandLanguage(&freshLanguage);
  EXPECT_EQ(type, freshType);
  EXPECT_EQ(language, freshLanguage);

  ComPtr<IZLCASchema> schema;
  ASSERT_EQ(command->get_Schema(schema.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(schema);
  LONG count = 0;
  schema->get_ChildCount(&count);
  // The schema has one child, the Record element, and the columns are that element's children. The
  // count has to be right before child 0 is asked for.
  ASSERT_EQ(count, 1);
  ComPtr<IZLCASchemaElement> record;
  ASSERT_EQ(schema->get_Child(0, record.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(record->get_Name(name.Out()), S_OK);
  EXPECT_EQ(name.View(), u"Record");
  ZLCASchemaOccurs occurs{};
  record->get_Occurrence(&occurs);
  // An answer holds one Record per game, so the element has to be allowed more than once.
  EXPECT_EQ(occurs, ZLCAOccursMultiple);
  // These are the columns of the game table alone, in their order. What the query joins in, such
  // as the league's, teams' and pitchers' names, is not described by the schema.
  const std::vector<std::string> baseball = {
      "COMPID:3",   "LGID:3",     "GROUPID:8",      "PRIORITY:3", "VTMID:3",      "HTMID:3",
      "VSCORE:3",   "HSCORE:3",   "GAMEDATETIME:8", "GAMETIME:8", "INNING:8",     "VRECORD:8",
      "HRECORD:8",  "VRANK:3",    "HRANK:3",        "OUTS:3",     "TOP_BOTTOM:8", "RUNNERS:3",
      "VPITCHID:3", "HPITCHID:3", "SAVEPITCHID:3",  "GAMENOTE:8", "BALLS:3",      "STRIKES:3",
      "ONBASE1:3",  "ONBASE2:3",  "ONBASE3:3",      "BATTERID:3", "GAMESTATUS:8", "VHITS:8",
      "HHITS:8",    "VERR:8",     "HERR:8",         "DISABLED:3"};
  // Checks the list above and not the builder, so an entry lost in an edit is reported here and
  // not as a wrong schema.
  ASSERT_EQ(baseball.size(), 34u);
  EXPECT_EQ(Columns(record.Get()), baseball);

  // The database watches the built command.
  ComPtr<IZanSportsDB> database;
  ASSERT_EQ(CSportsDBClient::Instance().GetDatabase(database.ReleaseAndGetAddressOf()), S_OK);
  LONG cookie = 0;
  // Asks the database to accept the command as built, change query included. The cookie it hands
  // out is given back at once, so the watch does not outlast the check.
  EXPECT_EQ(database->Watch(command.Get(), &cookie), S_OK);
  EXPECT_EQ(database->Unwatch(cookie), S_OK);

  // The change query survives the command's XML form.
  ComPtr<IZLXmlPersist> persist;
  ASSERT_EQ(command->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  Bstr xml;
  ASSERT_EQ(persist->SaveXml(0, xml.Out()), S_OK);
  ComPtr<IZLCACommand> loaded;
  // The command to load into starts with another text and no change query from a builder, so
  // finding both afterwards shows that they came from the XML.
  ASSERT_EQ(CreateTextCommand(u"SELECT 1", loaded.ReleaseAndGetAddressOf()), S_OK);
  // `persist` moves from the built command to the new one here. The XML was already taken out, so
  // nothing more is needed from the first.
  ASSERT_EQ(loaded->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(persist->LoadXml(0, xml.Get()), S_OK);
  EXPECT_EQ(U8(UpdateSql(loaded.Get())),
            "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS' AND LGID = 7");
  EXPECT_EQ(Text(loaded.Get()), Text(command.Get()));

  // Without the flag: no schema.
  ASSERT_EQ(BuildCmdScoreByLeague(u"Scores", u"7", command.ReleaseAndGetAddressOf(), false), S_OK);
  // The pointer still holds the earlier schema, and ReleaseAndGetAddressOf drops it before the
  // call. A null afterwards therefore speaks for the new command.
  command->get_Schema(schema.ReleaseAndGetAddressOf());
  EXPECT_FALSE(schema);
}

// Unlike the score schema, which lists the whole table, this one has to be cut down to the
// selection. The test checks the cut result and then that the shared original was not cut with it.
TEST_F(Builders, TheStatisticsSchemaHoldsOnlyTheChosenColumnsAndTheFormula) {
  DriverFieldMap fields;
  WizardFields(fields, {u"POINTS", u"REBOUNDS"});
  DriverFormulaMap formulas;
  formulas.Set(u"EFF", u"POINTS+REBOUNDS");
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(BuildCmdStatLeadersByLeague(u"Leaders", u"1", &fields, &formulas,
                                        command.ReleaseAndGetAddressOf(), true),
            S_OK);
  ComPtr<IZLCASchema> schema;
  ASSERT_EQ(command->get_Schema(schema.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(schema);
  ComPtr<IZLCASchemaElement> record;
  ASSERT_EQ(schema->get_Child(0, record.ReleaseAndGetAddressOf()), S_OK);
  // The formula becomes a column under its own name, after the fields and with the same type
  // number as the two it adds up. FIRSTNAME and LASTNAME are selected by the query but not
  // described here.
  EXPECT_EQ(Columns(record.Get()), (std::vector<std::string>{"POINTS:3", "REBOUNDS:3", "EFF:3"}));
  // The client's schema document keeps every field.
  ComPtr<IXMLDOMNode> original;
  // The builder has to cut down a copy. If it removed fields from the client's own node, later
  // commands for the same table would be built from what was left.
  ASSERT_EQ(CSportsDBClient::Instance().GetSchemaTableNode(u"BB_STATS",
                                                           original.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IXMLDOMNodeList> list;
  ASSERT_EQ(original->selectNodes(Bstr(u"./Field").Get(), list.ReleaseAndGetAddressOf()), S_OK);
  LONG count = 0;
  list->get_length(&count);
  // The same 19 fields that WizardFields puts into the map. A field added to the table's schema
  // has to be added in both places.
  EXPECT_EQ(count, 19);
}

// Goes through the builders with two kinds of bad call: no place to put the command, and a
// selection that is null or empty. Both must give E_INVALIDARG.
TEST_F(Builders, EveryBuilderRefusesANullOutAndAMissingSelection) {
  DriverFieldMap fields;
  WizardFields(fields, {u"POINTS"});
  DriverFormulaMap formulas;
  const std::vector<std::u16string> ids = {u"11"};
  // Each builder with one selection given as `value` (the others valid).
  using Build = std::function<HRESULT(LPCOLESTR value, IZLCACommand**)>;
  // `build` takes the one selection under test and fills in the others itself. `requiresValue` is
  // false for the league list, which has no selection and would succeed with a missing one.
  struct Case {
    const char* label;
    Build build;
    bool requiresValue;
  };
  // Builders that take a league and a conference or division appear twice, once for each id, so
  // that a check on one cannot hide a missing check on the other.
  const Case cases[] = {
      {"all leagues", [](LPCOLESTR, IZLCACommand** c) { return BuildCmdAllLeagues(u"", c, true); },
       false},
      {"teams by league",
       [](LPCOLESTR v, IZLCACommand** c) { return BuildCmdTeamsByLeague(u"", v, c, true); }, true},
      {"rosters by team",
       [](LPCOLESTR v, IZLCACommand** c) { return BuildCmdRostersByTeam(u"", v, c, true); }, true},
      {"score by league",
       [](LPCOLESTR v, IZLCACommand** c) { return BuildCmdScoreByLeague(u"", v, c, true); }, true},
      {"score by competition",
       [&](LPCOLESTR v, IZLCACommand** c) {
         // The id list is valid and not empty, so the missing league is the one reason to refuse.
         return BuildCmdScoreByCompetition(u"", v, &ids, c, true);
       },
       true},
      {"news by league",
       [](LPCOLESTR v, IZLCACommand** c) { return BuildCmdNewsByLeague(u"", v, c, true); }, true},
      {"news by team",
       [](LPCOLESTR v, IZLCACommand** c) { return BuildCmdNewsByTeam(u"", v, c, true); }, true},
      {"score by rank",
       [](LPCOLESTR v, IZLCACommand** c) { return BuildCmdScoreByRank(u"", v, c, true); }, true},
      {"standings by league",
       [](LPCOLESTR v, IZLCACommand** c) { return BuildCmdStandingsByLeague(u"", v, c, true); },
       true},
      {"score by team",
       [](LPCOLESTR v, IZLCACommand** c) { return BuildCmdScoreByTeam(u"", u"1", v, c, true); },
       true},
      {"leaders by league",
       [&](LPCOLESTR v, IZLCACommand** c) {
         return BuildCmdStatLeadersByLeague(u"", v, &fields, &formulas, c, true);
       },
       true},
      {"leaders by competition",
       [&](LPCOLESTR v, IZLCACommand** c) {
         return BuildCmdStatLeadersByCompetition(u"", v, &ids, &fields, &formulas, c, true);
       },
       true},
      {"score by conference, league",
       [](LPCOLESTR v, IZLCACommand** c) {
         return BuildCmdScoreByConference(u"", v, u"1", c, true);
       },
       true},
      {"score by conference, conference",
       [](LPCOLESTR v, IZLCACommand** c) {
         return BuildCmdScoreByConference(u"", u"1", v, c, true);
       },
       true},
      {"score by division, league",
       [](LPCOLESTR v, IZLCACommand** c) {
         return BuildCmdScoreByDivision(u"", v, u"11", c, true);
       },
       true},
      {"score by division, division",
       [](LPCOLESTR v, IZLCACommand** c) { return BuildCmdScoreByDivision(u"", u"1", v, c, true); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The selection is a usable "1" here, so that the null out pointer is what gets refused. The
    // builder has to notice it before it writes a result or clears the old one.
    EXPECT_EQ(c.build(u"1", nullptr), E_INVALIDARG);
    if (!c.requiresValue) continue;
    // Null and empty have to be treated alike. The casts give both entries the same type, which a
    // braced list in a range-for needs.
    for (LPCOLESTR missing : {static_cast<LPCOLESTR>(nullptr), static_cast<LPCOLESTR>(u"")}) {
      ComPtr<IZLCACommand> command;
      EXPECT_EQ(c.build(missing, command.ReleaseAndGetAddressOf()), E_INVALIDARG);
      // Besides the error code, the caller must be left without a command.
      EXPECT_FALSE(command);
    }
  }
}

}  // namespace
}  // namespace driverframework_test
