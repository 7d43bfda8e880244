// The Pointstreak lookup and schedule pages offscreen on the database of a
// connected Pointstreak driver (from the built module): the executable's
// client, which the pages use, sits on a recording database over the same
// "PointstreakSports", so every document a save sends is kept and the end
// state is read back. The owner window counts the saved-data message.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CPointstreakDriver.h"
#include "CPointstreakPPConferences.h"
#include "CPointstreakPPDivisions.h"
#include "CPointstreakPPLeagues.h"
#include "CPointstreakPPSchedule.h"
#include "CPointstreakPPTeams.h"
#include "CSportsDBClient.h"
#include "DriverHelpers.h"
#include "Kiv2Pointstreak.h"
#include "client_fixture.h"
#include "dialog_script.h"
#include "driver_test_support.h"
#include "fake_clock.h"
#include "pages_fixture.h"
#include "platform/olectl.h"
#include "platform/unicode.h"
#include "responders.h"
#include "test_support.h"

namespace {

using pages_test::Owner;
using pages_test::RecordingSite;
using platform::Bstr;
using platform::ComPtr;
using platform::test::ScopedMessageBoxAnswers;

// Recorded documents, box texts and query answers arrive as UTF-16; the expected texts in the
// tests are narrow literals, so both sides are compared as UTF-8.
std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Holds one connected driver with seeded tables and the pages a test opens on them. A test opens a
// page, changes grid cells directly, calls Apply, and then compares two things: the documents the
// save sent (Sent) and what the database holds afterwards (Value). Checking both matters, since a
// wrong document can still leave the expected value behind.
class PointstreakPages : public pages_test::DriverPagesTest<IPointstreakDriver> {
 protected:
  // The order is binding: modules are registered before the driver's class is looked up, the
  // folder setting is written before the driver is created, and the schema is loaded before rows
  // are seeded. Connecting comes ahead of the seeding because the driver's own set-up fills the
  // same tables.
  void SetUp() override {
    Framework::SetUp();
    // CLSIDFromProgID and CoCreateInstance below depend on these registrations. A failed ASSERT
    // leaves SetUp at once, so no driver is created on a half-registered set of modules.
    for (const char* module : {ZLSTREAMS_MODULE, ZLSFILE_MODULE, KIV2POINTSTREAK_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    // The rules are copied into a folder under the test's own home, and the setting names that
    // folder, so the driver works on a copy and not on the source tree's file.
    folder_ = Home() / "driver";
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(POINTSTREAK_RULES, folder_ / "trans_pointstreak.xml");
    driverframework_test::SetSettingText(CPointstreakDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder_.string()));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Kiv2Pointstreak.PointstreakDriver", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPointstreakDriver,
                               driver_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // Switched off slot by slot before Connect, so that no league file is requested and the rows a
    // test counts come from the driver's set-up and the seed below.
    for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot)
      ASSERT_EQ(driver_->put_URLEnabled(slot, 0), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    // The fixture's rows go in after the driver's own set-up.
    driverframework_test::AwaitSetUp(driver_.Get());
    // An ASSERT inside a called helper returns from that helper alone, hence the explicit check
    // for a fatal failure before going on.
    UseRecordingDatabase(Client());
    if (HasFatalFailure()) return;
    ComPtr<IXMLDOMDocument> schema;
    ASSERT_EQ(LoadXmlResource(4, "XML", schema.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(Client().LoadSchema(schema.Get(), u"PointstreakSports"), S_OK);
    // Two teams of CHL sharing a location, a disabled team, a team ranked
    // 5 whose game stored rank 2, and two teams of USHL; three CHL games
    // (one of priority "0", one of the disabled team with DISABLED "0", one
    // of the second twin) and one USHL game.
    Seed(
        u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
        u"<Record><TMID>901</TMID><LGID>12</LGID><CODE>TW1</CODE><LOC>Twin City</LOC>"
        u"<DISABLED>false</DISABLED></Record>"
        u"<Record><TMID>902</TMID><LGID>12</LGID><CODE>TW2</CODE><LOC>Twin City</LOC>"
        u"<DISABLED>false</DISABLED></Record>"
        u"<Record><TMID>903</TMID><LGID>12</LGID><CODE>OFF</CODE><LOC>Gone Town</LOC>"
        u"<DISABLED>true</DISABLED></Record>"
        u"<Record><TMID>904</TMID><LGID>12</LGID><CODE>RNK</CODE><LOC>Rank Town</LOC>"
        u"<TMRANK>5</TMRANK><DISABLED>0</DISABLED></Record>"
        u"<Record><TMID>950</TMID><LGID>49</LGID><CODE>UA</CODE><LOC>U Town</LOC>"
        u"<DISABLED>false</DISABLED></Record>"
        u"<Record><TMID>951</TMID><LGID>49</LGID><CODE>UB</CODE><LOC>V Town</LOC>"
        u"<DISABLED>false</DISABLED></Record>"
        u"<Table name=\"HK_COMPETITIONS\" action=\"Update\"/>"
        u"<Record><COMPID>7001</COMPID><LGID>12</LGID><VTMID>904</VTMID><HTMID>1</HTMID>"
        u"<PRIORITY>0</PRIORITY><VRANK>2</VRANK><DISABLED>false</DISABLED>"
        u"<GAMEDATETIME>2024-03-01 19:00</GAMEDATETIME></Record>"
        u"<Record><COMPID>7002</COMPID><LGID>12</LGID><VTMID>903</VTMID><HTMID>2</HTMID>"
        u"<DISABLED>0</DISABLED><GAMEDATETIME>2024-03-02 19:00</GAMEDATETIME></Record>"
        u"<Record><COMPID>7003</COMPID><LGID>12</LGID><VTMID>902</VTMID><HTMID>3</HTMID>"
        u"<HSCORE>1</HSCORE><DISABLED>false</DISABLED>"
        u"<GAMEDATETIME>2024-03-03 19:00</GAMEDATETIME></Record>"
        u"<Record><COMPID>7004</COMPID><LGID>12</LGID><VTMID>4</VTMID><HTMID>5</HTMID>"
        u"<DISABLED>0</DISABLED><GAMEDATETIME>2024-03-03 20:00</GAMEDATETIME></Record>"
        u"<Record><COMPID>7500</COMPID><LGID>49</LGID><VTMID>950</VTMID><HTMID>951</HTMID>"
        u"<DISABLED>false</DISABLED><GAMEDATETIME>2024-03-04 19:00</GAMEDATETIME></Record>"
        u"</Records>");
    // Comes last, once the data is in place; Open needs the owner window as the parent of its
    // pages.
    ShowOwner();
  }

  // Pages opened earlier are deactivated first, so one page at a time is live on the owner window.
  // The new page then becomes the target of Apply and Dirty.
  template <class Page>
  Page* Open() {
    for (auto& page : pages_) page->Deactivate();
    Page* page =
        pages_test::OpenPage<Page>(owner_.get(), RECT{0, 0, 980, 560}, nullptr, pages_, &site_);
    current_ = pages_.back();
    // Loading a page already talks to the database. Forgetting that here means Sent and Statements
    // begin with what the test itself causes.
    Recorder().Forget();
    return page;
  }
  static std::string Value(const std::u16string& sql) { return U8(Count(Client(), sql)); }
  // Lists the documents since the last Forget, in the order sent. A document the database refused
  // is in the list too: with the second of three refused, the size is 2.
  std::vector<std::string> Sent() {
    std::vector<std::string> texts;
    for (const auto& text : Recorder().Documents()) texts.push_back(U8(text));
    return texts;
  }
  HRESULT Apply() { return current_->Apply(); }
  // IsPageDirty answers S_OK for a dirty page and S_FALSE otherwise. Both are success codes, so
  // the comparison has to be with S_OK and not with SUCCEEDED.
  bool Dirty() { return current_->IsPageDirty() == S_OK; }
  // A row the page added (item data 0) showing `id` in `column`.
  static int Added(CGridListCtrl& grid, const QString& id, int column) {
    // Item data tells a new row from a stored one with the same id. After a refused add of league
    // 12 the grid shows "12" twice, once with item data 12 and once with 0, and the text alone
    // could not tell them apart. Without a match the result is -1.
    for (int row = 0; row < grid.GetItemCount(); ++row)
      if (grid.GetItemData(row) == 0 && grid.GetCellText(row, column) == id) return row;
    return -1;
  }
  // Finds the first row whose cell has exactly this text, or -1. Column 1 is the id on the lookup
  // pages; the schedule has its id in column 2 and passes that. Look a row up again after a save
  // or a league change, since the grid may have been filled anew.
  static int RowOf(CGridListCtrl& grid, const QString& id, int column = 1) {
    for (int row = 0; row < grid.GetItemCount(); ++row)
      if (grid.GetCellText(row, column) == id) return row;
    return -1;
  }

  std::filesystem::path folder_;
  // The page opened last, on which Apply and Dirty act.
  ComPtr<IPropertyPage> current_;
  // Keeps the status codes the pages report to their site, so a test can see that a page announced
  // the change and did not merely drop its own flag.
  ComPtr<platform::ComObject<RecordingSite>> site_;
};

// A substring test on the raw text: element order, empty elements and spacing inside the expected
// part all count, while whatever surrounds it in the document is ignored.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- Leagues ---------------------------------------------------------------------------

TEST_F(PointstreakPages, LeaguesWriteOnlyTheEditedLeagueAndAddNewOnesOnce) {
  CPointstreakPPLeagues* page = Open<CPointstreakPPLeagues>();
  CPageGridCtrl& grid = page->Grid();
  EXPECT_EQ(grid.GetColumnCount(), 6);
  // Rows are found by id and not by position, so the test does not depend on the order in which
  // the leagues are listed. Columns 1 to 4 hold id, code, name and description.
  const int chl = RowOf(grid, QStringLiteral("12"));
  ASSERT_GE(chl, 0);
  EXPECT_EQ(grid.GetItemData(chl), 12);
  EXPECT_EQ(grid.GetCellText(chl, 4), "Central Hockey League");

  // Calls the handler for a finished cell edit directly; no editor is opened.
  grid.OnCellChanged(chl, 4, QStringLiteral("Edited"));
  ASSERT_TRUE(Dirty());
  ASSERT_EQ(Apply(), S_OK);
  std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The record carries the league's unedited fields along with the new description. League 49 is
  // read back below to show that its row was not touched.
  EXPECT_TRUE(Has(sent[0],
                  "<Table name=\"LEAGUES\" action=\"Update\"/><Record Table=\"LEAGUES\">"
                  "<LGID>12</LGID><CODE>CHL</CODE><NAME>CHL</NAME><DESCRIPTION>Edited"
                  "</DESCRIPTION><DISP_NAME>CHL</DISP_NAME><SPORT>Hockey</SPORT></Record>"))
      << sent[0];
  EXPECT_EQ(Value(u"SELECT DESCRIPTION FROM LEAGUES WHERE LGID = 12"), "Edited");
  EXPECT_EQ(Value(u"SELECT DESCRIPTION FROM LEAGUES WHERE LGID = 49"),
            "United States Hockey League");
  EXPECT_EQ(Refreshes(1), 1);

  // A new league with its own ID, and one with an ID that is stored.
  Recorder().Forget();
  Find<QPushButton>(IDC_POINTSTREAK_LEAGUES_ADD)->click();
  // A new row is appended at the end, so its index is the item count less one.
  int added = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(added, 2), "NEW");
  EXPECT_EQ(grid.GetCellText(added, 3), "New League");
  EXPECT_EQ(grid.CurrentColumn(), 2);
  // The id is kept as a number: "0500" turns into "500" in the cell, and the document below
  // carries 500 as well. Without this the same id could be entered in two spellings.
  grid.OnCellChanged(added, 1, QStringLiteral("0500"));
  EXPECT_EQ(grid.GetCellText(added, 1), "500");
  grid.OnCellChanged(added, 2, QStringLiteral("TST"));
  grid.OnCellChanged(added, 3, QStringLiteral("Test League"));
  Find<QPushButton>(IDC_POINTSTREAK_LEAGUES_ADD)->click();
  // This second row keeps its default name, which is why the message below speaks of 'New League'.
  grid.OnCellChanged(grid.GetItemCount() - 1, 1, QStringLiteral("12"));
  {
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    // A duplicate id turns down its own row and not the whole save: the box appears, league 500 is
    // still stored, and Apply returns S_OK. Compare a failed store, which makes Apply return the
    // error.
    ASSERT_EQ(Apply(), S_OK);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(U8(boxes.Requests()[0].text),
              "League 'New League' was not added:  The League ID '12' already exists in the "
              "database.");
    EXPECT_EQ(boxes.Requests()[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
  }
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // An insert leaves out the fields without text, here the description and the display name. It
  // also carries a NEWUPDATE record for the new league, whose empty UPDATEID is covered by the
  // Resolve entry before it.
  EXPECT_TRUE(Has(sent[0],
                  "<Table name=\"LEAGUES\" action=\"Update\"/><Record Table=\"LEAGUES\"><LGID>500"
                  "</LGID><CODE>TST</CODE><NAME>Test League</NAME><SPORT>Hockey</SPORT></Record>"
                  "<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>TABLENAME</Param>"
                  "<Param>LGID</Param></Resolve><Record Table=\"NEWUPDATE\"><LGID>500</LGID>"
                  "<UPDATEID/><TABLENAME>LEAGUES</TABLENAME><FLAG>1</FLAG><CODE>TST</CODE>"
                  "</Record><Resolve><Field>LGID</Field><Table>LEAGUES</Table><Param>CODE</Param>"
                  "</Resolve><Table name=\"NEWUPDATE\" action=\"Update\"/>"))
      << sent[0];
  EXPECT_EQ(Value(u"SELECT NAME FROM LEAGUES WHERE LGID = 500"), "Test League");
  EXPECT_EQ(Value(u"SELECT LGID FROM NEWUPDATE WHERE TABLENAME = 'LEAGUES'"), "500");
  const int stored = RowOf(grid, QStringLiteral("500"));
  ASSERT_GE(stored, 0);
  // The item data changes from 0 to the stored id. From then on the row counts as stored, and the
  // next edit goes out as an update instead of a second insert.
  EXPECT_EQ(grid.GetItemData(stored), 500);
  // The refused row stays, and is refused again; nothing is inserted twice.
  EXPECT_GE(Added(grid, QStringLiteral("12"), 1), 0);
  Recorder().Forget();
  grid.OnCellChanged(stored, 5, QStringLiteral("TL"));
  {
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    ASSERT_EQ(Apply(), S_OK);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  // One document for two pending rows: the edit of league 500 is sent, and the refused row brings
  // up its box again without sending anything.
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_TRUE(Has(Sent()[0], "action=\"Update\"/><Record Table=\"LEAGUES\"><LGID>500</LGID>"));
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM LEAGUES WHERE LGID = 500"), "1");
}

// ---- Teams -----------------------------------------------------------------------------

TEST_F(PointstreakPages, TeamsWriteTheirFieldsAndInsertNewTeamsOnce) {
  CPointstreakPPTeams* page = Open<CPointstreakPPTeams>();
  CPageGridCtrl& grid = page->Grid();
  EXPECT_EQ(grid.GetColumnCount(), 9);
  auto* combo = Find<QComboBox>(IDC_POINTSTREAK_TEAMS_LEAGUE);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->itemText(0), "CHL -- CHL");
  // The fixture seeds no leagues, so these seven come from the driver's own set-up. Index 0 is CHL
  // and index 1 USHL, which the later league changes rely on.
  EXPECT_EQ(combo->count(), 7);
  const int ranked = RowOf(grid, QStringLiteral("904"));
  ASSERT_GE(ranked, 0);
  EXPECT_EQ(grid.GetCellText(ranked, 8), "false");  // stored "0"

  // One team's location: only it is written, with the page's ten fields.
  const int first = RowOf(grid, QStringLiteral("1"));
  ASSERT_GE(first, 0);
  // Column 1 is the team's id, 3 its code, 4 its location, 5 its short name and 8 the disabled
  // flag.
  grid.OnCellChanged(first, 4, QStringLiteral("Moved"));
  ASSERT_EQ(Apply(), S_OK);
  std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(Has(sent[0],
                  "<Table name=\"TEAMS\" action=\"Update\"/><Record Table=\"TEAMS\">"
                  "<TMID>1</TMID><LGID>12</LGID><TMRANK/><CODE>CHL01</CODE><LOC>Moved"
                  "</LOC><SHORTNAME>CHL Team 01</SHORTNAME><LONGNAME>CHL Team 01 Hockey "
                  "Club</LONGNAME><NICKNAME>CHL Nick 01</NICKNAME><DISABLED>false"
                  "</DISABLED></Record>"))
      << sent[0];
  // The document does not name CONFID, so the stored conference has to survive the update.
  EXPECT_EQ(Value(u"SELECT CONFID FROM TEAMS WHERE TMID = 1"), "1");
  // The grid shows "false" for team 904 while "0" is stored. Its row was not edited, so the shown
  // text must not find its way into the table.
  EXPECT_EQ(Value(u"SELECT DISABLED FROM TEAMS WHERE TMID = 904"), "0");

  // A new team left to the database: inserted, shown with its id, and not
  // inserted again by a later save.
  Recorder().Forget();
  Find<QPushButton>(IDC_POINTSTREAK_TEAMS_ADD)->click();
  int added = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(added, 3), "new");
  EXPECT_EQ(grid.GetCellText(added, 4), "New Team");
  EXPECT_EQ(grid.GetCellText(added, 8), "false");
  grid.OnCellChanged(added, 3, QStringLiteral("zz"));
  ASSERT_EQ(Apply(), S_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The empty TMID leaves the choice of the id to the database. Other fields without text are left
  // out altogether, unlike in the update above, where an empty rank goes out as an empty element.
  EXPECT_TRUE(Has(sent[0],
                  "<Record Table=\"TEAMS\"><TMID/><LGID>12</LGID><CODE>zz</CODE><LOC>New "
                  "Team</LOC><DISABLED>false</DISABLED></Record>"))
      << sent[0];
  EXPECT_FALSE(Has(sent[0], "DIVID"));
  // With no id typed there is nothing to look up, so no statement may select by TMID. Keep this
  // loop ahead of queries that do so themselves, since they go through the same client.
  for (const auto& statement : Recorder().Statements())
    EXPECT_EQ(statement.find(u"WHERE TMID ="), std::u16string::npos);
  const std::string id = Value(u"SELECT TMID FROM TEAMS WHERE CODE = 'zz'");
  ASSERT_NE(id, "<none>");
  EXPECT_EQ(Value(u"SELECT TMID FROM NEWUPDATE WHERE TABLENAME = 'TEAMS'"), id);
  const int shown = RowOf(grid, QString::fromStdString(id));
  ASSERT_GE(shown, 0);
  EXPECT_EQ(grid.GetItemData(shown), std::stoll(id));
  Recorder().Forget();
  grid.OnCellChanged(shown, 7, QStringLiteral("Zeds"));
  ASSERT_EQ(Apply(), S_OK);
  // A second insert would show up here as another document, and below as a count of 2.
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM TEAMS WHERE CODE = 'zz'"), "1");

  // Team 7 deleted and added again with its id in one save: accepted.
  Recorder().Forget();
  const int seven = RowOf(grid, QStringLiteral("7"));
  ASSERT_GE(seven, 0);
  // Delete acts on the selected rows, so the row is selected first; the last argument is the mask
  // of state bits to change.
  grid.SetItemState(seven, LVIS_SELECTED, LVIS_SELECTED);
  Find<QPushButton>(IDC_POINTSTREAK_TEAMS_DELETE)->click();
  Find<QPushButton>(IDC_POINTSTREAK_TEAMS_ADD)->click();
  added = grid.GetItemCount() - 1;
  grid.OnCellChanged(added, 1, QStringLiteral("7"));
  grid.OnCellChanged(added, 3, QStringLiteral("SEV"));
  ASSERT_EQ(Apply(), S_OK);
  sent = Sent();
  // Deleting waits for the save and then goes out first, as a document of its own. In the other
  // order the new team 7 would meet the old one and be refused as a duplicate.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(Has(sent[0], "<Table name=\"TEAMS\" action=\"Delete\"/>")) << sent[0];
  EXPECT_EQ(Value(u"SELECT CODE FROM TEAMS WHERE TMID = 7"), "SEV");

  // Team 7 typed on USHL's list: refused, nothing sent.
  Recorder().Forget();
  // The page has just been saved and is not dirty, so the league changes without a question. The
  // next test makes the same change on a dirty page and is asked.
  combo->setCurrentIndex(1);
  ASSERT_GE(RowOf(grid, QStringLiteral("950")), 0);
  Find<QPushButton>(IDC_POINTSTREAK_TEAMS_ADD)->click();
  grid.OnCellChanged(grid.GetItemCount() - 1, 1, QStringLiteral("7"));
  {
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    // Team ids are unique across leagues: 7 is refused on USHL's list although it belongs to CHL.
    // Games differ, as the schedule's 7500 shows.
    ASSERT_EQ(Apply(), S_OK);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(U8(boxes.Requests()[0].text),
              "Team 'new' was not added:  The Team ID '7' already exists in the database.");
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Value(u"SELECT LGID FROM TEAMS WHERE TMID = 7"), "12");
  EXPECT_GE(Added(grid, QStringLiteral("7"), 1), 0);
}

// Three edited teams make three documents, sent one after another without a common rollback. The
// second is refused, so team 1 is stored, team 2 keeps its old name and the third document is not
// sent. The page stays dirty and the owner gets no saved-data message.
TEST_F(PointstreakPages, TeamsStopAtARefusedStoreAndKeepTheirEdits) {
  CPointstreakPPTeams* page = Open<CPointstreakPPTeams>();
  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("1")), 5, QStringLiteral("First"));
  grid.OnCellChanged(RowOf(grid, QStringLiteral("2")), 5, QStringLiteral("Second"));
  grid.OnCellChanged(RowOf(grid, QStringLiteral("3")), 5, QStringLiteral("Third"));
  // Refuses the second document counted from here, with an error code that Apply must hand back
  // unchanged.
  Recorder().RefuseApply(2, E_INVALIDARG);
  {
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    EXPECT_EQ(Apply(), E_INVALIDARG);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_TRUE(Dirty());
  EXPECT_EQ(Refreshes(0), 0);
  EXPECT_EQ(Value(u"SELECT SHORTNAME FROM TEAMS WHERE TMID = 1"), "First");
  EXPECT_EQ(Value(u"SELECT SHORTNAME FROM TEAMS WHERE TMID = 2"), "CHL Team 02");

  // A league change while dirty, answered No: the edits are dropped.
  {
    ScopedMessageBoxAnswers boxes({{"Pointstreak Teams", IDNO}});
    // Changing the league asks about unsaved edits first. No means that they are dropped and the
    // chosen league is loaded, so a CHL team can no longer be found in the grid.
    Find<QComboBox>(IDC_POINTSTREAK_TEAMS_LEAGUE)->setCurrentIndex(1);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_FALSE(Dirty());
  EXPECT_EQ(site_->statuses.back(), static_cast<DWORD>(PROPPAGESTATUS_CLEAN));
  EXPECT_GE(RowOf(grid, QStringLiteral("950")), 0);
  EXPECT_EQ(RowOf(grid, QStringLiteral("1")), -1);
}

// Needs no fixture, because the refusals under test do not depend on a database. A null id gives
// E_POINTER, text that is not a number E_INVALIDARG. "7 OR 1=1" and "7;" begin with a digit, so a
// check of the leading digits alone would let them through; the empty text has no wrong character
// and needs its own refusal.
TEST(PointstreakTeamsById, OnlyANumberReachesTheStatement) {
  ComPtr<IXMLDOMDocument> document;
  EXPECT_EQ(CPointstreakPPTeams::SelectTeamById(nullptr, document.ReleaseAndGetAddressOf()),
            E_POINTER);
  for (const char16_t* id : {u"7 OR 1=1", u"", u"7;", u"abc"})
    EXPECT_EQ(CPointstreakPPTeams::SelectTeamById(id, document.ReleaseAndGetAddressOf()),
              E_INVALIDARG)
        << U8(id);
}

// ---- Conferences -----------------------------------------------------------------------

TEST_F(PointstreakPages, ConferencesWriteAnEditedDisplayName) {
  CPointstreakPPConferences* page = Open<CPointstreakPPConferences>();
  CPageGridCtrl& grid = page->Grid();
  ASSERT_GT(grid.GetItemCount(), 0);
  EXPECT_FALSE(Find<QPushButton>(281)->isVisible());
  // Takes whichever conference is listed first and reads it back by that id, so the test is not
  // tied to particular set-up rows.
  const QString id = grid.GetCellText(0, 1);
  grid.OnCellChanged(0, 4, QStringLiteral("Shown"));
  ASSERT_EQ(Apply(), S_OK);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_TRUE(Has(Sent()[0], "<Table name=\"CONFERENCES\" action=\"Update\"/>")) << Sent()[0];
  EXPECT_EQ(Value(u"SELECT DISP_NAME FROM CONFERENCES WHERE CONFID = " + id.toStdU16String()),
            "Shown");
  EXPECT_EQ(Refreshes(1), 1);
}

// ---- Schedule --------------------------------------------------------------------------

class PointstreakSchedule : public PointstreakPages {
 protected:
  // A fatal failure in the base SetUp does not stop this one by itself. The check keeps a page
  // from being opened on a database that was not set up.
  void SetUp() override {
    PointstreakPages::SetUp();
    if (HasFatalFailure()) return;
    page_ = Open<CPointstreakPPSchedule>();
  }
  CPageGridCtrl& Grid() { return page_->Grid(); }
  // Game ids stand in column 2 here, one to the right of the lookup pages. The result is -1 for a
  // game of a league that is not shown.
  int Game(const char* id) { return RowOf(Grid(), QString::fromLatin1(id), 2); }
  // Asks the database and not the grid, because several schedule cells show something other than
  // what is stored.
  std::string Stored(const char* field, const char* id) {
    return Value(u"SELECT " + platform::Utf8ToUtf16(field) +
                 u" FROM HK_COMPETITIONS WHERE COMPID = " + platform::Utf8ToUtf16(id));
  }
  // The same page as current_, kept under its own type to reach the grid; current_ holds the
  // reference.
  CPointstreakPPSchedule* page_ = nullptr;
};

// Several cells show derived text: priority "0" is blank, the rank comes from the team, and a game
// counts as disabled when its team is. A save that wrote the shown texts back would alter games
// nobody edited, so the stored values are read again at the end.
TEST_F(PointstreakSchedule, ShowsDerivedTextsAndWritesOnlyWhatWasEdited) {
  CPageGridCtrl& grid = Grid();
  EXPECT_EQ(grid.GetColumnCount(), 18);
  const int ranked = Game("7001");
  const int off = Game("7002");
  const int twin = Game("7003");
  ASSERT_GE(ranked, 0);
  ASSERT_GE(off, 0);
  ASSERT_GE(twin, 0);
  // The page opens on CHL, so the USHL game is not listed.
  EXPECT_EQ(RowOf(grid, QStringLiteral("7500"), 2), -1);
  EXPECT_EQ(grid.GetItemData(ranked), 7001);
  EXPECT_EQ(grid.GetCellText(ranked, 4), "");  // priority "0"
  EXPECT_EQ(grid.GetCellText(ranked, 5), "Rank Town");
  EXPECT_EQ(grid.GetCellText(ranked, 14), "5");  // the team's rank, not the stored 2
  EXPECT_EQ(grid.GetCellText(off, 1), "true");   // a disabled team
  EXPECT_EQ(grid.GetCellText(twin, 5), "Twin City");

  // An edit made and undone writes nothing.
  grid.OnCellChanged(ranked, 6, QStringLiteral("4"));
  grid.OnCellChanged(ranked, 6, QString());
  ASSERT_TRUE(Dirty());
  ASSERT_EQ(Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());

  // The home score of the second twin's game: one document, the rest as
  // stored.
  grid.OnCellChanged(twin, 8, QStringLiteral("3"));
  ASSERT_EQ(Apply(), S_OK);
  const std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // Empty GROUPID and PRIORITY go out as empty elements, while the visitor's score, which this
  // game does not have, is left out.
  EXPECT_TRUE(Has(sent[0],
                  "<Table name=\"HK_COMPETITIONS\" action=\"Update\"/><Record Table=\"HK_"
                  "COMPETITIONS\"><COMPID>7003</COMPID><DISABLED>false</DISABLED><LGID>12</LGID>"
                  "<GROUPID/><PRIORITY/><VTMID>902</VTMID><HTMID>3</HTMID><HSCORE>3</HSCORE>"
                  "<GAMEDATETIME>2024-03-03 19:00</GAMEDATETIME></Record><Resolve><Field>UPDATEID"
                  "</Field><Table>NEWUPDATE</Table><Param>LGID</Param><Param>TABLENAME</Param>"
                  "<Param>COMPID</Param></Resolve><Record Table=\"NEWUPDATE\"><COMPID>7003"
                  "</COMPID><UPDATEID/><TABLENAME>HK_COMPETITIONS</TABLENAME><LGID>12</LGID>"
                  "<FLAG>1</FLAG></Record><Table name=\"NEWUPDATE\" action=\"Resolve\"/>"))
      << sent[0];
  EXPECT_EQ(Stored("HSCORE", "7003"), "3");
  // "Twin City" fits teams 901 and 902. Finding the id again from the shown text could move the
  // game to 901, so an untouched team cell has to keep its stored id.
  EXPECT_EQ(Stored("VTMID", "7003"), "902");
  // The grid showed rank 5 for this game; the stored 2 must remain.
  EXPECT_EQ(Stored("VRANK", "7001"), "2");
  EXPECT_EQ(Stored("PRIORITY", "7001"), "0");
  EXPECT_EQ(Stored("DISABLED", "7002"), "0");
  // Both saves of the dirty page were told.
  EXPECT_EQ(Refreshes(2), 2);
}

TEST_F(PointstreakSchedule, TeamsAreMappedBackOnlyWhenUnambiguous) {
  CPageGridCtrl& grid = Grid();
  // A location of two teams typed: refused before anything is sent.
  grid.OnCellChanged(Game("7001"), 5, QStringLiteral("Twin City"));
  {
    ScopedMessageBoxAnswers boxes({{"Pointstreak Competitions", IDOK}});
    // Unlike a duplicate id, an ambiguous team fails the whole Apply. The edit stays in the grid
    // and the game keeps visitor 904.
    EXPECT_EQ(Apply(), E_INVALIDARG);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Dirty());
  EXPECT_EQ(Stored("VTMID", "7001"), "904");
  // The second of the two chosen from the list: its id is written.
  grid.OnCellChosen(Game("7001"), 5, QStringLiteral("Twin City"), QVariant(QStringLiteral("902")));
  ASSERT_EQ(Apply(), S_OK);
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Stored("VTMID", "7001"), "902");
}

TEST_F(PointstreakSchedule, NewGamesAreAddedOnceAndDuplicatesRefused) {
  CPageGridCtrl& grid = Grid();
  // Column 9 shows 24-hour time without a leading zero in the hour, column 10 the 12-hour form.
  // The cases are a one-digit hour with a one-digit minute (9:05), the hour after midnight (0:30
  // becomes 12:30 AM) and noon (12:00 PM, not 0:00 PM).
  struct Clock {
    int hour;
    int minute;
    const char* date;
    const char* time;
  } clocks[] = {{9, 5, "2024-03-05 9:05", "9:05 AM"},
                {0, 30, "2024-03-05 0:30", "12:30 AM"},
                {12, 0, "2024-03-05 12:00", "12:00 PM"}};
  for (const Clock& c : clocks) {
    // The zone is pinned together with the clock. Otherwise the machine's own zone could shift the
    // hour, and for 0:30 even the date.
    platform::test::ScopedEnv zone("TZ", "UTC");
    platform::test::ScopedFakeClock clock(2024, 3, 5, c.hour, c.minute);
    Find<QPushButton>(IDC_POINTSTREAK_SCHEDULE_ADD)->click();
    const int row = grid.GetItemCount() - 1;
    EXPECT_EQ(grid.GetCellText(row, 9), c.date);
    EXPECT_EQ(grid.GetCellText(row, 10), c.time);
    EXPECT_EQ(grid.GetCellText(row, 1), "false");
    EXPECT_EQ(grid.GetItemData(row), 0);
  }
  // The three rows just added are the last three, in the order of the clocks: rows - 3 has 9:05,
  // rows - 2 has 0:30 and rows - 1 has 12:00. The noon game is found again by that time further
  // down.
  const int rows = grid.GetItemCount();
  // Row 1: an id of this league; row 2: an id only USHL has; row 3: no id.
  grid.OnCellChanged(rows - 3, 2, QStringLiteral("7001"));
  grid.OnCellChosen(rows - 3, 5, QStringLiteral("CHL City 04"), QVariant(QStringLiteral("4")));
  grid.OnCellChosen(rows - 3, 7, QStringLiteral("CHL City 05"), QVariant(QStringLiteral("5")));
  grid.OnCellChanged(rows - 2, 2, QStringLiteral("7500"));
  // This game gets a visitor but no home team, and is stored all the same.
  grid.OnCellChosen(rows - 2, 5, QStringLiteral("CHL City 01"), QVariant(QStringLiteral("1")));
  grid.OnCellChosen(rows - 1, 5, QStringLiteral("CHL City 02"), QVariant(QStringLiteral("2")));
  grid.OnCellChosen(rows - 1, 7, QStringLiteral("CHL City 03"), QVariant(QStringLiteral("3")));
  {
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    ASSERT_EQ(Apply(), S_OK);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    // The message names the game by its team ids, 4 and 5, and not by the locations shown in the
    // grid.
    EXPECT_EQ(U8(boxes.Requests()[0].text),
              "Competition '4 vs 5' was not added:  The Competition ID '7001' already exists in "
              "the database.");
  }
  const std::vector<std::string> sent = Sent();
  // The refused game sends nothing and does not hold up the two after it. The first document is
  // game 7500, the second the game without an id, whose empty COMPID leaves the number to the
  // database.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(Has(sent[1],
                  "<Record Table=\"HK_COMPETITIONS\"><COMPID/><DISABLED>false</DISABLED>"
                  "<LGID>12</LGID><VTMID>2</VTMID><HTMID>3</HTMID>"))
      << sent[1];
  // Game ids are unique within a league, so CHL may have a 7500 next to USHL's. The visitor in the
  // condition picks the new row, as the USHL game has visitor 950.
  EXPECT_EQ(Value(u"SELECT LGID FROM HK_COMPETITIONS WHERE COMPID = 7500 AND VTMID = 1"), "12");
  const std::string id =
      Value(u"SELECT COMPID FROM HK_COMPETITIONS WHERE GAMEDATETIME = '2024-03-05 12:00'");
  ASSERT_NE(id, "<none>");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM NEWUPDATE WHERE TABLENAME = 'HK_COMPETITIONS' AND "
                  u"COMPID = " +
                  platform::Utf8ToUtf16(id)),
            "1");
  // The number given by the database has to appear in the grid, so that the row counts as stored
  // from now on.
  EXPECT_GE(RowOf(grid, QString::fromStdString(id), 2), 0);
  EXPECT_GE(Added(grid, QStringLiteral("7001"), 2), 0);
  // Nothing is inserted twice; the refused game is refused again.
  Recorder().Forget();
  grid.OnCellChanged(Game("7003"), 6, QStringLiteral("2"));
  {
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    ASSERT_EQ(Apply(), S_OK);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_EQ(Sent().size(), 1u);
  // Four seeded CHL games, 7001 to 7004, plus the two accepted ones make 6. A repeated insert
  // would give more.
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM HK_COMPETITIONS WHERE LGID = 12"), "6");
}

// Covers changing leagues on an unedited page, cells that a click must not alter, and the question
// Refresh asks when edits are pending.
TEST_F(PointstreakSchedule, LeaguesSwitchAndRefreshAsksFirst) {
  CPageGridCtrl& grid = Grid();
  auto* combo = Find<QComboBox>(IDC_POINTSTREAK_SCHEDULE_LEAGUE);
  ASSERT_NE(combo, nullptr);
  combo->setCurrentIndex(1);
  EXPECT_GE(RowOf(grid, QStringLiteral("7500"), 2), 0);
  // The grid keeps the league's id itself, and it has to follow the combo box in both directions.
  EXPECT_EQ(grid.m_bstrLeagueId, "49");
  combo->setCurrentIndex(0);
  EXPECT_GE(Game("7001"), 0);
  EXPECT_EQ(grid.m_bstrLeagueId, "12");
  // A stored game's id opens no editor; the disabled cell of "0" stays.
  grid.EditCell(Game("7002"), 2);
  EXPECT_FALSE(grid.EditEditor() && grid.EditEditor()->isVisible());
  // A DISABLED of "0" is shown as it is; a click leaves it and marks the
  // page.
  const int zero = Game("7004");
  ASSERT_GE(zero, 0);
  EXPECT_EQ(grid.GetCellText(zero, 1), "0");
  grid.EditCell(zero, 1);
  EXPECT_EQ(grid.GetCellText(zero, 1), "0");
  EXPECT_TRUE(Dirty());
  grid.OnCellChanged(Game("7003"), 6, QStringLiteral("8"));
  {
    ScopedMessageBoxAnswers boxes({{"Pointstreak Competitions", IDYES}});
    // Yes saves the edits before the grid is loaded again, so the score reaches the table and the
    // page is no longer dirty.
    Find<QPushButton>(IDC_POINTSTREAK_SCHEDULE_REFRESH)->click();
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_FALSE(Dirty());
  EXPECT_EQ(Stored("VSCORE", "7003"), "8");
  // The click on this cell marked the page but left its text as it was, so the save had no change
  // to write for game 7004.
  EXPECT_EQ(Stored("DISABLED", "7004"), "0");
}

// Without leagues a new game has no league to belong to. A row can still be added, but Apply fails
// with E_FAIL, sends nothing and leaves the page dirty, so the row is not taken for saved.
TEST_F(PointstreakPages, ScheduleWithoutLeaguesWritesNothing) {
  ComPtr<IXMLDOMDocument> answer;
  // Has to run before the page is opened, because the page fills its league list while loading.
  ASSERT_EQ(Client().QueryDocument(u"DELETE FROM LEAGUES", answer.ReleaseAndGetAddressOf()), S_OK);
  CPointstreakPPSchedule* page = Open<CPointstreakPPSchedule>();
  EXPECT_EQ(Find<QComboBox>(IDC_POINTSTREAK_SCHEDULE_LEAGUE)->count(), 0);
  EXPECT_EQ(page->Grid().GetItemCount(), 0);
  Find<QPushButton>(IDC_POINTSTREAK_SCHEDULE_ADD)->click();
  EXPECT_EQ(page->Grid().GetItemCount(), 1);
  EXPECT_EQ(Apply(), E_FAIL);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Dirty());
}

// ---- The driver's frame ----------------------------------------------------------------

TEST_F(PointstreakPages, TheDriverFrameShowsItsSixPages) {
  ComPtr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(
      driver_->QueryInterface(IID_ISpecifyPropertyPages, specify.ReleaseAndGetVoidAddressOf()),
      S_OK);
  CAUUID pages{};
  // The callee allocates the list of class ids. It is used again for the property frame below, so
  // it is freed only after that frame has closed.
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 6u);
  // The order matters as much as the names: this is the order in which the tabs appear. The fatal
  // check on six pages keeps the index within this array.
  const char16_t* titles[] = {u"Configure", u"Leagues", u"Conferences",
                              u"Divisions", u"Teams",   u"Schedule"};
  for (ULONG i = 0; i < pages.cElems; ++i) {
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(pages.pElems[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               page.ReleaseAndGetVoidAddressOf()),
              S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), titles[i]);
    // GetPageInfo hands its strings over to the caller. CoTaskMemFree accepts null, so a text that
    // was not filled in needs no test.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
  }
  // Every tab opened once in a frame, without a box; a home score typed on
  // the Schedule tab is saved by OK.
  IUnknown* objects[] = {driver_.Get()};
  // No answers are prepared, as no box is expected; it stays in scope around the frame so that its
  // list of requests can be checked to be empty.
  ScopedMessageBoxAnswers none({});
  std::vector<platform::test::DialogAction> script;
  // The frame is modal and blocks its caller, so the steps run from a script while it is open. A
  // failed ASSERT leaves just this step; the click on OK is a step of its own.
  script.push_back(platform::test::Do([](QDialog& dialog) {
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 6);
    // The loop ends on the last tab, the Schedule. That leaves its list in front for the mouse
    // click below. Events are processed after each change so that the page is really shown.
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      QCoreApplication::processEvents();
    }
    auto* view = platform::test::Control<QTableView>(&dialog, IDC_POINTSTREAK_SCHEDULE_LIST);
    ASSERT_NE(view, nullptr);
    int row = -1;
    for (int r = 0; r < view->model()->rowCount(); ++r)
      if (view->model()->index(r, 2).data().toString() == u"7003") row = r;
    ASSERT_GE(row, 0);
    const QModelIndex cell = view->model()->index(row, 8);
    // Scrolled into view first, because visualRect must lie inside the viewport for the click to
    // hit the cell.
    view->scrollTo(cell);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
    QLineEdit* edit = nullptr;
    // Hidden line edits may be among the view's children, so the visible one is taken as the
    // editor that the click opened.
    for (auto* each : view->findChildren<QLineEdit*>())
      if (each->isVisible()) edit = each;
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("6"));
    // Moving the focus back to the view ends the edit: Qt's item editor commits its text when it
    // loses focus. Without this the typed 6 might not have reached the page when OK is clicked.
    view->setFocus();
    QCoreApplication::processEvents();
  }));
  script.push_back(platform::test::Click(platform::test::ById<QAbstractButton>(IDOK)));
  HRESULT hr = platform::test::RunWithDialog(
      [&] {
        return OleCreatePropertyFrame(nullptr, 50, 50, u"Pointstreak", 1, objects, pages.cElems,
                                      pages.pElems, 1033, 0, nullptr);
      },
      std::move(script));
  EXPECT_TRUE(SUCCEEDED(hr));
  EXPECT_TRUE(none.Requests().empty());
  CoTaskMemFree(pages.pElems);
  // The seed stored a home score of 1, so the 6 can only have come from the save behind OK.
  EXPECT_EQ(Value(u"SELECT HSCORE FROM HK_COMPETITIONS WHERE COMPID = 7003"), "6");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM NEWUPDATE WHERE COMPID = 7003"), "1");

  // The command page in a frame of its own.
  ComPtr<IKiv2CommandPages> commands;
  ASSERT_EQ(driver_->QueryInterface(IID_IKiv2CommandPages, commands.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateTextCommand(u"", command.ReleaseAndGetAddressOf()), S_OK);
  CAUUID commandPages{};
  ASSERT_EQ(commands->GetCommandPages(command.Get(), &commandPages), S_OK);
  ASSERT_EQ(commandPages.cElems, 1u);
  // This frame edits the command object, not the driver. It is closed with Cancel, as the test is
  // about the page opening.
  IUnknown* edited[] = {command.Get()};
  hr = platform::test::RunWithDialog(
      [&] {
        return OleCreatePropertyFrame(nullptr, 50, 50, u"Command", 1, edited, commandPages.cElems,
                                      commandPages.pElems, 1033, 0, nullptr);
      },
      {platform::test::Click(platform::test::ById<QAbstractButton>(IDCANCEL))});
  EXPECT_TRUE(SUCCEEDED(hr));
  CoTaskMemFree(commandPages.pElems);
  // Mixes names with and without the version suffix, since both forms of a ProgID have to be
  // registered. Conferences and Divisions use the short forms Conf and Div.
  for (const char16_t* progId :
       {u"Kiv2Pointstreak.PointstreakPPLeagues", u"Kiv2Pointstreak.PointstreakPPConf.1",
        u"Kiv2Pointstreak.PointstreakPPDiv", u"Kiv2Pointstreak.PointstreakPPTeams.1",
        u"Kiv2Pointstreak.PointstreakPPSchedule"}) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << U8(progId);
  }
}

}  // namespace
