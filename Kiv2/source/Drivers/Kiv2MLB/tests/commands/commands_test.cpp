// The MLB command types' queries on a connected driver's "MLBSports": the
// golden texts, the games each answers, the element names the output engine
// reads, the change texts and the result schemas. Invented clubs (TMID
// 901-906) and players.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CMLBDriver.h"
#include "CSportsDBClient.h"
#include "DriverCommands.h"
#include "MLBCommandBuilders.h"
#include "XmlHelpers.h"
#include "command_test_support.h"
#include "driver_test_support.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::SetSettingText;

const char16_t kFixture[] =
    u"<Records><Table name=\"TEAMS\" action=\"Update\"/><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>"
    u"<Table name=\"ROSTERS\" action=\"Update\"/><Table name=\"BA_STATS\" action=\"Update\"/>"
    u"<Table name=\"PERIODSCORES\" action=\"Update\"/><Table name=\"LEAGUES\" action=\"Update\"/>"
    u"<Record Table=\"LEAGUES\"><LGID>999</LGID><DISP_NAME>LAX</DISP_NAME><SPORT>Lacrosse</SPORT></Record>"
    u"<Record Table=\"TEAMS\"><TMID>901</TMID><LGID>103</LGID><DIVID>1</DIVID><SHORTNAME>NTH</SHORTNAME><LONGNAME>NORTH</LONGNAME><TMRANK>2</TMRANK><DISABLED>false</DISABLED></Record>"
    u"<Record Table=\"TEAMS\"><TMID>902</TMID><LGID>103</LGID><DIVID>2</DIVID><SHORTNAME>STH</SHORTNAME><LONGNAME>SOUTH</LONGNAME><DISABLED>false</DISABLED></Record>"
    u"<Record Table=\"TEAMS\"><TMID>903</TMID><LGID>104</LGID><DIVID>4</DIVID><SHORTNAME>EST</SHORTNAME><LONGNAME>EAST</LONGNAME><TMRANK>1</TMRANK></Record>"
    u"<Record Table=\"TEAMS\"><TMID>904</TMID><LGID>104</LGID><DIVID>5</DIVID><SHORTNAME>WST</SHORTNAME><LONGNAME>WEST</LONGNAME></Record>"
    u"<Record Table=\"TEAMS\"><TMID>905</TMID><LGID>103</LGID><DIVID>1</DIVID><SHORTNAME>DIS</SHORTNAME><DISABLED>true</DISABLED></Record>"
    u"<Record Table=\"TEAMS\"><TMID>906</TMID><LGID>103</LGID><DIVID>3</DIVID><SHORTNAME>CTR</SHORTNAME></Record>"
    // G1: the running game, the visitors ahead, a save pitcher on their side.
    u"<Record Table=\"BA_COMPETITIONS\"><COMPID>g1</COMPID><LGID>103</LGID><VTMID>901</VTMID><HTMID>902</HTMID>"
    u"<VSCORE>5</VSCORE><HSCORE>2</HSCORE><GAMEDATETIME>2013-04-22 19:05</GAMEDATETIME><INNING>7</INNING>"
    u"<TOP_BOTTOM>T</TOP_BOTTOM><VPITCHID>602</VPITCHID><HPITCHID>601</HPITCHID><SAVEPITCHID>703</SAVEPITCHID>"
    u"<BATTERID>611</BATTERID><ONBASE1>614</ONBASE1><HR_ID1>616</HR_ID1></Record>"
    u"<Record Table=\"BA_COMPETITIONS\"><COMPID>g2</COMPID><LGID>103</LGID><VTMID>902</VTMID><HTMID>901</HTMID>"
    u"<VSCORE>4</VSCORE><HSCORE>1</HSCORE><GAMEDATETIME>2013-04-22 13:10</GAMEDATETIME><SAVEPITCHID>704</SAVEPITCHID></Record>"
    u"<Record Table=\"BA_COMPETITIONS\"><COMPID>g3</COMPID><LGID>104</LGID><VTMID>903</VTMID><HTMID>904</HTMID>"
    u"<GAMEDATETIME>2013-04-22 12:00</GAMEDATETIME><GROUPID>Scores</GROUPID></Record>"
    u"<Record Table=\"BA_COMPETITIONS\"><COMPID>g4</COMPID><LGID>104</LGID><VTMID>904</VTMID><HTMID>903</HTMID>"
    u"<GAMEDATETIME>2013-04-22 11:00</GAMEDATETIME><GROUPID>O'Hara Nine</GROUPID></Record>"
    u"<Record Table=\"BA_COMPETITIONS\"><COMPID>g5</COMPID><LGID>103</LGID><VTMID>901</VTMID><HTMID>902</HTMID>"
    u"<GAMEDATETIME>2013-04-22 08:00</GAMEDATETIME><DISABLED>true</DISABLED></Record>"
    u"<Record Table=\"BA_COMPETITIONS\"><COMPID>g6</COMPID><LGID>103</LGID><VTMID>905</VTMID><HTMID>902</HTMID>"
    u"<GAMEDATETIME>2013-04-22 09:00</GAMEDATETIME></Record>"
    u"<Record Table=\"BA_COMPETITIONS\"><COMPID>g7</COMPID><LGID>103</LGID><VTMID>902</VTMID><HTMID>906</HTMID>"
    u"<GAMEDATETIME>2013-04-22 10:00</GAMEDATETIME></Record>"
    u"<Record Table=\"ROSTERS\"><PLRID>602</PLRID><TMID>901</TMID><JERSEY>22</JERSEY><DISP_NAME>Visitor Pitcher</DISP_NAME></Record>"
    u"<Record Table=\"ROSTERS\"><PLRID>601</PLRID><TMID>902</TMID><JERSEY>50</JERSEY><DISP_NAME>Home Pitcher</DISP_NAME></Record>"
    u"<Record Table=\"ROSTERS\"><PLRID>703</PLRID><TMID>901</TMID><JERSEY>13</JERSEY><DISP_NAME>Closing Arm</DISP_NAME></Record>"
    u"<Record Table=\"ROSTERS\"><PLRID>704</PLRID><TMID>902</TMID><JERSEY>14</JERSEY><DISP_NAME>Other Closer</DISP_NAME></Record>"
    u"<Record Table=\"ROSTERS\"><PLRID>611</PLRID><TMID>901</TMID><JERSEY>7</JERSEY><DISP_NAME>Lead Batter</DISP_NAME></Record>"
    u"<Record Table=\"ROSTERS\"><PLRID>614</PLRID><TMID>901</TMID><JERSEY>3</JERSEY><DISP_NAME>First Runner</DISP_NAME></Record>"
    u"<Record Table=\"ROSTERS\"><PLRID>616</PLRID><TMID>901</TMID><JERSEY>25</JERSEY><DISP_NAME>Long Ball</DISP_NAME></Record>"
    u"<Record Table=\"BA_STATS\"><PLRID>602</PLRID><COMPID>g1</COMPID><TMID>901</TMID><LGID>103</LGID><PERIOD>0</PERIOD><P_ERA>1.95</P_ERA><P_W>3</P_W><P_L>0</P_L></Record>"
    u"<Record Table=\"BA_STATS\"><PLRID>703</PLRID><COMPID>g1</COMPID><TMID>901</TMID><LGID>103</LGID><PERIOD>0</PERIOD><P_S>7</P_S></Record>"
    u"<Record Table=\"BA_STATS\"><PLRID>704</PLRID><COMPID>g2</COMPID><TMID>902</TMID><LGID>103</LGID><PERIOD>0</PERIOD><P_S>2</P_S></Record>"
    u"<Record Table=\"BA_STATS\"><PLRID>611</PLRID><COMPID>g1</COMPID><TMID>901</TMID><LGID>103</LGID><PERIOD>0</PERIOD><B_AVG>.310</B_AVG><B_HITS>2</B_HITS></Record>"
    u"<Record Table=\"BA_STATS\"><PLRID>616</PLRID><COMPID>g1</COMPID><TMID>901</TMID><LGID>103</LGID><PERIOD>0</PERIOD><B_HR>6</B_HR></Record>"
    u"<Record Table=\"BA_STATS\"><PLRID>616</PLRID><COMPID>g1</COMPID><TMID>901</TMID><LGID>103</LGID><PERIOD>1</PERIOD><B_HR>1</B_HR></Record>"
    u"<Record Table=\"BA_STATS\"><PLRID>611</PLRID><COMPID>g1</COMPID><TMID>901</TMID><LGID>103</LGID><PERIOD>-1</PERIOD><B_HITS>2</B_HITS></Record>"
    u"<Record Table=\"PERIODSCORES\"><COMPID>g1</COMPID><TMID>901</TMID><PERIOD>3</PERIOD><SCORE>2</SCORE><LABEL>3</LABEL></Record>"
    u"</Records>";

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

