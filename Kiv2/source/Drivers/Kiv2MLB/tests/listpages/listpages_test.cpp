// The MLB Leagues, Divisions and Teams pages on a real "MLBSports": the
// documents each save sends (golden texts), the end state in the database,
// and the flows an operator goes through on the widgets.
#include <QComboBox>
#include <QPushButton>

#include "CMLBPPDivisions.h"
#include "CMLBPPLeagues.h"
#include "CMLBPPTeams.h"
#include "Kiv2MLB.h"
#include "mlb_pages_fixture.h"

namespace mlb_listpages_test {
namespace {

using platform::test::ScopedMessageBoxAnswers;

// Invented teams of league 103 beside the seeds: two conferences, a team
// without a location or names, and a disabled one stored as "1".
constexpr char16_t kTeams[] =
    u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
    u"<Record><TMID>901</TMID><LGID>103</LGID><TMRANK>1</TMRANK><CODE>nth</CODE><LOC>North City</LOC>"
    u"<SHORTNAME>NTH</SHORTNAME><LONGNAME>NORTH CITY</LONGNAME><NICKNAME>Owls</NICKNAME><DIVID>1</DIVID>"
    u"<CONFID>10</CONFID><DISABLED>false</DISABLED><MLBID>801</MLBID></Record>"
    u"<Record><TMID>902</TMID><LGID>103</LGID><TMRANK>2</TMRANK><CODE>sth</CODE><LOC>South Bay</LOC>"
    u"<SHORTNAME>STH</SHORTNAME><LONGNAME>SOUTH BAY</LONGNAME><NICKNAME>Gulls</NICKNAME><DIVID>1</DIVID>"
    u"<CONFID>20</CONFID><DISABLED>false</DISABLED><MLBID>802</MLBID></Record>"
    u"<Record><TMID>903</TMID><LGID>103</LGID><TMRANK>3</TMRANK><CODE>est</CODE><LOC></LOC>"
    u"<SHORTNAME></SHORTNAME><LONGNAME></LONGNAME><NICKNAME></NICKNAME><DIVID>2</DIVID>"
    u"<DISABLED>0</DISABLED><MLBID></MLBID></Record>"
    u"<Record><TMID>904</TMID><LGID>103</LGID><TMRANK>4</TMRANK><CODE>wst</CODE><LOC>West Port</LOC>"
    u"<SHORTNAME>WST</SHORTNAME><LONGNAME>WEST PORT</LONGNAME><NICKNAME>Herons</NICKNAME><DIVID>3</DIVID>"
    u"<DISABLED>1</DISABLED><MLBID>804</MLBID></Record>"
    u"</Records>";

// Adds the teams page's set-up to the shared page fixture. The tests edit through the grid or the
// buttons, call Apply, and then compare both the documents recorded on the way and the rows left
// in the database.
class MLBListPages : public MLBPages {
 protected:
  // The teams page on league 103 with the invented teams.
  CMLBPPTeams* OpenTeams(ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
    // Seeded before the page opens, so that the invented teams are there when it loads its list.
    Seed(kTeams);
    auto* page = Open<CMLBPPTeams>(false, site);
    SelectLeague(*page, u"103");
    Recorder().Forget();
    return page;
  }
  // Goes through the league box and not the page's members, so the page reacts as it does to an
  // operator, including the question it asks when there are unsaved edits.
  void SelectLeague(CMLBPPTeams& page, const std::u16string& id) {
    for (size_t i = 0; i < page.LeagueIdArray.size(); ++i)
      if (page.LeagueIdArray[i].toStdU16String() == id) {
        Find<QComboBox>(IDC_MLB_TEAMS_LEAGUE)->setCurrentIndex(static_cast<int>(i));
        return;
      }
    ADD_FAILURE() << "no league " << U8(id);
  }
};

TEST_F(MLBListPages, ThePagesAreRegisteredWithTheirTitles) {
  struct Expected {
    const char16_t* progId;
    const CLSID* clsid;
    const char16_t* title;
  };
  const Expected pages[] = {{u"Kiv2MLB.MLBPPLeagues", &CLSID_CMLBPPLeagues, u"Leagues"},
                            {u"Kiv2MLB.MLBPPDivisions", &CLSID_CMLBPPDivisions, u"Divisions"},
                            {u"Kiv2MLB.MLBPPTeams", &CLSID_CMLBPPTeams, u"Teams"},
                            {u"Kiv2MLB.MLBPPFantasy", &CLSID_CMLBPPFantasy, u"Fantasy"}};
  for (const Expected& expected : pages) {
    SCOPED_TRACE(U8(expected.progId));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(expected.progId, &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, *expected.clsid));
    // The ProgID with the version suffix has to lead to the same class as the one without.
    ASSERT_EQ(CLSIDFromProgID((std::u16string(expected.progId) + u".1").c_str(), &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, *expected.clsid));
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               page.ReleaseAndGetVoidAddressOf()),
              S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), expected.title);
    EXPECT_GT(info.size.cx, 0);
    // The strings of a PROPPAGEINFO belong to the caller, who frees them with the COM allocator;
    // CoTaskMemFree accepts null for those a page leaves out.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
  }
}

