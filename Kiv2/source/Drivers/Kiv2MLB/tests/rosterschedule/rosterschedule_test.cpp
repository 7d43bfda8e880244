// The MLB Schedule and Rosters pages offscreen on a sports database built
// from the driver's schema: the pages write through the executable's client,
// which sits on a recording database, so every document sent is kept and
// what the pages read back is what they stored. The roster downloads run
// against a driver whose downloads the test holds, fails and counts.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CMLBDriver.h"
#include "CMLBPPRosters.h"
#include "CMLBPPSchedule.h"
#include "CMLBRosterProgressDlg.h"
#include "CSportsDBClient.h"
#include "MLBPageRules.h"
#include "client_fixture.h"
#include "driver_test_support.h"
#include "page_test_support.h"
#include "fake_clock.h"
#include "http_fixture.h"
#include "pages_fixture.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/registry.h"
#include "platform/threads.h"
#include "platform/variant.h"
#include "recording_driver.h"
#include "responders.h"
#include "test_support.h"

namespace {

using pages_test::Owner;
using pages_test::RecordingSite;
using platform::Bstr;
using platform::ComPtr;
using platform::test::ScopedMessageBoxAnswers;
using driverframework_test::U8;
namespace col = mlb_schedule::column;

// A sent document's text without its declaration and line ends.
std::string Canonical(const std::u16string& xml) {
  std::string text = U8(xml);
  // Searching back from position 0 can match only at the start, so text without a declaration is
  // left alone. The 2 takes in the closing characters of the declaration.
  if (text.rfind("<?xml", 0) == 0) text.erase(0, text.find("?>") + 2);
  // Line ends go wherever they stand, inside element text too, while spaces and tabs stay. The
  // expected text in a test must therefore be one unbroken line with no indentation.
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

// Compared with the whole text of the box, so the two spaces after the full stop count.
constexpr char kChangePrompt[] = "Data in the list has changed.  Do you want to save changes?";

// A driver whose roster downloads the test controls: each stores one player
// for the team, a team named in `failing` fails, and the team in `slow`
// waits until the test opens the gate. Commands run on the database.
class FakeDriver : public platform::ComObjectRoot<FakeDriver>, public mlb_pages_test::DriverStub {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IMLBDriver>(),
                                                       Interface<IKiv2Driver, IMLBDriver>()};
    return map;
  }
  using DriverStub::ExecuteCommand;

  // Runs on the GUI thread for a single team and on the page's worker for a whole league, so the
  // bookkeeping is done under lock_. The lock is given up before the database is written. The
  // order is fixed: record, wait at the gate, fail or store.
  HRESULT DownloadRoster(BSTR club, BSTR team) override {
    const std::u16string id = team ? std::u16string(team) : std::u16string();
    {
      std::unique_lock<std::mutex> guard(lock_);
      // Written as team/club, the reverse of the parameter order: club 108 and team 1 give
      // "1/108". The tests compare against this form.
      downloads_.push_back(id + u"/" + (club ? std::u16string(club) : std::u16string()));
      threads_.insert(std::this_thread::get_id());
      // Wakes WaitForDownloads before this call may stop at the gate, so a test can tell that the
      // slow download has begun while it is still held.
      changed_.notify_all();
      // The wait lets go of lock_, so the test can open the gate and read the lists meanwhile. A
      // gate nobody opens delays the run by five seconds at most; the result is ignored, so the
      // download then goes on as if it had been opened.
      if (id == slow) changed_.wait_for(guard, std::chrono::seconds(5), [this] { return open_; });
    }
    // Comes after the recording, so a team that fails still appears in Downloads.
    if (failing.contains(id)) return E_FAIL;
    ComPtr<IXMLDOMDocument> document;
    // The player id is a 9 followed by the team id, so team 1 is served player 91. The tests look
    // for that id to see that the list was read again.
    const std::u16string xml =
        u"<Records><Table name=\"ROSTERS\" action=\"Update\"/><Record Table=\"ROSTERS\"><PLRID>9" + id +
        u"</PLRID><TMID>" + id +
        u"</TMID><FIRSTNAME>Served</FIRSTNAME><LASTNAME>Player</LASTNAME><JERSEY>1</JERSEY>"
        u"<POSITION>P</POSITION><DISP_NAME>Served Player</DISP_NAME><BATS>R</BATS><THROWS>R</THROWS>"
        u"<DOB/><HOMETOWN/><YEAR/></Record></Records>";
    if (FAILED(LoadXmlDocument(document.ReleaseAndGetAddressOf(), xml.c_str()))) return E_FAIL;
    // Stored through the same client the pages use, so a page that reads its list again finds the
    // player.
    return CSportsDBClient::Instance().PersistDocument(document.Get());
  }
  // Runs the command's text as a query on the client's database and hands the answer back as XML
  // text. Both out-parameters are optional, and they are filled even when the query fails, so the
  // result code is what tells success.
  HRESULT ExecuteCommand(IZLCACommand* command, BSTR* mime, VARIANT* result) override {
    Bstr text;
    command->get_CommandText(text.Out());
    ComPtr<IZanSportsDB> database;
    // Any result but S_OK counts as no database; the method then leaves with S_FALSE and touches
    // neither out-parameter.
    if (CSportsDBClient::Instance().GetDatabase(database.ReleaseAndGetAddressOf()) != S_OK)
      return S_FALSE;
    Bstr answer;
    const HRESULT hr = database->Query(text.Get(), answer.Out());
    if (mime) *mime = SysAllocString(u"text/xml");
    if (result) {
      result->vt = VT_BSTR;
      // Detach moves the string into the VARIANT, whose receiver has to clear it. Without it the
      // text would be freed when answer goes out of scope.
      result->bstrVal = answer.Detach();
    }
    return hr;
  }

  // The flag changes under the lock before the wake-up, so a download about to wait cannot miss
  // it. The gate then stays open, and later downloads of the slow team pass straight through until
  // CloseGate.
  void OpenGate() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  // Wakes nobody: it affects downloads that reach the gate afterwards, not one that has already
  // passed it.
  void CloseGate() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = false;
  }
  std::vector<std::u16string> Downloads() {
    std::lock_guard<std::mutex> guard(lock_);
    // Returned as a copy made under the lock, so a test can look through it while a worker adds
    // more.
    return downloads_;
  }
  std::set<std::thread::id> Threads() {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_;
  }
  // Bounded: true once `count` downloads have begun.
  bool WaitForDownloads(size_t count) {
    // The count runs from the creation of the driver, not from the start of a run: after a run of
    // three teams, the first download of the next run is number 4. False after five seconds means
    // that too few had begun.
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(5),
                             [&] { return downloads_.size() >= count; });
  }

  // Tests set slow and failing without taking lock_, so assign them before the click that starts a
  // run and leave them alone while a worker is busy.
  std::u16string slow;
  std::set<std::u16string> failing;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  // Starts closed, which matters just to the team named in slow, since no other download looks at
  // it.
  bool open_ = false;
  std::vector<std::u16string> downloads_;
  std::set<std::thread::id> threads_;
};

