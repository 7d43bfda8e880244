// Record-set documents as the pages and the drivers build them, stored
// into the fixture database, and the documents that must change nothing.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CZanSportsDB.h"
#include "SportsDbErrors.h"
#include "platform/unicode.h"
#include "sportsdb_fixture.h"

namespace sportsdb_test {
namespace {

using platform::test::LogCapture;

// Each test starts from the built schema plus leagues_teams.xml, that is four teams (101 to 104)
// and two leagues, with no news and no change rows. The first key generated for NEWS or NEWUPDATE
// is therefore 1, and the literal numbers below depend on that.
class Applying : public SportsDb {
 protected:
  void SetUp() override {
    // The override hides the base set-up, so it has to be called by hand, and before BuildFixture,
    // which works on what it prepares.
    SportsDb::SetUp();
    BuildFixture({"leagues_teams.xml"});
  }
  std::u16string Row(const std::u16string& sql) { return Query(sql); }
};

// Walks one news item through insert, repeat, edit and delete while its row in NEWUPDATE is
// compared with the same text at each step. The change row must be written once and then found
// again, whatever happens to the news row.
TEST_F(Applying, ANewNewsItemGetsItsKeysOnceAndFollowsItsChanges) {
  ASSERT_EQ(ApplyFile("news_new_item.xml"), S_OK);
  // Whole answers are compared as text, so a second row, a different key or another column order
  // would show as well as a wrong value.
  const std::u16string news =
      u"<Records><Record><NEWSID>1</NEWSID><LGID>1</LGID><HEADLINE>New Headline</HEADLINE>"
      u"<STORY>New Story</STORY></Record></Records>";
  const std::u16string change =
      u"<Records><Record><UPDATEID>1</UPDATEID><TABLENAME>NEWS</TABLENAME><LGID>1</LGID>"
      u"<NEWSID>1</NEWSID><FLAG>1</FLAG></Record></Records>";
  // Names five columns instead of using *, so the columns this test does not care about stay out
  // of the comparison.
  const std::u16string changeSql = u"SELECT UPDATEID, TABLENAME, LGID, NEWSID, FLAG FROM NEWUPDATE";
  EXPECT_EQ(Query(u"SELECT * FROM NEWS"), news);
  EXPECT_EQ(Query(changeSql), change);
  // Sent again (the page does not reload): both lookups hit.
  ASSERT_EQ(ApplyFile("news_new_item.xml"), S_OK);
  EXPECT_EQ(Query(u"SELECT * FROM NEWS"), news);
  EXPECT_EQ(Query(changeSql), change);

  ASSERT_EQ(ApplyFile("news_changed_item.xml"), S_OK);
  EXPECT_EQ(Query(u"SELECT HEADLINE, STORY FROM NEWS"),
            u"<Records><Record><HEADLINE>Hawks win</HEADLINE><STORY>Atlanta beat Boston.</STORY>"
            u"</Record></Records>");
  // The edit reaches the NEWS row, yet the change row keeps UPDATEID 1 and no second one appears.
  EXPECT_EQ(Query(changeSql), change);
  ASSERT_EQ(ApplyFile("news_deleted_item.xml"), S_OK);
  EXPECT_EQ(Query(u"SELECT * FROM NEWS"), u"<Records/>");
  // Deleting the item does not cascade: the change row stays and still carries NEWSID 1, though no
  // such news row exists any more.
  EXPECT_EQ(Query(changeSql), change);
}

// Same edit and delete as in the test before, with the change row's Table element in the other
// position. The outcome must be the same: the headline changes, the delete empties NEWS, and
// NEWUPDATE holds one row throughout.
TEST_F(Applying, AChangeRowsTableElementMayComeBeforeItsRecord) {
  ASSERT_EQ(ApplyFile("news_new_item.xml"), S_OK);
  ASSERT_EQ(ApplyFile("news_changed_item_table_first.xml"), S_OK);
  EXPECT_EQ(Scalar(u"SELECT HEADLINE FROM NEWS"), u"Hawks win");
  EXPECT_EQ(RowCounts()["NEWUPDATE"], 1);
  ASSERT_EQ(ApplyFile("news_deleted_item_table_first.xml"), S_OK);
  EXPECT_EQ(RowCounts()["NEWS"], 0);
  EXPECT_EQ(RowCounts()["NEWUPDATE"], 1);
}

// The new player gets PLRID 1 and the change row must carry that generated number, not an empty
// one. The second pass has to find both rows again, hence the counts of 1.
TEST_F(Applying, ANewPlayerAndHisChangeRow) {
  ASSERT_EQ(ApplyFile("rosters_new_player.xml"), S_OK);
  EXPECT_EQ(Query(u"SELECT PLRID, TMID, FIRSTNAME, LASTNAME FROM ROSTERS"),
            u"<Records><Record><PLRID>1</PLRID><TMID>101</TMID><FIRSTNAME>New</FIRSTNAME>"
            u"<LASTNAME>Player</LASTNAME></Record></Records>");
  EXPECT_EQ(Query(u"SELECT UPDATEID, TABLENAME, LGID, TMID, PLRID FROM NEWUPDATE"),
            u"<Records><Record><UPDATEID>1</UPDATEID><TABLENAME>ROSTERS</TABLENAME><LGID>1</LGID>"
            u"<TMID>101</TMID><PLRID>1</PLRID></Record></Records>");
  ASSERT_EQ(ApplyFile("rosters_new_player.xml"), S_OK);
  EXPECT_EQ(RowCounts()["ROSTERS"], 1);
  EXPECT_EQ(RowCounts()["NEWUPDATE"], 1);
}

// The document is applied twice before anything is read, so a single Record in each answer shows
// both that the game was stored and that the repeat added nothing.
TEST_F(Applying, ANewGameAndItsChange) {
  ASSERT_EQ(ApplyFile("schedule_new_game.xml"), S_OK);
  ASSERT_EQ(ApplyFile("schedule_new_game.xml"), S_OK);
  // Query writes NULL and empty text as the same empty element, so typeof is what tells them apart
  // here.
  EXPECT_EQ(Query(u"SELECT COMPID, LGID, typeof(PRIORITY) AS P, typeof(GROUPID) AS G FROM "
                  u"BB_COMPETITIONS"),
            u"<Records><Record><COMPID>1</COMPID><LGID>1</LGID><P>null</P><G>null</G></Record>"
            u"</Records>");
  EXPECT_EQ(Query(u"SELECT UPDATEID, COMPID, TABLENAME, LGID FROM NEWUPDATE"),
            u"<Records><Record><UPDATEID>1</UPDATEID><COMPID>1</COMPID>"
            u"<TABLENAME>BB_COMPETITIONS</TABLENAME><LGID>1</LGID></Record></Records>");
  // After the change GROUPID holds a text value while PRIORITY is still NULL. The game keeps its
  // one change row.
  ASSERT_EQ(ApplyFile("schedule_changed_game.xml"), S_OK);
  EXPECT_EQ(Query(u"SELECT typeof(PRIORITY) AS P, typeof(GROUPID) AS G, VSCORE FROM "
                  u"BB_COMPETITIONS"),
            u"<Records><Record><P>null</P><G>text</G><VSCORE>88</VSCORE></Record></Records>");
  EXPECT_EQ(RowCounts()["NEWUPDATE"], 1);
}

// The update must touch team 103 alone, and the delete takes the count from 4 to 3, where a repeat
// leaves it.
TEST_F(Applying, TeamsUpdateAndDelete) {
  ASSERT_EQ(ApplyFile("teams_update_103.xml"), S_OK);
  EXPECT_EQ(Query(u"SELECT CODE, LOC, SHORTNAME, DISABLED FROM TEAMS WHERE TMID = 103"),
            u"<Records><Record><CODE>MIA</CODE><LOC>Miami</LOC><SHORTNAME>MIA2</SHORTNAME>"
            u"<DISABLED>true</DISABLED></Record></Records>");
  ASSERT_EQ(ApplyFile("teams_delete_104.xml"), S_OK);
  EXPECT_EQ(RowCounts()["TEAMS"], 3);
  // Deleting a row that is gone is no error.
  ASSERT_EQ(ApplyFile("teams_delete_104.xml"), S_OK);
  EXPECT_EQ(RowCounts()["TEAMS"], 3);
}

// A document written by hand rather than by a page: the values are the
// elements' trimmed texts whatever surrounds them.
TEST_F(Applying, TheDocumentsLayoutChangesNothingStored) {
  // Several rules meet in this one document. Names match without case (tmrank, ACTION, table), "
  // 103 " is trimmed to 103, the entity becomes MIA2, and CDATA joins the text after it to give
  // "Miami Heat & co". A comment inside LOC adds nothing, the second LOC loses to the first, and
  // the unknown nested element is skipped.
  ASSERT_EQ(Apply(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
                  u"<!DOCTYPE Records [<!ENTITY short \"MIA2\">]>\r\n<Records>\r\n"
                  u"  <!-- written by hand -->\r\n  <?note ignored?>\r\n"
                  u"  <Table name=\"TEAMS\" ACTION=\"Update\"/>\r\n"
                  u"  <Record table=\"TEAMS\">\r\n    <TMID> 103 </TMID>\r\n"
                  u"    <tmrank>7</tmrank>\r\n    <SHORTNAME>&short;</SHORTNAME>\r\n"
                  u"    <LONGNAME><![CDATA[Miami]]> Heat &amp; co</LONGNAME>\r\n"
                  u"    <DISABLED>\r\n      true\r\n    </DISABLED>\r\n"
                  u"    <LOC>Miami<!-- city --></LOC><LOC>Ignored</LOC>\r\n"
                  u"    <Unknown><Nested>x</Nested></Unknown>\r\n  </Record>\r\n</Records>\r\n"),
            S_OK);
  EXPECT_EQ(Query(u"SELECT TMID, TMRANK, SHORTNAME, LONGNAME, LOC, DISABLED FROM TEAMS "
                  u"WHERE TMID = 103"),
            u"<Records><Record><TMID>103</TMID><TMRANK>7</TMRANK><SHORTNAME>MIA2</SHORTNAME>"
            u"<LONGNAME>Miami Heat &amp; co</LONGNAME><LOC>Miami</LOC><DISABLED>true</DISABLED>"
            u"</Record></Records>");
  // Still four teams: the padded key found row 103 and changed it. Had the spaces been kept, the
  // key would have matched nothing and a fifth row would be there.
  EXPECT_EQ(RowCounts()["TEAMS"], 4);
}

// Covers generated keys when the table already holds rows, for a league and then for a team,
// together with the numbering of their change rows.
TEST_F(Applying, NewLeaguesAndTeamsOfTheMlbPages) {
  ASSERT_EQ(ApplyFile("mlb_leagues_7_8_138.xml"), S_OK);
  ASSERT_EQ(ApplyFile("mlb_new_league.xml"), S_OK);
  ASSERT_EQ(ApplyFile("mlb_new_league.xml"), S_OK);
  // The new league gets 139, one above the largest LGID, although lower numbers are free. The list
  // has one entry because the second pass found the league by lookup.
  EXPECT_EQ(Column(u"SELECT LGID FROM LEAGUES WHERE CODE = 'NEW'", u"LGID"),
            std::vector<std::u16string>{u"139"});
  // All thirteen columns are read here, to show that those the document does not set, TIME_STAMP
  // among them, come back empty.
  EXPECT_EQ(Query(u"SELECT * FROM NEWUPDATE"),
            u"<Records><Record><UPDATEID>1</UPDATEID><DISPLAYNAME/><TABLENAME>LEAGUES</TABLENAME>"
            u"<COMPID/><LGID>139</LGID><TMID/><PLRID/><NEWSID/><CONFID/><DIVID/><FIELDS/>"
            u"<FLAG>1</FLAG><TIME_STAMP/></Record></Records>");

  // Teams are numbered apart from leagues: after 104 comes 105. The change row takes UPDATEID 2,
  // following the league's 1.
  ASSERT_EQ(ApplyFile("mlb_new_team.xml"), S_OK);
  EXPECT_EQ(Query(u"SELECT TMID, LGID, CODE FROM TEAMS WHERE CODE = 'NYK'"),
            u"<Records><Record><TMID>105</TMID><LGID>1</LGID><CODE>NYK</CODE></Record></Records>");
  EXPECT_EQ(Query(u"SELECT UPDATEID, TMID, TABLENAME FROM NEWUPDATE WHERE TABLENAME = 'TEAMS'"),
            u"<Records><Record><UPDATEID>2</UPDATEID><TMID>105</TMID><TABLENAME>TEAMS</TABLENAME>"
            u"</Record></Records>");
  // The extra field is stored nowhere: no table has such a column.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%ROSTER_H_CODE%'"), u"0");
}

// A key given in the document is kept, so the team is 900 and not 105. The change row must look up
// that same number instead of generating one.
TEST_F(Applying, ATypedTeamIdIsFoundByTheChangeRow) {
  ASSERT_EQ(ApplyFile("typed_new_team_900.xml"), S_OK);
  EXPECT_EQ(Column(u"SELECT TMID FROM TEAMS WHERE CODE = 'DEN'", u"TMID"),
            std::vector<std::u16string>{u"900"});
  EXPECT_EQ(Query(u"SELECT TMID, TABLENAME FROM NEWUPDATE"),
            u"<Records><Record><TMID>900</TMID><TABLENAME>TEAMS</TABLENAME></Record></Records>");
}

TEST_F(Applying, SeedsFillOnlyAndNeverUndoAnEdit) {
  ASSERT_EQ(ApplyFile("seeds.xml"), S_OK);
  ASSERT_EQ(ApplyFile("seeds_divisions.xml"), S_OK);
  // Taken after the first seeding: the two fixture leagues plus one from the seeds make 3. Seeding
  // again must give exactly these counts.
  const auto counts = RowCounts();
  EXPECT_EQ(counts.at("LEAGUES"), 3);
  EXPECT_EQ(counts.at("DIVISIONS"), 2);
  // An edit by Update, placed between the two seedings. It overwrites DISP_NAME, and the second
  // seeding must leave "Edited" alone.
  ASSERT_EQ(Apply(u"<Records><Table name=\"LEAGUES\" action=\"Update\"/><Record Table=\"LEAGUES\">"
                  u"<LGID>3</LGID><DISP_NAME>Edited</DISP_NAME></Record></Records>"),
            S_OK);
  ASSERT_EQ(ApplyFile("seeds.xml"), S_OK);
  ASSERT_EQ(ApplyFile("seeds_divisions.xml"), S_OK);
  EXPECT_EQ(RowCounts(), counts);
  EXPECT_EQ(Scalar(u"SELECT DISP_NAME FROM LEAGUES WHERE LGID = 3"), u"Edited");
  EXPECT_EQ(Query(u"SELECT CODE, SPORT, NAME FROM LEAGUES WHERE LGID = 1"),
            u"<Records><Record><CODE>NBA</CODE><SPORT>Basketball</SPORT>"
            u"<NAME>National Basketball</NAME></Record></Records>");
  // Fill only: an empty stored column takes the seed's value.
  ASSERT_EQ(Apply(u"<Records><Table name=\"LEAGUES\" action=\"Resolve\"/><Record Table=\"LEAGUES\">"
                  u"<LGID>2</LGID><DESCRIPTION>Filled</DESCRIPTION><NAME>Not this</NAME></Record>"
                  u"</Records>"),
            S_OK);
  EXPECT_EQ(Query(u"SELECT NAME, DESCRIPTION FROM LEAGUES WHERE LGID = 2"),
            u"<Records><Record><NAME>College Basketball</NAME><DESCRIPTION>Filled</DESCRIPTION>"
            u"</Record></Records>");
}

// Follows the key counter through records with and without keys of their own. The headlines run in
// document order, so sorting by them lists the keys as they were given out.
TEST_F(Applying, AKeyGeneratedForSeveralRecordsIsDistinct) {
  ASSERT_EQ(Apply(u"<Records><Table name=\"NEWS\" action=\"Update\"/>"
                  u"<Record Table=\"NEWS\"><NEWSID/><HEADLINE>a</HEADLINE></Record>"
                  u"<Record Table=\"NEWS\"><NEWSID/><HEADLINE>b</HEADLINE></Record>"
                  u"<Record Table=\"NEWS\"><NEWSID>x7</NEWSID><HEADLINE>c</HEADLINE></Record>"
                  u"<Record Table=\"NEWS\"><NEWSID/><HEADLINE>d</HEADLINE></Record></Records>"),
            S_OK);
  // Records a and b get 1 and 2. The typed x7 is stored as it stands but is no number, so it does
  // not move the counter and d gets 3.
  EXPECT_EQ(Column(u"SELECT NEWSID FROM NEWS ORDER BY HEADLINE", u"NEWSID"),
            (std::vector<std::u16string>{u"1", u"2", u"x7", u"3"}));
  // A key the document writes itself moves the keys generated after it.
  ASSERT_EQ(Apply(u"<Records><Table name=\"NEWS\" action=\"Update\"/>"
                  u"<Record Table=\"NEWS\"><NEWSID/><HEADLINE>e</HEADLINE></Record>"
                  u"<Record Table=\"NEWS\"><NEWSID>9</NEWSID><HEADLINE>f</HEADLINE></Record>"
                  u"<Record Table=\"NEWS\"><NEWSID/><HEADLINE>g</HEADLINE></Record>"
                  u"<Record Table=\"NEWS\"><NEWSID>+12</NEWSID><HEADLINE>h</HEADLINE></Record>"
                  u"<Record Table=\"NEWS\"><NEWSID/><HEADLINE>i</HEADLINE></Record></Records>"),
            S_OK);
  // The second document goes on from 3: e gets 4, the typed 9 moves the counter so g gets 10,
  // "+12" is stored as the number 12, and i gets 13. The stored x7 must not count as the largest
  // key, though SQLite sorts text above numbers. The filter keeps only the rows of this document.
  EXPECT_EQ(Column(u"SELECT NEWSID FROM NEWS WHERE HEADLINE > 'd' ORDER BY HEADLINE", u"NEWSID"),
            (std::vector<std::u16string>{u"4", u"9", u"10", u"12", u"13"}));
}

// New rows cost what rows with their keys cost: the largest key is found once
// per document, not by a scan of the table for every new row.
TEST_F(Applying, ThousandsOfNewRowsApplyAsFastAsKeyedOnes) {
  // Builds 4000 records that differ only in the key: 100000 to 103999 when keyed, an empty NEWSID
  // otherwise.
  auto document = [](bool keyed) {
    std::u16string text = u"<Records><Table name=\"NEWS\" action=\"Update\"/>";
    for (int i = 0; i < 4000; ++i) {
      const std::u16string id =
          keyed ? platform::Utf8ToUtf16(std::to_string(100000 + i)) : std::u16string();
      text += u"<Record Table=\"NEWS\"><NEWSID>" + id + u"</NEWSID><HEADLINE>n</HEADLINE></Record>";
    }
    return text + u"</Records>";
  };
  // Both texts are finished before the clock starts, so only Apply is timed.
  const std::u16string keyed = document(true);
  const std::u16string fresh = document(false);
  auto begun = std::chrono::steady_clock::now();
  // The keyed rows go in first, so the new ones meet a table that already holds 4000 rows. A scan
  // for each new row would then be costly enough to show.
  ASSERT_EQ(Apply(keyed), S_OK);
  const auto keyedTime = std::chrono::steady_clock::now() - begun;
  begun = std::chrono::steady_clock::now();
  ASSERT_EQ(Apply(fresh), S_OK);
  const auto freshTime = std::chrono::steady_clock::now() - begun;
  // The fixed half second absorbs noise when both runs are short: with 100 ms keyed, the new rows
  // may take up to 700 ms. Growth with the size of the table would break the limit.
  EXPECT_LT(freshTime, 2 * keyedTime + std::chrono::milliseconds(500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(keyedTime).count() << " ms keyed, "
      << std::chrono::duration_cast<std::chrono::milliseconds>(freshTime).count() << " ms new";
  EXPECT_EQ(Column(u"SELECT COUNT(DISTINCT NEWSID) AS N FROM NEWS", u"N"),
            (std::vector<std::u16string>{u"8000"}));
  // The keyed rows end at 103999, and 4000 generated keys after that end at 107999.
  EXPECT_EQ(Column(u"SELECT MAX(NEWSID) AS M FROM NEWS", u"M"),
            (std::vector<std::u16string>{u"107999"}));
}

// Every refusal must leave the row counts as they were and log its cause. Several documents begin
// with a good record, so applying records up to the first bad one would be noticed.
TEST_F(Applying, RefusedDocumentsChangeNothingAndSayWhy) {
  const auto before = RowCounts();
  struct Case {
    const char* label;
    std::u16string document;
    // Text that must appear in the log. Record numbers start at 1 and run through the whole
    // document, and Table elements are not counted.
    const char* reason;
  };
  // Would be stored if it stood alone, so a row 110 left behind can only mean that a refused
  // document was partly applied.
  const std::u16string validTeam =
      u"<Record Table=\"TEAMS\"><TMID>110</TMID><LGID>1</LGID><CODE>NEW</CODE></Record>";
  const Case cases[] = {
      {"delete with half a key",
       u"<Records><Table name=\"DIVISIONS\" action=\"Delete\"/><Record Table=\"DIVISIONS\">"
       u"<DIVID>1</DIVID></Record></Records>",
       "key LGID of DIVISIONS missing or empty (record 1)"},
      {"a record of a missing table after a valid one",
       u"<Records>" + validTeam + u"<Record Table=\"NOPE\"><A>1</A></Record></Records>",
       "no table \"NOPE\" (record 2)"},
      {"action Merge",
       u"<Records><Table name=\"TEAMS\" action=\"Merge\"/>" + validTeam + u"</Records>",
       "unknown action \"Merge\""},
      {"update without its key",
       u"<Records>" + validTeam +
           u"<Table name=\"TEAMS\" action=\"Update\"/><Record Table=\"TEAMS\"><CODE>X</CODE>"
           u"</Record></Records>",
       "key TMID of TEAMS missing or empty (record 2)"},
      {"not well formed", u"<Records><Record Table=\"TEAMS\"><TMID>1</Records>", "not well formed"},
      {"root Record", u"<Record Table=\"TEAMS\"><TMID>120</TMID></Record>", "the root is not Records"},
      {"a record without any table", u"<Records><Record><TMID>1</TMID></Record></Records>",
       "no table \"\" (record 1)"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that a message logged by an earlier document cannot satisfy
    // the check of a later one.
    LogCapture log;
    EXPECT_EQ(Apply(c.document), E_INVALIDARG) << c.label;
    EXPECT_EQ(RowCounts(), before) << c.label;
    if (*c.reason) {
      EXPECT_TRUE(log.Contains(c.reason)) << c.label;
      EXPECT_TRUE(log.Contains("ZanSportsDB Apply: document refused")) << c.label;
    }
  }
  EXPECT_EQ(Apply(u""), E_INVALIDARG);
  // Goes to the object directly, because a null BSTR cannot be expressed through the text helper.
  EXPECT_EQ(db_->Apply(nullptr), E_INVALIDARG);
  // More than 16 MiB of text is refused before it is parsed.
  std::u16string huge = u"<Records><!--";
  // 8 Mi characters of two bytes are exactly 16 MiB, and the markup around them takes the text
  // past the limit. The filler is a comment in a well-formed document, so size is the only ground
  // for refusal.
  huge.append(8u * 1024u * 1024u, u'x');
  huge += u"--></Records>";
  LogCapture log;
  EXPECT_EQ(Apply(huge), E_INVALIDARG);
  EXPECT_TRUE(log.Contains("larger than 16 MiB"));
  EXPECT_EQ(RowCounts(), before);
}

TEST_F(Applying, AnExternalEntityIsNeverRead) {
  const auto secret = Home() / "secret.txt";
  {
    // The inner block closes the stream, so the text is on disk before the document that points to
    // it is applied.
    std::ofstream file(secret);
    file << "do not read me";
  }
  const std::u16string document =
      u"<?xml version=\"1.0\"?><!DOCTYPE Records [<!ENTITY secret SYSTEM \"file://" +
      platform::Utf8ToUtf16(secret.string()) +
      u"\">]><Records><Record Table=\"LEAGUES\"><LGID>50</LGID><NAME>&secret;</NAME></Record>"
      u"</Records>";
  const HRESULT hr = Apply(document);
  // Either answer will do, since a parser may refuse the entity or drop it. What counts is the
  // next check, that the file's text did not reach the table.
  EXPECT_TRUE(hr == S_OK || hr == E_INVALIDARG) << std::hex << hr;
  EXPECT_EQ(Query(u"SELECT * FROM LEAGUES WHERE NAME LIKE '%read me%'"), u"<Records/>");
}

TEST_F(Applying, ABrokenConstraintRollsTheDocumentBack) {
  // The schema format declares no NOT NULL; a table made outside it does.
  ASSERT_EQ(db_->Close(), S_OK);
  const auto file =
      Home() / "ProgramData" / "Zanovar" / "ZanSportsDB" / "StatsSports.sqlite3";
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE STRICTX (A INT, B INT NOT NULL, PRIMARY KEY(A))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  ASSERT_EQ(db_->Open(Bstr(u"StatsSports").Get()), S_OK);
  const auto before = RowCounts();
  LogCapture log;
  // The team is valid and comes first. The empty B of the second record becomes NULL in an INT
  // column, which SQLite rejects, and team 110 has to go with it.
  EXPECT_EQ(Apply(u"<Records><Record Table=\"TEAMS\"><TMID>110</TMID><LGID>1</LGID></Record>"
                  u"<Record Table=\"STRICTX\"><A>1</A><B/></Record></Records>"),
            DB_E_INTEGRITYVIOLATION);
  EXPECT_EQ(RowCounts(), before);
  EXPECT_TRUE(log.Contains("NOT NULL"));
}

TEST_F(Applying, ABusyDatabaseAnswersBusyAndChangesNothing) {
  ComPtr<IZanSportsDB> direct;
  ASSERT_EQ(platform::MakeComObject<CZanSportsDB>(&direct), S_OK);
  // The setter belongs to the class and not to the interface, hence the object made directly and
  // the cast. The short timeout keeps the test from waiting long on the lock.
  static_cast<CZanSportsDB*>(direct.Get())->SetBusyTimeoutForTesting(50);
  ASSERT_EQ(direct->Open(Bstr(u"StatsSports").Get()), S_OK);
  const auto file =
      Home() / "ProgramData" / "Zanovar" / "ZanSportsDB" / "StatsSports.sqlite3";
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without changing anything. Writers on other
  // connections are then held off until the ROLLBACK.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(direct->Apply(Bstr(Data("teams_update_103.xml")).Get()), SPORTSDB_E_BUSY);
  // Pins the number behind the constant, so a changed definition fails here.
  EXPECT_EQ(SPORTSDB_E_BUSY, static_cast<HRESULT>(0x800700AAL));
  Bstr answer;
  EXPECT_EQ(direct->Query(Bstr(u"DELETE FROM TEAMS").Get(), answer.Out()), SPORTSDB_E_BUSY);
  // A failed Query leaves no answer text behind, not even an empty record set.
  EXPECT_TRUE(answer.IsNull());
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(Scalar(u"SELECT SHORTNAME FROM TEAMS WHERE TMID = 103"), u"Heat");
  EXPECT_EQ(RowCounts()["TEAMS"], 4);
}

TEST_F(Applying, DataSurvivesTheObjectAndIsFoundByANewOne) {
  ASSERT_EQ(ApplyFile("news_new_item.xml"), S_OK);
  ASSERT_EQ(db_->Close(), S_OK);
  // The old object is let go before its successor is made, so the rows read below can only come
  // from the file.
  db_.Reset();
  db_ = Create();
  // Build on an existing database opens it and keeps its rows. No data document is applied after
  // this point.
  ASSERT_EQ(BuildSchema(db_.Get(), Data("schema.xml")), S_OK);
  EXPECT_EQ(RowCounts()["TEAMS"], 4);
  EXPECT_EQ(Scalar(u"SELECT HEADLINE FROM NEWS"), u"New Headline");
  EXPECT_TRUE(std::filesystem::exists(Home() / "ProgramData" / "Zanovar" / "ZanSportsDB" /
                                      "StatsSports.sqlite3"));
  // Released without Close: the file is closed and another object opens it.
  db_.Reset();
  db_ = Create();
  ASSERT_EQ(db_->Open(Bstr(u"StatsSports").Get()), S_OK);
  EXPECT_EQ(RowCounts()["NEWS"], 1);
}

}  // namespace
}  // namespace sportsdb_test