// ---- Leagues ----

TEST_F(MLBListPages, NewLeagueGetsItsKeyAndChangeRecordAndIsSavedOnce) {
  auto* page = Open<CMLBPPLeagues>();
  CPageGridCtrl& grid = page->Grid();
  // The count before the click is also the index of the new row, because Add appends at the end.
  const int leagues = grid.GetItemCount();
  ASSERT_GT(leagues, 0);
  Find<QPushButton>(IDC_MLB_LEAGUES_ADD)->click();
  ASSERT_EQ(grid.GetItemCount(), leagues + 1);
  EXPECT_EQ(grid.GetCellText(leagues, 2), QStringLiteral("NEW"));
  EXPECT_EQ(grid.GetCellText(leagues, 3), QStringLiteral("New League"));
  EXPECT_EQ(grid.CurrentRow(), leagues);
  // The cursor lands on the code column, ready for the operator to replace "NEW".
  EXPECT_EQ(grid.CurrentColumn(), 2);
  // IsPageDirty answers in COM style: S_OK means dirty and S_FALSE clean. Both are success codes,
  // so SUCCEEDED could not tell them apart.
  ASSERT_EQ(page->IsPageDirty(), S_OK);
  ASSERT_EQ(page->Apply(), S_OK);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The league goes out with an empty LGID, since its key is not known yet. The Resolve elements
  // name what has to be looked up: LGID in LEAGUES by CODE, UPDATEID in NEWUPDATE by TABLENAME and
  // LGID. The change record travels in the same document, so one Apply stores both.
  EXPECT_EQ(U8(sent[0]),
            Document(u"<Records><Table name=\"LEAGUES\" action=\"Update\"/>"
                     u"<Record Table=\"LEAGUES\"><LGID/><CODE>NEW</CODE><NAME>New League</NAME>"
                     u"<SPORT>Baseball</SPORT></Record>"
                     u"<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table>"
                     u"<Param>TABLENAME</Param><Param>LGID</Param></Resolve>"
                     u"<Record Table=\"NEWUPDATE\"><LGID/><UPDATEID/><TABLENAME>LEAGUES</TABLENAME>"
                     u"<FLAG>1</FLAG><CODE>NEW</CODE></Record>"
                     u"<Resolve><Field>LGID</Field><Table>LEAGUES</Table><Param>CODE</Param></Resolve>"
                     u"<Table name=\"NEWUPDATE\" action=\"Update\"/></Records>"));
  const std::u16string id = Value(u"SELECT LGID FROM LEAGUES WHERE CODE = 'NEW'");
  // Ends the test here if no league was stored, because the id is pasted into the statements
  // below.
  ASSERT_NE(id, u"<none>");
  EXPECT_EQ(Value(u"SELECT SPORT FROM LEAGUES WHERE CODE = 'NEW'"), u"Baseball");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM NEWUPDATE WHERE TABLENAME = 'LEAGUES' AND LGID = " + id), u"1");
  EXPECT_EQ(Refreshes(1), 1);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  // Filled again: the new row shows its key.
  const int row = RowOf(grid, QString::fromStdU16String(id));
  ASSERT_GE(row, 0);
  EXPECT_EQ(grid.GetCellText(row, 2), QStringLiteral("NEW"));

  // A further edit and save: the league is not inserted again.
  Recorder().Forget();
  grid.OnCellChanged(row, 5, QStringLiteral("Newcomers"));
  ASSERT_EQ(page->Apply(), S_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // Still one row: after the refill the league carries its stored key, so the second save updates
  // it instead of adding another.
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM LEAGUES WHERE CODE = 'NEW'"), u"1");
  EXPECT_EQ(Value(u"SELECT DISP_NAME FROM LEAGUES WHERE LGID = " + id), u"Newcomers");
  // Forgetting the recorded documents does not reset this count; it covers both saves.
  EXPECT_EQ(Refreshes(2), 2);
}

TEST_F(MLBListPages, LeagueEditsAndRemovalsAsDocuments) {
  auto* page = Open<CMLBPPLeagues>();
  CPageGridCtrl& grid = page->Grid();
  // Dirty without an edit: no league (all with a stored sport) is written.
  Find<QPushButton>(IDC_MLB_LEAGUES_DELETE)->click();
  ASSERT_EQ(page->IsPageDirty(), S_OK);
  // Delete with nothing selected marks the page dirty although no row changed. The save then sends
  // no document but still announces a refresh.
  ASSERT_EQ(page->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Refreshes(1), 1);

  const int al = RowOf(grid, QStringLiteral("103"));
  ASSERT_GE(al, 0);
  // The item data holds the numeric key of the row.
  EXPECT_EQ(grid.GetItemData(al), 103);
  grid.OnCellChanged(al, 5, QStringLiteral("Junior Circuit"));
  const int nl = RowOf(grid, QStringLiteral("104"));
  grid.SetItemState(nl, LVIS_SELECTED, LVIS_SELECTED);
  page->DeleteSelectedRows();
  ASSERT_EQ(page->Apply(), S_OK);
  const auto sent = Sent();
  // One document for the edited league and one for the removed one, the update first.
  ASSERT_EQ(sent.size(), 2u);
  // The stored league's copy: SPORT kept.
  EXPECT_EQ(U8(sent[0]),
            Document(u"<Records><Table name=\"LEAGUES\" action=\"Update\"/>"
                     u"<Record Table=\"LEAGUES\"><LGID>103</LGID><CODE>AL</CODE><NAME>AL</NAME>"
                     u"<DESCRIPTION>American League</DESCRIPTION><DISP_NAME>Junior Circuit</DISP_NAME>"
                     u"<SPORT>Baseball</SPORT></Record></Records>"));
  // A delete names the league by its key alone; no other field is sent.
  EXPECT_EQ(U8(sent[1]), Document(u"<Records><Table name=\"LEAGUES\" action=\"Delete\"/>"
                                  u"<Record Table=\"LEAGUES\"><LGID>104</LGID></Record></Records>"));
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM LEAGUES WHERE LGID = 104"), u"0");
  EXPECT_EQ(Value(u"SELECT SPORT FROM LEAGUES WHERE LGID = 103"), u"Baseball");
}

// ---- Divisions ----

TEST_F(MLBListPages, DivisionsEditOnlyTheDisplayName) {
  auto* page = Open<CMLBPPDivisions>();
  CPageGridCtrl& grid = page->Grid();
  // The divisions come from the driver's own seeds; this fixture adds none.
  ASSERT_EQ(grid.GetItemCount(), 6);
  EXPECT_FALSE(Find<QPushButton>(IDC_MLB_DIVISIONS_ADD)->isVisible());
  EXPECT_FALSE(Find<QPushButton>(IDC_MLB_DIVISIONS_DELETE)->isVisible());
  // The display name last: its editor stays open.
  for (int column : {1, 2, 3, 5, 4}) {
    grid.EditCell(0, column);
    // Only column 4 may open an editor. The pointer has to stay null for the four columns tried
    // before it, which is why the order of the loop matters.
    EXPECT_EQ(grid.EditEditor() != nullptr, column == 4) << column;
  }
  // Takes the focus away from the editor the loop left open on row 0, before another row is edited
  // and the page saved.
  grid.View()->setFocus();
  const int row = RowOf(grid, QStringLiteral("2"));
  grid.OnCellChanged(row, 4, QStringLiteral("AL Middle"));
  ASSERT_EQ(page->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The document carries the whole division, with the unedited names as stored; only DISP_NAME
  // differs.
  EXPECT_EQ(U8(sent[0]),
            Document(u"<Records><Table name=\"DIVISIONS\" action=\"Update\"/>"
                     u"<Record Table=\"DIVISIONS\"><DIVID>2</DIVID><LGID>103</LGID>"
                     u"<LONGNAME>American League Central</LONGNAME><SHORTNAME>AL Central</SHORTNAME>"
                     u"<DISP_NAME>AL Middle</DISP_NAME></Record></Records>"));
  EXPECT_EQ(Value(u"SELECT DISP_NAME FROM DIVISIONS WHERE DIVID = 2"), u"AL Middle");
  EXPECT_EQ(Refreshes(1), 1);
}

// ---- Teams ----

TEST_F(MLBListPages, TeamsShowTheirLeagueAndDerivedTexts) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  // Compared with the database instead of a fixed number, because the league has the driver's
  // seeded teams beside the four invented ones.
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM TEAMS WHERE LGID = 103"),
            QString::number(grid.GetItemCount()).toStdU16String());
  const int empty = RowOf(grid, QStringLiteral("903"));
  ASSERT_GE(empty, 0);
  // The code stands in for what the team lacks; "0" shows "false".
  for (int column : {4, 5, 6, 7, 9}) EXPECT_EQ(grid.GetCellText(empty, column), QStringLiteral("est"));
  // Column 8 is left out of the loop above since it shows a yes/no value: a stored "0" reads
  // "false", and the "1" of team 904 reads "true".
  EXPECT_EQ(grid.GetCellText(empty, 8), QStringLiteral("false"));
  EXPECT_EQ(grid.GetCellText(RowOf(grid, QStringLiteral("904")), 8), QStringLiteral("true"));
  EXPECT_EQ(grid.GetItemData(empty), 903);
  EXPECT_EQ(grid.m_nPageKind, 5);
}