// Builds one game record with all 34 columns. The map is taken by value because looking up a
// column that was not given inserts an empty string, which yields an empty element. A key missing
// from kFields is dropped without notice, and values go in unescaped, so they must hold no markup
// characters.
std::u16string Game(std::map<std::u16string, std::u16string> fields) {
  static const char16_t* kFields[] = {
      u"COMPID",   u"LGID",     u"DISABLED", u"GROUPID",  u"PRIORITY", u"VTMID",   u"HTMID",
      u"VSCORE",   u"HSCORE",   u"GAMEDATETIME", u"GAMETIME", u"INNING", u"TOP_BOTTOM", u"VHITS",
      u"VERR",     u"HHITS",    u"HERR",     u"BALLS",    u"STRIKES",  u"OUTS",    u"RUNNERS",
      u"BATTERID", u"ONBASE1",  u"ONBASE2",  u"ONBASE3",  u"VPITCHID", u"HPITCHID", u"SAVEPITCHID",
      u"VRECORD",  u"HRECORD",  u"VRANK",    u"HRANK",    u"GAMENOTE", u"GAMESTATUS"};
  std::u16string xml = u"<Record Table=\"BA_COMPETITIONS\">";
  for (const char16_t* field : kFields) {
    const std::u16string name(field);
    xml += u"<" + name + u">" + fields[name] + u"</" + name + u">";
  }
  return xml + u"</Record>";
}

std::u16string Player(const char16_t* id, const char16_t* team, const char16_t* first,
                      const char16_t* last, const char16_t* jersey = u"7") {
  // Everything but the id, team, names and jersey is the same for each player. The display name is
  // first and last name joined, such as "Lead Batter", and the schedule tests type and expect
  // players in that form. The default jersey 7 is also what a test expects of a player left
  // unchanged.
  return std::u16string(u"<Record Table=\"ROSTERS\"><PLRID>") + id + u"</PLRID><TMID>" + team +
         u"</TMID><FIRSTNAME>" + first + u"</FIRSTNAME><LASTNAME>" + last + u"</LASTNAME><JERSEY>" +
         jersey + u"</JERSEY><POSITION>P</POSITION><DISP_NAME>" + first + u" " + last +
         u"</DISP_NAME><BATS>R</BATS><THROWS>R</THROWS><DOB>2000-01-01</DOB><HOMETOWN>Here</HOMETOWN>"
         u"<YEAR>1</YEAR></Record>";
}

// Gives each test a database with two leagues, four teams, seven players and two games, a visible
// owner window and a FakeDriver. The tests count these rows, so an added player or game changes
// expected numbers such as the 7 players before a mass delete and the 3 games after one is added.
class MLBRosterSchedulePages : public driverframework_test::Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    UseRecordingDatabase(Client());
    // A fatal assertion inside a helper leaves just that helper, so SetUp has to look for the
    // failure itself before it uses the database.
    if (HasFatalFailure()) return;
    ComPtr<IXMLDOMDocument> schema;
    ASSERT_EQ(LoadXmlResource(223, "XML", schema.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(Client().LoadSchema(schema.Get(), u"MLBSports"), S_OK);
    // Teams 1 to 3 belong to league 103 and team 4 to league 104. G2 is a game of league 103 with
    // team 4 as visitor, so that visitor has no name in the league's own list. G1 stores runners
    // 5, which is 1 for first base plus 4 for third; G2 stores 9, which is no valid combination.
    Seed(u"<Records><Table name=\"LEAGUES\" action=\"Update\"/>"
         u"<Record Table=\"LEAGUES\"><LGID>103</LGID><CODE>AL</CODE><NAME>North League</NAME><SPORT>Baseball</SPORT></Record>"
         u"<Record Table=\"LEAGUES\"><LGID>104</LGID><CODE>NL</CODE><NAME>South League</NAME><SPORT>Baseball</SPORT></Record>"
         u"<Table name=\"TEAMS\" action=\"Update\"/>"
         u"<Record Table=\"TEAMS\"><TMID>1</TMID><LGID>103</LGID><CODE>NTH</CODE><LOC>North City</LOC><TMRANK>2</TMRANK><DISABLED>false</DISABLED><MLBID>108</MLBID></Record>"
         u"<Record Table=\"TEAMS\"><TMID>2</TMID><LGID>103</LGID><CODE>STH</CODE><LOC>South Bay</LOC><TMRANK>5</TMRANK><DISABLED>false</DISABLED><MLBID>109</MLBID></Record>"
         u"<Record Table=\"TEAMS\"><TMID>3</TMID><LGID>103</LGID><CODE>EST</CODE><LOC>East Ridge</LOC><TMRANK>1</TMRANK><DISABLED>false</DISABLED><MLBID>110</MLBID></Record>"
         u"<Record Table=\"TEAMS\"><TMID>4</TMID><LGID>104</LGID><CODE>WST</CODE><LOC>West Harbor</LOC><TMRANK>3</TMRANK><DISABLED>false</DISABLED><MLBID>111</MLBID></Record>"
         u"<Table name=\"ROSTERS\" action=\"Update\"/>" +
         Player(u"11", u"1", u"Visitor", u"Pitcher") + Player(u"12", u"1", u"Lead", u"Batter") +
         Player(u"13", u"1", u"First", u"Runner") + Player(u"14", u"1", u"Third", u"Runner") +
         Player(u"21", u"2", u"Home", u"Pitcher") + Player(u"22", u"2", u"Lead", u"Batter") +
         Player(u"41", u"4", u"West", u"Player") +
         u"<Table name=\"BA_COMPETITIONS\" action=\"Update\"/>" +
         Game({{u"COMPID", u"G1"}, {u"LGID", u"103"}, {u"DISABLED", u"false"}, {u"PRIORITY", u"0"},
               {u"VTMID", u"1"}, {u"HTMID", u"2"}, {u"VSCORE", u"2"}, {u"HSCORE", u"3"},
               {u"GAMEDATETIME", u"2013/04/22 19:05"}, {u"GAMETIME", u"7:05 PM"}, {u"INNING", u"6"},
               {u"TOP_BOTTOM", u"T"}, {u"RUNNERS", u"5"}, {u"BATTERID", u"12"}, {u"ONBASE1", u"13"},
               {u"ONBASE3", u"14"}, {u"VPITCHID", u"11"}, {u"HPITCHID", u"21"}, {u"GAMESTATUS", u"I"}}) +
         Game({{u"COMPID", u"G2"}, {u"LGID", u"103"}, {u"DISABLED", u"false"}, {u"PRIORITY", u"1"},
               {u"VTMID", u"4"}, {u"HTMID", u"2"}, {u"GAMEDATETIME", u"2013/04/23 13:05"},
               {u"RUNNERS", u"9"}, {u"GAMESTATUS", u"P"}}) +
         u"</Records>");
    owner_ = std::make_unique<Owner>();
    owner_->resize(900, 600);
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(owner_.get(), 5000));
    ASSERT_EQ(platform::MakeComObject<FakeDriver>(&driverObject_), S_OK);
  }
  void TearDown() override {
    // Opened before the pages go, so a worker still held at the gate can finish instead of holding
    // up the release of its page. The test for null is needed because TearDown also runs when
    // SetUp stopped early.
    if (driverObject_) Driver().OpenGate();
    // Pages are closed and released while their window, the driver and the database client still
    // exist; those follow in that order.
    for (auto& page : pages_) {
      page->Deactivate();
      page->SetObjects(0, nullptr);
      page->SetPageSite(nullptr);
    }
    pages_.clear();
    owner_.reset();
    driverObject_.Reset();
    Client().Close();
    Framework::TearDown();
  }
  static CSportsDBClient& Client() { return CSportsDBClient::Instance(); }
  // The downcast holds because SetUp creates this very type. It must not be called before that has
  // succeeded.
  FakeDriver& Driver() { return *static_cast<FakeDriver*>(static_cast<IMLBDriver*>(driverObject_.Get())); }
  void Seed(const std::u16string& xml) {
    ASSERT_EQ(Store(Client(), xml), S_OK) << U8(xml);
    // Forgets the seeding itself, so Sent counts what the page sends afterwards. Seeding in the
    // middle of a test therefore also drops the documents recorded up to then.
    Recorder().Forget();
  }
  template <class Page>
  Page* Open(ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
    // The page is kept in pages_, which is how Held finds the one opened last and TearDown closes
    // those still there.
    return pages_test::OpenPage<Page>(owner_.get(), RECT{0, 0, 880, 560}, driverObject_.Get(),
                                      pages_, site);
  }
  IPropertyPage* Held() { return pages_.back().Get(); }
  template <class T>
  T* Find(int id) {
    return platform::FindControl<T>(owner_.get(), id);
  }
  // Yields the first value of the answer even if more columns are selected: a query that starts
  // with HSCORE and names five columns is compared with "4" alone. Check further columns with
  // queries of their own.
  std::u16string Value(const std::u16string& sql) { return Count(Client(), sql); }
  // A stored game's record as the database answers it.
  std::u16string GameText(const char16_t* id) {
    ComPtr<IXMLDOMDocument> answer;
    const std::u16string sql = u"SELECT * FROM BA_COMPETITIONS WHERE COMPID = '" + std::u16string(id) + u"'";
    EXPECT_EQ(Client().QueryDocument(sql.c_str(), answer.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IXMLDOMNode> record;
    Bstr xml;
    // If no record matches, xml stays empty and the caller gets empty text, not a failure.
    if (answer && answer->selectSingleNode(Bstr(u"/Records/Record").Get(), record.ReleaseAndGetAddressOf()) == S_OK)
      record->get_xml(xml.Out());
    return std::u16string(xml.View());
  }
  std::vector<std::u16string> Sent() { return Recorder().Documents(); }
  static std::vector<std::u16string> At(const std::u16string& xml, const char16_t* xpath) {
    ComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), xml.c_str()), S_OK) << U8(xml);
    // The failed load is already reported above; the empty list lets the calling comparison fail
    // in the normal way instead of reading through a null document.
    return document ? Texts(document.Get(), xpath) : std::vector<std::u16string>{};
  }
  static int RowOf(CPageGridCtrl& grid, int column, const QString& text) {
    for (int row = 0; row < grid.GetItemCount(); ++row)
      if (grid.GetCellText(row, column) == text) return row;
    // Tests also rely on -1 as an answer: looking for an empty id and getting -1 shows that no row
    // is left without one.
    return -1;
  }
  // Waits up to five seconds for the expected number, then 20 ms more, so that a refresh too many
  // is counted as well. With 0 expected it does just the short wait. The caller compares the
  // returned count, so a timeout is not reported here.
  int Refreshes(int expected) {
    if (expected > 0)
      static_cast<void>(QTest::qWaitFor([&] { return owner_->refreshes >= expected; }, 5000));
    QTest::qWait(20);
    return owner_->refreshes;
  }

  std::unique_ptr<Owner> owner_;
  std::vector<ComPtr<IPropertyPage>> pages_;
  ComPtr<IMLBDriver> driverObject_;
};

