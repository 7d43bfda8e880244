// The STATS list pages offscreen on the database of a connected STATS
// driver: the pages made in process write through the executable's client,
// which sits on a recording database over the driver's own SQLite file, so
// every document sent is kept and what the driver reads afterwards is what
// the pages stored. Registration, page information and the frame use the
// built module.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CSTATSDriver.h"
#include "driver_test_support.h"
#include "page_test_support.h"
#include "DriverHelpers.h"
#include "CSTATSPPConferences.h"
#include "CSTATSPPDivisions.h"
#include "CSTATSPPLeagues.h"
#include "CSTATSPPNews.h"
#include "CSTATSPPRosters.h"
#include "CSTATSPPSchedule.h"
#include "CSTATSPPTeams.h"
#include "Kiv2STATS.h"
#include "fake_clock.h"
#include "pages_fixture.h"
#include "platform/conversions.h"
#include "platform/dialogrecord.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "responders.h"

namespace {

using driverframework_test::ReadClassesValue;

namespace fs = std::filesystem;
using pages_test::Owner;
using pages_test::RecordingSite;
using platform::Bstr;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::Control;
using platform::test::Do;
using platform::test::RunWithDialog;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Common ground of the page tests. A test opens a page on driver_, changes cells through the
// page's grid, calls Apply on Held(), then checks two sides: Sent() for the documents that left
// the client, and DriverValue() for what the driver answers afterwards. Pages live inside owner_'s
// window and refer to driver_, which fixes the order in which TearDown takes things apart.
class ListPages : public driverframework_test::Framework {
 protected:
  // The order matters. The modules are registered before CoCreateInstance looks up the driver's
  // class, and the rules file and the DriverFolder setting are in place before Connect. The client
  // is pointed at the driver's database after the driver's own set-up has been waited for. A
  // derived fixture calls this first and seeds its records afterwards.
  void SetUp() override {
    Framework::SetUp();
    // An ASSERT here returns from SetUp at once, so members declared below may still be null when
    // TearDown runs.
    for (const char* module : {ZLSTREAMS_MODULE, ZLSTCP_MODULE, KIV2STATS_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const fs::path folder = Home() / "driver";
    fs::create_directories(folder);
    fs::copy_file(fs::path(STATS_RULES), folder / "trans_statsinc.xml");
    driverframework_test::SetSettingText(CSTATSDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder.string()));
    // An ASSERT that fails inside a helper returns from that helper alone. Without this check
    // SetUp would go on to create a driver whose settings were not written.
    if (HasFatalFailure()) return;

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Kiv2STATS.STATSDriver", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISTATSDriver,
                               driver_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    driverframework_test::AwaitSetUp(driver_.Get());

    // The executable's client on the driver's database, through the recorder.
    UseRecordingDatabase(Client());
    // The same check for the recorder: Recorder().Open on the next line needs the recording
    // database to be in use already.
    if (HasFatalFailure()) return;
    ASSERT_EQ(Recorder().Open(Bstr(u"StatsSports").Get()), S_OK);

    owner_ = std::make_unique<Owner>();
    owner_->resize(900, 600);
    owner_->show();
    // Several tests click and type into the pages, and keyboard focus needs an active window. The
    // wait gives the platform up to five seconds and fails the test here, not later at a lost
    // keystroke.
    ASSERT_TRUE(QTest::qWaitForWindowActive(owner_.get(), 5000));
  }
  // Takes the fixture apart from the inside out: each page leaves its window and lets go of its
  // site, then the references go, then the window they were placed in, then the client's
  // connection, and last the driver. Destroying owner_ first would delete the page widgets under
  // pages that are still active. It also runs after a SetUp that stopped early, when pages_ is
  // empty.
  void TearDown() override {
    for (auto& page : pages_) {
      page->Deactivate();
      page->SetPageSite(nullptr);
    }
    pages_.clear();
    owner_.reset();
    Client().Close();
    // driver_ is null when SetUp failed before or at CoCreateInstance, hence the test before
    // Disconnect.
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    Framework::TearDown();
  }

  // One instance serves the whole process, so a connection left open would carry over into the
  // next test. TearDown closes it.
  static CSportsDBClient& Client() { return CSportsDBClient::Instance(); }

  // The page made in process, on `object` (none: no object), activated into
  // the owner with a recording site.
  template <class Page>
  Page* Open(IUnknown* object, ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
    // pages_ receives the reference that keeps the page alive, and the caller gets a plain pointer
    // that is good until pages_ is cleared in TearDown. Tests use that pointer for the page's own
    // methods, and Held() for the COM interface of the same page.
    return pages_test::OpenPage<Page>(owner_.get(), RECT{0, 0, 880, 560}, object, pages_, site);
  }
  // The page opened last. Calling it before Open would read the back of an empty vector.
  IPropertyPage* Held() { return pages_.back().Get(); }
  template <class T>
  T* Find(int id) {
    return Control<T>(owner_.get(), id);
  }

  // Stores a record-set document and forgets it (and everything before).
  void Seed(const std::u16string& xml) {
    // The document travels through the same client the pages use, so the recorder sees it too.
    // Forgetting it means that Sent() later holds just what the page wrote. Seed before opening
    // the page, or before the league switch that makes it read its lists again. A failed store
    // ends this helper but not its caller.
    ASSERT_EQ(Store(Client(), xml), S_OK) << U8(xml);
    Recorder().Forget();
  }
  // The first field of the first record the driver answers for `sql`.
  std::u16string DriverValue(const std::u16string& sql) {
    const auto texts = DriverTexts(sql);
    // The marker separates no record at all from a record whose first field is empty. Tests that
    // go on to use a looked-up id first assert that it is not this marker.
    return texts.empty() ? u"<none>" : texts.front();
  }
  // The first field of every record the driver answers for `sql`.
  std::vector<std::u16string> DriverTexts(const std::u16string& sql) {
    // The question goes to driver_, not to the client that wrote, so a value found here has really
    // reached the driver's database. The answer comes back as XML text, and the path takes the
    // first child element of each Record whatever its name. That is why a query such as SELECT
    // COUNT(*) needs no alias.
    ComPtr<IZLCACommand> query;
    EXPECT_EQ(CreateTextCommand(sql.c_str(), query.ReleaseAndGetAddressOf()), S_OK);
    Bstr mime;
    platform::Variant answer;
    EXPECT_EQ(driver_->ExecuteCommand(query.Get(), mime.Out(), answer.Out()), S_OK) << U8(sql);
    // An answer that is not text yields an empty list, which DriverValue turns into its marker.
    if (answer.vt != VT_BSTR) return {};
    ComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), answer.bstrVal), S_OK);
    return Texts(document.Get(), u"/Records/Record/*[1]");
  }
  // Returns a copy of the documents recorded since the last Forget. A test that applies a second
  // time must call this again, as the earlier copy does not grow.
  std::vector<std::u16string> Sent() { return Recorder().Documents(); }
  // The refresh messages that arrive within a bounded wait for `expected`.
  int Refreshes(int expected) {
    // Waits up to five seconds for the expected number, then a further 20 ms in which a surplus
    // message can still arrive. So Refreshes(1) returns 2 when a page posts twice, and the
    // comparison fails. With 0 expected there is just the short wait. The count runs from the
    // creation of owner_ and is not reset between calls.
    if (expected > 0)
      static_cast<void>(QTest::qWaitFor([&] { return owner_->refreshes >= expected; }, 5000));
    QTest::qWait(20);
    return owner_->refreshes;
  }
  // The first row whose column 1 reads `id` (and column `column` `value`).
  static int RowOf(CPageGridCtrl& grid, const QString& id, int column = 0, const QString& value = {}) {
    // Column 1 holds the record's id on the pages that use this. Where ids repeat across leagues,
    // a second column narrows the match: id 3 with column 5 reading 8 is conference 3 of league 8.
    // Column 0 means no second condition. The result is -1 when nothing matches, so tests check it
    // before using the row.
    for (int row = 0; row < grid.GetItemCount(); ++row)
      if (grid.GetCellText(row, 1) == id && (column == 0 || grid.GetCellText(row, column) == value))
        return row;
    return -1;
  }

  ComPtr<ISTATSDriver> driver_;
  std::unique_ptr<Owner> owner_;
  std::vector<ComPtr<IPropertyPage>> pages_;
};

// A document as the database receives it.
std::string Document(const std::u16string& records) {
  // Adds the XML declaration and the line ends around the records, so that a test can compare a
  // sent document as a whole. Element order, empty elements and left-out fields then all count.
  return U8(u"<?xml version=\"1.0\"?>\r\n" + records + u"\r\n");
}

// ---- Leagues, Conferences, Divisions ----

TEST_F(ListPages, ConferenceDisplayNameSendsOneUpdate) {
  auto* page = Open<CSTATSPPConferences>(driver_.Get());
  CPageGridCtrl& grid = page->Grid();
  // Conference ids repeat across leagues: the row of CONFID 3 in league 8.
  const int row = RowOf(grid, QStringLiteral("3"), 5, QStringLiteral("8"));
  ASSERT_GE(row, 0);
  EXPECT_FALSE(Find<QPushButton>(IDC_CONFERENCES_ADD)->isVisible());
  // Calls the grid's change handler directly, as a finished cell edit would, without opening an
  // editor. Column 4 is the display name and column 5 the league id used to pick the row. The edit
  // marks the page dirty, and nothing is written until Apply.
  grid.OnCellChanged(row, 4, QStringLiteral("American Football Conference"));
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(U8(sent[0]), Document(std::u16string() +
                            u"<Records><Table name=\"CONFERENCES\" action=\"Update\"/>"
                            // The stored record's copy, in the database's field order.
                            u"<Record Table=\"CONFERENCES\"><CONFID>3</CONFID><LGID>8</LGID>"
                            u"<LONGNAME>AFC</LONGNAME><SHORTNAME>AFC</SHORTNAME>"
                            u"<DISP_NAME>American Football Conference</DISP_NAME></Record></Records>"));
  EXPECT_EQ(DriverValue(u"SELECT DISP_NAME FROM CONFERENCES WHERE CONFID = 3 AND LGID = 8"),
            u"American Football Conference");
  // The conferences 3 of leagues 2 and 5 are not touched.
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM CONFERENCES WHERE CONFID = 3 AND DISP_NAME = 'BIG 10'"),
            u"2");
  EXPECT_EQ(Refreshes(1), 1);
}