TEST_F(MLBListPages, TeamSavesKeepWhatTheOperatorDidNotEdit) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  // One edit each in a complete team and in one with empty fields, to see what a save does with
  // the fields nobody touched.
  grid.OnCellChanged(RowOf(grid, QStringLiteral("902")), 7, QStringLiteral("Terns"));
  grid.OnCellChanged(RowOf(grid, QStringLiteral("903")), 5, QStringLiteral("EST"));
  // Stored "1", shown "true" and left alone: not rewritten.
  ASSERT_EQ(page->Apply(), S_OK);
  auto sent = Sent();
  // Two edits, two documents: each changed team is sent on its own, and the unedited ones, 904
  // among them, are not sent.
  ASSERT_EQ(sent.size(), 2u);
  // The second team's own conference, not the first one's.
  EXPECT_EQ(U8(sent[0]),
            Document(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
                     u"<Record Table=\"TEAMS\"><TMID>902</TMID><LGID>103</LGID><TMRANK>2</TMRANK>"
                     u"<CODE>sth</CODE><LOC>South Bay</LOC><SHORTNAME>STH</SHORTNAME>"
                     u"<LONGNAME>SOUTH BAY</LONGNAME><NICKNAME>Terns</NICKNAME><DIVID>1</DIVID>"
                     u"<CONFID>20</CONFID><DISABLED>false</DISABLED><MLBID>802</MLBID></Record></Records>"));
  // The code shown for the empty fields is not written into them.
  EXPECT_EQ(U8(sent[1]),
            Document(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
                     u"<Record Table=\"TEAMS\"><TMID>903</TMID><LGID>103</LGID><TMRANK>3</TMRANK>"
                     u"<CODE>est</CODE><SHORTNAME>EST</SHORTNAME><DIVID>2</DIVID>"
                     u"<DISABLED>0</DISABLED></Record></Records>"));
  // LOC and MLBID were shown as "est" but left out of the document, so they are still empty in the
  // database.
  EXPECT_EQ(Value(u"SELECT LOC FROM TEAMS WHERE TMID = 903"), u"");
  EXPECT_EQ(Value(u"SELECT MLBID FROM TEAMS WHERE TMID = 903"), u"");
  EXPECT_EQ(Value(u"SELECT CONFID FROM TEAMS WHERE TMID = 902"), u"20");
  // Still the stored "1", not the "true" shown in the list; a save must not rewrite the value just
  // because it is displayed differently.
  EXPECT_EQ(Value(u"SELECT DISABLED FROM TEAMS WHERE TMID = 904"), u"1");

  // Toggled: written as "false".
  Recorder().Forget();
  const int disabled = RowOf(grid, QStringLiteral("904"));
  // For this column EditCell flips the value at once: the "true" shown for the stored "1" is
  // "false" on the next line.
  grid.EditCell(disabled, 8);
  EXPECT_EQ(grid.GetCellText(disabled, 8), QStringLiteral("false"));
  ASSERT_EQ(page->Apply(), S_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(U8(sent[0]).find("<TMID>904</TMID>"), std::string::npos);
  EXPECT_NE(U8(sent[0]).find("<DISABLED>false</DISABLED>"), std::string::npos);
  EXPECT_EQ(Value(u"SELECT DISABLED FROM TEAMS WHERE TMID = 904"), u"false");
}

