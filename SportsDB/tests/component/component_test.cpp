// Building databases from schema documents, the answers of Query with their
// element names, the statement gate, and the drivers' own statements.
#include <filesystem>
#include <fstream>

#include "CZanSportsDB.h"
#include "SportsDbErrors.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "sportsdb_fixture.h"

namespace sportsdb_test {
namespace {

using platform::test::LogCapture;

std::u16string U(const std::string& text) { return platform::Utf8ToUtf16(text); }

// Only puts the path together and creates nothing, so tests can also use it to show that no folder
// was made.
std::filesystem::path DataFolder(const std::filesystem::path& home) {
  return home / "ProgramData" / "Zanovar" / "ZanSportsDB";
}

// ---- Build --------------------------------------------------------------------------------

TEST_F(SportsDb, BuildsTheFixtureSchemaWithKeysAndCaseBlindColumns) {
  BuildFixture();
  EXPECT_TRUE(std::filesystem::exists(DataFolder(Home()) / "StatsSports.sqlite3"));
  // The rowid order of sqlite_master is the order of creation, so this also checks that tables are
  // made in the order the list gives.
  EXPECT_EQ(Column(u"SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid", u"name"),
            (std::vector<std::u16string>{u"LEAGUES", u"TEAMS", u"BB_COMPETITIONS", u"NEWS",
                                         u"NEWUPDATE", u"ROSTERS", u"DIVISIONS"}));
  EXPECT_EQ(Column(u"SELECT name FROM pragma_table_info('TEAMS')", u"name"),
            (std::vector<std::u16string>{u"TMID", u"LGID", u"TMRANK", u"CODE", u"LOC",
                                         u"SHORTNAME", u"LONGNAME", u"NICKNAME", u"DIVID",
                                         u"CONFID", u"DISABLED"}));
  EXPECT_EQ(Column(u"SELECT name FROM pragma_table_info('TEAMS') WHERE pk > 0", u"name"),
            std::vector<std::u16string>{u"TMID"});
  EXPECT_EQ(Column(u"SELECT name FROM pragma_table_info('NEWUPDATE') WHERE pk > 0", u"name"),
            std::vector<std::u16string>{u"UPDATEID"});
  // The pk column of table_info is 0 outside the key and otherwise the position within it, counted
  // from 1. Sorting by it shows that DIVID comes before LGID in the key.
  EXPECT_EQ(Column(u"SELECT name FROM pragma_table_info('DIVISIONS') WHERE pk > 0 ORDER BY pk",
                   u"name"),
            (std::vector<std::u16string>{u"DIVID", u"LGID"}));
  // Every column of every table compares without case.
  const std::u16string ddl = Scalar(u"SELECT group_concat(sql, ';') FROM sqlite_master");
  EXPECT_NE(ddl.find(u"CREATE TABLE \"TEAMS\" (\"TMID\" INT COLLATE NOCASE, \"LGID\" INT COLLATE "
                     u"NOCASE, \"TMRANK\" INT COLLATE NOCASE, \"CODE\" TEXT COLLATE NOCASE"),
            std::u16string::npos)
      << platform::Utf16ToUtf8(ddl);
  // Each column definition holds the collation once, so counting the phrase counts the columns
  // that have it. A column added to or taken from schema.xml changes the expected 69.
  size_t columns = 0;
  for (size_t at = ddl.find(u"COLLATE NOCASE"); at != std::u16string::npos;
       at = ddl.find(u"COLLATE NOCASE", at + 1))
    ++columns;
  EXPECT_EQ(columns, 69u);
}

// Repeats are recognised without regard to case: ondeckid falls to ONDECKID even with another
// type. Six Field elements leave four columns, and the fieldcount of 35 neither fails the build
// nor adds any.
TEST_F(SportsDb, BuildKeepsTheFirstOfRepeatedFieldsAndIgnoresFieldCount) {
  LogCapture log;
  ASSERT_EQ(BuildSchema(db_.Get(), u"<ZanSports><Table name=\"BA_COMPETITIONS\" fieldcount=\"35\">"
                                   u"<Field name=\"COMPID\" type=\"int\" pk=\"true\"/>"
                                   u"<Field name=\"ONDECKID\" type=\"int\"/>"
                                   u"<Field name=\"INHOLEID\" type=\"int\"/>"
                                   u"<Field name=\"ondeckid\" type=\"text\"/>"
                                   u"<Field name=\"INHOLEID\" type=\"int\"/>"
                                   u"<Field name=\"OUTS\" type=\"int\" maxlen=\"2\"/>"
                                   u"</Table></ZanSports>"),
            S_OK);
  EXPECT_EQ(Column(u"SELECT name FROM pragma_table_info('BA_COMPETITIONS')", u"name"),
            (std::vector<std::u16string>{u"COMPID", u"ONDECKID", u"INHOLEID", u"OUTS"}));
  // The log gives the repeated field as the document spells it, in lower case here.
  EXPECT_TRUE(log.Contains("field ondeckid of BA_COMPETITIONS repeated"));
  EXPECT_TRUE(log.Contains("field INHOLEID of BA_COMPETITIONS repeated"));
}

// Separates a field that is absent from one that is present but empty: the first takes the
// column's default, the second does not.
TEST_F(SportsDb, DefaultsApplyAndEmptyIntegersAreNull) {
  ASSERT_EQ(BuildSchema(db_.Get(),
                        u"<ZanSports><Table name=\"ROSTERS\"><Field name=\"PLRID\" type=\"text\" "
                        u"pk=\"true\" default=\"10\"/><Field name=\"TMID\" type=\"int\" pk=\"false\"/>"
                        u"<Field name=\"NAME\" type=\"TEXT\" default=\"it's\"/></Table></ZanSports>"),
            S_OK);
  // A keyless-looking insert is refused (the key is never invented), so the
  // default shows through a row given by plain SQL from the table's own DDL.
  EXPECT_EQ(Apply(u"<Records><Record Table=\"ROSTERS\"><PLRID>A</PLRID><TMID/></Record></Records>"),
            S_OK);
  // NAME is not in the record, so its default applies, and the apostrophe has survived the quoting
  // in the DDL. TMID is there but empty, which an integer column stores as NULL and not as empty
  // text.
  EXPECT_EQ(Query(u"SELECT PLRID, typeof(TMID) AS T, NAME FROM ROSTERS"),
            u"<Records><Record><PLRID>A</PLRID><T>null</T><NAME>it's</NAME></Record></Records>");
  // The default is written as a quoted literal, so the text column gets '10' and not a bare
  // number.
  EXPECT_NE(Scalar(u"SELECT sql FROM sqlite_master WHERE name = 'ROSTERS'")
                .find(u"\"PLRID\" TEXT COLLATE NOCASE DEFAULT '10'"),
            std::u16string::npos);
}

// Edits the schema text in three places and builds again over live data. New tables and columns
// must be added, while changed types or keys and left-out tables must have no effect on what is
// stored.
TEST_F(SportsDb, BuildAgainKeepsDataAndOnlyAdds) {
  BuildFixture({"leagues_teams.xml"});
  ASSERT_EQ(BuildSchema(db_.Get(), Data("schema.xml")), S_OK);
  EXPECT_EQ(RowCounts()["TEAMS"], 4);
  std::u16string schema = Data("schema.xml");
  // 12 is the length of the closing tag, which is replaced by a new table followed by the same
  // tag.
  schema.replace(schema.find(u"</ZanSports>"), 12,
                 u"<Table name=\"STANDINGS\"><Field name=\"LGID\" type=\"int\" pk=\"true\"/>"
                 u"<Field name=\"TMID\" type=\"int\" pk=\"true\"/></Table></ZanSports>");
  const std::u16string teamsEnd = u"disp_name=\"Disabled Flag\"/>\n  </Table>\n  <Table name=\"BB_";
  // Must hold before the insert below: with no match, npos + 28 would wrap round to 27 and the
  // field would land near the top of the document.
  ASSERT_NE(schema.find(teamsEnd), std::u16string::npos);
  // The first 28 characters of the match are the end of the last TEAMS field and its line break,
  // so the new field lands just before the table's closing tag.
  schema.insert(schema.find(teamsEnd) + 28,
                u"<Field name=\"ARENA\" type=\"text\" default=\"tbd\"/>");
  // A changed type and key are logged and left as stored.
  schema.replace(schema.find(u"<Field name=\"CODE\" type=\"text\" pk=\"false\""), 41,
                 u"<Field name=\"CODE\" type=\"int\" pk=\"true\"");
  LogCapture log;
  ASSERT_EQ(BuildSchema(db_.Get(), schema), S_OK);
  EXPECT_EQ(RowCounts()["TEAMS"], 4);
  const auto teamColumns = Column(u"SELECT name FROM pragma_table_info('TEAMS')", u"name");
  // Eleven columns before, twelve now. An added column goes to the end, wherever the schema puts
  // it.
  ASSERT_EQ(teamColumns.size(), 12u);
  EXPECT_EQ(teamColumns.back(), u"ARENA");
  // Rows that were stored before the column existed show its default.
  EXPECT_EQ(Column(u"SELECT ARENA FROM TEAMS WHERE TMID = 101", u"ARENA"),
            std::vector<std::u16string>{u"tbd"});
  // CODE is now marked as key in the schema, yet the stored key is still LGID alone.
  EXPECT_EQ(Column(u"SELECT name FROM pragma_table_info('LEAGUES') WHERE pk > 0", u"name"),
            std::vector<std::u16string>{u"LGID"});
  EXPECT_TRUE(log.Contains("column LEAGUES.CODE differs"));
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM STANDINGS"), u"0");
  // A schema naming fewer tables drops nothing.
  ASSERT_EQ(BuildSchema(db_.Get(), u"<ZanSports><Table name=\"NEWS\"><Field name=\"NEWSID\" "
                                   u"type=\"int\" pk=\"true\"/></Table></ZanSports>"),
            S_OK);
  EXPECT_EQ(RowCounts()["LEAGUES"], 2);
  // Seven fixture tables and STANDINGS: the build that names only NEWS removed none of them.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), u"8");
}

// Each case spoils one thing, in the document or in the database name, and keeps the rest valid.
// Beyond the error code, nothing may have been created on disk or left open.
TEST_F(SportsDb, RefusesWhatIsNotASchemaAndWritesNothing) {
  struct Case {
    const char* label;
    std::u16string schema;
    std::u16string name;
  };
  // A table that Build has no objection to, so the cases using it fail for their root or their
  // database name only.
  const std::u16string table = u"<Table name=\"T\"><Field name=\"A\"/></Table>";
  const Case cases[] = {
      {"root Schema", u"<Schema>" + table + u"</Schema>", u"StatsSports"},
      {"table T;DROP", u"<ZanSports><Table name=\"T;DROP\"><Field name=\"A\"/></Table></ZanSports>",
       u"StatsSports"},
      {"field A B", u"<ZanSports><Table name=\"T\"><Field name=\"A B\"/></Table></ZanSports>",
       u"StatsSports"},
      {"table without name", u"<ZanSports><Table><Field name=\"A\"/></Table></ZanSports>",
       u"StatsSports"},
      {"field without name", u"<ZanSports><Table name=\"T\"><Field/></Table></ZanSports>",
       u"StatsSports"},
      {"table without fields", u"<ZanSports><Table name=\"T\"/></ZanSports>", u"StatsSports"},
      {"name ../x", u"<ZanSports>" + table + u"</ZanSports>", u"../x"},
      {"empty name", u"<ZanSports>" + table + u"</ZanSports>", u""},
      {"name of 65", u"<ZanSports>" + table + u"</ZanSports>", std::u16string(65, u'a')},
  };
  for (const Case& c : cases) {
    ComPtr<IXMLDOMDocument> schema = LoadDocument(c.schema);
    EXPECT_EQ(db_->Build(schema.Get(), Bstr(c.name).Get()), E_INVALIDARG) << c.label;
  }
  // A missing document and a missing name have different codes: E_POINTER for the object,
  // E_INVALIDARG for the text.
  EXPECT_EQ(db_->Build(nullptr, Bstr(u"StatsSports").Get()), E_POINTER);
  ComPtr<IXMLDOMDocument> schema = LoadDocument(u"<ZanSports>" + table + u"</ZanSports>");
  EXPECT_EQ(db_->Build(schema.Get(), nullptr), E_INVALIDARG);
  // Another object than a document.
  ComPtr<IZanSportsDB> other = Create();
  // A live COM object that is no XML document must be refused as a bad argument and not used as if
  // it were one.
  EXPECT_EQ(db_->Build(other.Get(), Bstr(u"StatsSports").Get()), E_INVALIDARG);
  // Even the data folder is missing, which shows that the arguments are checked before anything is
  // created.
  EXPECT_FALSE(std::filesystem::exists(DataFolder(Home())));
  EXPECT_FALSE(std::filesystem::exists(Home() / "x.sqlite3"));
  // S_FALSE means there was nothing to close, so none of the refused builds left a database open.
  EXPECT_EQ(db_->Close(), S_FALSE);
}

TEST_F(SportsDb, OpenOfAMissingDatabaseFailsAndQueryFindsNothingOpen) {
  // Open does not create: a well-formed name without a file is a failure, while a malformed or
  // null name is a bad argument.
  EXPECT_EQ(db_->Open(Bstr(u"NeverBuilt").Get()), E_FAIL);
  EXPECT_EQ(db_->Open(Bstr(u"a/b").Get()), E_INVALIDARG);
  EXPECT_EQ(db_->Open(nullptr), E_INVALIDARG);
  Bstr answer;
  EXPECT_EQ(db_->Query(Bstr(u"SELECT 1").Get(), answer.Out()), E_UNEXPECTED);
  EXPECT_TRUE(answer.IsNull());
  EXPECT_EQ(db_->Apply(Bstr(u"<Records/>").Get()), E_UNEXPECTED);
  // Starts at -1 so that the 0 afterwards proves Watch set the cookie even though it failed.
  LONG cookie = -1;
  EXPECT_EQ(db_->Watch(NewCommand(u"SELECT 1").Get(), &cookie), E_UNEXPECTED);
  EXPECT_EQ(cookie, 0);
}

// SQLite reads a file's header only when it is first used, so opening alone would succeed on this
// file. Open has to read something to be able to report the failure itself.
TEST_F(SportsDb, OpenRefusesAFileThatIsNotADatabase) {
  std::filesystem::create_directories(DataFolder(Home()));
  {
    std::ofstream junk(DataFolder(Home()) / "Junk.sqlite3");
    junk << "this is not a database file, not at all, it only has the name of one";
  }
  EXPECT_EQ(db_->Open(Bstr(u"Junk").Get()), E_FAIL);
}

// Follows one object through its states: opening the same name again keeps the data in reach, and
// asking for another name gives up the current database even when the new one cannot be opened.
TEST_F(SportsDb, OpenAfterBuildIsANoOpAndAnotherNameCloses) {
  BuildFixture({"leagues_teams.xml"});
  EXPECT_EQ(db_->Open(Bstr(u"StatsSports").Get()), S_OK);
  EXPECT_EQ(RowCounts()["TEAMS"], 4);
  EXPECT_EQ(db_->Open(Bstr(u"Other").Get()), E_FAIL);
  Bstr answer;
  // The failed Open has already closed StatsSports, so a query finds no database and does not fall
  // back to the old one.
  EXPECT_EQ(db_->Query(Bstr(u"SELECT 1").Get(), answer.Out()), E_UNEXPECTED);
  EXPECT_EQ(db_->Open(Bstr(u"StatsSports").Get()), S_OK);
  EXPECT_EQ(RowCounts()["TEAMS"], 4);
  EXPECT_EQ(db_->Close(), S_OK);
  // The second Close has nothing left to do and says so with S_FALSE, which is still a success
  // code.
  EXPECT_EQ(db_->Close(), S_FALSE);
}

TEST_F(SportsDb, TheRegistryMayMoveTheDataFolder) {
  // Nothing here creates this folder, so Build has to make both levels of it.
  const auto moved = Home() / "elsewhere" / "db";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\ZanSportsDB", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string folder = U(moved.string());
  // The size is in bytes and includes the closing zero, as REG_SZ data should: a path of 10
  // characters gives (10 + 1) * 2 = 22.
  ASSERT_EQ(RegSetValueExW(key, u"DataFolder", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(folder.c_str()),
                           static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Built only after the value is in the registry, so the first use of the folder already sees the
  // new place. The default folder must then stay absent.
  BuildFixture();
  EXPECT_TRUE(std::filesystem::exists(moved / "StatsSports.sqlite3"));
  EXPECT_FALSE(std::filesystem::exists(DataFolder(Home())));
}

TEST_F(SportsDb, ColumnNamingCheckFailureRefusesOpenAndBuild) {
  // Through the component's code library, where its test hook lives.
  BuildFixture();
  ASSERT_EQ(db_->Close(), S_OK);
  ComPtr<IZanSportsDB> direct;
  ASSERT_EQ(platform::MakeComObject<CZanSportsDB>(&direct), S_OK);
  LogCapture log;
  // The switch is static and so holds for every object of the class. Both calls are made and their
  // results kept, and the switch is put back before any check, so it does not outlast this short
  // stretch.
  CZanSportsDB::ForceNamingCheckFailureForTesting(true);
  const HRESULT opened = direct->Open(Bstr(u"StatsSports").Get());
  ComPtr<IXMLDOMDocument> schema = LoadDocument(Data("schema.xml"));
  const HRESULT built = direct->Build(schema.Get(), Bstr(u"StatsSports").Get());
  CZanSportsDB::ForceNamingCheckFailureForTesting(false);
  EXPECT_EQ(opened, E_FAIL);
  EXPECT_EQ(built, E_FAIL);
  EXPECT_TRUE(log.Contains("column naming unsupported by this SQLite build"));
  // The same object opens normally once the switch is off, so a failed check is not remembered.
  EXPECT_EQ(direct->Open(Bstr(u"StatsSports").Get()), S_OK);
}

// ---- Query answers ----------------------------------------------------------------------------

TEST_F(SportsDb, AnswersAreExactRecordSetTexts) {
  BuildFixture({"leagues_teams.xml"});
  ASSERT_EQ(Apply(u"<Records><Record Table=\"LEAGUES\"><LGID>9</LGID><NAME>a&lt;b&amp;c</NAME>"
                  u"<DESCRIPTION>line one&#13;\nline two</DESCRIPTION>"
                  u"<DISP_NAME/><SPORT>Hockey</SPORT></Record></Records>"),
            S_OK);
  // CODE was never given and DISP_NAME was given empty, and both come back as empty elements. The
  // carriage return is written as a reference, since an XML parser would turn a plain one followed
  // by a line feed into the line feed alone.
  EXPECT_EQ(Query(u"SELECT * FROM LEAGUES WHERE LGID = 9"),
            u"<Records><Record><LGID>9</LGID><CODE/><NAME>a&lt;b&amp;c</NAME>"
            u"<DESCRIPTION>line one&#13;\nline two</DESCRIPTION><DISP_NAME/><SPORT>Hockey</SPORT>"
            u"</Record></Records>");
  EXPECT_EQ(Query(u"SELECT * FROM LEAGUES WHERE LGID = 100"), u"<Records/>");
  EXPECT_EQ(Query(u"SELECT TMID, TMRANK, DISABLED FROM TEAMS WHERE TMID < 103"),
            u"<Records><Record><TMID>101</TMID><TMRANK/><DISABLED>false</DISABLED></Record>"
            u"<Record><TMID>102</TMID><TMRANK>3</TMRANK><DISABLED>false</DISABLED></Record>"
            u"</Records>");
  // Integer columns keep what cannot be converted. " 7 " is trimmed and stored as an integer, 2.5
  // stays a fraction, 2.5x stays text, and 3.0 becomes 3 because nothing is lost by it.
  ASSERT_EQ(Apply(u"<Records><Record Table=\"TEAMS\"><TMID>105</TMID><LGID> 7 </LGID>"
                  u"<TMRANK>2.5</TMRANK><DIVID>2.5x</DIVID><CONFID>3.0</CONFID></Record></Records>"),
            S_OK);
  EXPECT_EQ(Query(u"SELECT LGID, typeof(LGID) AS L, TMRANK, DIVID, CONFID FROM TEAMS WHERE TMID = 105"),
            u"<Records><Record><LGID>7</LGID><L>integer</L><TMRANK>2.5</TMRANK><DIVID>2.5x</DIVID>"
            u"<CONFID>3</CONFID></Record></Records>");
  // Text outside ASCII, a surrogate pair included, comes back as stored.
  ASSERT_EQ(Apply(u"<Records><Record Table=\"LEAGUES\"><LGID>10</LGID>"
                  u"<NAME>Caf\u00E9 \u20AC5 \U0001D11E</NAME></Record></Records>"),
            S_OK);
  EXPECT_EQ(Query(u"SELECT NAME FROM LEAGUES WHERE LGID = 10"),
            u"<Records><Record><NAME>Caf\u00E9 \u20AC5 \U0001D11E</NAME></Record></Records>");
  // A computed value has no column type, so 3.0 keeps its decimal here, unlike CONFID above. Of
  // the five characters, codes 1 and 31 are dropped because XML 1.0 does not allow them, while the
  // tab stays and > is escaped.
  EXPECT_EQ(Query(u"SELECT 3.0 AS R, NULL AS N, '' AS E, char(1, 9, 65, 31, 62) AS C"),
            u"<Records><Record><R>3.0</R><N/><E/><C>\tA&gt;</C></Record></Records>");
}

TEST_F(SportsDb, CountsAnswerUnderTheirAlias) {
  BuildFixture();
  std::u16string divisions = u"<Records>";
  // DIVISIONS is keyed by DIVID and LGID together, so eight records of league 8 stay eight rows as
  // long as DIVID differs.
  for (int i = 1; i <= 8; ++i) {
    divisions += u"<Record Table=\"DIVISIONS\"><DIVID>" + U(std::to_string(i)) +
                 u"</DIVID><LGID>8</LGID></Record>";
  }
  ASSERT_EQ(Apply(divisions + u"</Records>"), S_OK);
  EXPECT_EQ(Query(u"select COUNT(*) AS DivisionCount from DIVISIONS where LGID=8"),
            u"<Records><Record><DivisionCount>8</DivisionCount></Record></Records>");
}

TEST_F(SportsDb, ElementNamesFollowTheSelectList) {
  BuildFixture({"leagues_teams.xml"});
  // The star gives the six plain column names, while a column picked through a table alias keeps
  // the prefix, as in V.LGNAME. An alias wins over the expression, quotes and blanks around the
  // dot vanish, and each of the three signs in (*) becomes an underscore, giving COUNT___.
  EXPECT_EQ(ElementNames(u"SELECT L.*, V.LGNAME, ( 1+2 ) AS 'EFF', COUNT(*), \"L\".CODE, "
                         u"L . CODE FROM LEAGUES L JOIN (SELECT LGID, DISP_NAME AS LGNAME FROM "
                         u"LEAGUES) V ON V.LGID = L.LGID"),
            (std::vector<std::u16string>{u"LGID", u"CODE", u"NAME", u"DESCRIPTION", u"DISP_NAME",
                                         u"SPORT", u"V.LGNAME", u"EFF", u"COUNT___", u"L.CODE",
                                         u"L.CODE"}));
  // An XML name cannot start with a digit or hold a blank, so 2PT gets an underscore in front and
  // "a b" becomes a_b. Bracket and backtick quotes are removed like the others.
  EXPECT_EQ(ElementNames(u"SELECT 1 AS '2PT', [CODE], `NAME`, 'x' AS \"a b\" FROM LEAGUES"),
            (std::vector<std::u16string>{u"_2PT", u"CODE", u"NAME", u"a_b"}));
  // Loads the answer as a document and searches it by XPath, which works only if the element names
  // are plain and valid.
  ComPtr<IXMLDOMDocument> answer = LoadDocument(Query(u"SELECT * FROM LEAGUES"));
  ComPtr<IXMLDOMNode> sport;
  ASSERT_EQ(answer->selectSingleNode(Bstr(u".//Record[LGID = '1']/SPORT").Get(),
                                     sport.ReleaseAndGetAddressOf()),
            S_OK);
  Bstr text;
  sport->get_text(text.Out());
  EXPECT_EQ(text, u"Basketball");
}

// ---- The gate ------------------------------------------------------------------------------

TEST_F(SportsDb, TheGateLetsOnlyOneReadOrDeleteThrough) {
  BuildFixture({"leagues_teams.xml", "games.xml"});
  const auto before = RowCounts();
  struct Case {
    const char16_t* sql;
    HRESULT expected;
  };
  // A comment after the semicolon already counts as more text. The last case begins with WITH,
  // like a permitted read, so the gate cannot go by the first word alone.
  const Case refused[] = {
      {u"SELECT * FROM NOPE", DB_E_ERRORSINCOMMAND},
      {u"SELEKT 1", DB_E_ERRORSINCOMMAND},
      {u"SELECT 1; SELECT 2", E_INVALIDARG},
      {u"SELECT 1; -- x", E_INVALIDARG},
      {u"SELECT * FROM TEAMS; DELETE FROM TEAMS", E_INVALIDARG},
      {u"", E_INVALIDARG},
      {u"   ", E_INVALIDARG},
      {u"-- nothing", E_INVALIDARG},
      {u"DROP TABLE TEAMS", E_ACCESSDENIED},
      {u"INSERT INTO TEAMS (TMID) VALUES (999)", E_ACCESSDENIED},
      {u"UPDATE TEAMS SET CODE = 'X'", E_ACCESSDENIED},
      {u"ATTACH DATABASE 'other.db' AS other", E_ACCESSDENIED},
      {u"PRAGMA writable_schema=1", E_ACCESSDENIED},
      {u"BEGIN", E_ACCESSDENIED},
      {u"SAVEPOINT a", E_ACCESSDENIED},
      {u"CREATE TABLE X (A)", E_ACCESSDENIED},
      {u"VACUUM", E_ACCESSDENIED},
      {u"ANALYZE", E_ACCESSDENIED},
      {u"REINDEX", E_ACCESSDENIED},
      // SQLite itself refuses this one while it prepares.
      {u"DELETE FROM sqlite_master", DB_E_ERRORSINCOMMAND},
      {u"WITH x AS (SELECT 1) INSERT INTO TEAMS (TMID) SELECT * FROM x", E_ACCESSDENIED},
  };
  for (const Case& c : refused) {
    // Declared inside the loop, so that each statement is checked against an answer that starts
    // out null.
    Bstr answer;
    EXPECT_EQ(db_->Query(Bstr(c.sql).Get(), answer.Out()), c.expected)
        << platform::Utf16ToUtf8(c.sql);
    EXPECT_TRUE(answer.IsNull()) << platform::Utf16ToUtf8(c.sql);
    EXPECT_EQ(RowCounts(), before) << platform::Utf16ToUtf8(c.sql);
  }
  // Text after an embedded zero is still looked at.
  const std::u16string hidden(u"SELECT 1\0DELETE FROM TEAMS", 26);
  Bstr answer;
  EXPECT_EQ(db_->Query(Bstr(hidden).Get(), answer.Out()), E_INVALIDARG);
  EXPECT_EQ(db_->Query(nullptr, answer.Out()), E_INVALIDARG);
  EXPECT_EQ(db_->Query(Bstr(u"SELECT 1").Get(), nullptr), E_POINTER);
  EXPECT_EQ(RowCounts(), before);
  // Blanks and line breaks after the final semicolon are allowed, unlike the comment refused
  // above.
  EXPECT_EQ(Query(u"SELECT 1 AS A;  \r\n"), u"<Records><Record><A>1</A></Record></Records>");
  // A WITH that ends in a SELECT is a read and passes. The recursion yields 1, 2 and 3, hence the
  // count.
  EXPECT_EQ(Query(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) "
                  u"SELECT COUNT(*) AS C FROM n"),
            u"<Records><Record><C>3</C></Record></Records>");
}

TEST_F(SportsDb, DeletesRunAndAnswerAnEmptyRecordSet) {
  BuildFixture({"leagues_teams.xml", "games.xml"});
  // Team 150 plays in no game, so the delete below has at least this row to remove.
  ASSERT_EQ(Apply(u"<Records><Record Table=\"TEAMS\"><TMID>150</TMID><LGID>2</LGID></Record>"
                  u"</Records>"),
            S_OK);
  // The rows to remove are chosen by a subquery on another table, so the gate must let a DELETE
  // read as well. Teams 103 and 150 are not visitors in any game and go.
  EXPECT_EQ(Query(u"DELETE FROM TEAMS WHERE TEAMS.TMID NOT IN (SELECT VTMID FROM BB_COMPETITIONS)"),
            u"<Records/>");
  EXPECT_EQ(Column(u"SELECT TMID FROM TEAMS", u"TMID"),
            (std::vector<std::u16string>{u"101", u"102", u"104"}));
  // Tabs instead of blanks, and a tab after the semicolon, must not keep the statement from being
  // seen as a single DELETE.
  EXPECT_EQ(Query(u"DELETE\tFROM\tTEAMS\tWHERE\tTMID = 104;\t"), u"<Records/>");
  EXPECT_EQ(RowCounts()["TEAMS"], 2);
  EXPECT_EQ(Query(u"DELETE FROM BB_COMPETITIONS "), u"<Records/>");
  EXPECT_EQ(RowCounts()["BB_COMPETITIONS"], 0);
  // The table is empty by now. Deleting nothing gives the same answer as deleting rows.
  EXPECT_EQ(Query(u"DELETE FROM BB_COMPETITIONS"), u"<Records/>");
}

// ---- The drivers' statements ---------------------------------------------------------------

// The score-query templates of the drivers, filled for BB_COMPETITIONS with
// no extra columns or joins, league 1 and group "Finals".
std::u16string Fill(std::u16string text, const std::vector<std::u16string>& values) {
  size_t at = 0;
  for (const std::u16string& value : values) {
    at = text.find(u"%s", at);
    if (at == std::u16string::npos) break;
    text.replace(at, 2, value);
    // Steps over the inserted value, so that a %s inside it would not be taken for the next
    // placeholder.
    at += value.size();
  }
  return text;
}

// A game is chosen if it has no group and belongs to the league, or if it is in the group,
// whatever its league. DISABLED is also tested for NULL, because NULL <> 'true' is not true in SQL
// and games or teams without the flag would vanish.
const std::u16string kQLeague =
    u"select %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK %s from %s %sjoin (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = %s.LGID and (((%s.GROUPID='' or "
    u"%s.GROUPID is null) and %s.LGID = '%s') or %s.GROUPID='%s') and (%s.DISABLED <> 'true' or "
    u"%s.DISABLED is null) join (select TMID, DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, "
    u"LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on VTEAMINFO.TMID = %s.VTMID and "
    u"(VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, DISABLED, "
    u"SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on "
    u"HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) "
    u"order by %s.GAMEDATETIME, HTEAMINFO.HNAME";
// Looser than the league query: a game of the league counts even when it belongs to some other
// group. The slot before the team joins takes a further condition, which continues the ON clause
// and so has to start with AND.
const std::u16string kQCompetition =
    u"select %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK %s from %s %sjoin (select LGID, "
    u"DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = %s.LGID and (%s.LGID = '%s' or "
    u"%s.GROUPID='%s') and (%s.DISABLED <> 'true' or %s.DISABLED is null) %s join (select TMID, "
    u"DISABLED, CONFID, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from TEAMS ) "
    u"VTEAMINFO on VTEAMINFO.TMID = %s.VTMID and (VTEAMINFO.DISABLED <> 'true' or "
    u"VTEAMINFO.DISABLED is null) join (select TMID, DISABLED, CONFID, SHORTNAME as HNAME, TMRANK "
    u"as HRANK, LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = %s.HTMID and "
    u"(HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) order by %s.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";
// LOWRANK is the better of two ranks, with 0 meaning unranked: 2 and 5 give 2, 0 and 4 give 4, 3
// and 0 give 3. The team subqueries supply no ranks here, so VRANK and HRANK are the game table's
// own columns.
const std::u16string kQRank =
    u"select case when VRANK > 0 then (case when HRANK = 0 or VRANK < HRANK then VRANK else HRANK "
    u"end) else HRANK end as LOWRANK, %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, "
    u"VTEAMINFO.VLONGNAME, HTEAMINFO.HLONGNAME %s from %s %sjoin (select LGID, DISP_NAME as LGNAME "
    u"from LEAGUES) LGINFO on LGINFO.LGID = %s.LGID and (((%s.GROUPID='' or %s.GROUPID is null) "
    u"and %s.LGID = '%s') or %s.GROUPID='%s') and (%s.DISABLED <> 'true' or %s.DISABLED is null) "
    u"join (select TMID, DISABLED, SHORTNAME as VNAME, LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO "
    u"on VTEAMINFO.TMID = %s.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DISABLED, SHORTNAME as HNAME, LONGNAME as HLONGNAME from TEAMS ) "
    u"HTEAMINFO on HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> 'true' or "
    u"HTEAMINFO.DISABLED is null) where ((HRANK <> '' and HRANK is not null and HRANK > 0) or "
    u"(VRANK <> '' and VRANK is not null and VRANK > 0)) order by LOWRANK, %s.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";
// The teams are joined before the league because the league's condition refers to them. The team
// number fills two slots, visitor and home, and a game of the group qualifies whichever teams
// play.
const std::u16string kQTeam =
    u"select %s.*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK %s from %s %sjoin (select TMID, DIVID, "
    u"DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO "
    u"on VTEAMINFO.TMID = %s.VTMID and (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, DIVID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as "
    u"HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = %s.HTMID and (HTEAMINFO.DISABLED <> "
    u"'true' or HTEAMINFO.DISABLED is null) join (select LGID, DISP_NAME as LGNAME from LEAGUES) "
    u"LGINFO on LGINFO.LGID = %s.LGID and (((%s.GROUPID='' or %s.GROUPID is null) and "
    u"LGINFO.LGID = '%s' and (VTEAMINFO.TMID = '%s' or HTEAMINFO.TMID = '%s')) or %s.GROUPID = "
    u"'%s') and (%s.DISABLED <> 'true' or %s.DISABLED is null) order by %s.GAMEDATETIME, "
    u"HTEAMINFO.HNAME";

const std::u16string T = u"BB_COMPETITIONS";

// Sixteen values for the sixteen placeholders of kQLeague. The two empty ones are the slots for
// extra columns and extra joins.
std::u16string QLeague() {
  return Fill(kQLeague, {T, u"", T, u"", T, T, T, T, u"1", T, u"Finals", T, T, T, T, T});
}

TEST_F(SportsDb, TheDriversScoreQueriesAnswerInTheirOrder) {
  BuildFixture({"leagues_teams.xml", "games.xml"});
  // Sorted by game time and not by COMPID. 5004 is a game of another league and comes in through
  // the group "Finals", as the NCAA name further down confirms.
  EXPECT_EQ(Column(QLeague(), u"COMPID"), (std::vector<std::u16string>{u"5002", u"5001", u"5004"}));
  const auto names = ElementNames(QLeague());
  // 18 columns of the game table and 7 from the joins. The size is asserted because the next check
  // steps back 8 from the end.
  ASSERT_EQ(names.size(), 25u);
  // DISABLED is the last column from the star and has no prefix. The seven after it were picked
  // through subquery aliases and keep theirs.
  EXPECT_EQ(std::vector<std::u16string>(names.end() - 8, names.end()),
            (std::vector<std::u16string>{u"DISABLED", u"LGINFO.LGNAME", u"VTEAMINFO.VNAME",
                                         u"HTEAMINFO.HNAME", u"VTEAMINFO.VLONGNAME",
                                         u"HTEAMINFO.HLONGNAME", u"VTEAMINFO.VRANK",
                                         u"HTEAMINFO.HRANK"}));
  EXPECT_EQ(Column(QLeague(), u"VTEAMINFO.VNAME"),
            (std::vector<std::u16string>{u"Bulls", u"Hawks", u"Hawks"}));
  EXPECT_EQ(Column(QLeague(), u"LGINFO.LGNAME"),
            (std::vector<std::u16string>{u"NBA", u"NBA", u"NCAA"}));

  const std::u16string rank =
      Fill(kQRank, {T, u"", T, u"", T, T, T, T, u"1", T, u"Finals", T, T, T, T, T});
  // Of the three games in the league query, only 5002 has a rank above 0, and its LOWRANK is 2.
  EXPECT_EQ(Column(rank, u"COMPID"), std::vector<std::u16string>{u"5002"});
  EXPECT_EQ(ElementNames(rank).front(), u"LOWRANK");
  EXPECT_EQ(Column(rank, u"LOWRANK"), std::vector<std::u16string>{u"2"});

  const std::u16string team =
      Fill(kQTeam, {T, u"", T, u"", T, T, T, T, T, u"1", u"104", u"104", T, u"Finals", T, T, T});
  // 5002 qualifies through team 104 and the league, while 5004 would qualify through its group
  // alone.
  EXPECT_EQ(Column(team, u"COMPID"), (std::vector<std::u16string>{u"5002", u"5004"}));

  // 5003 is named here and belongs to league 1, yet it is missing from the result because the
  // template's DISABLED conditions still apply. 5002 drops out because the filter does not name
  // it.
  const std::u16string filter =
      u"AND (BB_COMPETITIONS.COMPID = 5001 or BB_COMPETITIONS.COMPID = 5003 OR "
      u"BB_COMPETITIONS.GROUPID = 'Finals') ";
  const std::u16string competition =
      Fill(kQCompetition, {T, u"", T, u"", T, T, u"1", T, u"Finals", T, T, filter, T, T, T});
  EXPECT_EQ(Column(competition, u"COMPID"), (std::vector<std::u16string>{u"5001", u"5004"}));

  const std::u16string clientSelect =
      u"SELECT BB_COMPETITIONS.*, VIS.VNAME, HOME.HNAME FROM BB_COMPETITIONS JOIN (SELECT TMID, "
      u"SHORTNAME AS VNAME FROM TEAMS) VIS ON BB_COMPETITIONS.VTMID = VIS.TMID JOIN (SELECT TMID, "
      u"SHORTNAME AS HNAME FROM TEAMS) HOME ON BB_COMPETITIONS.HTMID = HOME.TMID AND "
      u"BB_COMPETITIONS.LGID = 1 ORDER BY GAMEDATETIME";
  // This statement does not test DISABLED or the group, so 5003 and 5005 appear. 5004 is left out
  // as a game of another league.
  EXPECT_EQ(Column(clientSelect, u"COMPID"),
            (std::vector<std::u16string>{u"5003", u"5002", u"5001", u"5005"}));
  const auto clientNames = ElementNames(clientSelect);
  // Guards the step back of two from the end in the next check.
  ASSERT_GE(clientNames.size(), 2u);
  EXPECT_EQ(std::vector<std::u16string>(clientNames.end() - 2, clientNames.end()),
            (std::vector<std::u16string>{u"VIS.VNAME", u"HOME.HNAME"}));

  // The stored "TRUE" counts as disabled only because columns ignore case.
  EXPECT_EQ(Column(u"SELECT * FROM TEAMS WHERE LGID = '1' AND DISABLED <> 'true'", u"TMID"),
            (std::vector<std::u16string>{u"101", u"102", u"104"}));
}

}  // namespace
}  // namespace sportsdb_test