// ---- Registration ----

TEST_F(MLBRosterSchedulePages, ThePagesAreRegisteredWithTheirTitles) {
  // The module has to be registered first, since the ProgIDs and page details are looked up
  // through its registration.
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2MLB_MODULE), S_OK);
  const struct {
    const CLSID* clsid;
    const char16_t* className;
    const char16_t* title;
  } pages[] = {{&CLSID_CMLBPPRosters, u"CMLBPPRosters", u"Rosters"},
               {&CLSID_CMLBPPSchedule, u"CMLBPPSchedule", u"Schedule"}};
  for (const auto& expected : pages) {
    // Adding 1 skips the leading C of the class name, so CMLBPPRosters is looked up as
    // Kiv2MLB.MLBPPRosters.
    const std::u16string progId = u"Kiv2MLB." + std::u16string(expected.className + 1);
    SCOPED_TRACE(U8(progId));
    ASSERT_NO_FATAL_FAILURE(
        driverframework_test::ExpectPageProgIds(progId, *expected.clsid, expected.className));
    driverframework_test::PageInfo info;
    ASSERT_NO_FATAL_FAILURE(driverframework_test::ReadPageInfo(*expected.clsid, info));
    EXPECT_EQ(info.title, expected.title);
    EXPECT_EQ(info.docString, u"Kiv 2.0 MLB Data Driver");
    EXPECT_EQ(info.helpFile, u"Kiv 2.0 MLB Data Driver");
    // 430 x 225 dialog units of the dialog font.
    EXPECT_EQ(info.size.cx, platform::DialogUnitsToPixelsX(430));
    EXPECT_EQ(info.size.cy, platform::DialogUnitsToPixelsY(225));
  }
}

// ---- Schedule ----

TEST_F(MLBRosterSchedulePages, ScheduleShowsALeaguesGamesByNameAndKey) {
  CMLBPPSchedule* page = Open<CMLBPPSchedule>();
  CPageGridCtrl& grid = page->Grid();
  EXPECT_EQ(grid.GetColumnCount(), 34);
  EXPECT_EQ(grid.m_bstrLeagueId, QStringLiteral("103"));
  EXPECT_EQ(Find<QComboBox>(IDC_MLB_SCHEDULE_LEAGUE)->itemText(0), QStringLiteral("AL -- North League"));
  ASSERT_EQ(grid.GetItemCount(), 2);
  const int g1 = RowOf(grid, col::kGameId, QStringLiteral("G1"));
  ASSERT_GE(g1, 0);
  // The item data is cut to 32 bits, the width of the key functions, before the comparison.
  EXPECT_EQ(static_cast<std::uint32_t>(grid.GetItemData(g1)), mlb_schedule::CompetitionKey(u"G1"));
  // Ids come out as names: visitor 1 as North City and batter 12 as Lead Batter. The stored
  // runners 5 read as first and third, and the stored priority 0 shows as blank. The ranks 2 and 5
  // are those of the teams, as the game's own rank columns are empty.
  const std::map<int, const char*> shown = {
      {col::kDisabled, "false"}, {col::kPriority, ""},        {col::kVisitor, "North City"},
      {col::kHome, "South Bay"}, {col::kRunners, "On 1st & 3rd"}, {col::kBatter, "Lead Batter"},
      {22, "First Runner"},      {24, "Third Runner"},      {col::kVisitorPitcher, "Visitor Pitcher"},
      {col::kHomePitcher, "Home Pitcher"}, {col::kVisitorRank, "2"}, {col::kHomeRank, "5"}};
  for (const auto& [c, text] : shown) EXPECT_EQ(grid.GetCellText(g1, c), QString::fromUtf8(text)) << c;
  // A visitor of another league: shown disabled, and its runners outside
  // 0 to 7 shown as nothing.
  const int g2 = RowOf(grid, col::kGameId, QStringLiteral("G2"));
  EXPECT_EQ(grid.GetCellText(g2, col::kDisabled), QStringLiteral("true"));
  EXPECT_EQ(grid.GetCellText(g2, col::kVisitor), QString());
  EXPECT_EQ(grid.GetCellText(g2, col::kRunners), QString());
  EXPECT_EQ(grid.GetCellText(g2, col::kPriority), QStringLiteral("1"));
}