TEST_F(ListPages, LeaguesWriteOnlyRealChanges) {
  // Stores the sport in lower case so that choosing Baseball from the list differs from the stored
  // text in case alone. The record names just LGID and SPORT.
  Seed(u"<Records><Table name=\"LEAGUES\" action=\"Update\"/><Record><LGID>7</LGID>"
       u"<SPORT>baseball</SPORT></Record></Records>");
  auto* page = Open<CSTATSPPLeagues>(driver_.Get());
  CPageGridCtrl& grid = page->Grid();
  EXPECT_FALSE(Find<QPushButton>(IDC_LEAGUES_ADD)->isVisible());
  EXPECT_FALSE(Find<QPushButton>(IDC_LEAGUES_DELETE)->isVisible());
  const int row = RowOf(grid, QStringLiteral("7"));
  ASSERT_GE(row, 0);
  // The sport chosen from the list differs only in case: nothing is written.
  grid.OnCellChanged(row, 6, QStringLiteral("Baseball"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(DriverValue(u"SELECT SPORT FROM LEAGUES WHERE LGID = 7"), u"baseball");

  // A real change on the same row now sends one document, which shows that the empty first Apply
  // was due to the comparison and not to a page that writes nothing. League 8's description is
  // read as well, to show that the update stayed with league 7.
  grid.OnCellChanged(row, 4, QStringLiteral("The majors"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(u"action=\"Update\""), std::u16string::npos);
  EXPECT_NE(sent[0].find(u"<LGID>7</LGID>"), std::u16string::npos);
  EXPECT_EQ(DriverValue(u"SELECT DESCRIPTION FROM LEAGUES WHERE LGID = 7"), u"The majors");
  EXPECT_EQ(DriverValue(u"SELECT DESCRIPTION FROM LEAGUES WHERE LGID = 8"),
            u"National Football League");
}

TEST_F(ListPages, DivisionsEditOnlyTheDisplayName) {
  auto* page = Open<CSTATSPPDivisions>(driver_.Get());
  CPageGridCtrl& grid = page->Grid();
  const int row = RowOf(grid, QStringLiteral("999991"), 5, QStringLiteral("7"));
  ASSERT_GE(row, 0);
  // The page kind is the key under which the grid looks up its cell editors, so the number
  // expected here is the one passed to FindGridEditor below. A column for which that lookup gives
  // null cannot be edited by the operator.
  EXPECT_EQ(grid.m_nPageKind, 13);
  // Only the display name has an editor.
  for (int column = 1; column <= 5; ++column)
    EXPECT_EQ(FindGridEditor(grid.EditorTable(), 13, column) != nullptr, column == 4) << column;
  grid.OnCellChanged(row, 4, QStringLiteral("East"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(DriverValue(u"SELECT DISP_NAME FROM DIVISIONS WHERE DIVID = 999991 AND LGID = 7"), u"East");
}

// ---- News ----

class NewsPage : public ListPages {
 protected:
  // The items are chosen for the tests below: 501 and 503 carry different stories, 502 sits
  // between them with no STORY at all, and 601 belongs to league 8, so it appears only after a
  // league switch.
  void SetUp() override {
    ListPages::SetUp();
    if (HasFatalFailure()) return;
    // Items of league 7 (the first league of the combo).
    Seed(u"<Records><Table name=\"NEWS\" action=\"Update\"/>"
         u"<Record><NEWSID>501</NEWSID><LGID>7</LGID><HEADLINE>Opening day</HEADLINE>"
         u"<STORY>Sold out.</STORY></Record>"
         u"<Record><NEWSID>502</NEWSID><LGID>7</LGID><HEADLINE>Rain delay</HEADLINE></Record>"
         u"<Record><NEWSID>503</NEWSID><LGID>7</LGID><HEADLINE>Trade</HEADLINE>"
         u"<STORY>A pitcher moves.</STORY></Record>"
         u"<Record><NEWSID>601</NEWSID><LGID>8</LGID><HEADLINE>Draft</HEADLINE>"
         u"<STORY>Picks.</STORY></Record></Records>");
  }
  CSTATSPPNews* OpenNews(ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
    return Open<CSTATSPPNews>(driver_.Get(), site);
  }
  QPlainTextEdit* Story() { return Find<QPlainTextEdit>(IDC_NEWS_STORY); }
  // Does what a click on the list does in two calls: the cell becomes current, then the page is
  // told of the click and loads that row's story into the text box. Later typing in the box is
  // kept for the current row, so both calls are needed.
  static void ChooseRow(CSTATSPPNews& page, int row, int column = 1) {
    page.Grid().SelectCell(row, column);
    page.OnListClick(row);
  }
  // The change rows of NEWUPDATE for `id`.
  size_t ChangeRows(const std::u16string& id) {
    // Counts records rather than reading an id, so an edit that wrote two change rows shows up as
    // 2.
    return DriverTexts(u"SELECT UPDATEID FROM NEWUPDATE WHERE TABLENAME = 'NEWS' AND NEWSID = " + id)
        .size();
  }
};

TEST_F(NewsPage, AStoryEditSendsTheItemWithItsChangeRow) {
  auto* page = OpenNews();
  const int row = RowOf(page->Grid(), QStringLiteral("503"));
  ASSERT_GE(row, 0);
  ChooseRow(*page, row);
  EXPECT_EQ(Story()->toPlainText(), "A pitcher moves.");
  // The story is edited in a text box outside the grid, so this edit reaches the page by another
  // way than OnCellChanged. It must still end up in the record of row 503.
  Story()->setPlainText(QStringLiteral("A catcher moves."));
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // One document carries both writes. The NEWS record comes first with its new story. The Resolve
  // block then names UPDATEID as the field to be found, with LGID, TABLENAME and NEWSID as its
  // parameters, and the NEWUPDATE record leaves UPDATEID empty because the page does not know it.
  // The query further down shows that exactly one change row results.
  EXPECT_EQ(U8(sent[0]),
            Document(std::u16string() +
               u"<Records><Table name=\"NEWS\" action=\"Update\"/>"
               u"<Record Table=\"NEWS\"><NEWSID>503</NEWSID><LGID>7</LGID><HEADLINE>Trade</HEADLINE>"
               u"<STORY>A catcher moves.</STORY></Record>"
               u"<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>LGID</Param>"
               u"<Param>TABLENAME</Param><Param>NEWSID</Param></Resolve>"
               u"<Record Table=\"NEWUPDATE\"><NEWSID>503</NEWSID><UPDATEID/><TABLENAME>NEWS</TABLENAME>"
               u"<LGID>7</LGID><FLAG>1</FLAG></Record>"
               u"<Table name=\"NEWUPDATE\" action=\"Resolve\"/></Records>"));
  EXPECT_EQ(DriverValue(u"SELECT STORY FROM NEWS WHERE NEWSID = 503"), u"A catcher moves.");
  EXPECT_EQ(ChangeRows(u"503"), 1u);
  EXPECT_EQ(Refreshes(1), 1);
}

TEST_F(NewsPage, ADeletedRowDeletesTheItem) {
  auto* page = OpenNews();
  const int row = RowOf(page->Grid(), QStringLiteral("501"));
  ASSERT_GE(row, 0);
  // The first LVIS_SELECTED is the new state and the second the mask, so just the selection bit is
  // changed. OnDelete works on the selected rows, and the database is written by the Apply that
  // follows.
  page->Grid().SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
  page->OnDelete();
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // A delete sends nothing but the keys, NEWSID and LGID, and is followed by the Resolve block of
  // its change row.
  EXPECT_NE(sent[0].find(u"<Table name=\"NEWS\" action=\"Delete\"/><Record Table=\"NEWS\">"
                         u"<NEWSID>501</NEWSID><LGID>7</LGID></Record><Resolve>"),
            std::u16string::npos)
      << U8(sent[0]);
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM NEWS WHERE NEWSID = 501"), u"0");
  // The other rows kept their stories.
  ChooseRow(*page, RowOf(page->Grid(), QStringLiteral("503")));
  EXPECT_EQ(Story()->toPlainText(), "A pitcher moves.");
}

TEST_F(NewsPage, ANewItemIsStoredOnceWithItsChangeRow) {
  auto* page = OpenNews();
  CPageGridCtrl& grid = page->Grid();
  const int before = grid.GetItemCount();
  page->OnAdd();
  const int row = grid.GetItemCount() - 1;
  // OnAdd appends: the new row's index equals the row count from before the call.
  ASSERT_EQ(row, before);
  grid.OnCellChanged(row, 2, QStringLiteral("Late goal"));
  Story()->setPlainText(QStringLiteral("Scored in the 89th minute."));
  ASSERT_EQ(Held()->Apply(), S_OK);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The item has no id yet, so NEWSID is empty in both records and two ids are left to be found:
  // UPDATEID for the change row, and NEWSID from the STORY, LGID and HEADLINE just stored. The
  // table actions are the reverse of those for an edited item: NEWS is sent with Resolve and
  // NEWUPDATE with Update.
  EXPECT_EQ(U8(sent[0]),
            Document(std::u16string() +
               u"<Records><Table name=\"NEWS\" action=\"Resolve\"/>"
               u"<Record Table=\"NEWS\"><NEWSID/><LGID>7</LGID><HEADLINE>Late goal</HEADLINE>"
               u"<STORY>Scored in the 89th minute.</STORY></Record>"
               u"<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>NEWSID</Param>"
               u"<Param>TABLENAME</Param><Param>LGID</Param></Resolve>"
               u"<Record Table=\"NEWUPDATE\"><NEWSID/><UPDATEID/><TABLENAME>NEWS</TABLENAME>"
               u"<LGID>7</LGID><FLAG>1</FLAG></Record>"
               u"<Resolve><Field>NEWSID</Field><Table>NEWS</Table><Param>STORY</Param>"
               u"<Param>LGID</Param><Param>HEADLINE</Param></Resolve>"
               u"<Table name=\"NEWUPDATE\" action=\"Update\"/></Records>"));
  // The id was given while storing, so the test finds it through the headline and then checks that
  // the change row carries the same id. A change row left with an empty id would give a count of
  // 0.
  const std::u16string id = DriverValue(u"SELECT NEWSID FROM NEWS WHERE HEADLINE = 'Late goal'");
  ASSERT_NE(id, u"<none>");
  EXPECT_EQ(ChangeRows(id), 1u);
  // The list shows the new id; another edit and Apply store no second item.
  EXPECT_GE(RowOf(grid, QString::fromStdU16String(id)), 0);
  Recorder().Forget();
  // Edits a different row on purpose. If the page still took the added row for a new one, this
  // Apply would send two documents and the headline Late goal would be counted twice.
  grid.OnCellChanged(RowOf(grid, QStringLiteral("501")), 2, QStringLiteral("Opening night"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(u"action=\"Update\""), std::u16string::npos);
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM NEWS WHERE HEADLINE = 'Late goal'"), u"1");
}

TEST_F(NewsPage, NewsEnabledReachesTheDriverOnlyOnApply) {
  // Starts from a known value, so that the click below is sure to switch the setting on.
  ASSERT_TRUE(SUCCEEDED(driver_->put_NewsEnabled(0)));
  OpenNews();
  QCheckBox* box = Find<QCheckBox>(IDC_NEWS_ENABLED);
  EXPECT_FALSE(box->isChecked());
  box->click();
  LONG enabled = 0;
  driver_->get_NewsEnabled(&enabled);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  ASSERT_EQ(Held()->Apply(), S_OK);
  driver_->get_NewsEnabled(&enabled);
  EXPECT_EQ(enabled, 1);
  // The switch belongs to the driver, not to the sports database, so an Apply with no other change
  // sends no document.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(NewsPage, ARefusedStoreKeepsThePageDirtyAndPostsNothing) {
  auto* page = OpenNews();
  CPageGridCtrl& grid = page->Grid();
  Find<QCheckBox>(IDC_NEWS_ENABLED)->click();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("501")), 2, QStringLiteral("First"));
  grid.OnCellChanged(RowOf(grid, QStringLiteral("503")), 2, QStringLiteral("Second"));
  // Lets the first document through and refuses the second with the given code. Two rows were
  // edited, so item 501 is accepted and item 503 is refused. The later Apply succeeds without any
  // reset, so the refusal holds for that one document.
  Recorder().RefuseApply(2, E_ACCESSDENIED);
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    EXPECT_EQ(Held()->Apply(), E_ACCESSDENIED);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  // The switch had been written although the Apply as a whole failed. A failed Apply is therefore
  // not all or nothing.
  LONG enabled = 0;
  driver_->get_NewsEnabled(&enabled);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  EXPECT_EQ(Refreshes(0), 0);
  EXPECT_EQ(DriverValue(u"SELECT HEADLINE FROM NEWS WHERE NEWSID = 503"), u"Trade");
  // The page stayed dirty, so the operator can simply apply again. The refused headline is then
  // stored, and the single refresh message of this test is posted now.
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_EQ(DriverValue(u"SELECT HEADLINE FROM NEWS WHERE NEWSID = 503"), u"Second");
  EXPECT_EQ(Refreshes(1), 1);
}

TEST_F(NewsPage, ListAndStoryFollowTheOperator) {
  ComPtr<platform::ComObject<RecordingSite>> site;
  auto* page = OpenNews(&site);
  CPageGridCtrl& grid = page->Grid();
  // Leagues without a code are not offered.
  QComboBox* combo = Find<QComboBox>(IDC_NEWS_LEAGUE);
  // An entry is built as code, two dashes and name. A league without a code would therefore begin
  // with a blank and the dashes, which is the prefix looked for here.
  for (int i = 0; i < combo->count(); ++i) EXPECT_FALSE(combo->itemText(i).startsWith(" -- "));
  EXPECT_EQ(combo->itemText(0), "MLB -- MLB");
  // Story and row are matched by index alone, so the array must be exactly as long as the grid,
  // including rows such as 502 whose record has no story.
  EXPECT_EQ(page->StoryArray.size(), static_cast<size_t>(grid.GetItemCount()));
  // An item without STORY shows an empty story; the next keeps its own.
  ChooseRow(*page, RowOf(grid, QStringLiteral("502")));
  EXPECT_EQ(Story()->toPlainText(), "");
  ChooseRow(*page, RowOf(grid, QStringLiteral("503")));
  EXPECT_EQ(Story()->toPlainText(), "A pitcher moves.");
  // Loading a story changes the text box from the program's side. That must not count as an edit,
  // or merely looking through the list would make the page dirty.
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);

  // Typing with no current row stores nothing (and still marks the page).
  grid.SetCurrentRow(-1);
  QTest::keyClicks(Story(), QStringLiteral("lost"));
  for (const QString& story : page->StoryArray) EXPECT_FALSE(story.contains("lost"));

  // Add: the new row's headline, current; a click shows "New Story".
  page->OnAdd();
  const int added = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(added, 2), "New Headline");
  EXPECT_EQ(grid.CurrentRow(), added);
  EXPECT_EQ(grid.CurrentColumn(), 2);
  page->OnListClick(added);
  EXPECT_EQ(Story()->toPlainText(), "New Story");

  // Ten keystrokes report the page dirty once.
  site->statuses.clear();
  // The typing and the added row have left the page dirty. It is applied so that the next
  // keystroke can be the one that turns a clean page dirty, and the statuses are cleared again
  // afterwards so that just the ten keystrokes are counted.
  Held()->Apply();
  Recorder().Forget();
  site->statuses.clear();
  ChooseRow(*page, RowOf(grid, QStringLiteral("501")));
  QTest::keyClicks(Story(), QStringLiteral("0123456789"));
  EXPECT_EQ(std::count(site->statuses.begin(), site->statuses.end(),
                       static_cast<DWORD>(PROPPAGESTATUS_DIRTY)),
            1);
  // 8,000 characters pasted: 7,999 kept.
  Story()->selectAll();
  Story()->insertPlainText(QString(8000, QLatin1Char('x')));
  EXPECT_EQ(Story()->toPlainText().size(), CSTATSPPNews::kMaxStory);
  EXPECT_EQ(page->StoryArray[static_cast<size_t>(RowOf(grid, QStringLiteral("501")))].size(),
            CSTATSPPNews::kMaxStory);
}

TEST_F(NewsPage, AHeadlineIsTypedUpToFiftyCharacters) {
  auto* page = OpenNews();
  QTableView* view = Find<QTableView>(IDC_NEWS_LIST);
  const int row = RowOf(page->Grid(), QStringLiteral("501"));
  const QModelIndex index = view->model()->index(row, 2);
  // Opens the editor with a real mouse click, because the length limit sits in the line edit and
  // calling OnCellChanged would pass it by. The cell's rectangle is in the viewport's coordinates,
  // so the click goes to the viewport and not to the view.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  QLineEdit* edit = page->Grid().EditEditor();
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  // Types 51 characters over the selected old text. The cell ends up with 50, so the last one was
  // not taken.
  QTest::keyClicks(edit, QString(51, QLatin1Char('h')));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(page->Grid().GetCellText(row, 2).size(), 50);
}

TEST_F(NewsPage, ALeagueChangeAsksFirst) {
  ComPtr<platform::ComObject<RecordingSite>> site;
  auto* page = OpenNews(&site);
  CPageGridCtrl& grid = page->Grid();
  QComboBox* combo = Find<QComboBox>(IDC_NEWS_LEAGUE);
  const int nfl = combo->findText(QStringLiteral("NFL -- NFL"));
  // The index must be above 0: a missing entry gives -1, and entry 0 is the league already shown,
  // for which the combo box would signal no change.
  ASSERT_GT(nfl, 0);
  Find<QCheckBox>(IDC_NEWS_ENABLED)->click();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("501")), 2, QStringLiteral("Dropped"));
  {
    // The answer is tied to the box's caption and holds until the end of this block. Answering No
    // drops the headline edit, fills the list from league 8 and reports the page clean to its
    // site, all without a document.
    platform::test::ScopedMessageBoxAnswers boxes({{"STATS News", IDNO}});
    combo->setCurrentIndex(nfl);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text,
              u"Data in the list has changed.  Do you want to save changes?");
  }
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  EXPECT_EQ(site->statuses.back(), static_cast<DWORD>(PROPPAGESTATUS_CLEAN));
  EXPECT_TRUE(Sent().empty());
  ASSERT_EQ(grid.GetItemCount(), 1);
  EXPECT_EQ(grid.GetCellText(0, 1), "601");
  // The switch stays checked and is written by the next Apply.
  EXPECT_TRUE(Find<QCheckBox>(IDC_NEWS_ENABLED)->isChecked());
  EXPECT_EQ(DriverValue(u"SELECT HEADLINE FROM NEWS WHERE NEWSID = 501"), u"Opening day");

  grid.OnCellChanged(0, 2, QStringLiteral("Draft day"));
  {
    // Answering Yes saves league 8's edit before the list changes back to league 7. The save runs
    // as a full Apply, so the news switch that was clicked before the first league change is
    // written to the driver here as well.
    platform::test::ScopedMessageBoxAnswers boxes({{"STATS News", IDYES}});
    combo->setCurrentIndex(0);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(DriverValue(u"SELECT HEADLINE FROM NEWS WHERE NEWSID = 601"), u"Draft day");
  LONG enabled = 0;
  driver_->get_NewsEnabled(&enabled);
  EXPECT_EQ(enabled, 1);
}