TEST_F(MLBListPages, NewAndRemovedTeamsAsDocuments) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  const int removed = RowOf(grid, QStringLiteral("901"));
  grid.SetItemState(removed, LVIS_SELECTED, LVIS_SELECTED);
  Find<QPushButton>(IDC_MLB_TEAMS_DELETE)->click();
  // Taken after the removal, so it is the index the appended row will get; a count from before the
  // removal would be one too high.
  const int row = grid.GetItemCount();
  Find<QPushButton>(IDC_MLB_TEAMS_ADD)->click();
  ASSERT_EQ(grid.GetItemCount(), row + 1);
  EXPECT_EQ(grid.GetCellText(row, 3), QStringLiteral("new"));
  EXPECT_EQ(grid.GetCellText(row, 4), QStringLiteral("New Team"));
  EXPECT_EQ(grid.GetCellText(row, 8), QStringLiteral("false"));
  grid.OnCellChanged(row, 2, QStringLiteral("3"));
  grid.OnCellChanged(row, 3, QStringLiteral("cst"));
  grid.OnCellChanged(row, 4, QStringLiteral("Coast Town"));
  // The same number as the removed team's TMID, but in the MLBID column. The checks at the end
  // show that the two do not get mixed up: TMID 901 is gone while the new team keeps MLBID 901.
  grid.OnCellChanged(row, 9, QStringLiteral("901"));
  ASSERT_EQ(page->Apply(), S_OK);
  const auto sent = Sent();
  // Here the delete goes out before the update, the reverse of the Leagues page.
  ASSERT_EQ(sent.size(), 2u);
  // Unlike a league's, a team's delete carries LGID and DIVID beside the key.
  EXPECT_EQ(U8(sent[0]),
            Document(u"<Records><Table name=\"TEAMS\" action=\"Delete\"/>"
                     u"<Record Table=\"TEAMS\"><TMID>901</TMID><LGID>103</LGID><DIVID>1</DIVID>"
                     u"</Record></Records>"));
  // The texts are compared whole, so the order of the fields counts: those a new row starts with
  // come first, then TMRANK and MLBID, which were added by typing. Names that were not typed are
  // absent. The new TMID is looked up by CODE together with LGID, so the code is matched within
  // its league.
  EXPECT_EQ(U8(sent[1]),
            Document(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
                     u"<Record Table=\"TEAMS\"><TMID/><LGID>103</LGID><CODE>cst</CODE>"
                     u"<LOC>Coast Town</LOC><DISABLED>false</DISABLED><TMRANK>3</TMRANK>"
                     u"<MLBID>901</MLBID></Record>"
                     u"<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table>"
                     u"<Param>TABLENAME</Param><Param>TMID</Param></Resolve>"
                     u"<Record Table=\"NEWUPDATE\"><TMID/><UPDATEID/><LGID>103</LGID>"
                     u"<TABLENAME>TEAMS</TABLENAME><FLAG>1</FLAG><CODE>cst</CODE></Record>"
                     u"<Resolve><Field>TMID</Field><Table>TEAMS</Table><Param>CODE</Param>"
                     u"<Param>LGID</Param></Resolve>"
                     u"<Table name=\"NEWUPDATE\" action=\"Update\"/></Records>"));
  const std::u16string id = Value(u"SELECT TMID FROM TEAMS WHERE CODE = 'cst' AND LGID = 103");
  ASSERT_NE(id, u"<none>");
  EXPECT_EQ(Value(u"SELECT TMRANK FROM TEAMS WHERE TMID = " + id), u"3");
  EXPECT_EQ(Value(u"SELECT MLBID FROM TEAMS WHERE TMID = " + id), u"901");
  // No conference was entered, so none is stored; the new team must not take over that of another
  // row.
  EXPECT_EQ(Value(u"SELECT CONFID FROM TEAMS WHERE TMID = " + id), u"");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM NEWUPDATE WHERE TABLENAME = 'TEAMS' AND TMID = " + id), u"1");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM TEAMS WHERE TMID = 901"), u"0");
  EXPECT_GE(RowOf(grid, QString::fromStdU16String(id)), 0);
}