// Several cells show something other than what is stored, such as a blank for priority 0. The test
// edits a few cells and checks that the shown form of the others does not find its way into the
// database.
TEST_F(MLBRosterSchedulePages, ScheduleSavesOnlyWhatWasEditedAsIds) {
  ComPtr<platform::ComObject<RecordingSite>> site;
  CMLBPPSchedule* page = Open<CMLBPPSchedule>(&site);
  CPageGridCtrl& grid = page->Grid();
  // Nothing edited: nothing sent.
  EXPECT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());

  // Kept from before the edits, so the whole record can be compared later and not just the columns
  // that were meant to change.
  const std::u16string before = GameText(u"G1");
  const int g1 = RowOf(grid, col::kGameId, QStringLiteral("G1"));
  // The column after kHome is the home score, so this takes HSCORE of G1 from 3 to 4. Calling
  // OnCellChanged stands in for a user's edit.
  grid.OnCellChanged(g1, col::kHome + 1, QStringLiteral("4"));
  grid.OnCellChanged(g1, col::kBatter, QStringLiteral("First Runner"));
  grid.OnCellChanged(RowOf(grid, col::kGameId, QStringLiteral("G2")), col::kGroup, QStringLiteral("Late"));
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  // One document for each edited game: the two edits of G1 travel together, and G2 has its own.
  ASSERT_EQ(sent.size(), 2u);
  // The name typed into the cell is sent as the player's id: First Runner is player 13.
  EXPECT_EQ(At(sent[0], u"/Records/Record[@Table='BA_COMPETITIONS']/BATTERID"), std::vector<std::u16string>{u"13"});
  // The stored game changed in exactly the two edited columns.
  std::u16string expected = before;
  // The patterns include the bracket before and after the value, so they match the complete value
  // and not the start of a longer one such as 30.
  for (const auto& [from, to] : {std::pair<std::u16string, std::u16string>{u"<HSCORE>3<", u"<HSCORE>4<"},
                                 {u"<BATTERID>12<", u"<BATTERID>13<"}}) {
    const size_t at = expected.find(from);
    // Has to stop the test, because replacing at npos would throw.
    ASSERT_NE(at, std::u16string::npos);
    expected.replace(at, from.size(), to);
  }
  EXPECT_EQ(U8(GameText(u"G1")), U8(expected));
  EXPECT_EQ(Value(u"SELECT HSCORE, BATTERID, PRIORITY, DISABLED, RUNNERS FROM BA_COMPETITIONS WHERE COMPID = 'G1'"), u"4");
  EXPECT_EQ(Value(u"SELECT BATTERID FROM BA_COMPETITIONS WHERE COMPID = 'G1'"), u"13");
  // The cell showed a blank, yet the 0 is still stored.
  EXPECT_EQ(Value(u"SELECT PRIORITY FROM BA_COMPETITIONS WHERE COMPID = 'G1'"), u"0");
  // G2's disabled state shown "true" and its runners 9 stay as stored.
  EXPECT_EQ(Value(u"SELECT GROUPID FROM BA_COMPETITIONS WHERE COMPID = 'G2'"), u"Late");
  EXPECT_EQ(Value(u"SELECT DISABLED FROM BA_COMPETITIONS WHERE COMPID = 'G2'"), u"false");
  EXPECT_EQ(Value(u"SELECT RUNNERS FROM BA_COMPETITIONS WHERE COMPID = 'G2'"), u"9");
  // The schedule tells no one it saved.
  EXPECT_EQ(Refreshes(0), 0);
  EXPECT_EQ(grid.GetCellText(RowOf(grid, col::kGameId, QStringLiteral("G1")), col::kBatter),
            QStringLiteral("First Runner"));

  // A new game, then a second save: one game added, once.
  Recorder().Forget();
  page->OnAdd();
  // OnAdd puts the new game in the last row.
  const int added = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(added, col::kDisabled), QStringLiteral("false"));
  grid.OnCellChanged(added, col::kVisitor, QStringLiteral("East Ridge"));
  grid.OnCellChanged(added, col::kHome, QStringLiteral("North City"));
  grid.OnCellChanged(added, col::kDate, QStringLiteral("2013/04/24 19:05"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_EQ(Sent().size(), 1u);
  // East Ridge is team 3 and North City team 1, so the new game is found by the ids its names were
  // turned into.
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM BA_COMPETITIONS WHERE VTMID = 3 AND HTMID = 1"), u"1");
  EXPECT_EQ(grid.GetItemCount(), 3);
  // No row without a game id is left, so the added row now carries the one it was stored under.
  // That is what keeps the next Apply from adding the game again, and the total stays at 3.
  EXPECT_EQ(RowOf(grid, col::kGameId, QString()), -1);
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  EXPECT_EQ(Held()->Apply(), S_OK);
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM BA_COMPETITIONS"), u"3");
}

TEST_F(MLBRosterSchedulePages, ScheduleDeletesOnlyRemovedGamesAndFindsCollidingKeys) {
  CMLBPPSchedule* page = Open<CMLBPPSchedule>();
  // Gives both games the same key, a collision that real ids would rarely produce. The refresh
  // that follows fills the grid again under this function.
  page->SetKeyFunctionForTest([](std::u16string_view) -> std::uint32_t { return 0xFEDCBA98u; });
  page->OnRefresh();
  CPageGridCtrl& grid = page->Grid();
  ASSERT_EQ(grid.GetItemCount(), 2);
  // Both rows share one key: the second game is still found at its own row.
  grid.OnCellChanged(RowOf(grid, col::kGameId, QStringLiteral("G2")), col::kGroup, QStringLiteral("Two"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_EQ(Value(u"SELECT GROUPID FROM BA_COMPETITIONS WHERE COMPID = 'G2'"), u"Two");
  // Still empty, which shows that the edit did not land on the other row with the same key.
  EXPECT_EQ(Value(u"SELECT GROUPID FROM BA_COMPETITIONS WHERE COMPID = 'G1'"), u"");
  EXPECT_EQ(Sent().size(), 1u);

  // A game the feed stores after the fill has no row and stays; the one the
  // operator removed goes.
  Seed(u"<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>" +
       Game({{u"COMPID", u"G3"}, {u"LGID", u"103"}, {u"VTMID", u"3"}, {u"HTMID", u"1"},
             {u"GAMEDATETIME", u"2013/04/25 19:05"}}) +
       u"</Records>");
  // G1 is the one row removed by hand. The Seed above cleared the recorded documents, so the
  // single one expected below is this deletion.
  grid.SetItemState(RowOf(grid, col::kGameId, QStringLiteral("G1")), LVIS_SELECTED, LVIS_SELECTED);
  page->DeleteSelectedRows();
  ASSERT_EQ(Held()->Apply(), S_OK);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(At(Sent()[0], u"/Records/Table[1]/@action"), std::vector<std::u16string>{u"Delete"});
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM BA_COMPETITIONS WHERE COMPID = 'G1'"), u"0");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM BA_COMPETITIONS WHERE COMPID = 'G3'"), u"1");
}

TEST_F(MLBRosterSchedulePages, ScheduleRefusalsKeepThePageDirty) {
  CMLBPPSchedule* page = Open<CMLBPPSchedule>();
  CPageGridCtrl& grid = page->Grid();
  const int g1 = RowOf(grid, col::kGameId, QStringLiteral("G1"));
  // A name of no player on the side at bat: a box naming the cell and row.
  grid.OnCellChanged(g1, col::kBatter, QStringLiteral("Home Pitcher"));
  {
    ScopedMessageBoxAnswers answers{{"MLB Competitions", IDOK}};
    // The name is checked before anything is written: nothing is sent and the page stays dirty, so
    // the operator can correct the cell.
    EXPECT_EQ(Held()->Apply(), E_INVALIDARG);
    ASSERT_EQ(answers.Requests().size(), 1u);
    EXPECT_NE(U8(answers.Requests()[0].text).find("Batter cell of row 1"), std::string::npos)
        << U8(answers.Requests()[0].text);
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);

  // The second of two writes refused: its box, the page dirty, the first
  // game written.
  grid.OnCellChanged(g1, col::kBatter, QStringLiteral("Lead Batter"));
  // With the next line this gives two games to write, G1 first and G2 second.
  grid.OnCellChanged(g1, col::kHome + 1, QStringLiteral("8"));
  grid.OnCellChanged(RowOf(grid, col::kGameId, QStringLiteral("G2")), col::kHome + 1, QStringLiteral("1"));
  // The second write is the one refused, so G1 goes through and G2 does not. The games are not
  // saved as one unit: afterwards G1 holds 8 while the score of G2 is still empty.
  Recorder().RefuseApply(2, E_FAIL);
  {
    ScopedMessageBoxAnswers answers{{"Database Error", IDOK}};
    EXPECT_EQ(Held()->Apply(), E_FAIL);
    EXPECT_EQ(answers.Requests().size(), 1u);
  }
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  // A refused document is recorded as well, which makes two.
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Value(u"SELECT HSCORE FROM BA_COMPETITIONS WHERE COMPID = 'G1'"), u"8");
  EXPECT_EQ(Value(u"SELECT HSCORE FROM BA_COMPETITIONS WHERE COMPID = 'G2'"), u"");

  // Another league while dirty asks under the page's caption; No gives up.
  {
    ScopedMessageBoxAnswers answers{{"MLB Competitions", IDNO}};
    // Choosing the league raises the question during this very call, so the answer has to be in
    // place beforehand. After No the edits are dropped and the page moves on to league 104, which
    // has no games.
    Find<QComboBox>(IDC_MLB_SCHEDULE_LEAGUE)->setCurrentIndex(1);
    ASSERT_EQ(answers.Requests().size(), 1u);
    EXPECT_EQ(U8(answers.Requests()[0].text), kChangePrompt);
  }
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  EXPECT_EQ(grid.m_bstrLeagueId, QStringLiteral("104"));
  EXPECT_EQ(grid.GetItemCount(), 0);
}