TEST_F(NewsPage, AnObjectThatIsNoDriverIsRefusedAtInitialisation) {
  ComPtr<IZLCACommand> command;
  // A command is a valid COM object that is not a driver, so it tells a wrong object apart from a
  // missing one. The page is still made, and the refusal is read from its InitResult.
  ASSERT_EQ(CreateTextCommand(u"SELECT 1", command.ReleaseAndGetAddressOf()), S_OK);
  auto* page = Open<CSTATSPPNews>(command.Get());
  EXPECT_EQ(page->InitResult(), E_POINTER);
}

// ---- Teams ----

class TeamsPage : public ListPages {
 protected:
  // Each team has a purpose. 9001 and 9002 are ordinary and differ in conference and in their
  // Disabled value, 0 and 1. 9003 points to a division and a conference that do not exist and has
  // a Disabled text that is neither yes nor no. 9101 belongs to league 8 and must stay out of
  // league 7's list.
  void SetUp() override {
    ListPages::SetUp();
    if (HasFatalFailure()) return;
    // Teams of league 7 (the first league of the combo) and one of league 8.
    Seed(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
         u"<Record><TMID>9001</TMID><LGID>7</LGID><TMRANK>3</TMRANK><CODE>NYY</CODE>"
         u"<LOC>New York</LOC><SHORTNAME>Yankees</SHORTNAME><LONGNAME>New York Yankees</LONGNAME>"
         u"<NICKNAME>Bombers</NICKNAME><DIVID>999991</DIVID><CONFID>99999</CONFID>"
         u"<DISABLED>0</DISABLED></Record>"
         u"<Record><TMID>9002</TMID><LGID>7</LGID><TMRANK>5</TMRANK><CODE>NYM</CODE>"
         u"<LOC>Queens</LOC><SHORTNAME>Mets</SHORTNAME><LONGNAME>New York Mets</LONGNAME>"
         u"<NICKNAME>Amazins</NICKNAME><DIVID>999991</DIVID><CONFID>99998</CONFID>"
         u"<DISABLED>1</DISABLED></Record>"
         u"<Record><TMID>9003</TMID><LGID>7</LGID><TMRANK>7</TMRANK><CODE>XXX</CODE>"
         u"<LOC>Nowhere</LOC><SHORTNAME>Ghosts</SHORTNAME><LONGNAME>Ghosts</LONGNAME>"
         u"<NICKNAME>Ghosts</NICKNAME><DIVID>424242</DIVID><CONFID>12345</CONFID>"
         u"<DISABLED>maybe</DISABLED></Record>"
         u"<Record><TMID>9101</TMID><LGID>8</LGID><TMRANK>1</TMRANK><CODE>NE</CODE>"
         u"<LOC>New England</LOC><SHORTNAME>Patriots</SHORTNAME><LONGNAME>Patriots</LONGNAME>"
         u"<NICKNAME>Pats</NICKNAME><DIVID>1</DIVID><CONFID>3</CONFID>"
         u"<DISABLED>0</DISABLED></Record></Records>");
  }
  CSTATSPPTeams* OpenTeams(ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
    return Open<CSTATSPPTeams>(driver_.Get(), site);
  }
};

TEST_F(TeamsPage, ShowsTheLeaguesTeamsInTheirColumns) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  QTableView* view = Find<QTableView>(IDC_TEAMS_LIST);
  // The captions are compared exactly. The widths are lower limits, since a column may grow to fit
  // its caption. The entry for column 0 keeps the table's index equal to the column number and is
  // skipped by the loop.
  const std::vector<std::pair<QString, int>> columns = {
      {"", 15},         {"Team ID", 60},  {"Code", 50}, {"Location", 60}, {"Short Name", 60},
      {"Long Name", 80}, {"Nickname", 80}, {"Conf", 40}, {"Div", 60},      {"Disabled", 60}};
  ASSERT_EQ(view->model()->columnCount(), static_cast<int>(columns.size()));
  // Column 0 is the row header (its width is the view's).
  for (size_t c = 1; c < columns.size(); ++c) {
    EXPECT_EQ(view->model()->headerData(static_cast<int>(c), Qt::Horizontal).toString(),
              columns[c].first);
    // At least as wide as the page asks: wider where the caption needs it.
    EXPECT_GE(view->columnWidth(static_cast<int>(c)), columns[c].second) << c;
  }
  EXPECT_EQ(grid.GetItemCount(), 3);  // league 8's team is not listed
  EXPECT_FALSE(Find<QPushButton>(IDC_TEAMS_ADD)->isVisible());
  // Shows how stored values turn into cell texts. Ids become names, 0 and 1 become false and true,
  // an id without a matching record leaves the cell blank, and an unknown Disabled text is shown
  // as it is.
  const struct {
    const char* id;
    const char* conference;
    const char* division;
    const char* disabled;
  } rows[] = {{"9001", "AL", "AL East", "false"},
              {"9002", "NL", "AL East", "true"},
              {"9003", "", "", "maybe"}};
  for (const auto& expected : rows) {
    const int row = RowOf(grid, QString::fromLatin1(expected.id));
    ASSERT_GE(row, 0) << expected.id;
    EXPECT_EQ(grid.GetCellText(row, 7), expected.conference) << expected.id;
    EXPECT_EQ(grid.GetCellText(row, 8), expected.division) << expected.id;
    EXPECT_EQ(grid.GetCellText(row, 9), expected.disabled) << expected.id;
  }
}

TEST_F(TeamsPage, SavesOnlyWhatTheOperatorChanged) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  const int yankees = RowOf(grid, QStringLiteral("9001"));
  const int ghosts = RowOf(grid, QStringLiteral("9003"));
  // The location of one team; the unknown conference of another untouched.
  grid.OnCellChanged(yankees, 3, QStringLiteral("The Bronx"));
  grid.OnCellChanged(ghosts, 2, QStringLiteral("GHO"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The record goes out whole, built from the stored one with just the location replaced. TMRANK
  // has no column and still keeps its 3, and DISABLED remains 0 although the cell reads false. A
  // page that wrote its cell texts back would change both.
  EXPECT_EQ(U8(sent[0]),
            Document(std::u16string() +
               u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
               u"<Record Table=\"TEAMS\"><TMID>9001</TMID><LGID>7</LGID><TMRANK>3</TMRANK>"
               u"<CODE>NYY</CODE><LOC>The Bronx</LOC><SHORTNAME>Yankees</SHORTNAME>"
               u"<LONGNAME>New York Yankees</LONGNAME><NICKNAME>Bombers</NICKNAME>"
               u"<DIVID>999991</DIVID><CONFID>99999</CONFID><DISABLED>0</DISABLED></Record>"
               u"</Records>"));
  // For 9003 the division and conference cells are blank, as their ids match no record. The ids
  // must survive an edit of another cell, so an untouched blank cell must not be written as an
  // empty id.
  EXPECT_NE(sent[1].find(u"<DIVID>424242</DIVID><CONFID>12345</CONFID><DISABLED>maybe</DISABLED>"),
            std::u16string::npos)
      << U8(sent[1]);
  EXPECT_EQ(DriverValue(u"SELECT LOC FROM TEAMS WHERE TMID = 9001"), u"The Bronx");
  EXPECT_EQ(DriverValue(u"SELECT TMRANK FROM TEAMS WHERE TMID = 9001"), u"3");
  EXPECT_EQ(DriverValue(u"SELECT CONFID FROM TEAMS WHERE TMID = 9003"), u"12345");
  EXPECT_EQ(DriverValue(u"SELECT LOC FROM TEAMS WHERE TMID = 9101"), u"New England");

  // An Apply that touched nothing of a team shown "false" for "0" sends nothing.
  Recorder().Forget();
  grid.OnCellChanged(yankees, 3, QStringLiteral("The Bronx"));  // the same text: no change
  EXPECT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(DriverValue(u"SELECT DISABLED FROM TEAMS WHERE TMID = 9001"), u"0");

  // Its Disabled cell clicked: "true" is written.
  grid.EditCell(RowOf(grid, QStringLiteral("9001")), 9);
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  ASSERT_EQ(Held()->Apply(), S_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(u"<DISABLED>true</DISABLED>"), std::u16string::npos) << U8(sent[0]);
  EXPECT_EQ(DriverValue(u"SELECT DISABLED FROM TEAMS WHERE TMID = 9001"), u"true");
}

TEST_F(TeamsPage, AConferenceChosenByShortNameIsStoredById) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  // The editor offers the league's conferences.
  const int row = RowOf(grid, QStringLiteral("9001"));
  grid.EditCell(row, 7);
  QComboBox* editor = grid.ComboEditor();
  ASSERT_NE(editor, nullptr);
  QStringList offered;
  for (int i = 0; i < editor->count(); ++i) offered << editor->itemText(i);
  EXPECT_EQ(offered, QStringList({"AL", "NL"}));
  // The cell takes the short name the operator sees, and Apply turns it back into the id within
  // the selected league: NL becomes 99998. Team 9001 started in 99999, so the change shows up in
  // the stored id.
  grid.OnCellChanged(row, 7, QStringLiteral("NL"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(u"<CONFID>99998</CONFID>"), std::u16string::npos) << U8(sent[0]);
  EXPECT_EQ(DriverValue(u"SELECT CONFID FROM TEAMS WHERE TMID = 9001"), u"99998");
}

TEST_F(TeamsPage, AShortNameOfTwoConferencesIsRefused) {
  // Gives league 7 a second conference with the short name NL, so that the name stands for both
  // 99998 and 77. It is seeded before the page opens because the page reads the conferences for
  // its lookup.
  Seed(u"<Records><Table name=\"CONFERENCES\" action=\"Update\"/><Record><CONFID>77</CONFID>"
       u"<LGID>7</LGID><SHORTNAME>NL</SHORTNAME><LONGNAME>Other NL</LONGNAME>"
       u"<DISP_NAME>Other NL</DISP_NAME></Record></Records>");
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("9001")), 7, QStringLiteral("NL"));
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"STATS Teams", IDOK}});
    // The page cannot tell which id is meant, so it refuses before sending anything. The edit
    // remains on the page, which stays dirty, and the team keeps conference 99999.
    EXPECT_EQ(Held()->Apply(), E_INVALIDARG);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  EXPECT_EQ(DriverValue(u"SELECT CONFID FROM TEAMS WHERE TMID = 9001"), u"99999");
}