TEST_F(MLBListPages, ATeamTheDriverAddsAfterTheLoadSurvivesTheSave) {
  Seed(u"<Records><Table name=\"TEAMS\" action=\"Delete\"/><Record><TMID>1</TMID></Record></Records>");
  // Makes sure the team is really missing before the page loads; otherwise the rest of the test
  // would prove nothing.
  ASSERT_EQ(Value(u"SELECT COUNT(*) FROM TEAMS WHERE TMID = 1"), u"0");
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  // RowOf gives a negative index for an id that is not in the list.
  EXPECT_LT(RowOf(grid, QStringLiteral("1")), 0);
  // The driver's connect stores its seeds again: the team is back.
  LONG error = 0;
  ASSERT_EQ(driver_->Connect(&error), S_OK);
  // Connect returning is not enough: the set-up has to be waited for before the seeds are looked
  // up in the database.
  driverframework_test::AwaitSetUp(driver_.Get());
  ASSERT_EQ(Value(u"SELECT COUNT(*) FROM TEAMS WHERE TMID = 1"), u"1");
  Recorder().Forget();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("902")), 7, QStringLiteral("Terns"));
  ASSERT_EQ(page->Apply(), S_OK);
  // The single document is the edited team's. A save that replaced the league's teams with the
  // rows of the list would drop team 1, which the page has never seen.
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM TEAMS WHERE TMID = 1"), u"1");
}