std::string Golden(const std::string& name) {
  std::ifstream file(fs::path(MLB_GOLDEN) / name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::string bytes = text.str();
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  return bytes;
}

class MLBCommands : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE, KIV2MLB_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const fs::path folder = Home() / "driver";
    fs::create_directories(folder);
    SetSettingText(CMLBDriver::kSettingsKey, u"DriverFolder", platform::Utf8ToUtf16(folder.string()) + u"/");
    ASSERT_EQ(platform::MakeComObject<CMLBDriver>(&driver_), S_OK);
    for (LONG slot = 0; slot < 8; ++slot) ASSERT_EQ(driver_->put_URLEnabled(slot, 0), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    driverframework_test::PersistRecords(kFixture);
  }
  void TearDown() override {
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
  }

  // The records' texts of `element`, in answer order.
  static std::vector<std::string> Column(const std::u16string& sql, const char16_t* element) {
    return driverframework_test::QueryColumnTexts(sql, element);
  }

  ComPtr<IMLBDriver> driver_;
};

using Games = std::vector<std::string>;

TEST_F(MLBCommands, EachTypesGoldenTextAnswersItsGames) {
  struct Case {
    const char* golden;
    LONG type;
    MLBCommandChoices choices;
    Games games;
  };
  const Case cases[] = {
      {"1027.sql", 1027, {u"Scores", u"103", u"", u"", std::nullopt}, {"g7", "g3", "g2", "g1"}},
      {"4167.sql", 4167, {u"Scores", u"103", u"901", u"", std::nullopt}, {"g3", "g2", "g1"}},
      {"2307.sql", 2307, {u"Scores", u"103", u"", u"", std::nullopt}, {"g3", "g2", "g1"}},
      {"1291.sql", 1291, {u"Scores", u"103", u"", u"", std::nullopt}, {"g6", "g7", "g3", "g2", "g1"}},
      {"1291-one.sql", 1291, {u"Scores", u"103", u"", u"", std::vector<std::u16string>{u"g1"}}, {"g3", "g1"}},
      {"2323.sql", 2323, {u"Scores", u"103", u"", u"1", std::nullopt}, {"g3", "g2", "g1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::u16string sql = BuildMLBQuerySql(c.type, c.choices);
    EXPECT_EQ(U8(sql), Golden(c.golden));
    EXPECT_EQ(Column(sql, u"COMPID"), c.games);
  }
  // The save pitcher only where the chosen team won.
  const std::u16string byTeam = BuildMLBQuerySql(4167, {u"Scores", u"103", u"901", u"", std::nullopt});
  EXPECT_EQ(Column(byTeam, u"SAVEPITCH.SAVEPITCHNAME"), (Games{"", "", "Closing Arm"}));
  // The division's display name stands for the league's.
  EXPECT_EQ(Column(BuildMLBQuerySql(2323, {u"Scores", u"103", u"", u"1", std::nullopt}), u"LGINFO.LGNAME"),
            (Games{"AL East", "AL East", "AL East"}));

  // The leaders: the box-score lines with their names.
  const std::u16string leaders = BuildMLBQuerySql(8195, {u"Leaders", u"103", u"", u"", std::nullopt});
  EXPECT_EQ(U8(leaders), Golden("8195.sql"));
  EXPECT_EQ(Column(leaders, u"PLR.PLAYERNAME"), (Games{"Lead Batter"}));
  EXPECT_EQ(Column(leaders, u"LEAGUE.LGNAME"), (Games{"AL"}));
  EXPECT_EQ(Column(leaders, u"PLRTEAM.TMSHORTNAME"), (Games{"NTH"}));
}

// The running game fills what the output engine reads by element name.
TEST_F(MLBCommands, TheScoreHeadNamesTheElementsTheOutputReads) {
  const std::u16string sql = BuildMLBQuerySql(1027, {u"Scores", u"103", u"", u"", std::nullopt});
  const std::pair<const char16_t*, const char*> elements[] = {
      {u"VPITCH.VPITCHNAME", "Visitor Pitcher"}, {u"VPITCH.VPITCHNUM", "22"},
      {u"VPITCHSTATS.VPITCHERA", "1.95"},       {u"VPITCHSTATS.VPITCHWINS", "3"},
      {u"HPITCH.HPITCHNAME", "Home Pitcher"},   {u"SAVEPITCH.SAVEPITCHNAME", "Closing Arm"},
      {u"SAVEPITCH.SAVEPITCH_SAVES", "7"},      {u"OB1.OB1NAME", "First Runner"},
      {u"BATTER.BATTERNAME", "Lead Batter"},    {u"BATTERSTATS.BATTER_AVG", ".310"},
      {u"VLINE3.LINESCORE_VTEAM3", "2"},        {u"VLINE3.LINESCORE_LABEL3", "3"},
      {u"HR1.HR_NAME1", "Long Ball"},           {u"HRSTATS1.HR_HRS1", "1"},
      {u"HRSEASONSTATS1.HR_STD1", "6"},         {u"LGINFO.LGNAME", "AL"},
      {u"VTEAMINFO.VNAME", "NTH"},              {u"HTEAMINFO.HLONGNAME", "SOUTH"},
      {u"VTEAMINFO.VRANK", "2"},
  };
  for (const auto& [element, value] : elements)
    EXPECT_EQ(Column(sql, element).back(), value) << U8(element);
}

TEST_F(MLBCommands, ValuesCannotChangeTheStatement) {
  // Quotes doubled: the name selects the games grouped under it.
  const std::u16string quoted = BuildMLBQuerySql(1027, {u"O'Hara Nine", u"103", u"", u"", std::nullopt});
  EXPECT_NE(quoted.find(u"GROUPID = 'O''Hara Nine'"), std::u16string::npos);
  EXPECT_EQ(Column(quoted, u"COMPID"), (Games{"g7", "g4", "g2", "g1"}));
  const std::u16string competition =
      BuildMLBQuerySql(1291, {u"x", u"103", u"", u"", std::vector<std::u16string>{u"g1' OR '1'='1"}});
  EXPECT_EQ(Column(competition, u"COMPID"), Games{});
  for (const auto& [type, choices] : std::vector<std::pair<LONG, MLBCommandChoices>>{
           {1027, {u"n", u"103 OR 1=1", u"", u"", std::nullopt}},
           {4167, {u"n", u"103", u"1 OR 1=1", u"", std::nullopt}},
           {2323, {u"n", u"103", u"", u"1'", std::nullopt}},
           {8195, {u"n", u"'103'", u"", u"", std::nullopt}}}) {
    EXPECT_TRUE(BuildMLBQuerySql(type, choices).empty()) << type;
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(BuildMLBCommand(type, choices, command.ReleaseAndGetAddressOf()), E_INVALIDARG) << type;
    EXPECT_FALSE(command);
  }
}

TEST_F(MLBCommands, CommandCarriesItsTextChangeQueryAndSchema) {
  ComPtr<IZLCACommand> command;
  const MLBCommandChoices scores{u"Scores", u"103", u"", u"", std::nullopt};
  ASSERT_EQ(BuildMLBCommand(1027, scores, command.ReleaseAndGetAddressOf()), S_OK);
  Bstr text;
  ASSERT_EQ(command->get_CommandText(text.Out()), S_OK);
  EXPECT_EQ(text.View(), BuildMLBQuerySql(1027, scores));
  ASSERT_EQ(command->get_Name(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Scores");
  LONG cid = 0;
  ASSERT_EQ(command->get_CID(&cid), S_OK);
  EXPECT_EQ(cid, 1027);
  ComPtr<IZLAttributes> attributes;
  ASSERT_EQ(command->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf()), S_OK);
  platform::Variant change;
  ASSERT_EQ(attributes->GetAttribute(Bstr(u"UpdateSql").Get(), change.Out()), S_OK);
  ASSERT_EQ(change.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(change.bstrVal),
            u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS' AND LGID = 103");

  // One "Record" element of 41 fields in field order, integers as VT_I4.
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
  EXPECT_EQ(count, 41);
  std::vector<std::string> fields;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IZLCASchemaElement> element;
    record->get_Child(i, element.ReleaseAndGetAddressOf());
    LONG type = 0;
    element->get_Name(name.Out());
    element->get_DataType(&type);
    fields.push_back(U8(name.View()) + ":" + std::to_string(type));
  }
  ASSERT_EQ(fields.size(), 41u);
  EXPECT_EQ(fields[0], "COMPID:8");
  EXPECT_EQ(fields[1], "LGID:3");
  EXPECT_EQ(fields.back(), "DISABLED:3");
  EXPECT_EQ(std::count(fields.begin(), fields.end(), "ONDECKID:3"), 1);

  // The change texts of the other types.
  const std::pair<LONG, MLBCommandChoices> changes[] = {
      {1291, {u"n", u"103", u"", u"", std::vector<std::u16string>{u"a", u"b'c"}}},
      {1291, {u"n", u"103", u"", u"", std::nullopt}},
      {2323, {u"n", u"103", u"", u"2", std::nullopt}},
      {4167, {u"n", u"103", u"901", u"", std::nullopt}},
      {2307, {u"n", u"103", u"", u"", std::nullopt}},
      {8195, {u"n", u"103", u"", u"", std::nullopt}},
  };
  const char* expected[] = {
      "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS' and (COMPID = 'a' or COMPID = 'b''c')",
      "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS'",
      "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS' AND DIVID = 2",
      "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS' AND TMID = 901",
      "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'RANK'",
      "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BA_STATS' AND LGID = 103",
  };
  for (size_t i = 0; i < std::size(changes); ++i)
    EXPECT_EQ(U8(BuildMLBChangeSql(changes[i].first, changes[i].second)), expected[i]) << i;

  // The leaders' schema is BA_STATS; an empty name is "MLB Command"; a
  // league of another sport and a type without a builder make nothing.
  ASSERT_EQ(BuildMLBCommand(8195, {u"", u"103", u"", u"", std::nullopt}, command.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(command->get_Name(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"MLB Command");
  ASSERT_EQ(command->get_Schema(schema.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(schema->get_Child(0, record.ReleaseAndGetAddressOf()), S_OK);
  record->get_ChildCount(&count);
  EXPECT_EQ(count, 35);
  EXPECT_EQ(BuildMLBCommand(1027, {u"n", u"999", u"", u"", std::nullopt}, command.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_FALSE(command);
  EXPECT_EQ(BuildMLBCommand(1291, {u"n", u"999", u"", u"", std::nullopt}, command.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  EXPECT_EQ(BuildMLBCommand(1, {u"n", u"103", u"", u"", std::nullopt}, command.ReleaseAndGetAddressOf()), E_POINTER);
  EXPECT_EQ(BuildMLBCommand(4167, {u"n", u"103", u"", u"", std::nullopt}, command.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  EXPECT_EQ(BuildMLBCommand(2323, {u"n", u"103", u"", u"", std::nullopt}, command.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
}

}  // namespace