TEST_F(TeamsPage, ALeagueChangeAnsweredNoDropsTheEdits) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("9001")), 3, QStringLiteral("Dropped"));
  QComboBox* combo = Find<QComboBox>(IDC_TEAMS_LEAGUE);
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"STATS Teams", IDNO}});
    combo->setCurrentIndex(combo->findText(QStringLiteral("NFL -- NFL")));
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  // The grid's league id has to follow the combo box, as names are looked up per league.
  // Conference 3 exists in several leagues; with league 8 it reads AFC, as checked below.
  EXPECT_EQ(grid.m_bstrLeagueId, "8");
  ASSERT_EQ(grid.GetItemCount(), 1);
  EXPECT_EQ(grid.GetCellText(0, 1), "9101");
  EXPECT_EQ(grid.GetCellText(0, 7), "AFC");
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(DriverValue(u"SELECT LOC FROM TEAMS WHERE TMID = 9001"), u"New York");
}

TEST_F(TeamsPage, ANewTeamTakesNothingOfAnotherTeam) {
  // Add is hidden; a build that shows it adds a team of the selected league
  // built from the template's fields alone.
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  page->OnAdd();
  const int row = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(row, 4), "New Team");
  EXPECT_EQ(grid.GetCellText(row, 9), "false");
  grid.OnCellChanged(row, 2, QStringLiteral("NEW"));
  // The result of this Apply is left unchecked and an error box is answered, because the test is
  // about the document sent and not about whether the database accepts a team with an empty id.
  // The expected record holds the league, the typed code and the two preset cells, and has no
  // element for the cells left blank.
  platform::test::ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
  Held()->Apply();
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(U8(sent[0]), Document(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
                                  u"<Record Table=\"TEAMS\"><TMID/><LGID>7</LGID><CODE>NEW</CODE>"
                                  u"<SHORTNAME>New Team</SHORTNAME><DISABLED>false</DISABLED></Record>"
                                  u"</Records>"));
}

// ---- Rosters ----

class RostersPage : public ListPages {
 protected:
  void SetUp() override {
    ListPages::SetUp();
    if (HasFatalFailure()) return;
    // Puts the players into a league of their own, with baseball as its sport. Only team 4801 gets
    // players, so switching to either of the other two teams must leave the list empty.
    Seed(u"<Records><Table name=\"LEAGUES\" action=\"Update\"/><Record><LGID>6565</LGID>"
         u"<CODE>RST</CODE><NAME>Rostered</NAME><SPORT>Baseball</SPORT><DESCRIPTION>R</DESCRIPTION>"
         u"<DISP_NAME>R</DISP_NAME></Record></Records>");
    Seed(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
         u"<Record><TMID>4801</TMID><LGID>6565</LGID><CODE>AAA</CODE><LOC>Alpha</LOC></Record>"
         u"<Record><TMID>4900</TMID><LGID>6565</LGID><CODE>BBB</CODE><LOC>Beta</LOC></Record>"
         u"<Record><TMID>4802</TMID><LGID>6565</LGID><CODE>CCC</CODE><LOC>Gamma</LOC></Record>"
         u"</Records>");
    Seed(u"<Records><Table name=\"ROSTERS\" action=\"Update\"/>"
         u"<Record><PLRID>71</PLRID><TMID>4801</TMID><FIRSTNAME>Ann</FIRSTNAME><LASTNAME>Lee</LASTNAME>"
         u"<JERSEY>7</JERSEY><POSITION>SS</POSITION><DISP_NAME>A. Lee</DISP_NAME><BATS>R</BATS>"
         u"<THROWS>R</THROWS><DOB>1990-01-02</DOB><HOMETOWN>Oslo</HOMETOWN><YEAR>2009</YEAR></Record>"
         u"<Record><PLRID>72</PLRID><TMID>4801</TMID><FIRSTNAME>Bo</FIRSTNAME><LASTNAME>Ray</LASTNAME>"
         u"<JERSEY>12</JERSEY><POSITION>P</POSITION><DISP_NAME>B. Ray</DISP_NAME><BATS>L</BATS>"
         u"<THROWS>L</THROWS><DOB>1991-03-04</DOB><HOMETOWN>Rome</HOMETOWN><YEAR>2009</YEAR></Record>"
         u"</Records>");
  }
  // The page on league 6565, team 4801.
  CSTATSPPRosters* OpenRosters() {
    auto* page = Open<CSTATSPPRosters>(driver_.Get());
    QComboBox* leagues = Find<QComboBox>(IDC_ROSTERS_LEAGUE);
    leagues->setCurrentIndex(leagues->findText(QStringLiteral("RST -- Rostered")));
    // LeagueIndex selects the id out of LeagueIdArray, so this shows that the page itself followed
    // the combo box. Otherwise a later failure would be looked for in the wrong place.
    EXPECT_EQ(page->LeagueIdArray[static_cast<size_t>(page->LeagueIndex)], "6565");
    return page;
  }
  bool Enabled(int id) { return Find<QPushButton>(id)->isEnabled(); }
};

TEST_F(RostersPage, ANewPlayerIsStoredOnceWithItsChangeRow) {
  auto* page = OpenRosters();
  QComboBox* teams = Find<QComboBox>(IDC_ROSTERS_TEAM);
  EXPECT_EQ(teams->itemText(0), "4801 AAA -- Alpha");
  CPageGridCtrl& grid = page->Grid();
  ASSERT_EQ(grid.GetItemCount(), 2);
  page->OnAdd();
  const int row = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(row, 2), "New");
  EXPECT_EQ(grid.GetCellText(row, 3), "Player");
  grid.OnCellChanged(row, 4, QStringLiteral("99"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The player's id is unknown when the document is made, so PLRID is empty in both records. The
  // last Resolve block finds it through LASTNAME, TMID and FIRSTNAME. The change row repeats both
  // names beside the team and the league.
  EXPECT_EQ(U8(sent[0]),
            Document(std::u16string() +
                     u"<Records><Table name=\"ROSTERS\" action=\"Resolve\"/>"
                     u"<Record Table=\"ROSTERS\"><TMID>4801</TMID><PLRID/><FIRSTNAME>New</FIRSTNAME>"
                     u"<LASTNAME>Player</LASTNAME><JERSEY>99</JERSEY></Record>"
                     u"<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>TMID</Param>"
                     u"<Param>TABLENAME</Param><Param>PLRID</Param></Resolve>"
                     u"<Record Table=\"NEWUPDATE\"><UPDATEID/><TABLENAME>ROSTERS</TABLENAME>"
                     u"<FIRSTNAME>New</FIRSTNAME><LASTNAME>Player</LASTNAME><TMID>4801</TMID>"
                     u"<LGID>6565</LGID><FLAG>1</FLAG><PLRID/></Record>"
                     u"<Resolve><Field>PLRID</Field><Table>ROSTERS</Table><Param>LASTNAME</Param>"
                     u"<Param>TMID</Param><Param>FIRSTNAME</Param></Resolve>"
                     u"<Table name=\"NEWUPDATE\" action=\"Update\"/></Records>"));
  // The jersey number 99 marks the new player, as neither seeded player wears it. The change row
  // is then searched by the id found here, so it must have received the same id.
  const std::u16string id = DriverValue(u"SELECT PLRID FROM ROSTERS WHERE TMID = 4801 AND JERSEY = '99'");
  ASSERT_NE(id, u"<none>");
  EXPECT_EQ(DriverTexts(u"SELECT UPDATEID FROM NEWUPDATE WHERE TABLENAME = 'ROSTERS' AND PLRID = " + id)
                .size(),
            1u);
  EXPECT_GE(RowOf(grid, QString::fromStdU16String(id)), 0);
  EXPECT_EQ(Refreshes(1), 1);
  // Another Apply inserts nothing again.
  Recorder().Forget();
  // Changing another player must not send the added one again. One document and a single jersey 99
  // show that the row now counts as a stored one.
  grid.OnCellChanged(RowOf(grid, QStringLiteral("71")), 5, QStringLiteral("2B"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM ROSTERS WHERE JERSEY = '99'"), u"1");
}

TEST_F(RostersPage, OnlyChangedAndDeletedPlayersAreWritten) {
  auto* page = OpenRosters();
  CPageGridCtrl& grid = page->Grid();
  const int ann = RowOf(grid, QStringLiteral("71"));
  // The cell is changed and then put back by hand. Apply compares the row with what was stored,
  // not with whether it was ever touched, so nothing is sent.
  grid.OnCellChanged(ann, 10, QStringLiteral("Bergen"));
  grid.OnCellChanged(ann, 10, QStringLiteral("Oslo"));  // back to its stored text
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());

  grid.SetItemState(RowOf(grid, QStringLiteral("72")), LVIS_SELECTED, LVIS_SELECTED);
  page->DeleteSelectedRows();
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The delete names the team as well as the player, and nothing else of the record.
  EXPECT_NE(sent[0].find(u"<Table name=\"ROSTERS\" action=\"Delete\"/><Record Table=\"ROSTERS\">"
                         u"<TMID>4801</TMID><PLRID>72</PLRID></Record><Resolve>"),
            std::u16string::npos)
      << U8(sent[0]);
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM ROSTERS WHERE PLRID = 72"), u"0");
  EXPECT_EQ(DriverValue(u"SELECT HOMETOWN FROM ROSTERS WHERE PLRID = 71"), u"Oslo");
}

TEST_F(RostersPage, ButtonsFollowTheLeagueAndTheTeam) {
  Open<CSTATSPPRosters>(driver_.Get());
  // At initialisation: the first league (7) has no teams here.
  for (int id : {IDC_ROSTERS_GET, IDC_ROSTERS_GET_ALL, IDC_ROSTERS_ADD, IDC_ROSTERS_DELETE})
    EXPECT_FALSE(Enabled(id)) << id;
  QComboBox* leagues = Find<QComboBox>(IDC_ROSTERS_LEAGUE);
  leagues->setCurrentIndex(leagues->findText(QStringLiteral("RST -- Rostered")));
  for (int id : {IDC_ROSTERS_GET, IDC_ROSTERS_GET_ALL, IDC_ROSTERS_ADD, IDC_ROSTERS_DELETE})
    EXPECT_TRUE(Enabled(id)) << id;
  // League 8 has no team in this fixture until now. The team is stored before the switch because
  // the page reads a league's teams when the league is chosen. Add then becomes available, while
  // both Get buttons stay off: they need more than a team in the list, as league RST shows with
  // all four on.
  Seed(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
       u"<Record><TMID>9101</TMID><LGID>8</LGID><CODE>NE</CODE><LOC>New England</LOC></Record>"
       u"</Records>");
  leagues->setCurrentIndex(leagues->findText(QStringLiteral("NFL -- NFL")));
  EXPECT_FALSE(Enabled(IDC_ROSTERS_GET));
  EXPECT_FALSE(Enabled(IDC_ROSTERS_GET_ALL));
  EXPECT_TRUE(Enabled(IDC_ROSTERS_ADD));
}

TEST_F(RostersPage, RosterAddressesAreLookedUp) {
  auto* page = OpenRosters();
  {
    // No answer is prepared because no box is expected: team 4801 is selected and its address is
    // found. The list keeps its two players.
    platform::test::ScopedMessageBoxAnswers boxes(std::initializer_list<std::pair<std::string, int>>{});
    EXPECT_EQ(page->OnGetRoster(), S_OK);
    EXPECT_TRUE(boxes.Requests().empty());
  }
  EXPECT_EQ(page->Grid().GetItemCount(), 2);
  Find<QComboBox>(IDC_ROSTERS_TEAM)->setCurrentIndex(1);  // 4900: no address
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"Download Failed", IDOK}});
    EXPECT_NE(page->OnGetRoster(), S_OK);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text,
              u"Team download failed. Could not find URL to download rosters from.");
    EXPECT_EQ(boxes.Requests()[0].type, static_cast<UINT>(MB_OK | MB_ICONHAND));
  }
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"Download Failed", IDOK}});
    // This call covers the whole league and not just the team selected. Its message names the team
    // whose address is missing, 4900, where the single download above gives no id. The error is
    // reported in one box.
    EXPECT_NE(page->OnGetAllRosters(), S_OK);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text,
              u"Roster download failed. Could not find URL to download rosters from for TeamID "
              u"4900.");
  }
}