TEST_F(MLBListPages, ARefusedWriteStopsTheSaveAndKeepsThePageDirty) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("901")), 7, QStringLiteral("A"));
  grid.OnCellChanged(RowOf(grid, QStringLiteral("902")), 7, QStringLiteral("B"));
  grid.OnCellChanged(RowOf(grid, QStringLiteral("904")), 7, QStringLiteral("C"));
  // Lets the first write through and refuses the second, so the three edits end up written,
  // refused and never tried.
  Recorder().RefuseApply(2, static_cast<HRESULT>(0x80040E2F));
  HRESULT hr = S_OK;
  {
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    hr = page->Apply();
    ASSERT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_EQ(hr, static_cast<HRESULT>(0x80040E2F));
  // The refused document is counted as well; the third team's is never sent.
  EXPECT_EQ(Sent().size(), 2u);
  // The page stays dirty and announces no refresh, so the operator can apply again.
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  EXPECT_EQ(Refreshes(0), 0);
  // The first team's write stands: each team is a document of its own, and a later refusal does
  // not take back the earlier ones.
  EXPECT_EQ(Value(u"SELECT NICKNAME FROM TEAMS WHERE TMID = 901"), u"A");
  EXPECT_EQ(Value(u"SELECT NICKNAME FROM TEAMS WHERE TMID = 902"), u"Gulls");
  EXPECT_EQ(Value(u"SELECT NICKNAME FROM TEAMS WHERE TMID = 904"), u"Herons");
}

