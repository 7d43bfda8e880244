// A driver command carries its text, its change query as "UpdateSql", its
// name and type, and the schema of the table it reads; the statistics
// tables follow the chosen fields and formulas.
#include "DriverCommands.h"
#include "client_fixture.h"
#include "platform/variant.h"

namespace driverframework_test {
namespace {

// Builds driver commands and the pieces they consist of: table nodes, filters, select lists and
// table prefixes. These functions take no client, so the fixture prepares the shared
// CSportsDBClient instance with a database and statistics data before each test and closes it
// afterwards. Field and formula maps decide which columns reach the schema and the SQL text, and
// tests check both. Input that fails a check produces an empty string or an error instead of
// partial SQL.
class Commands : public Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    CSportsDBClient& client = CSportsDBClient::Instance();
    ASSERT_EQ(client.CreateDatabase(), S_OK);
    BuildStats(client);
  }
  // The instance outlives the test, so it is closed here, before the base fixture tears down what
  // it set up.
  void TearDown() override {
    CSportsDBClient::Instance().Close();
    Framework::TearDown();
  }

  // The record element's children as "name:type".
  static std::vector<std::string> Columns(IZLCACommand* command) {
    std::vector<std::string> columns;
    ComPtr<IZLCASchema> schema;
    // A command without a schema yields an empty list, which a caller can tell from a schema with
    // columns.
    if (FAILED(command->get_Schema(schema.ReleaseAndGetAddressOf())) || !schema) return columns;
    ComPtr<IZLCASchemaElement> record;
    // The schema's first child is the record element; the columns are one level below it.
    schema->get_Child(0, record.ReleaseAndGetAddressOf());
    if (!record) return columns;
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
};

TEST_F(Commands, CommandCarriesTextChangeQueryNameTypeAndSchema) {
  ComPtr<IZLCACommand> command;
  // The empty name makes the command fall back to "STATS Command", which is checked below.
  ASSERT_EQ(CreateDriverCommand(kCmdTeams, u"", u"1", u"SELECT * FROM TEAMS WHERE LGID = 1",
                                u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'TEAMS'", nullptr,
                                nullptr, command.ReleaseAndGetAddressOf(), true),
            S_OK);
  Bstr text;
  ASSERT_EQ(command->get_CommandText(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"SELECT * FROM TEAMS WHERE LGID = 1");
  ASSERT_EQ(command->get_Name(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"STATS Command");
  LONG cid = 0;
  ASSERT_EQ(command->get_CID(&cid), S_OK);
  EXPECT_EQ(cid, kCmdTeams);
  ComPtr<IZLAttributes> attributes;
  // The attributes are reached through another interface of the same command object, so the change
  // query travels with the command.
  ASSERT_EQ(command->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf()), S_OK);
  platform::Variant change;
  ASSERT_EQ(attributes->GetAttribute(Bstr(u"UpdateSql").Get(), change.Out()), S_OK);
  ASSERT_EQ(change.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(change.bstrVal), u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'TEAMS'");
  // TEAMS in field order, integers as VT_I4.
  EXPECT_EQ(Columns(command.Get()),
            (std::vector<std::string>{"TMID:3", "LGID:3", "TMRANK:3", "CODE:8", "LOC:8", "SHORTNAME:8",
                                      "LONGNAME:8", "NICKNAME:8", "DIVID:3", "CONFID:3", "DISABLED:3"}));

  // No change text: no attribute; an empty query or no out: nothing made.
  ASSERT_EQ(CreateDriverCommand(kCmdLeagues, u"Leagues", u"1", u"SELECT * FROM LEAGUES", u"", nullptr,
                                nullptr, command.ReleaseAndGetAddressOf(), false),
            S_OK);
  ASSERT_EQ(command->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_NE(attributes->GetAttribute(Bstr(u"UpdateSql").Get(), change.Out()), S_OK);
  EXPECT_EQ(CreateDriverCommand(kCmdLeagues, u"", u"1", u"", u"", nullptr, nullptr,
                                command.ReleaseAndGetAddressOf(), false),
            E_INVALIDARG);
  // The pointer held the Leagues command before the call, so this also shows that no earlier
  // command is left behind after a failure.
  EXPECT_FALSE(command);
  EXPECT_EQ(CreateDriverCommand(kCmdLeagues, u"", u"1", u"SELECT 1", u"", nullptr, nullptr, nullptr,
                                false),
            E_INVALIDARG);
}

// The same command id 1027 resolves to BB_COMPETITIONS for league 1 and fails for league 36. An
// unknown id such as 99 returns S_OK without a table, so a caller must check the pointer as well
// as the result.
TEST_F(Commands, CompetitionTablesFollowTheLeaguesSport) {
  ComPtr<IXMLDOMNode> table;
  ASSERT_EQ(GetCommandTableNode(1027, u"1", nullptr, nullptr, table.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(table);
  Bstr name;
  ASSERT_EQ(GetXmlAttribute(table.Get(), u"name", name.Out()), S_OK);
  EXPECT_EQ(name.View(), u"BB_COMPETITIONS");
  EXPECT_EQ(GetCommandTableNode(1027, u"36", nullptr, nullptr, table.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_EQ(GetCommandTableNode(99, u"1", nullptr, nullptr, table.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(table);
}

TEST_F(Commands, StatisticsSchemaHoldsOnlyTheChosenColumnsAndTheFormulas) {
  // The value decides the column's fate: 1 keeps it in the schema, while 0 and 2 both take it out.
  // The value 2 differs from 0 in the filters and select lists tested further down.
  DriverFieldMap fields;
  fields.Set(u"POINTS", 1);
  fields.Set(u"REBOUNDS", 0);
  fields.Set(u"ASSISTS", 2);
  // Pasted into a predicate like @name = '...', this name would match any field. As its value asks
  // for removal, POINTS would then vanish too, which the count of 1 below would catch.
  fields.Set(u"x' or '1'='1", 0);
  DriverFormulaMap formulas;
  formulas.Set(u"PRA", u"POINTS + REBOUNDS + ASSISTS");
  ComPtr<IXMLDOMNode> table;
  ASSERT_EQ(GetCommandTableNode(kCmdStatsLeaders, u"1", &fields, &formulas, table.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_TRUE(table);
  std::vector<std::u16string> names;
  ComPtr<IXMLDOMNodeList> list;
  ASSERT_EQ(table->selectNodes(Bstr(u"./Field/@name").Get(), list.ReleaseAndGetAddressOf()), S_OK);
  LONG count = 0;
  list->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> node;
    list->get_item(i, node.ReleaseAndGetAddressOf());
    Bstr text;
    node->get_text(text.Out());
    names.emplace_back(text.View());
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), u"REBOUNDS"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), u"ASSISTS"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), u"POINTS"), 1);
  ASSERT_FALSE(names.empty());
  // Formula columns come after the table's own fields. PRA is added although two of the fields it
  // uses were dropped from the schema.
  EXPECT_EQ(names.back(), u"PRA");
  // The schema document itself is untouched.
  ComPtr<IXMLDOMNode> original;
  // Fetching the table again after the trimming shows that the work was done on a copy; otherwise
  // later commands would lack REBOUNDS.
  ASSERT_EQ(CSportsDBClient::Instance().GetSchemaTableNode(u"BB_STATS", original.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IXMLDOMNode> rebounds;
  EXPECT_EQ(original->selectSingleNode(Bstr(u"./Field[@name = 'REBOUNDS']").Get(),
                                       rebounds.ReleaseAndGetAddressOf()),
            S_OK);

  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateDriverCommand(kCmdStatsLeaders, u"Leaders", u"1", u"SELECT 1", u"", &fields, &formulas,
                                command.ReleaseAndGetAddressOf(), true),
            S_OK);
  const auto columns = Columns(command.Get());
  ASSERT_FALSE(columns.empty());
  // The formula column is typed as an integer, 3 being VT_I4.
  EXPECT_EQ(columns.back(), "PRA:3");
}

TEST_F(Commands, FiltersAndSelectListsTakeOnlySafeValues) {
  // A leading minus is accepted, so the check on ids must allow signed numbers.
  const std::vector<std::u16string> ids = {u"11", u"-2"};
  EXPECT_EQ(BuildCompetitionFilter(&ids, u"BB_COMPETITIONS"),
            u"BB_COMPETITIONS.COMPID = 11 or BB_COMPETITIONS.COMPID = -2");
  const std::vector<std::u16string> none;
  EXPECT_EQ(BuildCompetitionFilter(&none, u"BB_COMPETITIONS"), u"");
  EXPECT_EQ(BuildCompetitionFilter(nullptr, u"BB_COMPETITIONS"), u"");
  // A bad id empties the filter and does not reach the SQL text.
  const std::vector<std::u16string> injected = {u"1 or 1=1"};
  EXPECT_EQ(BuildCompetitionFilter(&injected, u"BB_COMPETITIONS"), u"");

  DriverFieldMap fields;
  fields.Set(u"POINTS", 1);
  EXPECT_EQ(BuildChangedFieldsFilter(&fields), u" FIELDS LIKE '%POINTS%' ");
  fields.Set(u"REBOUNDS", 0);
  // A field with value 2 counts as changed and is filtered on, whereas 0 leaves it out. The checks
  // search for parts of the text, so they do not depend on the order of the map.
  fields.Set(u"ASSISTS", 2);
  const std::u16string changed = BuildChangedFieldsFilter(&fields);
  EXPECT_NE(changed.find(u" FIELDS LIKE '%ASSISTS%' "), std::u16string::npos);
  EXPECT_EQ(changed.find(u"REBOUNDS"), std::u16string::npos);
  EXPECT_NE(changed.find(u" AND "), std::u16string::npos);
  DriverFieldMap quoted;
  quoted.Set(u"a'b", 1);
  // The quote is doubled, which keeps it inside the SQL string: a'b becomes a''b.
  EXPECT_EQ(BuildChangedFieldsFilter(&quoted), u" FIELDS LIKE '%a''b%' ");
  EXPECT_EQ(BuildChangedFieldsFilter(nullptr), u"");

  // Fields of the table, qualified where ROSTERS has them too.
  DriverFieldMap chosen;
  chosen.Set(u"POINTS", 1);
  chosen.Set(u"PLRID", 1);
  // The value 2 makes ASSISTS available to formulas without giving it a column of its own, hence
  // the later check that "ASSISTS," does not occur.
  chosen.Set(u"ASSISTS", 2);
  DriverFormulaMap formulas;
  // Field names inside the formula are qualified like plain columns, so PLRID becomes
  // BB_STATS.PLRID. The quote in the name is doubled within the quoted alias, which gives 'Pts'''.
  formulas.Set(u"Pts'", u"POINTS + ( ASSISTS * PLRID )");
  const std::u16string select = BuildSelectColumns(&chosen, &formulas, u"BB_STATS");
  EXPECT_NE(select.find(u"BB_STATS.PLRID AS PLRID"), std::u16string::npos) << U8(select);
  EXPECT_NE(select.find(u", ( POINTS + ( ASSISTS * BB_STATS.PLRID ) ) AS 'Pts'''"),
            std::u16string::npos)
      << U8(select);
  EXPECT_EQ(select.find(u"ASSISTS,"), std::u16string::npos) << U8(select);

  DriverFormulaMap empty;
  // A null formula map yields an empty list even though the fields are valid. The next check
  // therefore passes an empty map, so that the unknown field alone decides the result.
  EXPECT_EQ(BuildSelectColumns(&chosen, nullptr, u"BB_STATS"), u"");
  DriverFieldMap unknown;
  unknown.Set(u"NOPE", 1);
  EXPECT_EQ(BuildSelectColumns(&unknown, &empty, u"BB_STATS"), u"");
  DriverFormulaMap hostile;
  hostile.Set(u"x", u"POINTS); DROP TABLE TEAMS; --");
  // One rejected formula discards the whole list, including the valid fields.
  EXPECT_EQ(BuildSelectColumns(&chosen, &hostile, u"BB_STATS"), u"");
  DriverFormulaMap foreign;
  // NICKNAME is a column of TEAMS, so a well-formed formula is still refused when it names a field
  // the statistics table does not have.
  foreign.Set(u"x", u"POINTS + NICKNAME");
  EXPECT_EQ(BuildSelectColumns(&chosen, &foreign, u"BB_STATS"), u"");
}

// The table prefix of a league: the four sports only (Soccer has none),
// any case; an unknown league or a key that is not digits only has none.
TEST_F(Commands, LeagueTablePrefixesOfTheFourSports) {
  // League 300 spells its sport in mixed case and must still get HK_. League 301 exists but has a
  // sport without a prefix, which is a different case from the missing league 4242.
  ASSERT_EQ(Store(CSportsDBClient::Instance(),
                  u"<Records><Record Table=\"LEAGUES\"><LGID>300</LGID><SPORT>hOCKEY</SPORT></Record>"
                  u"<Record Table=\"LEAGUES\"><LGID>301</LGID><SPORT>Lacrosse</SPORT></Record>"
                  u"</Records>"),
            S_OK);
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"7", u"BA_"}, {u"1", u"BB_"}, {u"8", u"FB_"}, {u"18", u"HK_"}, {u"300", u"HK_"},
      {u"21", u""},   {u"301", u""},  {u"4242", u""}, {u"7' or '1'='1", u""}, {u"", u""},
      {u"-7", u""},
  };
  for (const auto& [league, expected] : cases) {
    // The old text makes sure that a league without a prefix overwrites the out string and does
    // not leave it alone. Such a league still returns S_OK.
    Bstr prefix(u"stale");
    EXPECT_EQ(GetLeagueTablePrefix(league, prefix.Out()), S_OK) << U8(league);
    EXPECT_EQ(prefix.View(), std::u16string_view(expected)) << U8(league);
  }
  Bstr prefix;
  EXPECT_EQ(GetLeagueTablePrefix(nullptr, prefix.Out()), E_POINTER);
  EXPECT_EQ(GetLeagueTablePrefix(u"7", nullptr), E_POINTER);
  // With the client closed the result turns to S_FALSE, which separates "no database" from "no
  // prefix". TearDown closes the instance a second time after this.
  CSportsDBClient::Instance().Close();
  EXPECT_EQ(GetLeagueTablePrefix(u"7", prefix.Out()), S_FALSE);
  EXPECT_EQ(prefix.View(), u"");
}

// The whole name is compared without regard to case: INTEGER and Long count, but int4x does not
// merely because it starts with int.
TEST(FieldTypes, IntegerNamesOfTheSchemaMappingAreIntegers) {
  for (const char16_t* type : {u"DBTYPE_I4", u"int", u"INTEGER", u"Long", u"short", u"i4"})
    EXPECT_TRUE(IsIntegerFieldType(type)) << U8(type);
  for (const char16_t* type : {u"text", u"", u"DBTYPE_WSTR", u"int4x"})
    EXPECT_FALSE(IsIntegerFieldType(type)) << U8(type);
}

}  // namespace
}  // namespace driverframework_test