TEST_F(RostersPage, ATeamChangeAnsweredNoDropsTheEdits) {
  auto* page = OpenRosters();
  page->Grid().OnCellChanged(RowOf(page->Grid(), QStringLiteral("71")), 2, QStringLiteral("Dropped"));
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"STATS Rosters", IDNO}});
    // Index 2 is the third team, which has no players. An empty list therefore proves that the
    // page moved on, while the database still holds the old first name.
    Find<QComboBox>(IDC_ROSTERS_TEAM)->setCurrentIndex(2);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Grid().GetItemCount(), 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(DriverValue(u"SELECT FIRSTNAME FROM ROSTERS WHERE PLRID = 71"), u"Ann");
}

// ---- Registration and the frame ----

// ---- Schedule ----
// The sports database's refusal of a record that breaks a key.
constexpr HRESULT kIntegrityViolation = static_cast<HRESULT>(0x80040E2FL);

class SchedulePage : public ListPages {
 protected:
  // The records carry deliberate traps. Two teams share the location South, 8812 and 8814. Team
  // 8813 is disabled. Players 81 and 82 play for 8811 and 83 for 8812. The three leagues differ in
  // sport: one has the baseball table, one the hockey table and one no table at all. Leagues,
  // teams and rosters are stored before the games that refer to them.
  void SetUp() override {
    ListPages::SetUp();
    if (HasFatalFailure()) return;
    Seed(u"<Records><Table name=\"LEAGUES\" action=\"Update\"/>"
         u"<Record><LGID>8801</LGID><CODE>SBA</CODE><NAME>Ball</NAME><SPORT>baseball</SPORT>"
         u"<DESCRIPTION>B</DESCRIPTION><DISP_NAME>B</DISP_NAME></Record>"
         u"<Record><LGID>8802</LGID><CODE>SHK</CODE><NAME>Ice</NAME><SPORT>Hockey</SPORT>"
         u"<DESCRIPTION>H</DESCRIPTION><DISP_NAME>H</DISP_NAME></Record>"
         u"<Record><LGID>8803</LGID><CODE>SLX</CODE><NAME>Sticks</NAME><SPORT>Lacrosse</SPORT>"
         u"<DESCRIPTION>L</DESCRIPTION><DISP_NAME>L</DISP_NAME></Record></Records>");
    Seed(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
         u"<Record><TMID>8811</TMID><LGID>8801</LGID><CODE>NOR</CODE><LOC>North</LOC><DISABLED>false</DISABLED></Record>"
         u"<Record><TMID>8812</TMID><LGID>8801</LGID><CODE>SOU</CODE><LOC>South</LOC><DISABLED>false</DISABLED></Record>"
         u"<Record><TMID>8813</TMID><LGID>8801</LGID><CODE>EAS</CODE><LOC>East</LOC><DISABLED>true</DISABLED></Record>"
         u"<Record><TMID>8814</TMID><LGID>8801</LGID><CODE>SO2</CODE><LOC>South</LOC><DISABLED>false</DISABLED></Record>"
         u"</Records>");
    Seed(u"<Records><Table name=\"ROSTERS\" action=\"Update\"/>"
         u"<Record><PLRID>81</PLRID><TMID>8811</TMID><FIRSTNAME>Al</FIRSTNAME><LASTNAME>Nor</LASTNAME><DISP_NAME>A. Nor</DISP_NAME></Record>"
         u"<Record><PLRID>82</PLRID><TMID>8811</TMID><FIRSTNAME>Bo</FIRSTNAME><LASTNAME>Nor</LASTNAME><DISP_NAME>B. Nor</DISP_NAME></Record>"
         u"<Record><PLRID>83</PLRID><TMID>8812</TMID><FIRSTNAME>Cy</FIRSTNAME><LASTNAME>Sou</LASTNAME><DISP_NAME>C. Sou</DISP_NAME></Record>"
         u"</Records>");
    // Builds one full baseball game and leaves as parameters just what the tests vary. ONBASE2 and
    // SAVEPITCHID are empty in each game, to show how empty ids are handled.
    const auto game = [](const char16_t* id, const char16_t* disabled, const char16_t* priority,
                         const char16_t* visitors, const char16_t* home, const char16_t* runners,
                         const char16_t* date) {
      return std::u16string(u"<Record><COMPID>") + id + u"</COMPID><LGID>8801</LGID><GROUPID>G</GROUPID><PRIORITY>" +
             priority + u"</PRIORITY><VTMID>" + visitors + u"</VTMID><HTMID>" + home +
             u"</HTMID><VSCORE>1</VSCORE><HSCORE>2</HSCORE><GAMEDATETIME>" + date +
             u"</GAMEDATETIME><GAMETIME>7:05 PM</GAMETIME><INNING>3</INNING><VRECORD>1-0</VRECORD>"
             u"<HRECORD>0-1</HRECORD><VRANK>0</VRANK><HRANK>4</HRANK><OUTS>1</OUTS><TOP_BOTTOM>T</TOP_BOTTOM>"
             u"<RUNNERS>" + runners + u"</RUNNERS><VPITCHID>82</VPITCHID><HPITCHID>83</HPITCHID>"
             u"<SAVEPITCHID></SAVEPITCHID><GAMENOTE>n</GAMENOTE><BALLS>1</BALLS><STRIKES>2</STRIKES>"
             u"<ONBASE1>81</ONBASE1><ONBASE2></ONBASE2><ONBASE3>82</ONBASE3><BATTERID>81</BATTERID>"
             u"<GAMESTATUS>L</GAMESTATUS><VHITS>1</VHITS><HHITS>2</HHITS><VERR>0</VERR><HERR>0</HERR>"
             u"<DISABLED>" + disabled + u"</DISABLED></Record>";
    };
    // Game 9101 is the ordinary one. In 9102 the visitors are the disabled team, the priority is 0
    // and the runners value is 9, which has no text. In 9103 the home team is 8814, one of the two
    // teams called South. The last two show whether an edit elsewhere damages values the grid
    // cannot display exactly.
    Seed(u"<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>" +
         game(u"9101", u"false", u"3", u"8811", u"8812", u"5", u"2009-03-01 19:05") +
         game(u"9102", u"false", u"0", u"8813", u"8811", u"9", u"2009-03-02 19:05") +
         game(u"9103", u"", u"1", u"8811", u"8814", u"2", u"2009-03-03 19:05") + u"</Records>");
    // The first star, 81, is on the visitors' roster, and the second, 99, is on no roster, so one
    // cell has something to show and the other has not.
    Seed(u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>"
         u"<Record><COMPID>9201</COMPID><LGID>8802</LGID><GROUPID/><PRIORITY>1</PRIORITY>"
         u"<VTMID>8811</VTMID><HTMID>8812</HTMID><VSCORE>0</VSCORE><HSCORE>0</HSCORE>"
         u"<GAMEDATETIME>2009-03-01</GAMEDATETIME><GAMETIME/><PERIOD>1</PERIOD><VRECORD/><HRECORD/>"
         u"<VRANK/><HRANK/><GAMENOTE/><GAMESTATUS/><FIRSTSTARID>81</FIRSTSTARID>"
         u"<SECONDSTARID>99</SECONDSTARID><THIRDSTARID/><DISABLED/></Record></Records>");
  }
  CSTATSPPSchedule* OpenSchedule(const QString& item = QStringLiteral("SBA -- Ball")) {
    auto* page = Open<CSTATSPPSchedule>(driver_.Get());
    QComboBox* leagues = Find<QComboBox>(IDC_SCHEDULE_LEAGUE);
    leagues->setCurrentIndex(leagues->findText(item));
    // A missing entry makes findText return -1, which clears the selection. The text then differs
    // from the item asked for, and the test says so here.
    EXPECT_EQ(leagues->currentText(), item);
    return page;
  }
  // The schedule has Disabled in column 1 and the game's id in column 2, so RowOf, which reads
  // column 1, does not fit this page.
  static int GameRow(CPageGridCtrl& grid, const QString& id) {
    for (int row = 0; row < grid.GetItemCount(); ++row)
      if (grid.GetCellText(row, 2) == id) return row;
    return -1;
  }
  std::u16string Game(const char16_t* field, const char16_t* id) {
    // The field is pasted into the SELECT as it stands, so an expression works too: a test below
    // passes COUNT(*) to see whether a game still exists.
    return DriverValue(std::u16string(u"SELECT ") + field + u" FROM BA_COMPETITIONS WHERE COMPID = " + id);
  }
  std::u16string ChangeRows(const char16_t* id) {
    // Gives the count as the driver's text, so it is compared with u"1", whereas the method of the
    // same name in NewsPage returns a number.
    return DriverValue(std::u16string(u"SELECT COUNT(*) FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS' AND COMPID = ") + id);
  }
};

TEST(ScheduleHelpers, RunnersAndSports) {
  // The position in this list is the stored value, a sum of 1 for first base, 2 for second and 4
  // for third. So 5 is 1 + 4, On 1st & 3rd, and 7 is Bases Loaded. The loop checks both
  // directions, the way back with upper-case text to show that case does not matter.
  const char* texts[] = {"None on", "On 1st", "On 2nd", "On 1st & 2nd",
                         "On 3rd", "On 1st & 3rd", "On 2nd & 3rd", "Bases Loaded"};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(schedule::RunnersText(QString::number(k)), texts[k]);
    EXPECT_EQ(schedule::RunnersValue(QString::fromLatin1(texts[k]).toUpper()), QString::number(k));
  }
  // A value above 7 or an empty one has no text, but an unknown text turns into 0. The two
  // directions are therefore not inverse for bad input, and a page that converted untouched cells
  // would change a stored 9 to 0.
  EXPECT_EQ(schedule::RunnersText(QStringLiteral("9")), "");
  EXPECT_EQ(schedule::RunnersText(QString()), "");
  EXPECT_EQ(schedule::RunnersValue(QStringLiteral("nonsense")), "0");
  // Soccer shares the hockey table but has 18 columns, where hockey has 21 with its three stars. A
  // sport that is not known has 12 columns and a null table name, which callers must check for.
  const struct {
    const char* sport;
    schedule::Sport expected;
    size_t columns;
    const char16_t* table;
  } sports[] = {{"BASEBALL", schedule::Sport::Baseball, 30, u"BA_COMPETITIONS"},
                {"basketball", schedule::Sport::Basketball, 18, u"BB_COMPETITIONS"},
                {"Football", schedule::Sport::Football, 18, u"FB_COMPETITIONS"},
                {"Hockey", schedule::Sport::Hockey, 21, u"HK_COMPETITIONS"},
                {"Soccer", schedule::Sport::Soccer, 18, u"HK_COMPETITIONS"},
                {"Lacrosse", schedule::Sport::None, 12, nullptr}};
  for (const auto& s : sports) {
    SCOPED_TRACE(s.sport);
    const schedule::Sport sport = schedule::SportOf(QString::fromLatin1(s.sport));
    EXPECT_EQ(sport, s.expected);
    EXPECT_EQ(schedule::ScheduleColumns(sport).size(), s.columns);
    EXPECT_EQ(schedule::CompetitionsTable(sport) == nullptr, s.table == nullptr);
    // The name is compared only when one is expected, since a string cannot be built from a null
    // pointer.
    if (s.table) {
      EXPECT_EQ(std::u16string(schedule::CompetitionsTable(sport)), s.table);
    }
  }
}