// ---- Rosters ----

TEST_F(MLBRosterSchedulePages, RostersSaveChangedRemovedAndNewPlayersOnce) {
  CMLBPPRosters* page = Open<CMLBPPRosters>();
  CPageGridCtrl& grid = page->Grid();
  EXPECT_EQ(Find<QComboBox>(IDC_MLB_ROSTERS_TEAM)->itemText(0), QStringLiteral("1 NTH -- North City"));
  ASSERT_EQ(grid.GetItemCount(), 4);
  EXPECT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());

  // Column 1 is the player id and column 4 the jersey, so this changes player 11 from 7 to 99.
  grid.OnCellChanged(RowOf(grid, 1, QStringLiteral("11")), 4, QStringLiteral("99"));
  grid.SetItemState(RowOf(grid, 1, QStringLiteral("14")), LVIS_SELECTED, LVIS_SELECTED);
  page->DeleteSelectedRows();
  page->OnAdd();
  EXPECT_EQ(grid.GetCellText(grid.GetItemCount() - 1, 3), QStringLiteral("Player"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  // In order: the change to player 11, the deletion of player 14 and the new player.
  ASSERT_EQ(sent.size(), 3u);
  // Compares the complete document, so the order of elements counts too. Beside the player it
  // carries a NEWUPDATE record that names the table, team and player, with its UPDATEID empty and
  // a Resolve block saying which fields find it.
  EXPECT_EQ(Canonical(sent[0]),
            "<Records><Table name=\"ROSTERS\" action=\"Update\"/>"
            "<Record Table=\"ROSTERS\"><TMID>1</TMID><PLRID>11</PLRID><FIRSTNAME>Visitor</FIRSTNAME>"
            "<LASTNAME>Pitcher</LASTNAME><DISP_NAME>Visitor Pitcher</DISP_NAME><DOB>2000-01-01</DOB>"
            "<POSITION>P</POSITION><HOMETOWN>Here</HOMETOWN><YEAR>1</YEAR><BATS>R</BATS><THROWS>R</THROWS>"
            "<JERSEY>99</JERSEY></Record>"
            "<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>TMID</Param>"
            "<Param>TABLENAME</Param><Param>PLRID</Param></Resolve>"
            "<Record Table=\"NEWUPDATE\"><UPDATEID/><TABLENAME>ROSTERS</TABLENAME><TMID>1</TMID>"
            "<FLAG>1</FLAG><PLRID>11</PLRID></Record>"
            "<Table name=\"NEWUPDATE\" action=\"Resolve\"/></Records>");
  // A new player has no id yet, so PLRID is empty in both records. A second Resolve block names
  // last name, team and first name as the fields that find it, and the NEWUPDATE record therefore
  // carries the names as well. Its table action is Update here, where the changed player has
  // Resolve.
  EXPECT_EQ(Canonical(sent[2]),
            "<Records><Table name=\"ROSTERS\" action=\"Update\"/>"
            "<Record Table=\"ROSTERS\"><TMID>1</TMID><PLRID/><FIRSTNAME>New</FIRSTNAME>"
            "<LASTNAME>Player</LASTNAME></Record>"
            "<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>TMID</Param>"
            "<Param>TABLENAME</Param><Param>PLRID</Param></Resolve>"
            "<Record Table=\"NEWUPDATE\"><UPDATEID/><TABLENAME>ROSTERS</TABLENAME><FIRSTNAME>New</FIRSTNAME>"
            "<LASTNAME>Player</LASTNAME><TMID>1</TMID><LGID>103</LGID><FLAG>1</FLAG><PLRID/></Record>"
            "<Resolve><Field>PLRID</Field><Table>ROSTERS</Table><Param>LASTNAME</Param>"
            "<Param>TMID</Param><Param>FIRSTNAME</Param></Resolve>"
            "<Table name=\"NEWUPDATE\" action=\"Update\"/></Records>");
  EXPECT_EQ(At(sent[0], u"/Records/Record[@Table='ROSTERS']/JERSEY"), std::vector<std::u16string>{u"99"});
  EXPECT_EQ(At(sent[1], u"/Records/Table[1]/@action"), std::vector<std::u16string>{u"Delete"});
  EXPECT_EQ(Value(u"SELECT JERSEY FROM ROSTERS WHERE PLRID = 11"), u"99");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM ROSTERS WHERE PLRID = 14"), u"0");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM ROSTERS WHERE FIRSTNAME = 'New' AND TMID = '1'"), u"1");
  // Three documents lead to a single refresh of the owner, while saving the schedule leads to
  // none.
  EXPECT_EQ(Refreshes(1), 1);
  // The new player came back with its id: a second save inserts nothing.
  EXPECT_EQ(RowOf(grid, 1, QString()), -1);
  Recorder().Forget();
  grid.OnCellChanged(0, 10, QStringLiteral("There"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM ROSTERS WHERE FIRSTNAME = 'New'"), u"1");
}

TEST_F(MLBRosterSchedulePages, ARowReadingAnotherIdLeavesThePlayerAlone) {
  CMLBPPRosters* page = Open<CMLBPPRosters>();
  CPageGridCtrl& grid = page->Grid();
  const int row = RowOf(grid, 1, QStringLiteral("12"));
  // The text and the stored value both become "012", so the id cell agrees with itself and the
  // jersey is the one real edit. As a number 012 would equal 12, so a numeric comparison would
  // have changed player 12.
  grid.SetItemText(row, 1, QStringLiteral("012"));
  grid.SetCellStoredValue(row, 1, QStringLiteral("012"));
  grid.OnCellChanged(row, 4, QStringLiteral("55"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Value(u"SELECT JERSEY FROM ROSTERS WHERE PLRID = 12"), u"7");
}

TEST_F(MLBRosterSchedulePages, RostersButtonsNeedATeam) {
  // Stored before the page opens, so the league is already there when the page fills its list.
  Seed(u"<Records><Table name=\"LEAGUES\" action=\"Update\"/>"
       u"<Record Table=\"LEAGUES\"><LGID>90</LGID><CODE>AA</CODE><NAME>Empty League</NAME><SPORT>Baseball</SPORT></Record>"
       u"</Records>");
  Open<CMLBPPRosters>();
  const int buttons[] = {IDC_MLB_ROSTERS_GET, IDC_MLB_ROSTERS_GET_ALL, IDC_MLB_ROSTERS_DELETE_ALL,
                         IDC_MLB_ROSTERS_ADD, IDC_MLB_ROSTERS_DELETE};
  for (int id : buttons) EXPECT_TRUE(Find<QPushButton>(id)->isEnabled()) << id;
  // League 90 (first by id) has no teams.
  Find<QComboBox>(IDC_MLB_ROSTERS_LEAGUE)->setCurrentIndex(
      Find<QComboBox>(IDC_MLB_ROSTERS_LEAGUE)->findText(QStringLiteral("AA -- Empty League")));
  for (int id : buttons) EXPECT_FALSE(Find<QPushButton>(id)->isEnabled()) << id;
}

TEST_F(MLBRosterSchedulePages, DeleteAllRostersTakesTheLeaguesTeamsOnly) {
  CMLBPPRosters* page = Open<CMLBPPRosters>();
  {
    ScopedMessageBoxAnswers answers{{"Delete Rosters?", IDNO}};
    Find<QPushButton>(IDC_MLB_ROSTERS_DELETE_ALL)->click();
  }
  // All seven seeded players remain after No.
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM ROSTERS"), u"7");
  {
    ScopedMessageBoxAnswers answers{{"Delete Rosters?", IDYES}};
    Find<QPushButton>(IDC_MLB_ROSTERS_DELETE_ALL)->click();
  }
  // Yes removes the four players of team 1 and the two of team 2. Player 41 belongs to team 4 in
  // the other league and stays.
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM ROSTERS"), u"1");
  EXPECT_EQ(Value(u"SELECT PLRID FROM ROSTERS"), u"41");
  EXPECT_EQ(page->Grid().GetItemCount(), 0);

  // A league id that is no number builds no statement.
  page->LeagueIdArray[static_cast<size_t>(page->LeagueIndex)] = QStringLiteral("104)");
  // Clears the statements of the deletion above, so the loop below sees just what the next call
  // sends.
  Recorder().Forget();
  {
    // Yes is prepared, so a refusal cannot come from the answer; it has to come from the league
    // id.
    ScopedMessageBoxAnswers answers{{"Delete Rosters?", IDYES}};
    EXPECT_EQ(page->OnDeleteAllRosters(), E_INVALIDARG);
  }
  for (const auto& statement : Recorder().Statements())
    EXPECT_EQ(statement.find(u"DELETE"), std::u16string::npos) << U8(statement);
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM ROSTERS"), u"1");
}

// ---- Roster downloads ----

TEST_F(MLBRosterSchedulePages, GetRosterDownloadsTheSelectedTeam) {
  CMLBPPRosters* page = Open<CMLBPPRosters>();
  Find<QPushButton>(IDC_MLB_ROSTERS_GET)->click();
  // Checked straight after the click with no waiting, because a single team is fetched within the
  // click itself.
  EXPECT_EQ(Driver().Downloads(), std::vector<std::u16string>{u"1/108"});
  EXPECT_GE(RowOf(page->Grid(), 1, QStringLiteral("91")), 0);

  // Set after the first download has succeeded, so the second press takes the failing path for the
  // same team.
  Driver().failing = {u"1"};
  const int rows = page->Grid().GetItemCount();
  ScopedMessageBoxAnswers answers{{"Download Failed", IDOK}};
  Find<QPushButton>(IDC_MLB_ROSTERS_GET)->click();
  ASSERT_EQ(answers.Requests().size(), 1u);
  EXPECT_EQ(U8(answers.Requests()[0].text),
            "League Roster download failed. Failed to download the team roster page for TeamID 1.");
  EXPECT_EQ(answers.Requests()[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
  // The failed download left the list as it was.
  EXPECT_EQ(page->Grid().GetItemCount(), rows);
}

TEST_F(MLBRosterSchedulePages, GetAllRostersRunsOnTheWorkerAndShowsOnTheGuiThread) {
  CMLBPPRosters* page = Open<CMLBPPRosters>();
  // The middle team fails, which shows that the run carries on to team 3 instead of stopping at
  // the error.
  Driver().failing = {u"2"};
  ScopedMessageBoxAnswers answers{{"Download Failed", IDOK}};
  Find<QPushButton>(IDC_MLB_ROSTERS_GET_ALL)->click();
  // The wait keeps the event loop running. The GUI thread needs that to take in what the worker
  // reports, so a plain sleep would not do here.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->RunsEnded() == 1; }, 5000));
  EXPECT_EQ(Driver().Downloads(), (std::vector<std::u16string>{u"1/108", u"2/109", u"3/110"}));
  EXPECT_FALSE(Driver().Threads().contains(std::this_thread::get_id()));
  CMLBRosterProgressDlg* progress = page->ProgressDialog();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->windowTitle(), QStringLiteral("Downloading Rosters"));
  EXPECT_EQ(progress->Bar()->maximum(), 3);
  // Reaches 3 although one team failed: the bar counts teams dealt with, not successes.
  EXPECT_EQ(progress->Bar()->value(), 3);
  EXPECT_FALSE(progress->isVisible());
  ASSERT_EQ(answers.Requests().size(), 1u);
  EXPECT_EQ(U8(answers.Requests()[0].text),
            "An error occurred while attempting to download rosters. Failed to download the roster "
            "for TeamID 2.");
  // The box has to come from the GUI thread, although the failure happened on the worker.
  EXPECT_EQ(answers.Requests()[0].thread, GetCurrentThreadId());
  EXPECT_EQ(page->WidgetCallsOffGuiThread(), 0);
  // The list was read again: the selected team's served player is there.
  EXPECT_GE(RowOf(page->Grid(), 1, QStringLiteral("91")), 0);
}

TEST_F(MLBRosterSchedulePages, CancelStopsBeforeTheNextTeam) {
  CMLBPPRosters* page = Open<CMLBPPRosters>();
  Driver().slow = u"1";
  Find<QPushButton>(IDC_MLB_ROSTERS_GET_ALL)->click();
  // Blocks this thread without handling events, which works because the download runs on the
  // worker. It ensures team 1 is in progress before Cancel is pressed.
  ASSERT_TRUE(Driver().WaitForDownloads(1));
  CMLBRosterProgressDlg* progress = page->ProgressDialog();
  ASSERT_TRUE(QTest::qWaitFor([&] { return progress->isVisible(); }, 5000));
  progress->CancelButton()->click();
  // The button goes grey at once to show that the request was taken, and is enabled again once the
  // run has ended.
  EXPECT_FALSE(progress->CancelButton()->isEnabled());
  Driver().OpenGate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->RunsEnded() == 1; }, 5000));
  // Team 1 was already under way and is allowed to finish; team 2 is not started.
  EXPECT_EQ(Driver().Downloads(), std::vector<std::u16string>{u"1/108"});
  EXPECT_TRUE(progress->CancelButton()->isEnabled());
  EXPECT_FALSE(progress->isVisible());
  // The list is read again after a cancelled run too, so the player already stored is shown.
  EXPECT_GE(RowOf(page->Grid(), 1, QStringLiteral("91")), 0);
}