TEST_F(MLBListPages, LeagueChangeWhileDirtyAsksOnce) {
  // Kept by the test so that it can read the statuses the page reports to its site.
  ComPtr<platform::ComObject<RecordingSite>> site;
  auto* page = OpenTeams(&site);
  CPageGridCtrl& grid = page->Grid();
  // Yes: the old league's rows are saved first.
  grid.OnCellChanged(RowOf(grid, QStringLiteral("902")), 7, QStringLiteral("Terns"));
  {
    ScopedMessageBoxAnswers boxes({{"MLB Teams", IDYES}});
    SelectLeague(*page, u"104");
    const auto asked = boxes.Requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, u"Data in the list has changed.  Do you want to save changes?");
    EXPECT_EQ(asked[0].type, MB_YESNO | MB_ICONQUESTION);
  }
  // Team 902 belongs to the league just left, so the save must have run before the list was
  // replaced.
  EXPECT_EQ(Value(u"SELECT NICKNAME FROM TEAMS WHERE TMID = 902"), u"Terns");
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(Refreshes(1), 1);
  // Fatal, because the lines below read and edit row 0.
  ASSERT_GT(grid.GetItemCount(), 0);
  EXPECT_EQ(Value(u"SELECT LGID FROM TEAMS WHERE TMID = " + grid.GetCellText(0, 1).toStdU16String()),
            u"104");
  // No: the edits go with the reload and the page is reported clean.
  grid.OnCellChanged(0, 7, QStringLiteral("Dropped"));
  // Cleared after the edit, so that only what the league change itself reports is compared below.
  site->statuses.clear();
  {
    ScopedMessageBoxAnswers boxes({{"MLB Teams", IDNO}});
    SelectLeague(*page, u"103");
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  // The whole vector is compared: exactly one status, and it is clean.
  EXPECT_EQ(site->statuses, (std::vector<DWORD>{PROPPAGESTATUS_CLEAN}));
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM TEAMS WHERE NICKNAME = 'Dropped'"), u"0");
  EXPECT_GE(RowOf(grid, QStringLiteral("901")), 0);
}

TEST_F(MLBListPages, WithoutLeaguesAddIsDisabledAndASaveWritesNothing) {
  ComPtr<IXMLDOMDocument> answer;
  // Removed behind the page's back before it opens, so that it starts with an empty league list
  // and index -1.
  ASSERT_EQ(Client().QueryDocument(u"DELETE FROM LEAGUES", answer.ReleaseAndGetAddressOf()), S_OK);
  auto* page = Open<CMLBPPTeams>();
  EXPECT_EQ(page->LeagueIndex, -1);
  EXPECT_EQ(page->Grid().GetItemCount(), 0);
  EXPECT_FALSE(Find<QPushButton>(IDC_MLB_TEAMS_ADD)->isEnabled());
  // Called directly because a disabled button ignores clicks; the handler has to cope with a
  // missing league on its own.
  page->OnAdd();
  EXPECT_EQ(page->Grid().GetItemCount(), 0);
  // Nothing is selected, but the call marks the page dirty, so that Apply has a save to run.
  page->DeleteSelectedRows();
  ASSERT_EQ(page->IsPageDirty(), S_OK);
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
}

// An id the operator typed into a new row is the new team's id.
TEST_F(MLBListPages, ANewTeamKeepsTheIdTypedForIt) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  const int row = grid.GetItemCount();
  Find<QPushButton>(IDC_MLB_TEAMS_ADD)->click();
  ASSERT_EQ(grid.GetItemCount(), row + 1);
  // Column 1 is the id, which Add leaves for the save to look up unless the operator fills it in.
  grid.OnCellChanged(row, 1, QStringLiteral("950"));
  grid.OnCellChanged(row, 3, QStringLiteral("typ"));
  ASSERT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(Value(u"SELECT CODE FROM TEAMS WHERE TMID = 950"), u"typ");
  // Exactly one row: the team is not stored a second time under a generated id.
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM TEAMS WHERE CODE = 'typ'"), u"1");
  EXPECT_GE(RowOf(grid, QStringLiteral("950")), 0);
}

}  // namespace
}  // namespace mlb_listpages_test