TEST_F(SchedulePage, AChangedScoreSendsOneUpdateAndNothingElse) {
  auto* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  ASSERT_EQ(grid.GetColumnCount(), 30);
  ASSERT_EQ(grid.GetItemCount(), 3);
  const int row = GameRow(grid, QStringLiteral("9101"));
  ASSERT_GE(row, 0);
  EXPECT_EQ(grid.GetCellText(row, 5), "North");
  // The stored 5 is shown as a text. Batter 81 is looked up in the roster of the team at bat.
  EXPECT_EQ(grid.GetCellText(row, 16), "On 1st & 3rd");
  EXPECT_EQ(grid.GetCellText(row, 17), "A. Nor");  // "T": the visitors bat
  EXPECT_EQ(grid.GetCellText(row, 22), "C. Sou");
  EXPECT_EQ(grid.GetCellText(row, 26), "");
  // Game 9102 is stored as not disabled, but its visiting team 8813 is, and the cell shows true
  // for that. The priority 0 is shown as a blank. Neither may be written back unless the operator
  // changes the cell.
  EXPECT_EQ(grid.GetCellText(GameRow(grid, QStringLiteral("9102")), 1), "true");
  EXPECT_EQ(grid.GetCellText(GameRow(grid, QStringLiteral("9102")), 4), "");
  grid.OnCellChanged(row, 8, QStringLiteral("6"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // HSCORE alone has changed. Teams and players go out as ids although the cells show names, and
  // the empty ONBASE2 and SAVEPITCHID have no element. The second half is the change row of game
  // 9101, with UPDATEID left to be found.
  EXPECT_EQ(U8(sent[0]),
            Document(u"<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>"
                     u"<Record Table=\"BA_COMPETITIONS\"><DISABLED>false</DISABLED><COMPID>9101</COMPID>"
                     u"<LGID>8801</LGID><GROUPID>G</GROUPID><PRIORITY>3</PRIORITY><VTMID>8811</VTMID>"
                     u"<HTMID>8812</HTMID><VSCORE>1</VSCORE><HSCORE>6</HSCORE>"
                     u"<GAMEDATETIME>2009-03-01 19:05</GAMEDATETIME><GAMETIME>7:05 PM</GAMETIME>"
                     u"<INNING>3</INNING><VRECORD>1-0</VRECORD><HRECORD>0-1</HRECORD><VRANK>0</VRANK>"
                     u"<HRANK>4</HRANK><GAMENOTE>n</GAMENOTE><GAMESTATUS>L</GAMESTATUS>"
                     u"<TOP_BOTTOM>T</TOP_BOTTOM><BALLS>1</BALLS><STRIKES>2</STRIKES><OUTS>1</OUTS>"
                     u"<RUNNERS>5</RUNNERS><BATTERID>81</BATTERID><ONBASE1>81</ONBASE1>"
                     u"<ONBASE3>82</ONBASE3><VPITCHID>82</VPITCHID><HPITCHID>83</HPITCHID></Record>"
                     u"<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>LGID</Param>"
                     u"<Param>TABLENAME</Param><Param>COMPID</Param></Resolve>"
                     u"<Record Table=\"NEWUPDATE\"><COMPID>9101</COMPID><UPDATEID/>"
                     u"<TABLENAME>BA_COMPETITIONS</TABLENAME><LGID>8801</LGID><FLAG>1</FLAG></Record>"
                     u"<Table name=\"NEWUPDATE\" action=\"Resolve\"/></Records>"));
  EXPECT_EQ(Game(u"HSCORE", u"9101"), u"6");
  EXPECT_EQ(ChangeRows(u"9101"), u"1");
  EXPECT_EQ(ChangeRows(u"9102"), u"0");
  // The other two games prove that they were left alone: the priority shown as a blank is still 0,
  // the runners value without a text is still 9, and the home team called South is still 8814 and
  // not 8812.
  EXPECT_EQ(Game(u"PRIORITY", u"9102"), u"0");
  EXPECT_EQ(Game(u"RUNNERS", u"9102"), u"9");
  EXPECT_EQ(Game(u"HTMID", u"9103"), u"8814");
  EXPECT_EQ(Refreshes(1), 1);
}

TEST_F(SchedulePage, UntouchedAndUndoneCellsWriteNothing) {
  auto* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  const int disabled = GameRow(grid, QStringLiteral("9102"));
  // EditCell on the Disabled column flips the shown value, so two calls end at the starting text.
  // The stored value is false while the cell shows true. Writing the shown text would disable the
  // game itself instead of reflecting its team.
  grid.EditCell(disabled, 1);
  grid.EditCell(disabled, 1);  // back to "true"
  EXPECT_EQ(grid.GetCellText(disabled, 1), "true");
  const int shared = GameRow(grid, QStringLiteral("9103"));
  grid.OnCellChanged(shared, 3, QStringLiteral("X"));
  grid.OnCellChanged(shared, 3, QStringLiteral("G"));
  // The page is dirty because cells were touched, yet Apply finds no row that differs and sends
  // nothing. Dirty means that something may have changed, not that there is something to write.
  ASSERT_EQ(Held()->IsPageDirty(), S_OK);
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Game(u"DISABLED", u"9102"), u"false");
  EXPECT_EQ(Game(u"HTMID", u"9103"), u"8814");

  // A normal game's Disabled clicked once is written.
  grid.EditCell(GameRow(grid, QStringLiteral("9101")), 1);
  ASSERT_EQ(Held()->Apply(), S_OK);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Game(u"DISABLED", u"9101"), u"true");
}

TEST_F(SchedulePage, AnAmbiguousLocationOrPlayerIsRefused) {
  // Adds player 84 with the display name A. Nor to the team of player 81, so that this name now
  // stands for two ids. South is already shared by 8812 and 8814.
  Seed(u"<Records><Table name=\"ROSTERS\" action=\"Update\"/>"
       u"<Record><PLRID>84</PLRID><TMID>8811</TMID><FIRSTNAME>Ava</FIRSTNAME><LASTNAME>Nor</LASTNAME>"
       u"<DISP_NAME>A. Nor</DISP_NAME></Record></Records>");
  const struct {
    int column;
    const char* text;
    const char16_t* field;
    const char16_t* stored;
  } cases[] = {{5, "South", u"VTMID", u"8811"}, {21, "A. Nor", u"VPITCHID", u"82"}};
  auto* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  const int row = GameRow(grid, QStringLiteral("9101"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The text is remembered and put back at the end of each pass. A refused edit stays in the
    // grid, so without this the second case would meet the first one's error again.
    const QString shown = grid.GetCellText(row, c.column);
    grid.OnCellChanged(row, c.column, QString::fromLatin1(c.text));
    platform::test::ScopedMessageBoxAnswers boxes({{"STATS Competitions", IDOK}});
    EXPECT_EQ(Held()->Apply(), E_INVALIDARG);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_NE(boxes.Requests()[0].text.find(u"matches more than one entry"), std::u16string::npos);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Held()->IsPageDirty(), S_OK);
    EXPECT_EQ(Game(c.field, u"9101"), c.stored);
    EXPECT_EQ(Refreshes(0), 0);
    grid.OnCellChanged(row, c.column, shown);  // back as it was filled
  }
}