TEST_F(MLBRosterSchedulePages, EnterHidesTheProgressAndEscapeCancels) {
  CMLBPPRosters* page = Open<CMLBPPRosters>();
  Driver().slow = u"1";
  Find<QPushButton>(IDC_MLB_ROSTERS_GET_ALL)->click();
  ASSERT_TRUE(Driver().WaitForDownloads(1));
  CMLBRosterProgressDlg* progress = page->ProgressDialog();
  ASSERT_TRUE(QTest::qWaitFor([&] { return progress->isVisible(); }, 5000));
  // Escape acts like the Cancel button and does not close the window. It has to come before
  // Return, which hides the window and would leave nothing to check.
  QTest::keyClick(progress, Qt::Key_Escape);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_FALSE(progress->CancelButton()->isEnabled());
  // Return merely hides the window; the run behind it goes on until it ends by itself.
  QTest::keyClick(progress, Qt::Key_Return);
  EXPECT_FALSE(progress->isVisible());
  Driver().OpenGate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->RunsEnded() == 1; }, 5000));
  EXPECT_EQ(Driver().Downloads(), std::vector<std::u16string>{u"1/108"});
}

TEST_F(MLBRosterSchedulePages, ARunKeepsItsTeamsAndASecondPressStartsAgain) {
  CMLBPPRosters* page = Open<CMLBPPRosters>();
  Driver().slow = u"1";
  Find<QPushButton>(IDC_MLB_ROSTERS_GET_ALL)->click();
  ASSERT_TRUE(Driver().WaitForDownloads(1));
  // Another league while the run waits: the run goes on with its own teams.
  Find<QComboBox>(IDC_MLB_ROSTERS_LEAGUE)->setCurrentIndex(1);
  Driver().OpenGate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->RunsEnded() == 1; }, 5000));
  // All three teams of league 103 were fetched, although league 104 was selected while the run
  // waited.
  EXPECT_EQ(Driver().Downloads(), (std::vector<std::u16string>{u"1/108", u"2/109", u"3/110"}));

  // A second press while a run waits on its first team: that run stops
  // after it, and a new run fetches every team of the league now selected.
  Find<QComboBox>(IDC_MLB_ROSTERS_LEAGUE)->setCurrentIndex(0);
  // The gate stayed open after the first run, so it has to be closed again for the next run to
  // stop at team 1.
  Driver().CloseGate();
  Find<QPushButton>(IDC_MLB_ROSTERS_GET_ALL)->click();
  // Three downloads from the first run plus the first of the second.
  ASSERT_TRUE(Driver().WaitForDownloads(4));
  // Opened from another thread so that the old run can end even while this thread is still
  // handling the second press. The 100 ms give the click time to begin first.
  std::thread opener([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Driver().OpenGate();
  });
  Find<QPushButton>(IDC_MLB_ROSTERS_GET_ALL)->click();
  // Joined before any assertion can leave the test, because destroying a thread that was not
  // joined ends the process.
  opener.join();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto downloads = Driver().Downloads();
        // Three downloads from the first run, one from the run that was stopped and three from the
        // new one make 7, the last being team 3.
        return page->RunsEnded() >= 2 && downloads.size() >= 7 && downloads.back() == u"3/110";
      },
      5000));
  const auto downloads = Driver().Downloads();
  EXPECT_EQ(downloads[3], u"1/108");
  // Taken from the end, so the check covers the newest run alone, which starts over with team 1.
  EXPECT_EQ(std::vector<std::u16string>(downloads.end() - 3, downloads.end()),
            (std::vector<std::u16string>{u"1/108", u"2/109", u"3/110"}));
}

