// The Pointstreak command types on a connected driver's "PointstreakSports":
// the query and change texts against golden texts written from the
// command types' description, the games each query answers, the values
// that cannot change a statement, and the command with its schema.
// Invented clubs (TMID 901-907) beside the seeded team 7 of league 12.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CPointstreakPPCommand.h"
#include "CSportsDBClient.h"
#include "XmlHelpers.h"
#include "command_test_support.h"
#include "pointstreak_test_support.h"

namespace {

using namespace pointstreak_test;
using Games = std::vector<std::string>;
using Type = CPointstreakPPCommand::Type;
using Choices = PointstreakCommandChoices;
using Ids = std::vector<std::u16string>;

// The builders return UTF-16 and the golden files are read as bytes, so texts are compared as
// UTF-8.
std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// The file is named after the type number, such as 1027.sql. One that cannot be opened reads as an
// empty text; no error is raised here.
std::string Golden(LONG type) {
  std::ifstream file(fs::path(POINTSTREAK_GOLDEN) / (std::to_string(type) + ".sql"),
                     std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  // Line ends at the end of the file are dropped, however many there are, so a final newline does
  // not count. Those inside the statement stay and must match.
  std::string bytes = text.str();
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  return bytes;
}

// Ranks: team 7 3, 901 5, 902 8; 906 and 907 unranked; 903 disabled.
// Conference 10 (the seeded "USHL East"): teams 7 and 901; division 4: team 902.
const char16_t kFixture[] =
    u"<Records><Table name=\"TEAMS\" action=\"Update\"/><Table name=\"HK_COMPETITIONS\" "
    u"action=\"Update\"/>"
    u"<Table name=\"LEAGUES\" action=\"Update\"/>"
    u"<Record "
    u"Table=\"LEAGUES\"><LGID>999</LGID><DISP_NAME>LAX</DISP_NAME><SPORT>Lacrosse</SPORT></Record>"
    u"<Record "
    u"Table=\"TEAMS\"><TMID>7</TMID><LGID>12</LGID><CONFID>10</CONFID><TMRANK>3</"
    u"TMRANK><SHORTNAME>SEVEN</SHORTNAME></Record>"
    u"<Record "
    u"Table=\"TEAMS\"><TMID>901</TMID><LGID>12</LGID><CONFID>10</CONFID><TMRANK>5</"
    u"TMRANK><SHORTNAME>NTH</SHORTNAME></Record>"
    u"<Record "
    u"Table=\"TEAMS\"><TMID>902</TMID><LGID>12</LGID><DIVID>4</DIVID><TMRANK>8</"
    u"TMRANK><SHORTNAME>STH</SHORTNAME></Record>"
    u"<Record "
    u"Table=\"TEAMS\"><TMID>903</TMID><LGID>12</LGID><CONFID>10</CONFID><SHORTNAME>OFF</"
    u"SHORTNAME><DISABLED>true</DISABLED></Record>"
    u"<Record Table=\"TEAMS\"><TMID>904</TMID><LGID>49</LGID><SHORTNAME>EST</SHORTNAME></Record>"
    u"<Record Table=\"TEAMS\"><TMID>905</TMID><LGID>49</LGID><SHORTNAME>WST</SHORTNAME></Record>"
    u"<Record Table=\"TEAMS\"><TMID>906</TMID><LGID>12</LGID><SHORTNAME>CTR</SHORTNAME></Record>"
    u"<Record Table=\"TEAMS\"><TMID>907</TMID><LGID>12</LGID><SHORTNAME>MID</SHORTNAME></Record>"
    u"<Record "
    u"Table=\"HK_COMPETITIONS\"><COMPID>11</COMPID><LGID>12</LGID><VTMID>7</VTMID><HTMID>906</"
    u"HTMID><GAMEDATETIME>2013-01-20 19:00</GAMEDATETIME></Record>"
    u"<Record "
    u"Table=\"HK_COMPETITIONS\"><COMPID>12</COMPID><LGID>12</LGID><VTMID>901</VTMID><HTMID>906</"
    u"HTMID><GAMEDATETIME>2013-01-20 18:00</GAMEDATETIME></Record>"
    u"<Record "
    u"Table=\"HK_COMPETITIONS\"><COMPID>13</COMPID><LGID>12</LGID><VTMID>903</VTMID><HTMID>901</"
    u"HTMID><GAMEDATETIME>2013-01-20 17:00</GAMEDATETIME></Record>"
    u"<Record "
    u"Table=\"HK_COMPETITIONS\"><COMPID>14</COMPID><LGID>49</LGID><VTMID>904</VTMID><HTMID>905</"
    u"HTMID><GROUPID>Late</GROUPID><GAMEDATETIME>2013-01-20 16:00</GAMEDATETIME></Record>"
    u"<Record "
    u"Table=\"HK_COMPETITIONS\"><COMPID>15</COMPID><LGID>49</LGID><VTMID>905</VTMID><HTMID>904</"
    u"HTMID><GAMEDATETIME>2013-01-20 15:00</GAMEDATETIME></Record>"
    u"<Record "
    u"Table=\"HK_COMPETITIONS\"><COMPID>17</COMPID><LGID>12</LGID><VTMID>906</VTMID><HTMID>902</"
    u"HTMID><GAMEDATETIME>2013-01-20 17:30</GAMEDATETIME></Record>"
    u"<Record "
    u"Table=\"HK_COMPETITIONS\"><COMPID>18</COMPID><LGID>12</LGID><VTMID>906</VTMID><HTMID>907</"
    u"HTMID><GAMEDATETIME>2013-01-20 17:15</GAMEDATETIME></Record>"
    u"<Record "
    u"Table=\"HK_COMPETITIONS\"><COMPID>19</COMPID><LGID>49</LGID><VTMID>905</VTMID><HTMID>904</"
    u"HTMID><GROUPID>it's late</GROUPID><GAMEDATETIME>2013-01-20 14:00</GAMEDATETIME></Record>"
    u"</Records>";

// Gives each test a connected driver whose database holds kFixture. The expected game lists below
// depend on the ranks, conferences, times and groups in those records, so changing a record means
// working the lists out again.
class PointstreakCommands : public PointstreakCodeTest {
 protected:
  void SetUp() override {
    PointstreakCodeTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before driver_ is used.
    if (HasFatalFailure()) return;
    // No feed: the tests read only what they store.
    ASSERT_NO_FATAL_FAILURE(ConnectWithLeaguesOff(driver_.Get()));
    driverframework_test::PersistRecords(kFixture);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp failed, so the driver may be null. It is
    // disconnected before the base class takes down the rest.
    if (driver_) driver_->Disconnect();
    PointstreakCodeTest::TearDown();
  }

  // The records' texts of `element`, in answer order.
  static Games Column(const std::u16string& sql, const char16_t* element) {
    return driverframework_test::QueryColumnTexts(sql, element);
  }
};

// One set of choices serves all six types, each taking its own part: league 12 for 1027, games 11
// and 12 for 1291, team 7 for 4103, conference 10 for 16451, division 4 for 20611. The name is
// also the GROUPID of game 14, which is how that game of league 49 gets into the answers.
const Choices kLate{u"Late", u"12", u"7", u"10", u"4", Ids{u"11", u"12"}};

TEST_F(PointstreakCommands, QueryTextsEqualTheGoldenTexts) {
  for (LONG type : {1027, 1291, 4103, 2307, 16451, 20611}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(U8(CPointstreakPPCommand::BuildQuerySql(type, kLate)), Golden(type));
  }
  // The change texts are compared exactly, down to the lower-case "and" of 1291. League, game and
  // team ids stand without quotes, conference and division ids with them, and 2307 uses none of
  // the choices.
  const struct {
    LONG type;
    const char* change;
  } changes[] = {
      {1027, "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'HK_COMPETITIONS' AND LGID = 12"},
      {1291,
       "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'HK_COMPETITIONS' and (COMPID = 11 or COMPID = "
       "12)"},
      {4103, "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'HK_COMPETITIONS' AND TMID = 7"},
      {2307, "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'RANK'"},
      {16451, "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'HK_COMPETITIONS' AND CONFID = '10'"},
      {20611, "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'HK_COMPETITIONS' AND DIVID = '4'"},
  };
  for (const auto& c : changes)
    EXPECT_EQ(U8(CPointstreakPPCommand::BuildChangeSql(c.type, kLate)), c.change) << c.type;

  // The competition filter, and none without chosen games.
  EXPECT_EQ(U8(CPointstreakPPCommand::BuildCompetitionFilter({u"11", u"12"})),
            "(COMPID = 11 or COMPID = 12) ");
  // The filter ends in a space of its own, which is why two spaces stand before OR in the expected
  // text.
  const std::string filtered = U8(CPointstreakPPCommand::BuildQuerySql(1291, kLate));
  EXPECT_NE(filtered.find(
                "AND ((COMPID = 11 or COMPID = 12)  OR HK_COMPETITIONS.GROUPID = 'Late') ORDER BY"),
            std::string::npos);
  // A missing list and an empty one must act alike: no COMPID condition in the query, and no
  // change query at all.
  for (const auto& none : {std::optional<Ids>{}, std::optional<Ids>{Ids{}}}) {
    Choices c = kLate;
    c.competitions = none;
    const std::string text = U8(CPointstreakPPCommand::BuildQuerySql(1291, c));
    EXPECT_NE(text.find("IS NULL) ORDER BY"), std::string::npos);
    EXPECT_EQ(text.find("COMPID ="), std::string::npos);
    EXPECT_EQ(CPointstreakPPCommand::BuildChangeSql(1291, c), u"");
  }
}

// The expected texts are made from the golden ones by replacing each quoted group name, so
// everything else in a statement must stay as it was.
TEST_F(PointstreakCommands, TheGroupIsTheNameWithItsQuotesDoubled) {
  Choices unnamed = kLate;
  // With an empty name the query falls back to the group 'Pointstreak Command'.
  unnamed.name.clear();
  Choices quoted = kLate;
  quoted.name = u"it's late";
  for (LONG type : {1027, 1291, 4103, 2307, 16451, 20611}) {
    SCOPED_TRACE(type);
    std::string golden = Golden(type);
    std::string expected = golden;
    // The 6 characters of 'Late' with its quotes become 21, and the search goes on behind them: 19
    // letters and space plus two quotes.
    for (size_t at = 0; (at = expected.find("'Late'", at)) != std::string::npos; at += 21)
      expected.replace(at, 6, "'Pointstreak Command'");
    EXPECT_EQ(U8(CPointstreakPPCommand::BuildQuerySql(type, unnamed)), expected);
    expected = golden;
    // Here the replacement has 12 characters: the doubled quote counts as two, and the outer
    // quotes add two more.
    for (size_t at = 0; (at = expected.find("'Late'", at)) != std::string::npos; at += 12)
      expected.replace(at, 6, "'it''s late'");
    EXPECT_EQ(U8(CPointstreakPPCommand::BuildQuerySql(type, quoted)), expected);
  }
  // The quoted name selects the games grouped under it, and nothing more.
  Choices byLeague = quoted;
  // Game 19 carries this group and starts first, at 14:00, so it takes the place of game 14. The
  // others are league 12's games by time; game 13 is left out because its visitor, team 903, is
  // disabled.
  EXPECT_EQ(Column(CPointstreakPPCommand::BuildQuerySql(1027, byLeague), u"COMPID"),
            (Games{"19", "18", "17", "12", "11"}));
}

// One bad value must stop the whole build. An empty text is expected, not a statement with the bad
// part left out, and the command built from the same choices must fail as well.
TEST_F(PointstreakCommands, UnsafeValuesBuildNothing) {
  // Each row spoils the value its type uses. In the 1291 row the first id is good and the second
  // is not, which must be enough to refuse both. League 999 is the fixture's lacrosse league, a
  // valid number that still builds nothing.
  const struct {
    LONG type;
    Choices choices;
  } cases[] = {
      {1027, {u"n", u"12 OR 1=1", u"", u"", u"", std::nullopt}},
      {1027, {u"n", u"'12'", u"", u"", u"", std::nullopt}},
      {4103, {u"n", u"12", u"7;", u"", u"", std::nullopt}},
      {1291, {u"n", u"12", u"", u"", u"", Ids{u"11", u"11)"}}},
      {16451, {u"n", u"12", u"", u"10' OR '1'='1", u"", std::nullopt}},
      {20611, {u"n", u"12", u"", u"", u"4 or 1=1", std::nullopt}},
      // A league of a sport without tables of its own.
      {1027, {u"n", u"999", u"", u"", u"", std::nullopt}},
      {16451, {u"n", u"999", u"", u"10", u"", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(CPointstreakPPCommand::BuildQuerySql(c.type, c.choices), u"");
    if (c.type != 2307) {
      EXPECT_EQ(CPointstreakPPCommand::BuildChangeSql(c.type, c.choices), u"");
    }
    ComPtr<IZLCACommand> command;
    // The command is refused with E_INVALIDARG and the out pointer stays empty, so a caller never
    // receives a command without a statement.
    EXPECT_EQ(CPointstreakPPCommand::BuildPointstreakCommand(c.type, c.choices,
                                                             command.ReleaseAndGetAddressOf()),
              E_INVALIDARG);
    EXPECT_FALSE(command);
  }
  ComPtr<IZLCACommand> command;
  // 8195 is none of the six types used in these tests, and it is answered with E_POINTER instead
  // of E_INVALIDARG.
  EXPECT_EQ(
      CPointstreakPPCommand::BuildPointstreakCommand(8195, kLate, command.ReleaseAndGetAddressOf()),
      E_POINTER);
  // Only name and league are given, so the team is empty; a missing id is refused like a malformed
  // one.
  EXPECT_EQ(CPointstreakPPCommand::BuildPointstreakCommand(4103, {u"n", u"12"},
                                                           command.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  EXPECT_EQ(
      CPointstreakPPCommand::GetResultTableCommand(1027, u"999", command.ReleaseAndGetAddressOf()),
      E_FAIL);
  EXPECT_FALSE(command);
}

TEST_F(PointstreakCommands, EachQueryAnswersItsGames) {
  // All but 2307 list games by start time and add game 14 through its group. 2307 goes by rank and
  // leaves the group out: game 11 has team 7 (rank 3), game 12 team 901 (5), game 17 team 902 (8),
  // while both teams of game 18 are unranked. Game 13 appears nowhere, since team 903 is disabled,
  // although its opponent 901 is ranked and in conference 10.
  const struct {
    LONG type;
    Games games;
  } cases[] = {
      {1027, {"14", "18", "17", "12", "11"}},
      {1291, {"14", "12", "11"}},
      {4103, {"14", "11"}},
      {2307, {"11", "12", "17"}},
      {16451, {"14", "12", "11"}},
      {20611, {"14", "17"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::u16string sql = CPointstreakPPCommand::BuildQuerySql(c.type, kLate);
    EXPECT_EQ(Column(sql, u"COMPID"), c.games);
    // Each change query is one the database takes.
    const std::u16string change = CPointstreakPPCommand::BuildChangeSql(c.type, kLate);
    // COUNT(*) without grouping gives one row even when nothing has changed, so a single text
    // shows that the database ran the inner statement, whatever the count is.
    EXPECT_EQ(Column(u"SELECT COUNT(*) AS N FROM (" + change + u")", u"N").size(), 1u)
        << U8(change);
  }
  // Without chosen games, every enabled game of the league and the group's.
  Choices all = kLate;
  all.competitions.reset();
  // The answer equals that of type 1027: without a game list the league alone decides, and the
  // group still adds game 14.
  EXPECT_EQ(Column(CPointstreakPPCommand::BuildQuerySql(1291, all), u"COMPID"),
            (Games{"14", "18", "17", "12", "11"}));
  // The names the output's score writers read.
  const std::u16string byLeague = CPointstreakPPCommand::BuildQuerySql(1027, kLate);
  // The names follow the game order 14, 18, 17, 12, 11. Game 14 is 904 at 905, hence EST and WST;
  // game 11 is 7 at 906, hence SEVEN and CTR.
  EXPECT_EQ(Column(byLeague, u"VTEAMINFO.VNAME"), (Games{"EST", "CTR", "CTR", "NTH", "SEVEN"}));
  EXPECT_EQ(Column(byLeague, u"HTEAMINFO.HNAME"), (Games{"WST", "MID", "STH", "CTR", "CTR"}));
  EXPECT_EQ(Column(byLeague, u"LGINFO.LGNAME"), (Games{"USHL", "CHL", "CHL", "CHL", "CHL"}));
  // For a conference query LGNAME holds the conference's name in every row, also for game 14,
  // which belongs to another league.
  EXPECT_EQ(Column(CPointstreakPPCommand::BuildQuerySql(16451, kLate), u"LGINFO.LGNAME"),
            (Games{"USHL East", "USHL East", "USHL East"}));
}

TEST_F(PointstreakCommands, TheCommandCarriesTextChangeQueryAndTheTablesSchema) {
  for (LONG type : {1027, 1291, 4103, 2307, 16451, 20611}) {
    SCOPED_TRACE(type);
    ComPtr<IZLCACommand> command;
    // ASSERT leaves the whole test, not just this round of the loop, so the types after a failing
    // one are not tried. The trace names the type that failed.
    ASSERT_EQ(CPointstreakPPCommand::BuildPointstreakCommand(type, kLate,
                                                             command.ReleaseAndGetAddressOf()),
              S_OK);
    Bstr text;
    ASSERT_EQ(command->get_CommandText(text.Out()), S_OK);
    EXPECT_EQ(U8(text.View()), Golden(type));
    ASSERT_EQ(command->get_Name(text.Out()), S_OK);
    EXPECT_EQ(text.View(), u"Late");
    LONG cid = 0;
    // The command's CID is the type number itself.
    ASSERT_EQ(command->get_CID(&cid), S_OK);
    EXPECT_EQ(cid, type);
    ComPtr<IZLAttributes> attributes;
    // The change query is not part of the command's own text: it travels as the attribute
    // "UpdateSql", reached through a second interface of the same object.
    ASSERT_EQ(command->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf()),
              S_OK);
    platform::Variant change;
    ASSERT_EQ(attributes->GetAttribute(Bstr(u"UpdateSql").Get(), change.Out()), S_OK);
    // The variant's type must be known before bstrVal is read, since the member shares its storage
    // with the other value types.
    ASSERT_EQ(change.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(change.bstrVal), CPointstreakPPCommand::BuildChangeSql(type, kLate));

    ComPtr<IZLCASchema> schema;
    ASSERT_EQ(command->get_Schema(schema.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(schema);
    ComPtr<IZLCASchemaElement> record;
    ASSERT_EQ(schema->get_Child(0, record.ReleaseAndGetAddressOf()), S_OK);
    Bstr name;
    record->get_Name(name.Out());
    EXPECT_EQ(name.View(), u"Record");
    LONG count = 0;
    record->get_ChildCount(&count);
    // Pins the size of the schema and, below, its first and last field. It has to be an ASSERT,
    // because count - 1 is used as an index afterwards: 20 for the 21 fields.
    ASSERT_EQ(count, 21);
    ComPtr<IZLCASchemaElement> field;
    record->get_Child(0, field.ReleaseAndGetAddressOf());
    field->get_Name(name.Out());
    EXPECT_EQ(name.View(), u"COMPID");
    record->get_Child(count - 1, field.ReleaseAndGetAddressOf());
    field->get_Name(name.Out());
    EXPECT_EQ(name.View(), u"DISABLED");
  }
  // Without chosen games there is no change query to carry.
  Choices all = kLate;
  all.competitions.reset();
  ComPtr<IZLCACommand> command;
  // The missing game list is no error here: the command is still built, unlike one with a
  // malformed id.
  ASSERT_EQ(
      CPointstreakPPCommand::BuildPointstreakCommand(1291, all, command.ReleaseAndGetAddressOf()),
      S_OK);
  ComPtr<IZLAttributes> attributes;
  ASSERT_EQ(command->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf()),
            S_OK);
  platform::Variant change;
  const HRESULT hr = attributes->GetAttribute(Bstr(u"UpdateSql").Get(), change.Out());
  // Either outcome counts as no change query: the attribute is not found, or it is found and holds
  // nothing. A stored empty string would fail the test.
  EXPECT_TRUE(hr != S_OK || change.vt == VT_EMPTY) << hr;
}

}  // namespace