TEST_F(SchedulePage, ANewGameIsStoredOnceAndShowsItsId) {
  auto* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  {
    // The clock is fixed just while the row is added, as OnAdd fills in the current time. Five
    // past midnight covers the edge: the start is written with a one-digit hour, 0:05, and the
    // time of day as 12:05 AM, not 0:05 AM.
    platform::test::ScopedFakeClock clock(2009, 3, 7, 0, 5);
    page->OnAdd();
  }
  const int row = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(row, 9), "2009-03-07 0:05");
  EXPECT_EQ(grid.GetCellText(row, 10), "12:05 AM");
  grid.OnCellChanged(row, 5, QStringLiteral("North"));
  grid.OnCellChanged(row, 7, QStringLiteral("East"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // Blank cells have no element, so the record holds just the keys, the two teams and the time.
  // Location East becomes 8813. With COMPID unknown, the change row also carries teams and start,
  // and the last Resolve block finds the id by start, league and both teams. Here the game is sent
  // with Update and the change row with Resolve.
  EXPECT_EQ(U8(sent[0]),
            Document(u"<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>"
                     u"<Record Table=\"BA_COMPETITIONS\"><COMPID/><LGID>8801</LGID><VTMID>8811</VTMID>"
                     u"<HTMID>8813</HTMID><GAMEDATETIME>2009-03-07 0:05</GAMEDATETIME>"
                     u"<GAMETIME>12:05 AM</GAMETIME></Record>"
                     u"<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>COMPID</Param>"
                     u"<Param>TABLENAME</Param><Param>LGID</Param></Resolve>"
                     u"<Record Table=\"NEWUPDATE\"><COMPID/><UPDATEID/><TABLENAME>BA_COMPETITIONS</TABLENAME>"
                     u"<LGID>8801</LGID><FLAG>1</FLAG><VTMID>8811</VTMID><HTMID>8813</HTMID>"
                     u"<GAMEDATETIME>2009-03-07 0:05</GAMEDATETIME></Record>"
                     u"<Resolve><Field>COMPID</Field><Table>BA_COMPETITIONS</Table>"
                     u"<Param>GAMEDATETIME</Param><Param>LGID</Param><Param>VTMID</Param>"
                     u"<Param>HTMID</Param></Resolve>"
                     u"<Table name=\"NEWUPDATE\" action=\"Resolve\"/></Records>"));
  const std::u16string id =
      DriverValue(u"SELECT COMPID FROM BA_COMPETITIONS WHERE GAMEDATETIME = '2009-03-07 0:05'");
  ASSERT_NE(id, u"<none>");
  EXPECT_EQ(ChangeRows(id.c_str()), u"1");
  EXPECT_GE(GameRow(grid, QString::fromStdU16String(id)), 0);
  Recorder().Forget();
  // Editing another game must not store the added one a second time. The count by start time
  // remains 1.
  grid.OnCellChanged(GameRow(grid, QStringLiteral("9101")), 6, QStringLiteral("4"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM BA_COMPETITIONS WHERE GAMEDATETIME = '2009-03-07 0:05'"),
            u"1");
}

TEST_F(SchedulePage, ColumnsFollowTheSportAndAnUnknownSportIsNotWritten) {
  auto* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  EXPECT_EQ(grid.GetColumnCount(), 30);
  QComboBox* leagues = Find<QComboBox>(IDC_SCHEDULE_LEAGUE);
  leagues->setCurrentIndex(leagues->findText(QStringLiteral("SHK -- Ice")));
  EXPECT_EQ(grid.GetColumnCount(), 21);
  ASSERT_EQ(grid.GetItemCount(), 1);
  // The star column shows the player's id. An id that neither team's roster contains gives a blank
  // cell.
  EXPECT_EQ(grid.GetCellText(0, 18), "81");
  EXPECT_EQ(grid.GetCellText(0, 19), "");  // 99 is in neither roster
  leagues->setCurrentIndex(leagues->findText(QStringLiteral("SLX -- Sticks")));
  EXPECT_EQ(grid.GetColumnCount(), 12);
  {
    platform::test::ScopedFakeClock clock(2009, 3, 7, 13, 30);
    page->OnAdd();
  }
  EXPECT_EQ(grid.GetCellText(0, 10), "1:30 PM");
  // A league of an unknown sport can be shown and edited with the 12 common columns, but there is
  // no competitions table to write to. Apply therefore fails before anything is sent.
  EXPECT_EQ(Held()->Apply(), E_FAIL);
  EXPECT_TRUE(Sent().empty());
}

// Each feed stores GAMEDATETIME in its own form, so the answer's text order
// is not the games' order; the page lists them by start, unreadable dates
// last in the answer's order.
TEST_F(SchedulePage, GamesAreListedByTheirStartWhateverTheFormOfTheirDate) {
  const auto game = [](const char16_t* id, const char16_t* start) {
    return std::u16string(u"<Record><COMPID>") + id +
           u"</COMPID><LGID>8802</LGID><VTMID>8811</VTMID><HTMID>8812</HTMID><GAMEDATETIME>" +
           start + u"</GAMEDATETIME></Record>";
  };
  // Text order would fail twice here: 13:05 sorts before 9:05 on the same day, and 3/9/2009 sorts
  // after every date that begins with the year. By start, 9305 counts as midnight of March 9,
  // followed by 9304 at 19:00 and 9302 at 19:05, then 9307 and 9301 on the next day. The empty and
  // the unreadable date close the list.
  Seed(u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>" +
       game(u"9301", u"2009-03-10 13:05") + game(u"9302", u"3/9/2009 7:05 PM") +
       game(u"9303", u"not a date") + game(u"9304", u"2009/03/09 19:00") +
       game(u"9305", u"2009-03-09") + game(u"9306", u"") + game(u"9307", u"2009-03-10 9:05") +
       u"</Records>");
  auto* page = OpenSchedule(QStringLiteral("SHK -- Ice"));
  CPageGridCtrl& grid = page->Grid();
  std::vector<std::string> ids;
  for (int row = 0; row < grid.GetItemCount(); ++row)
    ids.push_back(grid.GetCellText(row, 2).toStdString());
  EXPECT_EQ(ids, (std::vector<std::string>{"9201", "9305", "9304", "9302", "9307", "9301", "9306",
                                           "9303"}));
}

TEST(ScheduleHelpers, StartsAreReadInEachStoredForm) {
  // Builds the expected date value from its parts. The structure starts zeroed, so seconds and
  // milliseconds are 0, and the conversion itself is checked so that a bad expectation does not
  // pass unnoticed.
  const auto at = [](int year, int month, int day, int hour, int minute) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    DOUBLE date = 0;
    EXPECT_TRUE(SystemTimeToVariantTime(&time, &date));
    return date;
  };
  // The position of each entry matters as well as its content: the texts are collected in this
  // order, and the StartOrder check below expects these indexes. Inserting a case means updating
  // that list. February 30 shows that a well-formed text with an impossible day is refused, not
  // moved to March.
  const struct {
    const char* stored;
    std::optional<DATE> start;
  } cases[] = {
      {"2013-04-22 19:05", at(2013, 4, 22, 19, 5)},  // MLB, NFL, NHL, TSN, a new game
      {"2013/04/22 19:05", at(2013, 4, 22, 19, 5)},
      {"2009-03-07 0:05", at(2009, 3, 7, 0, 5)},
      {"4/22/2013 7:05 PM", at(2013, 4, 22, 19, 5)},
      {"2013-04-22", at(2013, 4, 22, 0, 0)},
      {" 2013-04-22 19:05 ", at(2013, 4, 22, 19, 5)},
      {"19:05", std::nullopt},  // no day
      {"d", std::nullopt},
      {"", std::nullopt},
      {"2013-02-30 19:05", std::nullopt},
  };
  std::vector<QString> starts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(schedule::GameStart(QString::fromLatin1(c.stored)), c.start);
    starts.push_back(QString::fromLatin1(c.stored));
  }
  // The same start keeps the given order; the unreadable go last as given.
  EXPECT_EQ(schedule::StartOrder(starts),
            (std::vector<size_t>{2, 4, 0, 1, 3, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(schedule::StartOrder({}).empty());
}

TEST_F(SchedulePage, ARefusedStoreKeepsThePageDirtyAndPostsNothing) {
  auto* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(GameRow(grid, QStringLiteral("9101")), 6, QStringLiteral("7"));
  grid.OnCellChanged(GameRow(grid, QStringLiteral("9103")), 6, QStringLiteral("8"));
  // Two games are edited, so two documents are sent and the second, for 9103, is refused.
  Recorder().RefuseApply(2, kIntegrityViolation);
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    EXPECT_EQ(Held()->Apply(), kIntegrityViolation);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  EXPECT_EQ(Refreshes(0), 0);
  // The first game is not rolled back: it holds 7, while the refused one still holds 1. No refresh
  // is posted although one game was stored, because the Apply as a whole failed.
  EXPECT_EQ(Game(u"VSCORE", u"9101"), u"7");
  EXPECT_EQ(Game(u"VSCORE", u"9103"), u"1");
}

TEST_F(SchedulePage, DeletedGamesAndChosenPitchersAreWritten) {
  auto* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  const int first = GameRow(grid, QStringLiteral("9101"));
  // Chosen from the visitors' roster: the id is written, the runners as stored.
  grid.OnCellChanged(first, 21, QStringLiteral("A. Nor"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(u"<VPITCHID>81</VPITCHID>"), std::u16string::npos) << U8(sent[0]);
  EXPECT_NE(sent[0].find(u"<BATTERID>81</BATTERID><ONBASE1>81</ONBASE1><ONBASE3>82</ONBASE3>"),
            std::u16string::npos);
  EXPECT_EQ(Game(u"VPITCHID", u"9101"), u"81");
  EXPECT_EQ(Game(u"RUNNERS", u"9101"), u"5");

  Recorder().Forget();
  // The row is searched again, since the Apply before may have filled the list anew. Then the
  // delete must send just the game's keys, with GROUPID and PRIORITY empty.
  grid.SetItemState(GameRow(grid, QStringLiteral("9102")), LVIS_SELECTED, LVIS_SELECTED);
  page->DeleteSelectedRows();
  ASSERT_EQ(Held()->Apply(), S_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(u"<Table name=\"BA_COMPETITIONS\" action=\"Delete\"/>"
                         u"<Record Table=\"BA_COMPETITIONS\"><COMPID>9102</COMPID><LGID>8801</LGID>"
                         u"<GROUPID/><PRIORITY/></Record><Resolve>"),
            std::u16string::npos)
      << U8(sent[0]);
  EXPECT_NE(sent[0].find(u"<Record Table=\"NEWUPDATE\"><COMPID>9102</COMPID><UPDATEID/>"
                         u"<TABLENAME>BA_COMPETITIONS</TABLENAME><LGID>8801</LGID><FLAG>1</FLAG></Record>"),
            std::u16string::npos);
  EXPECT_EQ(Game(u"COUNT(*)", u"9102"), u"0");
  // A deleted game leaves a change row behind, so the deletion is recorded just as an edit is.
  EXPECT_EQ(ChangeRows(u"9102"), u"1");
  EXPECT_EQ(grid.GetItemCount(), 2);
}

TEST_F(SchedulePage, ALeagueChangeOrRefreshAsksFirst) {
  ComPtr<platform::ComObject<RecordingSite>> site;
  // Opened directly rather than through OpenSchedule, because the test needs the site's record of
  // statuses and wants to see the state before any league has been chosen.
  auto* page = Open<CSTATSPPSchedule>(driver_.Get(), &site);
  QComboBox* leagues = Find<QComboBox>(IDC_SCHEDULE_LEAGUE);
  // The first listed league is selected at the start with its columns.
  EXPECT_EQ(page->LeagueIndex, 0);
  EXPECT_EQ(leagues->currentIndex(), 0);
  leagues->setCurrentIndex(leagues->findText(QStringLiteral("SBA -- Ball")));
  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(GameRow(grid, QStringLiteral("9101")), 6, QStringLiteral("5"));
  {
    // A No drops the score of 5: the hockey league is shown, the page is clean and the database
    // still has 1.
    platform::test::ScopedMessageBoxAnswers boxes({{"STATS Competitions", IDNO}});
    leagues->setCurrentIndex(leagues->findText(QStringLiteral("SHK -- Ice")));
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text,
              u"Data in the list has changed.  Do you want to save changes?");
  }
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  EXPECT_EQ(site->statuses.back(), static_cast<DWORD>(PROPPAGESTATUS_CLEAN));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Game(u"VSCORE", u"9101"), u"1");
  ASSERT_EQ(grid.GetItemCount(), 1);

  grid.OnCellChanged(0, 6, QStringLiteral("3"));
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"STATS Competitions", IDYES}});
    // Refresh asks the same question as a league change. With Yes the edit is stored first and the
    // list read afterwards, so the cell still shows 3 and the page is clean again. In the other
    // order the edit would be lost.
    Find<QPushButton>(IDC_SCHEDULE_REFRESH)->click();
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(DriverValue(u"SELECT VSCORE FROM HK_COMPETITIONS WHERE COMPID = 9201"), u"3");
  EXPECT_EQ(grid.GetCellText(0, 6), "3");
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
}