TEST_F(MLBRosterSchedulePages, APageReleasedDuringARunLeavesItToEnd) {
  Open<CMLBPPRosters>();
  Driver().slow = u"1";
  Find<QPushButton>(IDC_MLB_ROSTERS_GET_ALL)->click();
  ASSERT_TRUE(Driver().WaitForDownloads(1));
  // The download ends while the page's release waits for its worker.
  std::thread opener([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Driver().OpenGate();
  });
  pages_.back()->Deactivate();
  pages_.back()->SetObjects(0, nullptr);
  // Lets go of the page here, inside the test. TearDown then finds the list empty and does not
  // touch the page again.
  pages_.clear();
  opener.join();
  // Leaves time for events still queued by the run to be handled after the page is gone.
  QTest::qWait(50);
  // Releasing the page stops the run as Cancel does: team 1 finishes and team 2 is not started.
  EXPECT_EQ(Driver().Downloads(), std::vector<std::u16string>{u"1/108"});
}

// ---- Roster downloads through a connected driver ----

const char kRoster[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<roster club=\"108\">"
    "<player id=\"611\" first_name=\"Lead\" last_name=\"Batter\" jersey_number=\"7\" position=\"SS\""
    " name_display=\"Batter\" bats=\"R\" throws=\"R\" birth_date=\"1990-04-01\" hometown=\"North City\""
    " year=\"2013\"/>"
    "<player id=\"612\" first_name=\"Visitor\" last_name=\"Pitcher\" jersey_number=\"22\" position=\"P\"/>"
    "</roster>\n";

// A connected MLB driver whose roster host is the HTTP fixture on
// 127.0.0.1, its levels idle; league 190 holds three invented clubs, of
// which 109 has no roster to serve.
class MLBRosterDownloads : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    // Proxy settings of the machine are removed for the test, so requests go straight to the local
    // fixture.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
    // With the fixed clock below, this makes dates independent of the machine and the day the test
    // runs.
    env_.push_back(std::make_unique<platform::test::ScopedEnv>("TZ", "UTC0"));
    FreshRegistry::SetUp();
    clock_ = std::make_unique<platform::test::ScopedFakeClock>(2013, 4, 22, 1, 0);
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE,
                               ZLSHTTP_MODULE, KIV2MLB_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const std::filesystem::path folder = Home() / "driver";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(MLB_RULES, folder / "trans_mlb.xml");
    // The port is known only at run time, so the host text is put together here. The settings are
    // written before the driver object is made.
    const std::u16string host = u"127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(http_.Port()));
    driverframework_test::SetSettingText(CMLBDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder.string()) + u"/");
    driverframework_test::SetSettingText(CMLBDriver::kSettingsKey, u"FeedHost", host);
    driverframework_test::SetSettingText(CMLBDriver::kSettingsKey, u"RosterHost", host);
    ASSERT_EQ(platform::MakeComObject<CMLBDriver>(&driver_), S_OK);
    // With all eight levels off and a read interval of 3600, the driver sends no feed requests of
    // its own. The test compares the complete list of requested paths, so one extra request would
    // break it.
    for (LONG slot = 0; slot < 8; ++slot) ASSERT_EQ(driver_->put_URLEnabled(slot, 0), S_OK);
    ASSERT_EQ(driver_->put_ReadInt(3600), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    ComPtr<IXMLDOMDocument> seed;
    ASSERT_EQ(LoadXmlDocument(seed.ReleaseAndGetAddressOf(),
                              u"<Records><Table name=\"LEAGUES\" action=\"Update\"/>"
                              u"<Record Table=\"LEAGUES\"><LGID>190</LGID><CODE>ZZ</CODE><NAME>Test League</NAME><SPORT>Baseball</SPORT></Record>"
                              u"<Table name=\"TEAMS\" action=\"Update\"/>"
                              u"<Record Table=\"TEAMS\"><TMID>1</TMID><LGID>190</LGID><CODE>NTH</CODE><LOC>North City</LOC><MLBID>108</MLBID><DISABLED>false</DISABLED></Record>"
                              u"<Record Table=\"TEAMS\"><TMID>2</TMID><LGID>190</LGID><CODE>STH</CODE><LOC>South Bay</LOC><MLBID>109</MLBID><DISABLED>false</DISABLED></Record>"
                              u"<Record Table=\"TEAMS\"><TMID>3</TMID><LGID>190</LGID><CODE>EST</CODE><LOC>East Ridge</LOC><MLBID>110</MLBID><DISABLED>false</DISABLED></Record>"
                              u"</Records>"),
              S_OK);
    ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(seed.Get()), S_OK);
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    // Both clubs are served the same two players. Club 109 gets no route, so its request fails.
    for (const char* club : {"108", "110"}) {
      platform::test::HttpFixture::Route route;
      route.body = kRoster;
      route.contentType = "text/xml";
      http_.AddRoute(std::string("/gen/stats/xml/clubs/t") + club + "_ros.xml", route);
    }
    owner_ = std::make_unique<Owner>();
    owner_->resize(900, 600);
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(owner_.get(), 5000));
  }
  // The page goes before its window, and the driver is disconnected before it is released. The
  // registry, clock and environment follow last, since the objects above were made under them.
  void TearDown() override {
    if (page_) {
      page_->Deactivate();
      page_->SetObjects(0, nullptr);
    }
    page_.Reset();
    owner_.reset();
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
    clock_.reset();
    env_.clear();
  }
  CMLBPPRosters* Open() {
    platform::ComObject<CMLBPPRosters>* made = nullptr;
    EXPECT_EQ(platform::ComObject<CMLBPPRosters>::CreateInstance(&made), S_OK);
    // page_ is what keeps the page alive. The raw pointer returned below is borrowed and is not to
    // be used once TearDown has released the page.
    page_ = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(made));
    IUnknown* objects[] = {driver_.Get()};
    EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    RECT rect{0, 0, 880, 560};
    EXPECT_EQ(page_->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
    auto* league = platform::FindControl<QComboBox>(owner_.get(), IDC_MLB_ROSTERS_LEAGUE);
    // Selected by its text, so the test does not depend on where the league stands in the list.
    league->setCurrentIndex(league->findText(QStringLiteral("ZZ -- Test League")));
    return made;
  }
  QPushButton* Button(int id) { return platform::FindControl<QPushButton>(owner_.get(), id); }
  // Lists the paths in the order kept by the fixture since it started, failed requests included.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& request : http_.Requests()) paths.push_back(request.path);
    return paths;
  }

  // Declared first and so destroyed last, after the driver that talks to it. It also exists before
  // SetUp runs, which needs its port.
  platform::test::HttpFixture http_;
  ComPtr<IMLBDriver> driver_;
  ComPtr<IPropertyPage> page_;
  std::unique_ptr<Owner> owner_;
  std::unique_ptr<platform::test::ScopedFakeClock> clock_;

 private:
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
};

TEST_F(MLBRosterDownloads, OneTeamAndTheLeagueFromTheRosterHost) {
  CMLBPPRosters* page = Open();
  ASSERT_EQ(page->TeamIndex, 0);
  ASSERT_EQ(page->TeamIdArray, (std::vector<QString>{QStringLiteral("1"), QStringLiteral("2"),
                                                      QStringLiteral("3")}));
  CPageGridCtrl& grid = page->Grid();
  // The seed holds clubs but no players, so rows that appear later come from the download.
  EXPECT_EQ(grid.GetItemCount(), 0);
  Button(IDC_MLB_ROSTERS_GET)->click();
  EXPECT_EQ(Paths(), std::vector<std::string>{"/gen/stats/xml/clubs/t108_ros.xml"});
  // The two players of kRoster; the first row is Lead, checked in column 2, the first name.
  EXPECT_EQ(grid.GetItemCount(), 2);
  EXPECT_EQ(grid.GetCellText(0, 2), QStringLiteral("Lead"));

  // The league: three teams, the second answers 404.
  ScopedMessageBoxAnswers answers{{"Download Failed", IDOK}};
  Button(IDC_MLB_ROSTERS_GET_ALL)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->RunsEnded() == 1; }, 10000));
  // Requests add up over the test: club 108 appears twice, once for the single team and once for
  // the league. Club 110 is still asked for after 109 has failed.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/gen/stats/xml/clubs/t108_ros.xml",
                                               "/gen/stats/xml/clubs/t108_ros.xml",
                                               "/gen/stats/xml/clubs/t109_ros.xml",
                                               "/gen/stats/xml/clubs/t110_ros.xml"}));
  ASSERT_EQ(answers.Requests().size(), 1u);
  EXPECT_EQ(U8(answers.Requests()[0].text),
            "An error occurred while attempting to download rosters. Failed to download the roster "
            "for TeamID 2.");
  EXPECT_EQ(page->ProgressDialog()->Bar()->maximum(), 3);
  EXPECT_EQ(page->ProgressDialog()->Bar()->value(), 3);
  EXPECT_EQ(page->WidgetCallsOffGuiThread(), 0);
  // Still two rows, although the same players were served once more for this team and again for
  // team 3.
  EXPECT_EQ(grid.GetItemCount(), 2);
}

}  // namespace