TEST_F(SchedulePage, SoccerGamesAreWrittenWithoutStars) {
  Seed(u"<Records><Table name=\"LEAGUES\" action=\"Update\"/>"
       u"<Record><LGID>8804</LGID><CODE>SSO</CODE><NAME>Kick</NAME><SPORT>SOCCER</SPORT>"
       u"<DESCRIPTION>S</DESCRIPTION><DISP_NAME>S</DISP_NAME></Record></Records>");
  // The record sits in the shared hockey table and has a first star, which the soccer page has no
  // column for.
  Seed(u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>"
       u"<Record><COMPID>9301</COMPID><LGID>8804</LGID><GROUPID/><PRIORITY>1</PRIORITY>"
       u"<VTMID>8811</VTMID><HTMID>8812</HTMID><VSCORE>0</VSCORE><HSCORE>0</HSCORE>"
       u"<GAMEDATETIME>2009-03-01</GAMEDATETIME><GAMETIME/><PERIOD>1</PERIOD><VRECORD/><HRECORD/>"
       u"<VRANK/><HRANK/><GAMENOTE/><GAMESTATUS/><FIRSTSTARID>81</FIRSTSTARID>"
       u"<SECONDSTARID/><THIRDSTARID/><DISABLED/></Record></Records>");
  auto* page = OpenSchedule(QStringLiteral("SSO -- Kick"));
  CPageGridCtrl& grid = page->Grid();
  EXPECT_EQ(grid.GetColumnCount(), 18);
  ASSERT_EQ(grid.GetItemCount(), 1);
  grid.OnCellChanged(0, 8, QStringLiteral("2"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(u"<Table name=\"HK_COMPETITIONS\" action=\"Update\"/>"), std::u16string::npos);
  // The document must not mention the star fields at all. An empty element could clear the stored
  // id; left out, it stays 81, as the last line of the test confirms.
  EXPECT_EQ(sent[0].find(u"STARID"), std::u16string::npos) << U8(sent[0]);
  EXPECT_EQ(DriverValue(u"SELECT HSCORE FROM HK_COMPETITIONS WHERE COMPID = 9301"), u"2");
  EXPECT_EQ(DriverValue(u"SELECT FIRSTSTARID FROM HK_COMPETITIONS WHERE COMPID = 9301"), u"81");
}

TEST_F(SchedulePage, AFrameOnTheDriverShowsItsSevenPagesAndSavesTheSchedule) {
  ComPtr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(driver_->QueryInterface(IID_ISpecifyPropertyPages, specify.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CAUUID pages{};
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 7u);
  // The array belongs to the caller, so the ids are copied first and the memory is then given
  // back. They are needed until the frame opens below.
  const std::vector<CLSID> clsids(pages.pElems, pages.pElems + pages.cElems);
  CoTaskMemFree(pages.pElems);
  std::vector<platform::test::DialogAction> steps;
  // Visits each tab so that each of the seven pages is really created and shown in the frame. The
  // following step relies on the last tab still being the current one. The index is captured by
  // value because these steps run later, when the dialog is open.
  for (int index = 0; index < 7; ++index) {
    steps.push_back(Do([index](QDialog& dialog) {
      auto* tabs = dialog.findChild<QTabWidget*>();
      ASSERT_NE(tabs, nullptr);
      ASSERT_EQ(tabs->count(), 7);
      tabs->setCurrentIndex(index);
      QTest::qWait(10);
    }));
  }
  steps.push_back(Do([](QDialog& dialog) {
    auto* combo = Control<QComboBox>(&dialog, IDC_SCHEDULE_LEAGUE);
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->findText(QStringLiteral("SBA -- Ball")));
    auto* view = Control<QTableView>(&dialog, IDC_SCHEDULE_LIST);
    ASSERT_NE(view, nullptr);
    int row = -1;
    // The pages inside the frame can be reached only through their widgets, so the game is looked
    // up in the view's model. The loop ends at the first match.
    for (int r = 0; r < view->model()->rowCount() && row < 0; ++r)
      if (view->model()->index(r, 2).data().toString() == QStringLiteral("9101")) row = r;
    ASSERT_GE(row, 0);
    const QModelIndex index = view->model()->index(row, 8);
    // The cell is scrolled into view before its rectangle is asked for, as a click outside the
    // visible area would not open the editor. The editor is then found as a child of the viewport.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    auto* line = view->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, QStringLiteral("9"));
    QTest::keyClick(line, Qt::Key_Return);
  }));
  steps.push_back(Click(ById<QAbstractButton>(IDOK)));
  IUnknown* objects[] = {driver_.Get()};
  // No box is expected while seven pages are activated and the frame is closed with OK, though
  // just one of them has a change.
  platform::test::ScopedMessageBoxAnswers boxes(std::initializer_list<std::pair<std::string, int>>{});
  ASSERT_EQ(RunWithDialog(
                [&] {
                  return OleCreatePropertyFrame(platform::HwndFromWidget(owner_.get()), 10, 10,
                                                u"STATS", 1, objects, 7, clsids.data(), 1033, 0,
                                                nullptr);
                },
                steps),
            S_OK);
  EXPECT_TRUE(boxes.Requests().empty());
  // The frame's pages come from the module and write through its own client:
  // one change row shows the one document.
  EXPECT_EQ(Game(u"HSCORE", u"9101"), u"9");
  EXPECT_EQ(ChangeRows(u"9101"), u"1");
  EXPECT_EQ(ChangeRows(u"9103"), u"0");
  EXPECT_EQ(Refreshes(1), 1);
}

TEST(ScheduleHelpers, RecordsAreReadAndWrittenInColumnOrder) {
  const std::u16string game =
      u"<Record><COMPID>1</COMPID><LGID>2</LGID><GROUPID>g</GROUPID><PRIORITY>0</PRIORITY>"
      u"<VTMID>3</VTMID><HTMID>4</HTMID><VSCORE>5</VSCORE><HSCORE>6</HSCORE>"
      u"<GAMEDATETIME>d</GAMEDATETIME><GAMETIME>t</GAMETIME><PERIOD>p</PERIOD><VRECORD>vr</VRECORD>"
      u"<HRECORD>hr</HRECORD><VRANK>0</VRANK><HRANK>9</HRANK><GAMENOTE>n</GAMENOTE>"
      u"<GAMESTATUS>s</GAMESTATUS><FIRSTSTARID>71</FIRSTSTARID><SECONDSTARID/>"
      u"<THIRDSTARID>73</THIRDSTARID><DISABLED>false</DISABLED></Record>";
  ComPtr<IXMLDOMNode> record;
  ASSERT_EQ(LoadXmlRootNode(record.ReleaseAndGetAddressOf(), game.c_str()), S_OK);
  std::vector<QString> values;
  ASSERT_EQ(schedule::ReadCompetitionRecord(record.Get(), schedule::Sport::Hockey, values), S_OK);
  // Column 0 is the row header and stays empty. The record's order is not the column order:
  // DISABLED comes last in the record but lands in column 1, and the team ids 3 and 4 are
  // interleaved with the scores 5 and 6. An empty element such as SECONDSTARID reads as an empty
  // text.
  const std::vector<QString> hockey = {"", "false", "1", "g", "0", "3", "5", "4", "6", "d", "t",
                                       "p", "vr", "hr", "0", "9", "n", "s", "71", "", "73"};
  EXPECT_EQ(values, hockey);
  ASSERT_EQ(schedule::ReadCompetitionRecord(record.Get(), schedule::Sport::Soccer, values), S_OK);
  EXPECT_EQ(values.size(), 18u);
  // A field that is missing is an error, unlike one that is empty. The hockey record lacks
  // baseball fields such as INNING. The same record read as soccer succeeds, as soccer needs a
  // subset of the hockey fields.
  EXPECT_EQ(schedule::ReadCompetitionRecord(record.Get(), schedule::Sport::Baseball, values), E_FAIL);
  ComPtr<IXMLDOMNode> status;
  ASSERT_EQ(record->selectSingleNode(Bstr(u"GAMESTATUS").Get(), status.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IXMLDOMNode> removed;
  ASSERT_EQ(record->removeChild(status.Get(), removed.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(schedule::ReadCompetitionRecord(record.Get(), schedule::Sport::Hockey, values), E_FAIL);

  const struct {
    schedule::Sport sport;
    bool stars;
  } writes[] = {{schedule::Sport::Hockey, true}, {schedule::Sport::Soccer, false},
                {schedule::Sport::Basketball, false}, {schedule::Sport::Baseball, false}};
  for (const auto& w : writes) {
    SCOPED_TRACE(static_cast<int>(w.sport));
    ComPtr<IXMLDOMNode> filled;
    ASSERT_EQ(LoadXmlRootNode(filled.ReleaseAndGetAddressOf(), schedule::RecordTemplate(w.sport)), S_OK);
    std::vector<QString> row(schedule::ScheduleColumns(w.sport).size());
    // Each cell holds its own column number, so a value found in the record tells which column it
    // came from: HTMID must read 7 and the first star 18. The league id is no part of the row and
    // comes from the last argument.
    for (size_t k = 1; k < row.size(); ++k) row[k] = QString::number(k);
    ASSERT_EQ(schedule::WriteCompetitionRecord(filled.Get(), w.sport, row, QStringLiteral("8801")), S_OK);
    Bstr text;
    ASSERT_EQ(GetXmlChildText(u"LGID", filled.Get(), text.Out()), S_OK);
    EXPECT_EQ(text.View(), u"8801");
    ASSERT_EQ(GetXmlChildText(u"HTMID", filled.Get(), text.Out()), S_OK);
    EXPECT_EQ(text.View(), u"7");
    EXPECT_EQ(GetXmlChildText(u"FIRSTSTARID", filled.Get(), text.Out()) == S_OK, w.stars);
    if (w.stars) {
      EXPECT_EQ(text.View(), u"18");
    }
  }
}

TEST_F(SchedulePage, TheBattingTeamAndTheListedLeaguesFollowTheStore) {
  Seed(u"<Records><Table name=\"LEAGUES\" action=\"Update\"/>"
       u"<Record><LGID>8800</LGID><CODE></CODE><NAME>Hidden</NAME><SPORT>Baseball</SPORT>"
       u"<DESCRIPTION>X</DESCRIPTION><DISP_NAME>X</DISP_NAME></Record></Records>");
  // Changes just the named fields of two seeded games. Game 9103 also gets 8812 as its home team,
  // because player 83 is on that roster and could not be found on 8814's.
  Seed(u"<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>"
       u"<Record><COMPID>9101</COMPID><LGID>8801</LGID><TOP_BOTTOM>B</TOP_BOTTOM><BATTERID>83</BATTERID></Record>"
       u"<Record><COMPID>9103</COMPID><LGID>8801</LGID><TOP_BOTTOM>t</TOP_BOTTOM>"
       u"<HTMID>8812</HTMID><BATTERID>83</BATTERID></Record></Records>");
  auto* page = OpenSchedule();
  QComboBox* leagues = Find<QComboBox>(IDC_SCHEDULE_LEAGUE);
  EXPECT_EQ(leagues->findText(QStringLiteral(" -- Hidden")), -1);
  // The array is read with the combo box's index, so a league left out of one must be left out of
  // the other too.
  for (int i = 0; i < leagues->count(); ++i) EXPECT_NE(page->LeagueIdArray[static_cast<size_t>(i)], "8800");
  CPageGridCtrl& grid = page->Grid();
  // "B" and a lower-case "t": the home team bats.
  const int first = GameRow(grid, QStringLiteral("9101"));
  // With the home team at bat, names are looked up in the roster of 8812. Batter 83 is found there
  // and shown as C. Sou, while the runner on first, 81, is a visitor and leaves the cell blank.
  // The lower-case t shows that just the capital T stands for the visitors.
  EXPECT_EQ(grid.GetCellText(first, 17), "C. Sou");
  EXPECT_EQ(grid.GetCellText(first, 18), "");  // 81 plays for the visitors
  EXPECT_EQ(grid.GetCellText(GameRow(grid, QStringLiteral("9103")), 17), "C. Sou");
  {
    platform::test::ScopedFakeClock clock(2009, 3, 7, 13, 30);
    page->OnAdd();
  }
  const int added = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(added, 9), "2009-03-07 13:30");
  EXPECT_EQ(grid.GetCellText(added, 10), "1:30 PM");
  // The added row becomes current at its start time, column 9, and marks the page dirty at once,
  // even before a cell is edited.
  EXPECT_EQ(grid.CurrentRow(), added);
  EXPECT_EQ(grid.CurrentColumn(), 9);
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
}

TEST_F(ListPages, ThePagesAreRegisteredWithTheirTitles) {
  const struct {
    const CLSID* clsid;
    const char16_t* className;
    const char16_t* title;
  } pages[] = {{&CLSID_CSTATSPPLeagues, u"CSTATSPPLeagues", u"Leagues"},
               {&CLSID_CSTATSPPConferences, u"CSTATSPPConferences", u"Conferences"},
               {&CLSID_CSTATSPPDivisions, u"CSTATSPPDivisions", u"Divisions"},
               {&CLSID_CSTATSPPNews, u"CSTATSPPNews", u"News"},
               {&CLSID_CSTATSPPTeams, u"CSTATSPPTeams", u"Teams"},
               {&CLSID_CSTATSPPRosters, u"CSTATSPPRosters", u"Rosters"},
               {&CLSID_CSTATSPPSchedule, u"CSTATSPPSchedule", u"Schedule"}};
  for (const auto& expected : pages) {
    // Skips the first letter of the class name: CSTATSPPNews is registered as
    // Kiv2STATS.STATSPPNews.
    const std::u16string progId = u"Kiv2STATS." + std::u16string(expected.className + 1);
    SCOPED_TRACE(U8(progId));
    ASSERT_NO_FATAL_FAILURE(
        driverframework_test::ExpectPageProgIds(progId, *expected.clsid, expected.className));
    EXPECT_EQ(ReadClassesValue(progId + u"\\CurVer"), progId + u".1");
    // A GUID in its text form has 38 characters and a terminating zero, so 64 is ample.
    // StringFromGUID2 returns 0 when the buffer is too small.
    OLECHAR text[64] = {};
    ASSERT_GT(StringFromGUID2(*expected.clsid, text, 64), 0);
    const std::u16string key = u"CLSID\\" + std::u16string(text);
    EXPECT_EQ(ReadClassesValue(key + u"\\InprocServer32", u"ThreadingModel"), u"apartment");

    driverframework_test::PageInfo info;
    ASSERT_NO_FATAL_FAILURE(driverframework_test::ReadPageInfo(*expected.clsid, info));
    EXPECT_EQ(info.title, expected.title);
    EXPECT_EQ(info.docString, u"Kiv 2.0 STATS Data Driver");
    // 430 x 225 dialog units of the dialog font.
    EXPECT_EQ(info.size.cx, platform::DialogUnitsToPixelsX(430));
    EXPECT_EQ(info.size.cy, platform::DialogUnitsToPixelsY(225));
  }
}

TEST_F(ListPages, AFrameOnTheDriverSavesBothPagesOnOk) {
  Seed(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
       u"<Record><TMID>9001</TMID><LGID>7</LGID><TMRANK>3</TMRANK><CODE>NYY</CODE>"
       u"<LOC>New York</LOC><SHORTNAME>Yankees</SHORTNAME><LONGNAME>New York Yankees</LONGNAME>"
       u"<NICKNAME>Bombers</NICKNAME><DIVID>999991</DIVID><CONFID>99999</CONFID>"
       u"<DISABLED>0</DISABLED></Record></Records>");
  // Edits the cell (row of `id`, column) of the list `list` shown now.
  auto edit = [](int list, QString id, int league, QString lgid, int column, QString text) {
    return Do([=](QDialog& dialog) {
      auto* view = Control<QTableView>(&dialog, list);
      ASSERT_NE(view, nullptr);
      int row = -1;
      for (int r = 0; r < view->model()->rowCount() && row < 0; ++r)
        if (view->model()->index(r, 1).data().toString() == id &&
            (league == 0 || view->model()->index(r, league).data().toString() == lgid))
          row = r;
      ASSERT_GE(row, 0) << id.toStdString();
      const QModelIndex index = view->model()->index(row, column);
      view->scrollTo(index);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
      auto* line = view->viewport()->findChild<QLineEdit*>();
      ASSERT_NE(line, nullptr);
      line->selectAll();
      QTest::keyClicks(line, text);
      QTest::keyClick(line, Qt::Key_Return);
    });
  };
  auto tab = [](int index) {
    return Do([index](QDialog& dialog) {
      auto* tabs = dialog.findChild<QTabWidget*>();
      ASSERT_NE(tabs, nullptr);
      tabs->setCurrentIndex(index);
    });
  };
  const CLSID pages[] = {CLSID_CSTATSPPConferences, CLSID_CSTATSPPTeams};
  IUnknown* objects[] = {driver_.Get()};
  // The steps run in the order given. The tab change comes between the two edits because the teams
  // list must be visible to be clicked. OK then applies both pages.
  ASSERT_EQ(RunWithDialog(
                [&] {
                  return OleCreatePropertyFrame(platform::HwndFromWidget(owner_.get()), 10, 10,
                                                u"STATS", 1, objects, 2, pages, 1033, 0, nullptr);
                },
                {edit(IDC_CONFERENCES_LIST, QStringLiteral("3"), 5, QStringLiteral("8"), 4,
                      QStringLiteral("Framed")),
                 tab(1),
                 edit(IDC_TEAMS_LIST, QStringLiteral("9001"), 0, {}, 3, QStringLiteral("Framed")),
                 Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  EXPECT_EQ(DriverValue(u"SELECT DISP_NAME FROM CONFERENCES WHERE CONFID = 3 AND LGID = 8"), u"Framed");
  EXPECT_EQ(DriverValue(u"SELECT LOC FROM TEAMS WHERE TMID = 9001"), u"Framed");
  // Each page posts its own refresh message after its store, so two saved pages give two.
  EXPECT_EQ(Refreshes(2), 2);
}

// An id the operator typed into a new row is the new team's id.
TEST_F(TeamsPage, ANewTeamKeepsTheIdTypedForIt) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  page->OnAdd();
  const int row = grid.GetItemCount() - 1;
  // Column 1 is the team's id, which other tests leave blank. Typing 9555 there makes it the key
  // of the stored record. The league is not typed and comes from the league selected on the page,
  // 7.
  grid.OnCellChanged(row, 1, QStringLiteral("9555"));
  grid.OnCellChanged(row, 2, QStringLiteral("TYP"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_EQ(DriverValue(u"SELECT CODE FROM TEAMS WHERE TMID = 9555"), u"TYP");
  EXPECT_EQ(DriverValue(u"SELECT LGID FROM TEAMS WHERE TMID = 9555"), u"7");
}

}  // namespace
