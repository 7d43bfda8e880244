// The TSN list pages offscreen on the database of a connected TSN driver:
// the pages made in process write through the executable's client, which
// sits on a recording database over the driver's own SQLite file, so every
// document sent is kept and what the driver reads afterwards is what the
// pages stored. Registration and page information use the built module.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <string>
#include <vector>

#include "CTSNDriver.h"
#include "CTSNPPConferences.h"
#include "CTSNPPDivisions.h"
#include "CTSNPPLeagues.h"
#include "CTSNPPNews.h"
#include "CTSNPPRosters.h"
#include "CTSNPPSchedule.h"
#include "CTSNPPTeams.h"
#include "DriverHelpers.h"
#include "Kiv2TSN.h"
#include "TsnPageDriver.h"
#include "driver_test_support.h"
#include "page_test_support.h"
#include "fake_clock.h"
#include "http_fixture.h"
#include "pages_fixture.h"
#include "platform/dialogrecord.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "responders.h"
#include "tsn_test_support.h"

namespace {

using pages_test::Owner;
using pages_test::RecordingSite;
using platform::Bstr;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::Control;
using platform::test::Do;
using platform::test::RunWithDialog;
using platform::test::ScopedMessageBoxAnswers;

// Works the TSN property pages as an operator would, through grid cells, buttons and combo boxes,
// then checks the documents sent, what the driver reads back, the dirty state and the refresh
// count. TsnListPages sets up driver, recorder and owner window; the fixtures derived from it add
// rows with Seed, which also clears the recorder, so Sent lists what a page wrote. Open appends a
// page to pages_ and Held returns the newest. A typical test edits with OnCellChanged or EditCell,
// calls Apply and looks its row up again by id, since rows are not assumed to keep their place.
std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Compared with the whole text of the message box, so the two spaces after the full stop are part
// of what is expected.
constexpr char kChangePrompt[] = "Data in the list has changed.  Do you want to save changes?";

// Base of the page fixtures. The pages share one process-wide client with the tests, so whatever a
// test opens, seeds or refuses has to be undone in TearDown before the next test starts.
class TsnListPages : public driverframework_test::Framework {
 protected:
  // The order counts: the modules are registered before CoCreateInstance looks the driver up, and
  // the driver is connected before the client opens the same database by name.
  void SetUp() override {
    Framework::SetUp();
    for (const char* module : {ZLSTREAMS_MODULE, ZLSTCP_MODULE, ZLSHTTP_MODULE, KIV2TSN_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    tsn_test::InstallDriverFolder(Home() / "driver");
    // An ASSERT inside a helper returns from that helper alone, so a failed installation has to be
    // noticed here; otherwise SetUp would go on to connect a driver without its folder.
    if (HasFatalFailure()) return;
    if (WithDriver()) {
      CLSID clsid{};
      // The driver is looked up by its ProgID and created through its class id, so it comes from
      // the registered module, while the pages are made in this process.
      ASSERT_EQ(CLSIDFromProgID(u"Kiv2TSN.TSNDriver", &clsid), S_OK);
      ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITSNDriver,
                                 driver_.ReleaseAndGetVoidAddressOf()),
                S_OK);
      LONG error = 0;
      ASSERT_EQ(driver_->Connect(&error), S_OK);
      driverframework_test::AwaitSetUp(driver_.Get());
      // The executable's client on the driver's database, through the recorder.
      UseRecordingDatabase(Client());
      if (HasFatalFailure()) return;
      // The recorder has to be installed before this call, because it is the recorder that gets
      // opened on the driver's database name.
      ASSERT_EQ(Recorder().Open(Bstr(u"TsnSports").Get()), S_OK);
    } else {
      // A database built from the driver's schema alone, without the seeds.
      UseRecordingDatabase(Client());
      if (HasFatalFailure()) return;
      // driver_ stays null on this branch. A test on the bare database therefore cannot use
      // DriverValue, which calls through driver_, and reads its results from the grid.
      ComPtr<IXMLDOMDocument> schema;
      ASSERT_EQ(LoadXmlResource(238, "XML", schema.ReleaseAndGetAddressOf()), S_OK);
      ASSERT_EQ(Client().LoadSchema(schema.Get(), u"TsnBare"), S_OK);
    }

    owner_ = std::make_unique<Owner>();
    owner_->resize(900, 600);
    owner_->show();
    // Qt gives keyboard focus to widgets of the active window, and the cell editors depend on
    // focus, so no test starts before the window is active; after 5 seconds the wait counts as
    // failed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(owner_.get(), 5000));
  }
  // Takes things down in the reverse order of use: pages first, then the window they live in, then
  // the client's database, then the driver that owns the file.
  void TearDown() override {
    for (auto& page : pages_) {
      page->Deactivate();
      // A page holds a reference to its site until it is given null. Clearing it here, after
      // Deactivate and while the owner window still exists, lets page and site both go when pages_
      // is emptied.
      page->SetPageSite(nullptr);
    }
    pages_.clear();
    owner_.reset();
    Client().Close();
    // Null for the bare database, where no driver was made.
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    Framework::TearDown();
  }
  // Read by SetUp, which GoogleTest calls after the object is fully constructed, so an override in
  // a derived fixture takes effect there.
  virtual bool WithDriver() const { return true; }

  static CSportsDBClient& Client() { return CSportsDBClient::Instance(); }

  // The page made in process on the driver, activated into the owner with
  // a recording site.
  template <class Page>
  Page* Open(ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
    // The page is also appended to pages_, whose reference keeps the returned raw pointer valid
    // until TearDown. The rectangle of 880 by 560 fits inside the owner's 900 by 600.
    return pages_test::OpenPage<Page>(owner_.get(), RECT{0, 0, 880, 560}, driver_.Get(), pages_,
                                      site);
  }
  // Needs an earlier Open, since back() on an empty vector is undefined. The pointer is borrowed
  // from pages_ and must not be released by the caller.
  IPropertyPage* Held() { return pages_.back().Get(); }
  template <class T>
  T* Find(int id) {
    // Searches below the owner window and so through all open pages; with several pages open at
    // once their control ids must differ. The result can be null, which is why tests assert it
    // before relying on it.
    return Control<T>(owner_.get(), id);
  }

  // Stores a record-set document and forgets it (and everything before).
  void Seed(const std::u16string& xml) {
    // The seed travels through the same recorder as the pages' documents. Without the Forget that
    // follows, a test expecting one sent document would count the seed as well.
    ASSERT_EQ(Store(Client(), xml), S_OK) << U8(xml);
    Recorder().Forget();
  }
  // The first field of the first record the driver answers for `sql`.
  std::u16string DriverValue(const std::u16string& sql) {
    ComPtr<IZLCACommand> query;
    // The checks here are EXPECT and not ASSERT because ASSERT returns without a value, which a
    // function returning a string does not allow.
    EXPECT_EQ(CreateTextCommand(sql.c_str(), query.ReleaseAndGetAddressOf()), S_OK);
    Bstr mime;
    platform::Variant answer;
    EXPECT_EQ(driver_->ExecuteCommand(query.Get(), mime.Out(), answer.Out()), S_OK) << U8(sql);
    if (answer.vt != VT_BSTR) return u"<none>";
    ComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), answer.bstrVal), S_OK);
    // Takes the first child element whatever its name, so the same helper serves SELECT LOC and
    // SELECT COUNT(*) without knowing what the column is called in the answer.
    const auto texts = Texts(document.Get(), u"/Records/Record/*[1]");
    return texts.empty() ? u"<none>" : texts.front();
  }
  // Returned by value, so a test may keep the list while later calls to Forget empty the recorder.
  std::vector<std::u16string> Sent() { return Recorder().Documents(); }
  // The texts `xpath` selects in the sent document `xml`.
  static std::vector<std::u16string> At(const std::u16string& xml, const char16_t* xpath) {
    ComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), xml.c_str()), S_OK) << U8(xml);
    // A document that did not load has already failed the test above; the empty result merely
    // keeps Texts from being called without a document. An element that is present but empty gives
    // one empty string, an absent element gives no entry at all, and several tests depend on that
    // difference.
    return document ? Texts(document.Get(), xpath) : std::vector<std::u16string>{};
  }
  // The refresh messages that arrive within a bounded wait for `expected`.
  int Refreshes(int expected) {
    // Waits up to 5 seconds for the expected count, then runs the event loop 20 ms longer so that
    // a surplus message is counted too. A caller expecting 1 thus fails on 2 as well as on 0. With
    // 0 expected there is just the short wait.
    if (expected > 0)
      static_cast<void>(QTest::qWaitFor([&] { return owner_->refreshes >= expected; }, 5000));
    QTest::qWait(20);
    // A running total since the owner window was made, not the number since the last call. A test
    // that applies twice has to compare with the sum or with a count it noted earlier.
    return owner_->refreshes;
  }
  // The first row whose column 1 reads `id` (and column `column` `value`).
  static int RowOf(CPageGridCtrl& grid, const QString& id, int column = 0,
                   const QString& value = {}) {
    // With column left at 0 the id alone decides. The second pair is for tables where ids repeat:
    // conference 3 exists in more than one league, so it is looked up together with 6567 in column
    // 5. Without a match the result is -1.
    for (int row = 0; row < grid.GetItemCount(); ++row)
      if (grid.GetCellText(row, 1) == id && (column == 0 || grid.GetCellText(row, column) == value))
        return row;
    return -1;
  }
  static QStringList Captions(QTableView* view) {
    QStringList captions;
    for (int c = 0; c < view->model()->columnCount(); ++c)
      captions << view->model()->headerData(c, Qt::Horizontal).toString();
    return captions;
  }
  // Starts at column 1 and so leaves out the first column, whose caption is empty. The Leagues
  // page therefore gives seven captions but six widths, and entry 0 here belongs to column 1.
  static std::vector<int> Widths(QTableView* view) {
    std::vector<int> widths;
    for (int c = 1; c < view->model()->columnCount(); ++c) widths.push_back(view->columnWidth(c));
    return widths;
  }
  // Each column at least as wide as the page asks: a caption or a cell the
  // asked width would cut widens it, and the last takes the free width.
  static ::testing::AssertionResult AtLeast(const std::vector<int>& widths,
                                            const std::vector<int>& asked) {
    // Compared first, because the loop below indexes both vectors by the position in asked.
    if (widths.size() != asked.size())
      return ::testing::AssertionFailure() << widths.size() << " columns, not " << asked.size();
    for (size_t c = 0; c < asked.size(); ++c) {
      if (widths[c] < asked[c])
        return ::testing::AssertionFailure()
               << "column " << c + 1 << " is " << widths[c] << " px, asked " << asked[c];
    }
    return ::testing::AssertionSuccess();
  }
  // Opens the editor of the cell and reads its combo box, leaving it open. A cell without a combo
  // box gives the single entry "<no list>", and selected is then left as it was; otherwise it
  // receives the current index, which Qt sets to -1 when nothing is selected.
  static QStringList Offered(CPageGridCtrl& grid, int row, int column, int* selected = nullptr) {
    grid.EditCell(row, column);
    QStringList items;
    QComboBox* editor = grid.ComboEditor();
    if (!editor) return {QStringLiteral("<no list>")};
    for (int i = 0; i < editor->count(); ++i) items << editor->itemText(i);
    if (selected) *selected = editor->currentIndex();
    return items;
  }
  // Counts the dirty notices the site received, not the present state of the page; that is what
  // IsPageDirty answers. Tests use it to show that several edits announce themselves to the site
  // once.
  static int Dirties(const platform::ComObject<RecordingSite>& site) {
    return static_cast<int>(std::count(site.statuses.begin(), site.statuses.end(),
                                       static_cast<DWORD>(PROPPAGESTATUS_DIRTY)));
  }

  // Null in the bare database fixture; otherwise connected from SetUp to TearDown.
  ComPtr<ITSNDriver> driver_;
  // Parent window of the pages and receiver of their refresh messages, which it counts in
  // refreshes.
  std::unique_ptr<Owner> owner_;
  // Keeps every opened page alive and in order of opening, the newest last, which is the one Held
  // returns.
  std::vector<ComPtr<IPropertyPage>> pages_;
};

// ---- Registration ----

TEST_F(TsnListPages, ThePagesAreRegisteredWithTheirTitles) {
  const struct {
    const CLSID* clsid;
    const char16_t* className;
    const char16_t* title;
  } pages[] = {{&CLSID_CTSNPPLeagues, u"CTSNPPLeagues", u"Leagues"},
               {&CLSID_CTSNPPConferences, u"CTSNPPConferences", u"Conferences"},
               {&CLSID_CTSNPPDivisions, u"CTSNPPDivisions", u"Divisions"},
               {&CLSID_CTSNPPTeams, u"CTSNPPTeams", u"Teams"},
               {&CLSID_CTSNPPRosters, u"CTSNPPRosters", u"Rosters"},
               {&CLSID_CTSNPPSchedule, u"CTSNPPSchedule", u"Schedule"},
               {&CLSID_CTSNPPNews, u"CTSNPPNews", u"News"}};
  for (const auto& expected : pages) {
    // Adding 1 skips the leading C of the class name: "CTSNPPLeagues" becomes the ProgID
    // "Kiv2TSN.TSNPPLeagues".
    const std::u16string progId = u"Kiv2TSN." + std::u16string(expected.className + 1);
    SCOPED_TRACE(U8(progId));
    ASSERT_NO_FATAL_FAILURE(
        driverframework_test::ExpectPageProgIds(progId, *expected.clsid, expected.className));
    driverframework_test::PageInfo info;
    // Wrapped because a failed ASSERT within the helper would return just from there and leave
    // info unfilled for the comparisons below.
    ASSERT_NO_FATAL_FAILURE(driverframework_test::ReadPageInfo(*expected.clsid, info));
    EXPECT_EQ(info.title, expected.title);
    EXPECT_EQ(info.docString, u"Kiv 2.0 TSN Data Driver");
    EXPECT_EQ(info.helpFile, u"Kiv 2.0 TSN Data Driver");
    // 430 x 225 dialog units of the dialog font.
    EXPECT_EQ(info.size.cx, platform::DialogUnitsToPixelsX(430));
    EXPECT_EQ(info.size.cy, platform::DialogUnitsToPixelsY(225));
  }
}

// ---- Leagues, Conferences, Divisions ----

TEST_F(TsnListPages, ReferencePagesShowTheirColumnsAndEditOnlyTheirEditableOnes) {
  // One row per page; widths has one entry fewer than captions, as the uncaptioned first column is
  // not measured, and editable holds column numbers counted from that first column as 0.
  const struct {
    int listId;
    int kind;
    QStringList captions;
    std::vector<int> widths;
    std::vector<int> editable;
  } pages[] = {{IDC_TSN_LEAGUES_LIST,
                4,
                {"", "ID", "Code", "Short Name", "Description", "Display Name", "Sport Type"},
                {60, 60, 100, 200, 170, 120},
                {3, 4, 5, 6}},
               {IDC_TSN_CONFERENCES_LIST,
                12,
                {"", "Conference ID", "Short Name", "Long Name", "Display Name", "League ID"},
                {90, 80, 120, 170, 80},
                {4}},
               {IDC_TSN_DIVISIONS_LIST,
                13,
                {"", "Division ID", "Short Name", "Long Name", "Display Name", "League ID"},
                {90, 80, 120, 170, 80},
                {4}}};
  // All three pages are open in the same owner at once. The order must match that of the pages
  // table, since the loop pairs the two by index.
  CDriverListPage* opened[] = {Open<CTSNPPLeagues>(), Open<CTSNPPConferences>(),
                               Open<CTSNPPDivisions>()};
  for (size_t p = 0; p < 3; ++p) {
    const auto& expected = pages[p];
    SCOPED_TRACE(expected.kind);
    CPageGridCtrl& grid = opened[p]->Grid();
    QTableView* view = Find<QTableView>(expected.listId);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Captions(view), expected.captions);
    EXPECT_TRUE(AtLeast(Widths(view), expected.widths));
    EXPECT_EQ(grid.m_nPageKind, expected.kind);
    EXPECT_EQ(grid.ExtendedStyle(), 0x61u);
    EXPECT_FALSE(grid.Options() & CGridListCtrl::kCheckBoxCells);
    // Nothing was seeded here: the rows are those the connected driver's database already holds.
    EXPECT_GT(grid.GetItemCount(), 40);
    for (int column = 0; column < view->model()->columnCount(); ++column) {
      // Checked for each column in both directions: a listed column must have an editor and an
      // unlisted one, such as the id in column 1, must not.
      const bool editable = std::find(expected.editable.begin(), expected.editable.end(), column) !=
                            expected.editable.end();
      EXPECT_EQ(FindGridEditor(grid.EditorTable(), expected.kind, column) != nullptr, editable)
          << column;
    }
  }
  // The centred code of the Leagues page.
  QTableView* leagues = Find<QTableView>(IDC_TSN_LEAGUES_LIST);
  // The role returns a set of flags that may hold a vertical part too, so the horizontal bit is
  // masked out before the comparison.
  EXPECT_EQ(leagues->model()->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt() &
                Qt::AlignHCenter,
            Qt::AlignHCenter);
  // The sport list offers exactly the four sports, the cell's selected.
  CPageGridCtrl& grid = opened[0]->Grid();
  int selected = -1;
  EXPECT_EQ(Offered(grid, RowOf(grid, QStringLiteral("6567")), 6, &selected),
            QStringList({"Baseball", "Basketball", "Football", "Hockey"}));
  // League 6567 is a basketball league, and Basketball is entry 1 of the four, counted from 0.
  EXPECT_EQ(selected, 1);
  // Add and Delete are hidden on all three.
  for (int id : {IDC_TSN_LEAGUES_ADD, IDC_TSN_LEAGUES_DELETE, IDC_TSN_CONFERENCES_ADD,
                 IDC_TSN_CONFERENCES_DELETE, IDC_TSN_DIVISIONS_ADD, IDC_TSN_DIVISIONS_DELETE}) {
    // The buttons exist and merely stay hidden. Other tests click the one that adds a league,
    // which works because QAbstractButton::click needs an enabled button, not a visible one.
    ASSERT_NE(Find<QPushButton>(id), nullptr) << id;
    EXPECT_FALSE(Find<QPushButton>(id)->isVisible()) << id;
  }
}

TEST_F(TsnListPages, ACleanPageSendsNothing) {
  ComPtr<platform::ComObject<RecordingSite>> site;
  Open<CTSNPPConferences>(&site);
  // S_FALSE is the page's "not dirty". Apply on such a page still succeeds, and neither a document
  // nor a refresh message may follow from it.
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  EXPECT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Refreshes(0), 0);
}

TEST_F(TsnListPages, AConferenceDisplayNameIsUpdatedAndAnEmptiedOneIsLeftAsStored) {
  auto* page = Open<CTSNPPConferences>();
  CPageGridCtrl& grid = page->Grid();
  // Conference ids repeat across leagues: the row of CONFID 3 in 6567.
  const int row = RowOf(grid, QStringLiteral("3"), 5, QStringLiteral("6567"));
  // RowOf answers -1 when the row is missing, and the test must stop before it edits a row with
  // that number.
  ASSERT_GE(row, 0);
  EXPECT_EQ(grid.GetCellText(row, 4), "East");
  // Plays the part of an editor that closes with new text: arguments are the row, the column and
  // the text, and the page becomes dirty as after typing.
  grid.OnCellChanged(row, 4, QStringLiteral("Eastern"));
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  ASSERT_EQ(Held()->Apply(), S_OK);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(At(sent[0], u"/Records/Table/@name"), std::vector<std::u16string>{u"CONFERENCES"});
  EXPECT_EQ(At(sent[0], u"/Records/Table/@action"), std::vector<std::u16string>{u"Update"});
  // The document carries the whole record and not just the edited field. CONFID and LGID go
  // together because the conference id alone is not unique, and the untouched names are sent with
  // their stored values.
  EXPECT_EQ(At(sent[0], u"/Records/Record/CONFID"), std::vector<std::u16string>{u"3"});
  EXPECT_EQ(At(sent[0], u"/Records/Record/LGID"), std::vector<std::u16string>{u"6567"});
  EXPECT_EQ(At(sent[0], u"/Records/Record/LONGNAME"), std::vector<std::u16string>{u"East"});
  EXPECT_EQ(At(sent[0], u"/Records/Record/SHORTNAME"), std::vector<std::u16string>{u"East"});
  EXPECT_EQ(At(sent[0], u"/Records/Record/DISP_NAME"), std::vector<std::u16string>{u"Eastern"});
  EXPECT_EQ(DriverValue(u"SELECT DISP_NAME FROM CONFERENCES WHERE CONFID = 3 AND LGID = 6567"),
            u"Eastern");
  EXPECT_EQ(Refreshes(1), 1);

  // Emptied: the element is left out and the stored name stays.
  Recorder().Forget();
  // Looked up again because the list may have been read anew by Apply, and the old row number says
  // nothing about the new order.
  const int again = RowOf(grid, QStringLiteral("3"), 5, QStringLiteral("6567"));
  ASSERT_GE(again, 0);
  grid.OnCellChanged(again, 4, QString());
  ASSERT_EQ(Held()->Apply(), S_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(At(sent[0], u"/Records/Record/DISP_NAME").empty()) << U8(sent[0]);
  EXPECT_EQ(DriverValue(u"SELECT DISP_NAME FROM CONFERENCES WHERE CONFID = 3 AND LGID = 6567"),
            u"Eastern");
  // The cell was emptied before Apply and reads "Eastern" afterwards, so the list shows what is
  // stored and not what was typed.
  EXPECT_EQ(grid.GetCellText(RowOf(grid, QStringLiteral("3"), 5, QStringLiteral("6567")), 4),
            "Eastern");
}

TEST_F(TsnListPages, ASportDifferingOnlyInCaseIsNotWritten) {
  auto* page = Open<CTSNPPLeagues>();
  CPageGridCtrl& grid = page->Grid();
  const int row = RowOf(grid, QStringLiteral("6567"));
  ASSERT_GE(row, 0);
  EXPECT_EQ(grid.GetCellText(row, 6), "Basketball");
  grid.OnCellChanged(row, 6, QStringLiteral("basketball"));
  // The edit marks the page dirty at once, although nothing will be sent: the comparison with the
  // stored sport, which ignores case here, does not take place until Apply. News headlines are
  // treated differently, as a change of case counts there.
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(DriverValue(u"SELECT SPORT FROM LEAGUES WHERE LGID = 6567"), u"Basketball");
}

TEST_F(TsnListPages, ANewLeagueIsStoredOnceAndShowsItsNewId) {
  auto* page = Open<CTSNPPLeagues>();
  CPageGridCtrl& grid = page->Grid();
  // Rows count from 0, so the number of rows before the click is also the index of the row the
  // click appends.
  const int before = grid.GetItemCount();
  // Read before the new league exists, as the highest id in use; the id expected further down is
  // worked out from it.
  const std::u16string last = DriverValue(u"SELECT MAX(LGID) FROM LEAGUES");
  // The hidden button's handler.
  Find<QPushButton>(IDC_TSN_LEAGUES_ADD)->click();
  ASSERT_EQ(grid.GetItemCount(), before + 1);
  EXPECT_EQ(grid.GetCellText(before, 4), "New League");
  EXPECT_EQ(grid.CurrentRow(), before);
  EXPECT_EQ(grid.CurrentColumn(), 4);
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  QString id, code, name, description, display, sport;
  ASSERT_EQ(page->GetLeagueRowFields(before, id, code, name, description, display, sport), S_OK);
  EXPECT_EQ(description, "New League");
  // The row has no id of its own until the save gives it one.
  EXPECT_TRUE(id.isEmpty());
  // The code "ZZ" also marks the new league, so the test can find it in the table without knowing
  // its id.
  grid.OnCellChanged(before, 2, QStringLiteral("ZZ"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(At(sent[0], u"/Records/Table/@action"), std::vector<std::u16string>{u"Update"});
  // One empty string, not an empty list: the LGID element is sent but holds nothing, which asks
  // for a new id. A left-out element would give no entry.
  EXPECT_EQ(At(sent[0], u"/Records/Record/LGID"), std::vector<std::u16string>{u""});
  EXPECT_EQ(At(sent[0], u"/Records/Record/DESCRIPTION"),
            std::vector<std::u16string>{u"New League"});
  // The expected id is the highest one before the save plus one; if the table ended at 6600, the
  // new league would have to be 6601.
  const std::u16string next =
      QString::number(QString::fromStdU16String(last).toLongLong() + 1).toStdU16String();
  EXPECT_EQ(DriverValue(u"SELECT LGID FROM LEAGUES WHERE CODE = 'ZZ'"), next);
  // The list shows the stored id, so a second Apply sends nothing.
  EXPECT_GE(RowOf(grid, QString::fromStdU16String(next)), 0);
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  Recorder().Forget();
  // Writes the code the row already has. Had the list kept the row without its new id, this Apply
  // would have stored a second league; instead nothing is sent and the count below stays 1.
  grid.OnCellChanged(RowOf(grid, QString::fromStdU16String(next)), 2, QStringLiteral("ZZ"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM LEAGUES WHERE CODE = 'ZZ'"), u"1");
}

// Same fixture on a database made from the schema alone. No driver exists, so the tables start
// empty and the pages are opened without one.
class TsnBareDatabase : public TsnListPages {
 protected:
  bool WithDriver() const override { return false; }
};

TEST_F(TsnBareDatabase, TheFirstLeagueOfAnEmptyTableComesFromTheSchema) {
  auto* page = Open<CTSNPPLeagues>();
  CPageGridCtrl& grid = page->Grid();
  EXPECT_EQ(grid.GetItemCount(), 0);
  // With no stored league there is no record to take as a pattern for a new one, so the fields of
  // the added row have to come from the schema.
  EXPECT_EQ(page->TemplateRecord(), nullptr);
  page->OnAdd();
  grid.OnCellChanged(0, 2, QStringLiteral("QQ"));
  grid.OnCellChanged(0, 6, QStringLiteral("Hockey"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  ASSERT_EQ(Sent().size(), 1u);
  ASSERT_EQ(grid.GetItemCount(), 1);
  // The first id handed out in an empty table is 1.
  EXPECT_EQ(grid.GetCellText(0, 1), "1");
  EXPECT_EQ(grid.GetCellText(0, 2), "QQ");
  EXPECT_EQ(grid.GetCellText(0, 4), "New League");
  EXPECT_EQ(grid.GetCellText(0, 6), "Hockey");
}

// ---- Teams ----

class TsnTeamsPage : public TsnListPages {
 protected:
  void SetUp() override {
    TsnListPages::SetUp();
    // The base SetUp may have ended early on a failed ASSERT, and Seed would then work on a
    // database that was never opened.
    if (HasFatalFailure()) return;
    // The rows differ on purpose. The Disabled flag is stored as "false", "0" and "TRUE", team 102
    // has no rank, and team 201 belongs to league 6569 and has no division. The tests check that
    // these stored forms survive and that 201 is listed under its own league alone.
    Seed(
        u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
        u"<Record><TMID>101</TMID><LGID>6567</LGID><TMRANK>3</TMRANK><CODE>NTH</CODE>"
        u"<LOC>North</LOC><SHORTNAME>NTH</SHORTNAME><LONGNAME>North Long</LONGNAME>"
        u"<NICKNAME>Norths</NICKNAME><DIVID>16</DIVID><CONFID>3</CONFID>"
        u"<DISABLED>false</DISABLED></Record>"
        u"<Record><TMID>102</TMID><LGID>6567</LGID><CODE>STH</CODE>"
        u"<LOC>South</LOC><SHORTNAME>STH</SHORTNAME><LONGNAME>South Long</LONGNAME>"
        u"<NICKNAME>Souths</NICKNAME><DIVID>18</DIVID><CONFID>4</CONFID>"
        u"<DISABLED>0</DISABLED></Record>"
        u"<Record><TMID>103</TMID><LGID>6567</LGID><TMRANK>8</TMRANK><CODE>EST</CODE>"
        u"<LOC>East</LOC><SHORTNAME>EST</SHORTNAME><LONGNAME>East Long</LONGNAME>"
        u"<NICKNAME>Easts</NICKNAME><DIVID>15</DIVID><CONFID>3</CONFID>"
        u"<DISABLED>TRUE</DISABLED></Record>"
        u"<Record><TMID>201</TMID><LGID>6569</LGID><TMRANK>1</TMRANK><CODE>WST</CODE>"
        u"<LOC>West</LOC><SHORTNAME>WST</SHORTNAME><LONGNAME>West Long</LONGNAME>"
        u"<NICKNAME>Wests</NICKNAME><CONFID>69</CONFID>"
        u"<DISABLED>false</DISABLED></Record></Records>");
  }
  CTSNPPTeams* OpenTeams(ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
    auto* page = Open<CTSNPPTeams>(site);
    // The entry "AC -- NBA" is league 6567, which holds three of the four seeded teams.
    Choose(QStringLiteral("AC -- NBA"));
    return page;
  }
  // Picks a league by the full text of its entry. If the page is dirty the page asks whether to
  // save, so callers with pending edits must have a ScopedMessageBoxAnswers in place.
  void Choose(const QString& league) {
    QComboBox* combo = Find<QComboBox>(IDC_TSN_TEAMS_LEAGUE);
    ASSERT_NE(combo, nullptr);
    const int index = combo->findText(league);
    ASSERT_GE(index, 0) << league.toStdString();
    combo->setCurrentIndex(index);
  }
};

TEST_F(TsnTeamsPage, ShowsTheLeaguesTeamsInTheirColumns) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  QTableView* view = Find<QTableView>(IDC_TSN_TEAMS_LIST);
  EXPECT_EQ(Captions(view), QStringList({"", "Team ID", "Rank", "Code", "Location", "Short Name",
                                         "Long Name", "Nickname", "Conf", "Div", "Disabled"}));
  EXPECT_TRUE(AtLeast(Widths(view), {60, 40, 50, 60, 60, 80, 80, 40, 60, 60}));
  EXPECT_EQ(grid.m_nPageKind, 5);
  EXPECT_EQ(grid.m_bstrLeagueId, "6567");
  EXPECT_TRUE(grid.Options() & CGridListCtrl::kCheckBoxCells);
  EXPECT_FALSE(Find<QPushButton>(IDC_TSN_TEAMS_ADD)->isVisible());
  EXPECT_FALSE(Find<QPushButton>(IDC_TSN_TEAMS_DELETE)->isVisible());
  ASSERT_EQ(grid.GetItemCount(), 3);  // 6569's team is not listed
  // The cells show resolved values: CONFID 3 reads East and 4 reads West, DIVID 16 reads
  // EastAtlantic. A missing rank is an empty cell. The stored "0" of team 102 reads "false",
  // whereas the stored "TRUE" of team 103 is shown unchanged.
  const QStringList expected[] = {
      {"101", "3", "NTH", "North", "NTH", "North Long", "Norths", "East", "EastAtlantic", "false"},
      {"102", "", "STH", "South", "STH", "South Long", "Souths", "West", "WestSouthwest", "false"},
      {"103", "8", "EST", "East", "EST", "East Long", "Easts", "East", "EastSoutheast", "TRUE"}};
  for (const QStringList& cells : expected) {
    const int row = RowOf(grid, cells[0]);
    ASSERT_GE(row, 0) << cells[0].toStdString();
    QStringList shown;
    for (int column = 1; column <= 10; ++column) shown << grid.GetCellText(row, column);
    EXPECT_EQ(shown, cells);
    // Each row also carries its team id as a number in its item data.
    EXPECT_EQ(grid.GetItemData(row), cells[0].toLongLong());
  }
  // The stored forms: ids and the flag as stored.
  std::vector<QString> fields;
  // GetRowFields gives the stored forms behind the cells: for team 102 the ids 4 and 18 in place
  // of West and WestSouthwest, and "0" where the cell reads "false".
  ASSERT_EQ(page->GetRowFields(RowOf(grid, QStringLiteral("102")), fields), S_OK);
  EXPECT_EQ(fields, (std::vector<QString>{"102", "", "STH", "South", "STH", "South Long", "Souths",
                                          "4", "18", "0"}));
}

TEST_F(TsnTeamsPage, TheGridTogglesTheDisabledFlagAndOffersTheLeaguesNames) {
  ComPtr<platform::ComObject<RecordingSite>> site;
  auto* page = OpenTeams(&site);
  CPageGridCtrl& grid = page->Grid();
  // Collects the cellChanged notices as pairs of row and column, to be cleared before each step
  // that counts them.
  std::vector<std::pair<int, int>> changed;
  QObject::connect(&grid, &CPageGridCtrl::cellChanged, &grid,
                   [&changed](int row, int column) { changed.emplace_back(row, column); });
  const int north = RowOf(grid, QStringLiteral("101"));
  const int east = RowOf(grid, QStringLiteral("103"));
  // An edit closed with the same text changes nothing.
  grid.OnCellChanged(north, 4, QStringLiteral("North"));
  EXPECT_EQ(static_cast<int>(changed.size()), 0);
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  // Column 8 lists the league's conferences, the cell's selected.
  int selected = -1;
  EXPECT_EQ(Offered(grid, north, 8, &selected), QStringList({"East", "West"}));
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(Offered(grid, RowOf(grid, QStringLiteral("102")), 8, &selected),
            QStringList({"East", "West"}));
  EXPECT_EQ(selected, 1);
  // Opening an editor to read its list is no change and must not raise a notice.
  EXPECT_EQ(static_cast<int>(changed.size()), 0);

  // The entries build on each other: the second toggle of team 103 starts from the "false" the
  // first one left. The text is read without regard to case, as "TRUE" becomes "false", and is
  // written back in lower case.
  const struct {
    int row;
    QString before;
    QString after;
  } toggles[] = {{east, "TRUE", "false"}, {east, "false", "true"}, {north, "false", "true"}};
  for (const auto& toggle : toggles) {
    changed.clear();
    EXPECT_EQ(grid.GetCellText(toggle.row, 10), toggle.before);
    grid.EditCell(toggle.row, 10);
    EXPECT_EQ(grid.GetCellText(toggle.row, 10), toggle.after);
    ASSERT_EQ(static_cast<int>(changed.size()), 1);
    EXPECT_EQ(changed[0].first, toggle.row);
    EXPECT_EQ(changed[0].second, 10);
  }
  // Any other text stays, and the notice still comes.
  changed.clear();
  // Puts a text into the cell that is neither true nor false, to see what EditCell makes of it.
  grid.SetItemText(north, 10, QStringLiteral("yes"));
  grid.EditCell(north, 10);
  EXPECT_EQ(grid.GetCellText(north, 10), "yes");
  EXPECT_EQ(static_cast<int>(changed.size()), 1);
  // Four notices were raised by now, three toggles and the edit of "yes", yet the site heard of it
  // once, because the page was already dirty after the first.
  EXPECT_EQ(Dirties(*site), 1);

  // The other league's names.
  {
    // The toggles left the page dirty, so changing the league brings up the question; No drops
    // them.
    ScopedMessageBoxAnswers boxes({{"TSN Teams", IDNO}});
    Choose(QStringLiteral("AE -- CBASK"));
  }
  ASSERT_EQ(grid.GetItemCount(), 1);
  // Team 201 has CONFID 69. The league offers a plain "Mountain West" as well, so the selected
  // entry is checked by its text and not by its position.
  EXPECT_EQ(grid.GetCellText(0, 8), "Mountain West (69)");
  const QStringList names = Offered(grid, 0, 8, &selected);
  EXPECT_TRUE(names.contains(QStringLiteral("Mountain West")));
  EXPECT_TRUE(names.contains(QStringLiteral("Mountain West (69)")));
  EXPECT_EQ(names.value(selected), "Mountain West (69)");
}

TEST_F(TsnTeamsPage, SavesOnlyWhatTheOperatorChanged) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("101")), 4, QStringLiteral("Northern"));
  // A check box cell has no text to type: EditCell itself flips it, here from "TRUE" to "false".
  grid.EditCell(RowOf(grid, QStringLiteral("103")), 10);
  ASSERT_EQ(Held()->Apply(), S_OK);
  auto sent = Sent();
  // One document per edited row, in list order. Team 102 was not touched and is not sent.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(At(sent[0], u"/Records/Table/@name"), std::vector<std::u16string>{u"TEAMS"});
  EXPECT_EQ(At(sent[0], u"/Records/Record/TMID"), std::vector<std::u16string>{u"101"});
  EXPECT_EQ(At(sent[0], u"/Records/Record/LOC"), std::vector<std::u16string>{u"Northern"});
  EXPECT_EQ(At(sent[0], u"/Records/Record/DISABLED"), std::vector<std::u16string>{u"false"});
  EXPECT_EQ(At(sent[1], u"/Records/Record/TMID"), std::vector<std::u16string>{u"103"});
  EXPECT_EQ(At(sent[1], u"/Records/Record/DISABLED"), std::vector<std::u16string>{u"false"});
  // The cell shows the name of the division, but the document carries its id, as stored.
  EXPECT_EQ(At(sent[1], u"/Records/Record/DIVID"), std::vector<std::u16string>{u"15"});
  EXPECT_EQ(DriverValue(u"SELECT LOC FROM TEAMS WHERE TMID = 101"), u"Northern");
  EXPECT_EQ(DriverValue(u"SELECT DISABLED FROM TEAMS WHERE TMID = 103"), u"false");
  // The cell of team 102 reads "false" while "0" is stored. The value must still be "0" after the
  // save, or displaying a row would be enough to rewrite it.
  EXPECT_EQ(DriverValue(u"SELECT DISABLED FROM TEAMS WHERE TMID = 102"), u"0");
  // Two documents were stored, but one Apply sends one refresh.
  EXPECT_EQ(Refreshes(1), 1);
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  ASSERT_EQ(grid.GetItemCount(), 3);
  EXPECT_EQ(grid.GetCellText(RowOf(grid, QStringLiteral("103")), 10), "false");

  // A conference chosen by its short name is stored by its id; the division
  // stays.
  Recorder().Forget();
  // The name has to be turned back into an id among the conferences of the team's own league: in
  // 6567 "West" is 4.
  grid.OnCellChanged(RowOf(grid, QStringLiteral("101")), 8, QStringLiteral("West"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(DriverValue(u"SELECT CONFID FROM TEAMS WHERE TMID = 101"), u"4");
  EXPECT_EQ(DriverValue(u"SELECT DIVID FROM TEAMS WHERE TMID = 101"), u"16");
}

TEST_F(TsnTeamsPage, AnUnknownDivisionIdIsKeptOverAnUnrelatedEdit) {
  Seed(
      u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
      u"<Record><TMID>104</TMID><LGID>6567</LGID><TMRANK>9</TMRANK><CODE>LST</CODE>"
      u"<LOC>Lost</LOC><SHORTNAME>LST</SHORTNAME><LONGNAME>Lost Long</LONGNAME>"
      u"<NICKNAME>Losts</NICKNAME><DIVID>999</DIVID><CONFID>3</CONFID>"
      u"<DISABLED>0</DISABLED></Record></Records>");
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  const int row = RowOf(grid, QStringLiteral("104"));
  ASSERT_GE(row, 0);
  // Division 999 does not exist, so there is no name to show and the cell is empty.
  EXPECT_EQ(grid.GetCellText(row, 9), "");
  grid.OnCellChanged(row, 7, QStringLiteral("Lostlings"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(DriverValue(u"SELECT NICKNAME FROM TEAMS WHERE TMID = 104"), u"Lostlings");
  // The save must send the stored 999. Taking the empty cell as the new value would wipe the
  // division through an edit of the nickname.
  EXPECT_EQ(DriverValue(u"SELECT DIVID FROM TEAMS WHERE TMID = 104"), u"999");
  EXPECT_EQ(DriverValue(u"SELECT DISABLED FROM TEAMS WHERE TMID = 104"), u"0");
}

TEST_F(TsnTeamsPage, DeletedAndAddedRowsAreWrittenOnlyWhenTheyChangeTheTable) {
  ComPtr<platform::ComObject<RecordingSite>> site;
  auto* page = OpenTeams(&site);
  CPageGridCtrl& grid = page->Grid();
  // Added and deleted before Apply: nothing.
  Find<QPushButton>(IDC_TSN_TEAMS_ADD)->click();
  const int added = grid.GetItemCount() - 1;
  // A new row starts with default texts, and the cursor stands in the short name, ready for
  // typing.
  EXPECT_EQ(grid.GetCellText(added, 5), "New Team");
  EXPECT_EQ(grid.GetCellText(added, 10), "false");
  EXPECT_EQ(grid.CurrentColumn(), 5);
  grid.SetItemState(added, LVIS_SELECTED, LVIS_SELECTED);
  Find<QPushButton>(IDC_TSN_TEAMS_DELETE)->click();
  ASSERT_EQ(grid.GetItemCount(), 3);
  // The row was never stored, so its deletion leaves nothing to delete in the table, although the
  // page went dirty in between.
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());

  // Rows 2 and 0 selected: both gone, the page dirty once.
  site->statuses.clear();
  // Row 1 is the one left unselected between the other two. Its id is noted now, because it will
  // be row 0 after the deletion.
  const QString kept = grid.GetCellText(1, 1);
  grid.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  grid.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
  // Removing row 0 moves the later rows up by one, so the row selected as 2 is then row 1. The
  // check below on the surviving id shows that the right two rows went.
  page->DeleteSelectedRows();
  ASSERT_EQ(grid.GetItemCount(), 1);
  EXPECT_EQ(grid.GetCellText(0, 1), kept);
  EXPECT_EQ(Dirties(*site), 1);
  // Only 101's delete is wanted here: put the other one back.
  {
    // One answer serves both changes: the first finds the page dirty and asks, No discards the
    // pending deletions, and the way back finds a clean page and asks nothing.
    ScopedMessageBoxAnswers boxes({{"TSN Teams", IDNO}});
    Choose(QStringLiteral("AE -- CBASK"));
    Choose(QStringLiteral("AC -- NBA"));
  }
  ASSERT_EQ(grid.GetItemCount(), 3);
  grid.SetItemState(RowOf(grid, QStringLiteral("101")), LVIS_SELECTED, LVIS_SELECTED);
  page->DeleteSelectedRows();
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(At(sent[0], u"/Records/Table/@action"), std::vector<std::u16string>{u"Delete"});
  // The key and the hidden league of the stored record; none of the shown
  // fields.
  EXPECT_EQ(At(sent[0], u"/Records/Record/TMID"), std::vector<std::u16string>{u"101"});
  EXPECT_EQ(At(sent[0], u"/Records/Record/*"), (std::vector<std::u16string>{u"101", u"6567"}));
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM TEAMS WHERE TMID = 101"), u"0");
  // Three teams were seeded in this league and one was deleted; the two deletions dropped earlier
  // left no trace.
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM TEAMS WHERE LGID = 6567"), u"2");
}

TEST_F(TsnTeamsPage, ARefusedStoreStopsTheSaveAndKeepsThePageDirty) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  for (const char* id : {"101", "102", "103"})
    grid.OnCellChanged(RowOf(grid, QString::fromLatin1(id)), 7, QStringLiteral("Refused"));
  // Of the stores that follow, the second is answered with E_ACCESSDENIED.
  Recorder().RefuseApply(2, E_ACCESSDENIED);
  {
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    EXPECT_EQ(Held()->Apply(), E_ACCESSDENIED);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  // The refused document was recorded too, hence two; the third team was never sent, as the save
  // stops at the first failure.
  EXPECT_EQ(Sent().size(), 2u);
  // The rows saved before the refusal stay saved. Team 101 has its new nickname while 102 and 103
  // keep theirs.
  EXPECT_EQ(DriverValue(u"SELECT NICKNAME FROM TEAMS WHERE TMID = 101"), u"Refused");
  EXPECT_EQ(DriverValue(u"SELECT NICKNAME FROM TEAMS WHERE TMID = 102"), u"Souths");
  EXPECT_EQ(DriverValue(u"SELECT NICKNAME FROM TEAMS WHERE TMID = 103"), u"Easts");
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  // No refresh goes out when Apply fails, even though one row was stored.
  EXPECT_EQ(Refreshes(0), 0);
}

TEST_F(TsnTeamsPage, ALeagueChangeAsksFirst) {
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  QComboBox* combo = Find<QComboBox>(IDC_TSN_TEAMS_LEAGUE);
  // No: the new league, the page clean, nothing written.
  grid.OnCellChanged(RowOf(grid, QStringLiteral("101")), 4, QStringLiteral("Dropped"));
  {
    ScopedMessageBoxAnswers boxes({{"TSN Teams", IDNO}});
    Choose(QStringLiteral("AE -- CBASK"));
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(U8(boxes.Requests()[0].text), kChangePrompt);
    EXPECT_EQ(boxes.Requests()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  }
  // No counts as handled: the edit is dropped and the page is clean before the other league's
  // teams are listed.
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  EXPECT_EQ(grid.m_bstrLeagueId, "6569");
  ASSERT_EQ(grid.GetItemCount(), 1);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(DriverValue(u"SELECT LOC FROM TEAMS WHERE TMID = 101"), u"North");

  // Yes with the save refused: the old league stays with its edits.
  Choose(QStringLiteral("AC -- NBA"));
  grid.OnCellChanged(RowOf(grid, QStringLiteral("101")), 4, QStringLiteral("Kept"));
  // Makes the very next store fail, so that the Yes answered below cannot be carried out.
  Recorder().RefuseApply(1, E_ACCESSDENIED);
  {
    // The answers are matched in the order the boxes appear: first the question, then the error of
    // the refused save.
    ScopedMessageBoxAnswers boxes({{"TSN Teams", IDYES}, {"Database Error", IDOK}});
    Choose(QStringLiteral("AE -- CBASK"));
    EXPECT_EQ(boxes.Requests().size(), 2u);
  }
  // The combo box had already moved to the new entry when the save failed, so the page has to put
  // it back to the league whose edits it still holds.
  EXPECT_EQ(combo->currentText(), "AC -- NBA");
  EXPECT_EQ(grid.m_bstrLeagueId, "6567");
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  EXPECT_EQ(grid.GetCellText(RowOf(grid, QStringLiteral("101")), 4), "Kept");
  EXPECT_EQ(DriverValue(u"SELECT LOC FROM TEAMS WHERE TMID = 101"), u"North");
  EXPECT_EQ(Refreshes(0), 0);

  // Yes: saved, then the new league.
  {
    ScopedMessageBoxAnswers boxes({{"TSN Teams", IDYES}});
    Choose(QStringLiteral("AE -- CBASK"));
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  // The edit made before the refusal was saved without being typed again; the refusal applied to a
  // single store.
  EXPECT_EQ(DriverValue(u"SELECT LOC FROM TEAMS WHERE TMID = 101"), u"Kept");
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  EXPECT_EQ(grid.m_bstrLeagueId, "6569");
  EXPECT_EQ(grid.GetCellText(0, 1), "201");
  // The running total is 1: neither the dropped edit nor the refused save sent a refresh.
  EXPECT_EQ(Refreshes(1), 1);
}

TEST_F(TsnTeamsPage, TheLeagueSelectorOffersLeaguesWithACode) {
  auto* page = Open<CTSNPPTeams>();
  QComboBox* combo = Find<QComboBox>(IDC_TSN_TEAMS_LEAGUE);
  ASSERT_GT(combo->count(), 5);
  EXPECT_EQ(combo->itemText(0), "AA -- MLB");
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(combo->findText(QStringLiteral(" -- AL")), -1);
  // An entry is the code, " -- " and the name. A league without a code would start with the
  // separator, as " -- AL" would, and must not be offered at all.
  for (int i = 0; i < combo->count(); ++i) {
    EXPECT_FALSE(combo->itemText(i).startsWith(QStringLiteral(" -- "))) << i;
    EXPECT_FALSE(combo->itemText(i).endsWith(QStringLiteral(" -- AL"))) << i;
    EXPECT_FALSE(combo->itemText(i).endsWith(QStringLiteral(" -- NL"))) << i;
  }
  // The first league is the page's and the grid's.
  EXPECT_EQ(page->LeagueIndex, 0);
  // The first entry is selected without any click, and page and grid must agree on its league id
  // from the start.
  EXPECT_EQ(page->Grid().m_bstrLeagueId, "6565");
}

TEST_F(TsnTeamsPage, ShortNamesWithQuotesFindTheirDivision) {
  // One name holds double quotes, the other an apostrophe and double quotes together. A lookup
  // that places the name between quotes of either kind would break on the second.
  Seed(
      u"<Records><Table name=\"DIVISIONS\" action=\"Update\"/>"
      u"<Record><DIVID>90</DIVID><LGID>6567</LGID><SHORTNAME>East \"A\"</SHORTNAME>"
      u"<LONGNAME>East A</LONGNAME><DISP_NAME>East A</DISP_NAME></Record>"
      u"<Record><DIVID>91</DIVID><LGID>6567</LGID><SHORTNAME>O'East \"B\"</SHORTNAME>"
      u"<LONGNAME>East B</LONGNAME><DISP_NAME>East B</DISP_NAME></Record></Records>");
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("101")), 9, QStringLiteral("East \"A\""));
  grid.OnCellChanged(RowOf(grid, QStringLiteral("102")), 9, QStringLiteral("O'East \"B\""));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_EQ(DriverValue(u"SELECT DIVID FROM TEAMS WHERE TMID = 101"), u"90");
  EXPECT_EQ(DriverValue(u"SELECT DIVID FROM TEAMS WHERE TMID = 102"), u"91");
  EXPECT_EQ(grid.GetCellText(RowOf(grid, QStringLiteral("102")), 9), "O'East \"B\"");
}

TEST_F(TsnTeamsPage, AShortNameOfTwoConferencesIsRefused) {
  // League 6567 now has two conferences called West, 4 and 77, so the short name no longer tells
  // which id to store.
  Seed(
      u"<Records><Table name=\"CONFERENCES\" action=\"Update\"/><Record><CONFID>77</CONFID>"
      u"<LGID>6567</LGID><SHORTNAME>West</SHORTNAME><LONGNAME>Other West</LONGNAME>"
      u"<DISP_NAME>Other West</DISP_NAME></Record></Records>");
  auto* page = OpenTeams();
  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("101")), 8, QStringLiteral("West"));
  {
    ScopedMessageBoxAnswers boxes({{"TSN Teams", IDOK}});
    // Nothing is guessed: Apply reports the name, sends no document and leaves the page dirty, so
    // the operator can choose again.
    EXPECT_EQ(Held()->Apply(), E_INVALIDARG);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(U8(boxes.Requests()[0].text),
              "'West' matches more than one entry. Choose an entry that is unique.");
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  EXPECT_EQ(DriverValue(u"SELECT CONFID FROM TEAMS WHERE TMID = 101"), u"3");
}

// ---- Rosters ----

TEST(TsnRosters, TheDownloadGoesToTheConfiguredWebHost) {
  // The host and port of the setting replace the host of the looked-up address while the path
  // stays. Blanks around the setting are trimmed. An empty setting gives S_FALSE and an address
  // without a host gives E_INVALIDARG, both with the result left empty.
  const struct {
    const char* lookup;
    const char* host;
    HRESULT result;
    const char* address;
  } cases[] = {
      {"http://tsn.invalid/Rosters/Salem.asp", "127.0.0.1:8080", S_OK,
       "http://127.0.0.1:8080/Rosters/Salem.asp"},
      {"http://tsn.invalid/Rosters/Salem.asp", " 127.0.0.1 ", S_OK,
       "http://127.0.0.1/Rosters/Salem.asp"},
      {"http://tsn.invalid/Rosters/Salem.asp", "", S_FALSE, ""},
      {"Rosters/Salem.asp", "127.0.0.1", E_INVALIDARG, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lookup);
    QString address;
    EXPECT_EQ(CTSNPPRosters::PageAddress(QString::fromLatin1(c.lookup),
                                         QString::fromLatin1(c.host), address),
              c.result);
    EXPECT_EQ(address, c.address);
  }
}

// Fixture of the Rosters page. Team 4999 is seeded between 4801 and 4802 because it has no entry
// in the address lookup, which lets the tests reach the case of a team without a page in the
// middle of a league.
class TsnRostersPage : public TsnListPages {
 protected:
  void SetUp() override {
    TsnListPages::SetUp();
    if (HasFatalFailure()) return;
    Seed(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
         u"<Record><TMID>4801</TMID><LGID>6565</LGID><CODE>NTH</CODE><LOC>North</LOC></Record>"
         u"<Record><TMID>4999</TMID><LGID>6565</LGID><CODE>WST</CODE><LOC>West</LOC></Record>"
         u"<Record><TMID>4802</TMID><LGID>6565</LGID><CODE>STH</CODE><LOC>South</LOC></Record>"
         u"<Record><TMID>6801</TMID><LGID>6568</LGID><CODE>HNA</CODE><LOC>Ice</LOC></Record>"
         u"</Records>");
    // Builds one player record from id, team and last name; the other fields are the same for all,
    // so tests tell the players apart by these three.
    const auto player = [](const char16_t* id, const char16_t* team, const char16_t* name) {
      return std::u16string(u"<Record><PLRID>") + id + u"</PLRID><TMID>" + team +
             u"</TMID><FIRSTNAME>P</FIRSTNAME><LASTNAME>" + name +
             u"</LASTNAME><JERSEY>7</JERSEY><POSITION>C</POSITION><DISP_NAME>P " + name +
             u"</DISP_NAME><BATS>R</BATS><THROWS>L</THROWS><DOB>2000-01-01</DOB>"
             u"<HOMETOWN>Salem</HOMETOWN><YEAR>2024</YEAR></Record>";
    };
    Seed(u"<Records><Table name=\"ROSTERS\" action=\"Update\"/>" + player(u"48011", u"4801", u"One") +
         player(u"48012", u"4801", u"Two") + player(u"48021", u"4802", u"Three") + u"</Records>");
  }
  CTSNPPRosters* OpenRosters(ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
    auto* page = Open<CTSNPPRosters>(site);
    // League 6565 is the one whose rosters can be downloaded, so most tests start there.
    Choose(*page, QStringLiteral("6565"));
    return page;
  }
  void Choose(CTSNPPRosters& page, const QString& league) {
    QComboBox* combo = Find<QComboBox>(IDC_TSN_ROSTERS_LEAGUE);
    ASSERT_NE(combo, nullptr);
    // LeagueIdArray runs parallel to the entries of the combo box, so the position of the id is
    // also the index to select.
    const auto found = std::find(page.LeagueIdArray.begin(), page.LeagueIdArray.end(), league);
    ASSERT_NE(found, page.LeagueIdArray.end()) << league.toStdString();
    combo->setCurrentIndex(static_cast<int>(found - page.LeagueIdArray.begin()));
  }
  void ChooseTeam(const QString& team) {
    QComboBox* combo = Find<QComboBox>(IDC_TSN_ROSTERS_TEAM);
    for (int i = 0; i < combo->count(); ++i)
      if (combo->itemText(i).startsWith(team + QLatin1Char(' '))) combo->setCurrentIndex(i);
  }
  bool Enabled(int id) { return Find<QPushButton>(id)->isEnabled(); }
  // The message boxes a click on `button` shows.
  std::vector<std::u16string> Messages(int button) {
    // Answers a box titled "Download Failed" should one appear. A click that shows no box returns
    // an empty list, which is how a test recognises a download without complaint.
    ScopedMessageBoxAnswers boxes({{"Download Failed", IDOK}});
    Find<QPushButton>(button)->click();
    std::vector<std::u16string> texts;
    for (const auto& request : boxes.Requests()) texts.push_back(request.text);
    return texts;
  }
};

TEST_F(TsnRostersPage, TheButtonsFollowTheLeagueAndTheTeam) {
  auto* page = Open<CTSNPPRosters>();
  // At the start the buttons already follow the selection.
  const bool mlb = page->LeagueIndex >= 0 &&
                   page->LeagueIdArray[static_cast<size_t>(page->LeagueIndex)] == u"6565";
  EXPECT_EQ(Enabled(IDC_TSN_ROSTERS_GET), mlb);
  EXPECT_EQ(Enabled(IDC_TSN_ROSTERS_ADD), page->TeamIndex >= 0);
  Choose(*page, QStringLiteral("6565"));
  for (int id : {IDC_TSN_ROSTERS_GET, IDC_TSN_ROSTERS_GET_ALL, IDC_TSN_ROSTERS_ADD,
                 IDC_TSN_ROSTERS_DELETE})
    EXPECT_TRUE(Enabled(id)) << id;
  QComboBox* teams = Find<QComboBox>(IDC_TSN_ROSTERS_TEAM);
  ASSERT_EQ(teams->count(), 3);
  EXPECT_EQ(teams->itemText(0), "4801 NTH -- North");
  // The teams keep the order in which they were stored, 4999 before 4802, and are not sorted by
  // id. Downloading all rosters relies on the same order.
  EXPECT_EQ(page->TeamIdArray, (std::vector<QString>{"4801", "4999", "4802"}));
  CPageGridCtrl& grid = page->Grid();
  QTableView* view = Find<QTableView>(IDC_TSN_ROSTERS_LIST);
  EXPECT_EQ(Captions(view), QStringList({"", "ID", "First Name", "Last Name", "#", "Pos",
                                         "Display Name", "Bats", "Throws", "DOB", "Hometown",
                                         "Year"}));
  EXPECT_TRUE(AtLeast(Widths(view), {60, 100, 100, 30, 40, 150, 40, 60, 80, 150, 40}));
  EXPECT_EQ(grid.m_nPageKind, 6);
  ASSERT_EQ(grid.GetItemCount(), 2);
  EXPECT_EQ(grid.GetCellText(0, 6), "P One");
  // A batter can switch sides, so Bats offers S beside R and L; Throws offers two entries.
  EXPECT_EQ(Offered(grid, 0, 7), QStringList({"R", "L", "S"}));
  EXPECT_EQ(Offered(grid, 0, 8), QStringList({"R", "L"}));

  Choose(*page, QStringLiteral("6568"));
  // This league has a team, so players can be added, but its rosters cannot be downloaded.
  EXPECT_FALSE(Enabled(IDC_TSN_ROSTERS_GET));
  EXPECT_FALSE(Enabled(IDC_TSN_ROSTERS_GET_ALL));
  EXPECT_TRUE(Enabled(IDC_TSN_ROSTERS_ADD));
  // A league without teams: nothing to add to, nothing to download.
  Choose(*page, QStringLiteral("6567"));
  EXPECT_FALSE(Enabled(IDC_TSN_ROSTERS_ADD));
  EXPECT_FALSE(Enabled(IDC_TSN_ROSTERS_DELETE));
  // No answers are prepared because no box may appear.
  ScopedMessageBoxAnswers boxes({});
  // The handlers are called directly, since click() does nothing on a disabled button. They answer
  // S_FALSE, which means that nothing was to be done.
  EXPECT_EQ(page->OnGetRoster(), S_FALSE);
  EXPECT_EQ(page->OnGetAllRosters(), S_FALSE);
  EXPECT_TRUE(boxes.Requests().empty());
}

TEST_F(TsnRostersPage, DownloadsNeedAnAddressAndAWebHost) {
  // The lookup: the sixty teams of 6565 in order, each on the placeholder host.
  ComPtr<IXMLDOMDocument> lookup;
  ASSERT_EQ(LoadXmlResource(IDR_ROSTER_ADDRESSES, "XML", lookup.ReleaseAndGetAddressOf()), S_OK);
  const auto ids = Texts(lookup.Get(), u"/Records/Record/TMID");
  ASSERT_EQ(ids.size(), 60u);
  EXPECT_EQ(ids.front(), u"4801");
  EXPECT_EQ(ids.back(), u"4860");
  for (const auto& address : Texts(lookup.Get(), u"/Records/Record/ADDRESS")) {
    // rfind with position 0 looks at the start of the text alone, so this asks whether the address
    // begins with the prefix.
    EXPECT_EQ(address.rfind(u"http://tsn.invalid/Rosters/", 0), 0u) << U8(address);
    EXPECT_EQ(address.substr(address.size() - 4), u".asp");
  }

  OpenRosters();
  const std::u16string failed = u"Team download failed. Failed to download the team roster page.";
  // No web host: nothing is fetched.
  EXPECT_EQ(Messages(IDC_TSN_ROSTERS_GET), std::vector<std::u16string>{failed});
  EXPECT_EQ(Messages(IDC_TSN_ROSTERS_GET_ALL), std::vector<std::u16string>{failed});
  // A team outside the lookup.
  ChooseTeam(QStringLiteral("4999"));
  // No web host is set at this point either, yet the message is about the address: the lookup by
  // team comes before the host is needed.
  EXPECT_EQ(Messages(IDC_TSN_ROSTERS_GET),
            std::vector<std::u16string>{
                u"Team download failed. Could not find URL to download rosters from."});
  // With a web host the driver is asked; a download that fails (nothing
  // listens on the discard port) is reported and stops "Get All Rosters" at
  // the first team.
  driverframework_test::SetSettingText(CTSNDriver::kSettingsKey, u"WebHost", u"127.0.0.1:9");
  // Back to a team that has an address, so that the failure now comes from the connection.
  ChooseTeam(QStringLiteral("4801"));
  EXPECT_EQ(Messages(IDC_TSN_ROSTERS_GET), std::vector<std::u16string>{failed});
  EXPECT_EQ(Messages(IDC_TSN_ROSTERS_GET_ALL),
            std::vector<std::u16string>{u"League Roster download failed. Failed to download "
                                        u"the team roster page for TeamID 4801."});
}

// The roster pages from an HTTP server on 127.0.0.1 named by "WebHost": the
// placeholder host of the lookup is replaced, the driver stores the page's
// players and the list shows them.
class TsnRosterDownloads : public TsnRostersPage {
 protected:
  // Points the driver's setting at the test server. The port is part of the text because
  // PageAddress takes the setting as a whole in place of the lookup's host.
  void UseServer() {
    driverframework_test::SetSettingText(
        CTSNDriver::kSettingsKey, u"WebHost",
        u"127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(server_.Port())));
  }
  // A roster page in the provider's layout: a layout table around the
  // roster, a caption cell with attributes, upper-case tags.
  static platform::test::HttpFixture::Route Page(const std::string& last) {
    // The data row has nine cells. The first is the jersey number, followed by first and last
    // name; last is the part a test chooses, to recognise the stored player.
    platform::test::HttpFixture::Route route;
    route.contentType = "text/html";
    route.body =
        "<HTML><BODY><TABLE class=layout><TR><TD><TABLE id=roster><TR><TH colspan=9 "
        "class=cap>Roster</TH></TR><TR><TH>No</TH><TH>First</TH><TH>Last</TH></TR>"
        "<TR><TD>5</TD><TD>P</TD><TD>" + last + "</TD><TD>SS</TD><TD>R</TD><TD>R</TD>"
        "<TD>1999-05-06</TD><TD>Salem</TD><TD>2</TD></TR></TABLE></TD></TR></TABLE></BODY></HTML>";
    return route;
  }
  // The roster requests; the driver's own team list download asks the same
  // host when its day is due.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    // Keeps the method with the path, so that a test also sees that the page was fetched with GET.
    for (const auto& request : server_.Requests())
      if (request.path.rfind("/Rosters/", 0) == 0) paths.push_back(request.method + " " + request.path);
    return paths;
  }

  // A member of the fixture, so it still exists while TearDown disconnects the driver and is
  // destroyed afterwards.
  platform::test::HttpFixture server_;
};

TEST_F(TsnRosterDownloads, GetRosterStoresThePagesPlayersAndShowsThem) {
  UseServer();
  // This is the path the lookup holds for team 4801, the first of the league.
  server_.AddRoute("/Rosters/Ashford.asp", Page("Five"));
  auto* page = OpenRosters();
  ASSERT_TRUE(Find<QComboBox>(IDC_TSN_ROSTERS_TEAM)->currentText().startsWith("4801 "));
  EXPECT_TRUE(Messages(IDC_TSN_ROSTERS_GET).empty());
  EXPECT_EQ(Paths(), std::vector<std::string>{"GET /Rosters/Ashford.asp"});
  EXPECT_EQ(DriverValue(u"SELECT TMID FROM ROSTERS WHERE LASTNAME = 'Five'"), u"4801");
  // The page has no display name; the stored one is put together from first and last name.
  EXPECT_EQ(DriverValue(u"SELECT DISP_NAME FROM ROSTERS WHERE LASTNAME = 'Five'"), u"P Five");
  CPageGridCtrl& grid = page->Grid();
  // Two players were seeded for this team and the download added one.
  ASSERT_EQ(grid.GetItemCount(), 3);
  bool shown = false;
  // Searches all rows, as the test makes no claim about where the new player is listed.
  for (int row = 0; row < grid.GetItemCount(); ++row)
    shown = shown || (grid.GetCellText(row, 3) == "Five" && grid.GetCellText(row, 6) == "P Five");
  EXPECT_TRUE(shown);
}

TEST_F(TsnRosterDownloads, GetAllRostersStopsAtTheFirstTeamWithoutAnAddress) {
  UseServer();
  server_.AddRoute("/Rosters/Ashford.asp", Page("Five"));
  // This page would be served if asked for. That its path is missing from the requests below shows
  // the loop ended before it, and not that the fetch failed.
  server_.AddRoute("/Rosters/Brookfield.asp", Page("Six"));
  auto* page = OpenRosters();
  EXPECT_EQ(Messages(IDC_TSN_ROSTERS_GET_ALL),
            std::vector<std::u16string>{u"Roster download failed. Could not find URL to download "
                                        u"rosters from for TeamID 4999."});
  // 4801 came first and was stored; 4802, after 4999, was never asked for.
  EXPECT_EQ(Paths(), std::vector<std::string>{"GET /Rosters/Ashford.asp"});
  EXPECT_EQ(DriverValue(u"SELECT TMID FROM ROSTERS WHERE LASTNAME = 'Five'"), u"4801");
  EXPECT_EQ(DriverValue(u"SELECT TMID FROM ROSTERS WHERE LASTNAME = 'Six'"), u"<none>");
  // The roster of the first team is listed although the run as a whole was reported as failed.
  EXPECT_EQ(page->Grid().GetItemCount(), 3);
}

TEST_F(TsnRosterDownloads, AFailingServerOrAnUnusableWebHostIsReported) {
  const std::u16string failed = u"Team download failed. Failed to download the team roster page.";
  server_.Script("/Rosters/Ashford.asp",
                 platform::test::HttpFixture::Answer(500, "Internal Server Error"));
  UseServer();
  OpenRosters();
  EXPECT_EQ(Messages(IDC_TSN_ROSTERS_GET), std::vector<std::u16string>{failed});
  // One request and no second try after the server's error.
  EXPECT_EQ(Paths().size(), 1u);
  // The three seeded players are still there: a failed download must not clear a roster.
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM ROSTERS"), u"3");
  // A host the driver would not use either: nothing is asked for.
  for (const char16_t* host : {u"bad/host", u"127.0.0.1:0", u""}) {
    driverframework_test::SetSettingText(CTSNDriver::kSettingsKey, u"WebHost", host);
    EXPECT_EQ(Messages(IDC_TSN_ROSTERS_GET), std::vector<std::u16string>{failed}) << U8(host);
  }
  // Still the one request from above, so each of these settings was turned down before a
  // connection was tried.
  EXPECT_EQ(Paths().size(), 1u);
}

TEST_F(TsnRostersPage, PlayersAreSavedInTheTrackedFormAndANewOneOnce) {
  auto* page = OpenRosters();
  CPageGridCtrl& grid = page->Grid();
  EXPECT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
  // Changes an existing player's jersey number. The player added next gets a document of its own,
  // and the edited row is sent first.
  grid.OnCellChanged(RowOf(grid, QStringLiteral("48012")), 4, QStringLiteral("99"));
  Find<QPushButton>(IDC_TSN_ROSTERS_ADD)->click();
  const int added = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(added, 2), "New");
  EXPECT_EQ(grid.GetCellText(added, 3), "Player");
  EXPECT_EQ(grid.CurrentRow(), added);
  EXPECT_EQ(grid.CurrentColumn(), 2);
  ASSERT_EQ(Held()->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // Selected by the Table attribute because a tracked document holds two kinds of record: the
  // player and the row in NEWUPDATE that reports the change.
  EXPECT_EQ(At(sent[0], u"/Records/Record[@Table='ROSTERS']/JERSEY"),
            std::vector<std::u16string>{u"99"});
  EXPECT_EQ(At(sent[0], u"/Records/Record[@Table='NEWUPDATE']/PLRID"),
            std::vector<std::u16string>{u"48012"});
  EXPECT_EQ(DriverValue(u"SELECT JERSEY FROM ROSTERS WHERE PLRID = 48012"), u"99");
  // The new player: empty PLRID, the requests, the change row with the names.
  EXPECT_EQ(At(sent[1], u"/Records/Record[@Table='ROSTERS']/PLRID"),
            std::vector<std::u16string>{u""});
  // The new change row needs an id too, and it is requested in the same document through a Resolve
  // element with three parameters.
  EXPECT_EQ(At(sent[1], u"/Records/Resolve[Field='UPDATEID']/Param").size(), 3u);
  EXPECT_EQ(At(sent[1], u"/Records/Record[@Table='NEWUPDATE']/FIRSTNAME"),
            std::vector<std::u16string>{u"New"});
  EXPECT_EQ(At(sent[1], u"/Records/Record[@Table='NEWUPDATE']/LASTNAME"),
            std::vector<std::u16string>{u"Player"});
  // The player's own id is asked for in the same way, from ROSTERS, since the PLRID sent is empty.
  EXPECT_EQ(At(sent[1], u"/Records/Resolve[Field='PLRID']/Table"),
            std::vector<std::u16string>{u"ROSTERS"});
  const std::u16string id =
      DriverValue(u"SELECT PLRID FROM ROSTERS WHERE FIRSTNAME = 'New' AND TMID = 4801");
  ASSERT_NE(id, u"<none>");
  // The change row was stored with the id the player received, although that id was unknown when
  // the document was built.
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM NEWUPDATE WHERE TABLENAME = 'ROSTERS' AND PLRID = " +
                        id),
            u"1");
  EXPECT_GE(RowOf(grid, QString::fromStdU16String(id)), 0);
  EXPECT_EQ(Refreshes(1), 1);
  Recorder().Forget();
  // Same text as before, so no change. Together with the count below it shows that the row has
  // taken over its stored id and is not added again.
  grid.OnCellChanged(RowOf(grid, QString::fromStdU16String(id)), 2, QStringLiteral("New"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM ROSTERS WHERE FIRSTNAME = 'New'"), u"1");
}

// ---- Schedule ----

TEST(TsnSchedule, RunnersStampsAndSports) {
  // The index is a sum of 1 for first base, 2 for second and 4 for third. The value 5 is 4 + 1 and
  // reads "On 1st & 3rd"; 7 is all three.
  const char* runners[] = {"None on", "On 1st",       "On 2nd",       "On 1st & 2nd",
                           "On 3rd",  "On 1st & 3rd", "On 2nd & 3rd", "Bases Loaded"};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(schedule::RunnersText(QString::number(k)), runners[k]);
  // Values outside 0 to 7 and an empty text give an empty cell and no error.
  EXPECT_EQ(schedule::RunnersText(QStringLiteral("8")), "");
  EXPECT_EQ(schedule::RunnersText(QString()), "");
  // The date stamp uses the 24-hour clock without a leading zero, the time the 12-hour clock. Hour
  // 0 becomes 12 AM and hour 12 becomes 12 PM, the two cases a plain remainder by 12 would turn
  // into 0. Minutes have two digits in both, as 9:07 shows.
  const struct {
    WORD hour, minute;
    const char* date;
    const char* time;
  } stamps[] = {{0, 5, "2024-05-07 0:05", "12:05 AM"},
                {9, 7, "2024-05-07 9:07", "9:07 AM"},
                {12, 0, "2024-05-07 12:00", "12:00 PM"},
                {23, 59, "2024-05-07 23:59", "11:59 PM"}};
  for (const auto& stamp : stamps) {
    SYSTEMTIME now{};
    now.wYear = 2024;
    now.wMonth = 5;
    now.wDay = 7;
    now.wHour = stamp.hour;
    now.wMinute = stamp.minute;
    QString date, time;
    CTSNPPSchedule::AddStamps(now, date, time);
    EXPECT_EQ(date, stamp.date);
    EXPECT_EQ(time, stamp.time);
  }
  // The sport is recognised in any case of letters; a text that is none of the four gives None,
  // which leaves the league without editable games.
  const std::pair<const char*, schedule::Sport> sports[] = {
      {"BASEBALL", schedule::Sport::Baseball}, {"basketball", schedule::Sport::Basketball},
      {"Football", schedule::Sport::Football}, {"Hockey", schedule::Sport::Hockey},
      {"Soccer", schedule::Sport::None},       {"Other", schedule::Sport::None}};
  for (const auto& [text, sport] : sports)
    EXPECT_EQ(CTSNPPSchedule::SportOf(QString::fromLatin1(text)), sport) << text;
}

// Fixture of the Schedule page. The teams, players and games are chosen so that a shown cell and
// its stored value differ wherever possible, which lets a test see which of the two a save has
// sent.
class TsnSchedulePage : public TsnListPages {
 protected:
  void SetUp() override {
    TsnListPages::SetUp();
    if (HasFatalFailure()) return;
    // Location, rank and disabled flag are arguments because the schedule shows them in place of
    // the team id stored in a game.
    const auto team = [](const char16_t* id, const char16_t* league, const char16_t* code,
                         const char16_t* location, const char16_t* rank,
                         const char16_t* disabled) {
      return std::u16string(u"<Record><TMID>") + id + u"</TMID><LGID>" + league + u"</LGID><CODE>" +
             code + u"</CODE><LOC>" + location + u"</LOC><TMRANK>" + rank + u"</TMRANK><DISABLED>" +
             disabled + u"</DISABLED></Record>";
    };
    // Team 4803 is disabled, and 4804 and 4805 share the location Central so that a choice by
    // location can be ambiguous. The two teams of 6568 serve the hockey game and one baseball game
    // that names a team of another league.
    Seed(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>" +
         team(u"4801", u"6565", u"NTH", u"North", u"1", u"false") +
         team(u"4999", u"6565", u"WST", u"West", u"5", u"false") +
         team(u"4802", u"6565", u"STH", u"South", u"2", u"false") +
         team(u"4803", u"6565", u"EST", u"East", u"3", u"true") +
         team(u"4804", u"6565", u"CN1", u"Central", u"4", u"false") +
         team(u"4805", u"6565", u"CN2", u"Central", u"6", u"false") +
         team(u"6801", u"6568", u"HNA", u"Ice North", u"1", u"false") +
         team(u"6802", u"6568", u"HSA", u"Ice South", u"2", u"false") + u"</Records>");
    const auto player = [](const char16_t* id, const char16_t* team, const char16_t* name) {
      return std::u16string(u"<Record><PLRID>") + id + u"</PLRID><TMID>" + team +
             u"</TMID><FIRSTNAME>P</FIRSTNAME><LASTNAME>" + name + u"</LASTNAME><DISP_NAME>P " +
             name + u"</DISP_NAME></Record>";
    };
    Seed(u"<Records><Table name=\"ROSTERS\" action=\"Update\"/>" +
         player(u"48011", u"4801", u"One") + player(u"48012", u"4801", u"Two") +
         player(u"48021", u"4802", u"Three") + player(u"48022", u"4802", u"Four") +
         player(u"68011", u"6801", u"Five") + player(u"68021", u"6802", u"Six") + u"</Records>");
    // Builds one baseball game. The ranks 9 and 8 stored in the game differ from the ranks of the
    // teams it is played by, and the runners, the half and the batter vary from test game to test
    // game.
    const auto game = [](const char16_t* id, const char16_t* visitors, const char16_t* home,
                         const char16_t* runners, const char16_t* half, const char16_t* batter,
                         const char16_t* disabled = u"false") {
      // The fourth character of the id becomes the day, so 9101 is played on 2024-05-01 and 9104
      // on 2024-05-04. An id must therefore have at least four characters and end its first four
      // in a digit from 1 to 9.
      return std::u16string(u"<Record><COMPID>") + id +
             u"</COMPID><LGID>6565</LGID><GROUPID>G</GROUPID><PRIORITY>0</PRIORITY><VTMID>" +
             visitors + u"</VTMID><HTMID>" + home +
             u"</HTMID><VSCORE>1</VSCORE><HSCORE>2</HSCORE><GAMEDATETIME>2024-05-0" + id[3] +
             u" 19:05</GAMEDATETIME><GAMETIME>7:05 PM</GAMETIME><INNING>3</INNING>"
             u"<VRECORD>1-0</VRECORD><HRECORD>0-1</HRECORD><VRANK>9</VRANK><HRANK>8</HRANK>"
             u"<OUTS>1</OUTS><TOP_BOTTOM>" + half + u"</TOP_BOTTOM><RUNNERS>" + runners +
             u"</RUNNERS><VPITCHID>48012</VPITCHID><HPITCHID>48021</HPITCHID>"
             u"<SAVEPITCHID>48011</SAVEPITCHID><GAMENOTE>n</GAMENOTE><BALLS>1</BALLS>"
             u"<STRIKES>2</STRIKES><ONBASE1/><ONBASE2/><ONBASE3/><BATTERID>" + batter +
             u"</BATTERID><GAMESTATUS>L</GAMESTATUS><VHITS>1</VHITS><HHITS>2</HHITS><VERR>0</VERR>"
             u"<HERR>0</HERR><DISABLED>" + disabled + u"</DISABLED></Record>";
    };
    // Each game stands for one case: 9101 is ordinary, 9102 has the disabled team and a runners
    // value out of range, 9103 has a lower-case half, and the visitors of 9104 are not in the
    // league.
    Seed(u"<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>" +
         game(u"9101", u"4801", u"4802", u"5", u"T", u"48011") +
         game(u"9102", u"4801", u"4803", u"9", u"T", u"48011", u"true") +
         game(u"9103", u"4801", u"4802", u"2", u"t", u"48021") +
         game(u"9104", u"6801", u"4801", u"0", u"T", u"") + u"</Records>");
    // The first game belongs to a hockey league and names an unknown second star, 99. The second
    // lies in the same table but under league 6572, whose games the page shows without letting
    // them be edited.
    Seed(u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>"
         u"<Record><COMPID>9201</COMPID><LGID>6568</LGID><GROUPID>GH</GROUPID><PRIORITY>1</PRIORITY>"
         u"<VTMID>6801</VTMID><HTMID>6802</HTMID><VSCORE>0</VSCORE><HSCORE>0</HSCORE>"
         u"<GAMEDATETIME>2024-05-01</GAMEDATETIME><GAMETIME/><PERIOD>1</PERIOD><VRECORD/>"
         u"<HRECORD/><VRANK>7</VRANK><HRANK>7</HRANK><GAMENOTE/><GAMESTATUS/>"
         u"<FIRSTSTARID>68021</FIRSTSTARID><SECONDSTARID>99</SECONDSTARID><THIRDSTARID/>"
         u"<DISABLED>false</DISABLED></Record>"
         u"<Record><COMPID>9301</COMPID><LGID>6572</LGID><GROUPID/><PRIORITY>1</PRIORITY>"
         u"<VTMID>6801</VTMID><HTMID>6802</HTMID><VSCORE>0</VSCORE><HSCORE>0</HSCORE>"
         u"<GAMEDATETIME>2024-05-01</GAMEDATETIME><GAMETIME/><PERIOD>1</PERIOD><VRECORD/>"
         u"<HRECORD/><VRANK/><HRANK/><GAMENOTE/><GAMESTATUS/><FIRSTSTARID/><SECONDSTARID/>"
         u"<THIRDSTARID/><DISABLED/></Record></Records>");
  }
  CTSNPPSchedule* OpenSchedule(ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
    auto* page = Open<CTSNPPSchedule>(site);
    Choose(*page, QStringLiteral("6565"));
    return page;
  }
  void Choose(CTSNPPSchedule& page, const QString& league) {
    QComboBox* combo = Find<QComboBox>(IDC_TSN_SCHEDULE_LEAGUE);
    ASSERT_NE(combo, nullptr);
    const auto found = std::find(page.LeagueIdArray.begin(), page.LeagueIdArray.end(), league);
    ASSERT_NE(found, page.LeagueIdArray.end()) << league.toStdString();
    combo->setCurrentIndex(static_cast<int>(found - page.LeagueIdArray.begin()));
  }
  // The schedule has the game id in column 2, as column 1 is the Disabled flag, so RowOf cannot be
  // used.
  static int GameRow(CPageGridCtrl& grid, const QString& id) {
    for (int row = 0; row < grid.GetItemCount(); ++row)
      if (grid.GetCellText(row, 2) == id) return row;
    return -1;
  }
  // field goes into the statement as it is and may be an expression: the delete test passes
  // COUNT(*).
  std::u16string Game(const char16_t* field, const std::u16string& id,
                      const char16_t* table = u"BA_COMPETITIONS") {
    return DriverValue(std::u16string(u"SELECT ") + field + u" FROM " + table +
                       u" WHERE COMPID = " + id);
  }
  // Number of change rows stored for a baseball game. A saved game must have raised it and a
  // refused one must not.
  std::u16string ChangeRows(const std::u16string& id) {
    return DriverValue(u"SELECT COUNT(*) FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS' AND "
                       u"COMPID = " + id);
  }
};

TEST_F(TsnSchedulePage, CellsShowNamesTextsAndTheTeamsState) {
  auto* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  ASSERT_EQ(grid.GetColumnCount(), 30);
  EXPECT_EQ(grid.m_nPageKind, 0);
  ASSERT_EQ(grid.GetItemCount(), 4);
  const int first = GameRow(grid, QStringLiteral("9101"));
  ASSERT_GE(first, 0);
  EXPECT_EQ(grid.GetCellText(first, 1), "false");
  EXPECT_EQ(grid.GetCellText(first, 4), "");  // PRIORITY "0"
  EXPECT_EQ(grid.GetCellText(first, 5), "North");
  EXPECT_EQ(grid.GetCellText(first, 7), "South");
  // Stored as 5, that is first and third base.
  EXPECT_EQ(grid.GetCellText(first, 16), "On 1st & 3rd");
  EXPECT_EQ(grid.GetCellText(first, 17), "P One");  // "T": the visitors bat
  EXPECT_EQ(grid.GetCellText(first, 21), "P Two");
  EXPECT_EQ(grid.GetCellText(first, 22), "P Three");
  EXPECT_EQ(grid.GetCellText(first, 23), "");
  EXPECT_EQ(grid.GetCellText(first, 26), "1");  // the teams' ranks, not the game's
  EXPECT_EQ(grid.GetCellText(first, 27), "2");
  // The cell shows rank 1 of the team, while the game's own rank 9 is kept behind it for the save.
  EXPECT_EQ(grid.GetCellStoredValue(first, 26), QStringLiteral("9"));
  EXPECT_EQ(grid.GetCellStoredValue(first, 5), QStringLiteral("4801"));
  EXPECT_EQ(grid.GetCellStoredValue(first, 16), QStringLiteral("5"));
  const int disabled = GameRow(grid, QStringLiteral("9102"));
  EXPECT_EQ(grid.GetCellText(disabled, 1), "true");
  EXPECT_EQ(grid.GetCellText(disabled, 16), "");  // RUNNERS 9
  // Only a capital T means that the visitors bat. With the lower-case letter the batter is looked
  // up in the home team, where 48021 is Three.
  EXPECT_EQ(grid.GetCellText(GameRow(grid, QStringLiteral("9103")), 17), "P Three");  // "t"
  const int stranger = GameRow(grid, QStringLiteral("9104"));
  // The game itself stores "false". Its visitors, 6801, are no team of this league, and the cell
  // reads "true"; the name and rank cells stay empty for the same reason.
  EXPECT_EQ(grid.GetCellText(stranger, 1), "true");
  EXPECT_EQ(grid.GetCellText(stranger, 5), "");
  EXPECT_EQ(grid.GetCellText(stranger, 26), "");
  // The Group editor of baseball takes 100 characters.
  grid.EditCell(first, 3);
  ASSERT_NE(grid.EditEditor(), nullptr);
  EXPECT_EQ(grid.EditEditor()->maxLength(), 100);

  // Hockey: 21 columns, a home player's star shown, an unknown one empty.
  Choose(*page, QStringLiteral("6568"));
  EXPECT_EQ(grid.GetColumnCount(), 21);
  EXPECT_EQ(grid.m_nPageKind, 3);
  ASSERT_EQ(grid.GetItemCount(), 1);
  EXPECT_EQ(grid.GetCellText(0, 14), "1");
  // A star is shown by the player id, and by nothing if the id belongs to no player of the game,
  // as with 99.
  EXPECT_EQ(grid.GetCellText(0, 18), "68021");
  EXPECT_EQ(grid.GetCellText(0, 19), "");
  grid.EditCell(0, 3);
  ASSERT_NE(grid.EditEditor(), nullptr);
  // The same Group column has another limit in the hockey table than in the baseball one, so the
  // limit has to follow the sport.
  EXPECT_EQ(grid.EditEditor()->maxLength(), 4);
}

TEST_F(TsnSchedulePage, ALeagueOfAnotherSportIsShownButNeverWritten) {
  auto* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  Choose(*page, QStringLiteral("6572"));
  EXPECT_EQ(grid.GetColumnCount(), 12);
  ASSERT_EQ(grid.GetItemCount(), 1);
  EXPECT_EQ(grid.GetCellText(0, 2), "9301");
  // A page kind without editors: the grid finds none for any cell, and the cell opened below stays
  // closed.
  EXPECT_EQ(grid.m_nPageKind, stats_page_kind::kNone);
  EXPECT_FALSE(Find<QPushButton>(IDC_TSN_SCHEDULE_ADD)->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(IDC_TSN_SCHEDULE_DELETE)->isEnabled());
  grid.EditCell(0, 6);
  // Covers both ways of having no open editor, none made yet or one that is hidden from earlier
  // use.
  EXPECT_EQ(grid.EditEditor() && grid.EditEditor()->isVisible(), false);
  // Goes around the closed cell on purpose, so that the refusal in Apply itself is tested as well.
  grid.OnCellChanged(0, 6, QStringLiteral("4"));
  ASSERT_EQ(Held()->IsPageDirty(), S_OK);
  {
    ScopedMessageBoxAnswers boxes({{"TSN Competitions", IDOK}});
    EXPECT_EQ(Held()->Apply(), E_FAIL);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, u"The games of this league cannot be edited here.");
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Game(u"VSCORE", u"9301", u"HK_COMPETITIONS"), u"0");
  // Back on baseball the buttons return.
  {
    // The refused edit is still pending, so leaving the league asks first; No drops it.
    ScopedMessageBoxAnswers boxes({{"TSN Competitions", IDNO}});
    Choose(*page, QStringLiteral("6565"));
  }
  EXPECT_TRUE(Find<QPushButton>(IDC_TSN_SCHEDULE_ADD)->isEnabled());
}

TEST_F(TsnSchedulePage, SavesOnlyEditedCellsOfEditedGames) {
  ComPtr<platform::ComObject<RecordingSite>> site;
  auto* page = OpenSchedule(&site);
  CPageGridCtrl& grid = page->Grid();
  EXPECT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Refreshes(0), 0);

  grid.OnCellChanged(GameRow(grid, QStringLiteral("9101")), 8, QStringLiteral("6"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The game is an Update, while the change row is a Resolve, since its id has yet to be found.
  EXPECT_EQ(At(sent[0], u"/Records/Table/@action"),
            (std::vector<std::u16string>{u"Update", u"Resolve"}));
  // Apart from HSCORE these are the stored values, not the shown ones: priority "0" where the cell
  // is empty, rank 9 where it reads 1, runners 5 where it reads "On 1st & 3rd". Sending the cell
  // texts would spoil the game with each save.
  for (const auto& [field, value] :
       std::vector<std::pair<const char16_t*, const char16_t*>>{{u"COMPID", u"9101"},
                                                                {u"HSCORE", u"6"},
                                                                {u"PRIORITY", u"0"},
                                                                {u"DISABLED", u"false"},
                                                                {u"VRANK", u"9"},
                                                                {u"HRANK", u"8"},
                                                                {u"GROUPID", u"G"},
                                                                {u"RUNNERS", u"5"},
                                                                {u"SAVEPITCHID", u"48011"}})
    EXPECT_EQ(At(sent[0], (std::u16string(u"/Records/Record[@Table='BA_COMPETITIONS']/") + field)
                              .c_str()),
              std::vector<std::u16string>{value})
        << U8(field);
  EXPECT_EQ(At(sent[0], u"/Records/Resolve[Field='UPDATEID']/Table"),
            std::vector<std::u16string>{u"NEWUPDATE"});
  EXPECT_EQ(At(sent[0], u"/Records/Record[@Table='NEWUPDATE']/TABLENAME"),
            std::vector<std::u16string>{u"BA_COMPETITIONS"});
  EXPECT_EQ(Game(u"HSCORE", u"9101"), u"6");
  EXPECT_EQ(Game(u"VRANK", u"9101"), u"9");
  EXPECT_EQ(ChangeRows(u"9101"), u"1");
  // Game 9102 was not edited, so it has no change row, and its odd values, such as runners 9, are
  // still there.
  EXPECT_EQ(ChangeRows(u"9102"), u"0");
  EXPECT_EQ(Game(u"PRIORITY", u"9102"), u"0");
  EXPECT_EQ(Game(u"RUNNERS", u"9102"), u"9");
  EXPECT_EQ(Game(u"DISABLED", u"9102"), u"true");
  EXPECT_EQ(Refreshes(1), 1);
  EXPECT_EQ(grid.GetCellText(GameRow(grid, QStringLiteral("9101")), 8), "6");

  // The Disabled cell of the game of a disabled team, toggled: "false" stored
  // into the game, the team left as it is.
  Recorder().Forget();
  const int disabled = GameRow(grid, QStringLiteral("9102"));
  // The cell read "true", so one toggle gives "false".
  grid.EditCell(disabled, 1);
  EXPECT_EQ(grid.GetCellText(disabled, 1), "false");
  // The visitor chosen as "STH".
  grid.OnCellChanged(GameRow(grid, QStringLiteral("9103")), 5, QStringLiteral("South"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Game(u"DISABLED", u"9102"), u"false");
  EXPECT_EQ(DriverValue(u"SELECT DISABLED FROM TEAMS WHERE TMID = 4803"), u"true");
  EXPECT_EQ(Game(u"VTMID", u"9103"), u"4802");
  // Game 9101 has the same visitors as 9103 had, and must not change with it.
  EXPECT_EQ(Game(u"VTMID", u"9101"), u"4801");
}

TEST_F(TsnSchedulePage, AnAmbiguousLocationIsRefused) {
  auto* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  // Two teams are located in Central, 4804 and 4805.
  grid.OnCellChanged(GameRow(grid, QStringLiteral("9101")), 5, QStringLiteral("Central"));
  {
    ScopedMessageBoxAnswers boxes({{"TSN Competitions", IDOK}});
    EXPECT_EQ(Held()->Apply(), E_INVALIDARG);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text,
              u"'Central' matches more than one entry. Choose an entry that is unique.");
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  EXPECT_EQ(Game(u"VTMID", u"9101"), u"4801");
}

TEST_F(TsnSchedulePage, NewAndDeletedGamesAreStoredOnce) {
  auto* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  {
    // The clock is replaced just for the click, in which the row gets its date and time. The stamp
    // is five minutes past midnight, the hour that differs most between the two forms.
    platform::test::ScopedFakeClock clock(2024, 5, 7, 0, 5);
    Find<QPushButton>(IDC_TSN_SCHEDULE_ADD)->click();
  }
  const int row = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(row, 9), "2024-05-07 0:05");
  EXPECT_EQ(grid.GetCellText(row, 10), "12:05 AM");
  EXPECT_EQ(grid.CurrentRow(), row);
  EXPECT_EQ(grid.CurrentColumn(), 9);
  grid.OnCellChanged(row, 5, QStringLiteral("North"));
  grid.OnCellChanged(row, 7, QStringLiteral("East"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  auto sent = Sent();
  // The added row and the two teams chosen in it make one document.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(At(sent[0], u"/Records/Resolve[Field='COMPID']/Table"),
            std::vector<std::u16string>{u"BA_COMPETITIONS"});
  // The seeded games are all at 19:05 on other days, so the date stamp identifies the new game.
  const std::u16string id =
      DriverValue(u"SELECT COMPID FROM BA_COMPETITIONS WHERE GAMEDATETIME = '2024-05-07 0:05'");
  ASSERT_NE(id, u"<none>");
  EXPECT_EQ(Game(u"VTMID", id), u"4801");
  EXPECT_EQ(Game(u"HTMID", id), u"4803");
  EXPECT_EQ(ChangeRows(id), u"1");
  EXPECT_GE(GameRow(grid, QString::fromStdU16String(id)), 0);
  Recorder().Forget();
  // The score of the new game is empty already, so this is no change, and the page has no second
  // game to store.
  grid.OnCellChanged(GameRow(grid, QString::fromStdU16String(id)), 6, QStringLiteral(""));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());

  grid.SetItemState(GameRow(grid, QStringLiteral("9102")), LVIS_SELECTED, LVIS_SELECTED);
  page->DeleteSelectedRows();
  ASSERT_EQ(Held()->Apply(), S_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(At(sent[0], u"/Records/Table/@action"),
            (std::vector<std::u16string>{u"Delete", u"Resolve"}));
  // The delete names the game and its league and has two further elements that are empty; none of
  // the scores or names go along.
  EXPECT_EQ(At(sent[0], u"/Records/Record[@Table='BA_COMPETITIONS']/*"),
            (std::vector<std::u16string>{u"9102", u"6565", u"", u""}));
  EXPECT_EQ(Game(u"COUNT(*)", u"9102"), u"0");
}

TEST_F(TsnSchedulePage, ARefusedGameKeepsThePageDirtyAndTheGameUnchanged) {
  auto* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(GameRow(grid, QStringLiteral("9101")), 6, QStringLiteral("7"));
  Recorder().RefuseApply(1, E_ACCESSDENIED);
  {
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    EXPECT_EQ(Held()->Apply(), E_ACCESSDENIED);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  EXPECT_EQ(Refreshes(0), 0);
  EXPECT_EQ(Game(u"VSCORE", u"9101"), u"1");
  // Game and change row travel in one document, so a refusal leaves neither behind.
  EXPECT_EQ(ChangeRows(u"9101"), u"0");
}

// ---- News ----

class TsnNewsPage : public TsnListPages {
 protected:
  void SetUp() override {
    TsnListPages::SetUp();
    if (HasFatalFailure()) return;
    // Three items in 6565 and one in 6567, so that the tests see whether the list keeps to the
    // chosen league.
    Seed(u"<Records><Table name=\"NEWS\" action=\"Update\"/>"
         u"<Record><NEWSID>501</NEWSID><LGID>6565</LGID><HEADLINE>Opening day</HEADLINE>"
         u"<STORY>Sold out.</STORY></Record>"
         u"<Record><NEWSID>502</NEWSID><LGID>6565</LGID><HEADLINE>Rain delay</HEADLINE>"
         u"<STORY>Two hours.</STORY></Record>"
         u"<Record><NEWSID>503</NEWSID><LGID>6565</LGID><HEADLINE>Trade</HEADLINE>"
         u"<STORY>A pitcher moves.</STORY></Record>"
         u"<Record><NEWSID>601</NEWSID><LGID>6567</LGID><HEADLINE>Draft</HEADLINE>"
         u"<STORY>Picks.</STORY></Record></Records>");
  }
  CTSNPPNews* OpenNews(ComPtr<platform::ComObject<RecordingSite>>* site = nullptr) {
    auto* page = Open<CTSNPPNews>(site);
    Choose(*page, QStringLiteral("6565"));
    return page;
  }
  void Choose(CTSNPPNews& page, const QString& league) {
    QComboBox* combo = Find<QComboBox>(IDC_TSN_NEWS_LEAGUE);
    ASSERT_NE(combo, nullptr);
    const auto found = std::find(page.LeagueIdArray.begin(), page.LeagueIdArray.end(), league);
    ASSERT_NE(found, page.LeagueIdArray.end()) << league.toStdString();
    combo->setCurrentIndex(static_cast<int>(found - page.LeagueIdArray.begin()));
  }
  QPlainTextEdit* Story() { return Find<QPlainTextEdit>(IDC_TSN_NEWS_STORY); }
  // Selecting a cell from code is not a click, so the page's click handler is called as well; it
  // is what brings the row's story into the box.
  static void ChooseRow(CTSNPPNews& page, int row) {
    page.Grid().SelectCell(row, 1);
    page.OnListClick(row);
  }
  std::u16string ChangeRows(const std::u16string& id) {
    return DriverValue(u"SELECT COUNT(*) FROM NEWUPDATE WHERE TABLENAME = 'NEWS' AND NEWSID = " +
                       id);
  }
};

TEST_F(TsnNewsPage, ListAndStoryFollowTheOperator) {
  ComPtr<platform::ComObject<RecordingSite>> site;
  auto* page = OpenNews(&site);
  CPageGridCtrl& grid = page->Grid();
  QTableView* view = Find<QTableView>(IDC_TSN_NEWS_LIST);
  EXPECT_EQ(Captions(view), QStringList({"", "News ID", "Headline"}));
  EXPECT_TRUE(AtLeast(Widths(view), {60, 240}));
  EXPECT_EQ(grid.m_nPageKind, 7);
  ASSERT_EQ(grid.GetItemCount(), 3);  // 6567's item is not listed
  // One story per row, at the row's index. Adding and deleting rows has to keep the two in step.
  EXPECT_EQ(page->StoryArray.size(), 3u);
  EXPECT_NE(FindGridEditor(grid.EditorTable(), 7, 2), nullptr);
  EXPECT_EQ(FindGridEditor(grid.EditorTable(), 7, 1), nullptr);

  ChooseRow(*page, RowOf(grid, QStringLiteral("502")));
  EXPECT_EQ(Story()->toPlainText(), "Two hours.");
  // Filling the box with the chosen story changes its text too, but that must not count as an
  // edit.
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  // Typing goes into the current row's story and marks the page.
  Story()->setPlainText(QStringLiteral("Three hours."));
  EXPECT_EQ(page->StoryArray[static_cast<size_t>(RowOf(grid, QStringLiteral("502")))],
            "Three hours.");
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  // A story is cut at the limit.
  Story()->setPlainText(QString(8000, QLatin1Char('x')));
  EXPECT_EQ(page->StoryArray[static_cast<size_t>(RowOf(grid, QStringLiteral("502")))].size(),
            7999);

  // Delete of the selected rows: their stories go with them, the box empties.
  grid.SetItemState(RowOf(grid, QStringLiteral("501")), LVIS_SELECTED, LVIS_SELECTED);
  grid.SetItemState(RowOf(grid, QStringLiteral("502")), LVIS_SELECTED, LVIS_SELECTED);
  page->OnDelete();
  ASSERT_EQ(grid.GetItemCount(), 1);
  EXPECT_EQ(Story()->toPlainText(), "");
  // Both selected rows lost their stories, and the story of the remaining item moved to index 0
  // along with its row.
  EXPECT_EQ(page->StoryArray, std::vector<QString>{"A pitcher moves."});

  // Add: the new headline current, the new story behind it.
  Find<QPushButton>(IDC_TSN_NEWS_ADD)->click();
  ASSERT_EQ(grid.GetItemCount(), 2);
  EXPECT_EQ(grid.GetCellText(1, 2), "New Headline");
  EXPECT_EQ(grid.CurrentRow(), 1);
  EXPECT_EQ(grid.CurrentColumn(), 2);
  ChooseRow(*page, 1);
  EXPECT_EQ(Story()->toPlainText(), "New Story");
}

TEST_F(TsnNewsPage, EditsAreSentInTheTrackedFormAndANewItemOnce) {
  auto* page = OpenNews();
  CPageGridCtrl& grid = page->Grid();
  // A headline changed only in case is a change.
  grid.OnCellChanged(RowOf(grid, QStringLiteral("503")), 2, QStringLiteral("TRADE"));
  page->OnAdd();
  const int added = grid.GetItemCount() - 1;
  grid.OnCellChanged(added, 2, QStringLiteral("Late goal"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  auto sent = Sent();
  // One document for the edited headline and one for the added item, in this order.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(At(sent[0], u"/Records/Table/@action"),
            (std::vector<std::u16string>{u"Update", u"Resolve"}));
  EXPECT_EQ(At(sent[0], u"/Records/Record[@Table='NEWS']/HEADLINE"),
            std::vector<std::u16string>{u"TRADE"});
  EXPECT_EQ(At(sent[0], u"/Records/Record[@Table='NEWUPDATE']/NEWSID"),
            std::vector<std::u16string>{u"503"});
  EXPECT_EQ(DriverValue(u"SELECT HEADLINE FROM NEWS WHERE NEWSID = 503"), u"TRADE");
  EXPECT_EQ(ChangeRows(u"503"), u"1");
  // The new item: NEWS "Resolve", NEWUPDATE "Update" and the id request.
  EXPECT_EQ(At(sent[1], u"/Records/Table/@name"),
            (std::vector<std::u16string>{u"NEWS", u"NEWUPDATE"}));
  // The actions are exchanged against the edited item: here it is the news item whose id has to be
  // found, so NEWS is the table resolved.
  EXPECT_EQ(At(sent[1], u"/Records/Table/@action"),
            (std::vector<std::u16string>{u"Resolve", u"Update"}));
  EXPECT_EQ(At(sent[1], u"/Records/Resolve[Field='NEWSID']/Table"),
            std::vector<std::u16string>{u"NEWS"});
  EXPECT_EQ(At(sent[1], u"/Records/Resolve[Field='NEWSID']/Param").size(), 3u);
  const std::u16string id = DriverValue(u"SELECT NEWSID FROM NEWS WHERE HEADLINE = 'Late goal'");
  ASSERT_NE(id, u"<none>");
  // The headline was typed over, but the story kept the text a new item starts with.
  EXPECT_EQ(DriverValue(u"SELECT STORY FROM NEWS WHERE NEWSID = " + id), u"New Story");
  EXPECT_EQ(ChangeRows(id), u"1");
  EXPECT_EQ(Refreshes(1), 1);
  // The list shows the new id: a second Apply stores no second item.
  EXPECT_GE(RowOf(grid, QString::fromStdU16String(id)), 0);
  EXPECT_EQ(Held()->IsPageDirty(), S_FALSE);
  Recorder().Forget();
  grid.OnCellChanged(RowOf(grid, QString::fromStdU16String(id)), 2, QStringLiteral("Late goal"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM NEWS WHERE HEADLINE = 'Late goal'"), u"1");

  // A deleted row deletes its item with a change record.
  grid.SetItemState(RowOf(grid, QStringLiteral("501")), LVIS_SELECTED, LVIS_SELECTED);
  page->OnDelete();
  ASSERT_EQ(Held()->Apply(), S_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(At(sent[0], u"/Records/Table/@action"),
            (std::vector<std::u16string>{u"Delete", u"Resolve"}));
  EXPECT_EQ(DriverValue(u"SELECT COUNT(*) FROM NEWS WHERE NEWSID = 501"), u"0");
}

TEST_F(TsnNewsPage, TheSwitchReachesTheDriverAndARefusalKeepsThePageDirty) {
  // Starts from a known state, so that the click on the box is sure to be a change.
  ASSERT_TRUE(SUCCEEDED(driver_->put_NewsEnabled(0)));
  auto* page = OpenNews();
  QCheckBox* box = Find<QCheckBox>(IDC_TSN_NEWS_ENABLED);
  EXPECT_FALSE(box->isChecked());
  box->click();
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  ASSERT_EQ(Held()->Apply(), S_OK);
  // The switch is a property of the driver, so it is read back from there and no document is sent
  // for it.
  LONG enabled = 0;
  driver_->get_NewsEnabled(&enabled);
  EXPECT_EQ(enabled, 1);
  EXPECT_TRUE(Sent().empty());
  // Kept as the baseline, since the refresh count is a running total and the failed Apply below
  // must not raise it.
  const int saved = Refreshes(1);

  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("501")), 2, QStringLiteral("First"));
  grid.OnCellChanged(RowOf(grid, QStringLiteral("503")), 2, QStringLiteral("Second"));
  // The first item is stored and the second refused.
  Recorder().RefuseApply(2, E_ACCESSDENIED);
  {
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    EXPECT_EQ(Held()->Apply(), E_ACCESSDENIED);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_EQ(Held()->IsPageDirty(), S_OK);
  EXPECT_EQ(Refreshes(0), saved);
  EXPECT_EQ(DriverValue(u"SELECT HEADLINE FROM NEWS WHERE NEWSID = 503"), u"Trade");
  EXPECT_EQ(ChangeRows(u"503"), u"0");
  // The next Apply sends the refused item and its change record once.
  ASSERT_EQ(Held()->Apply(), S_OK);
  EXPECT_EQ(DriverValue(u"SELECT HEADLINE FROM NEWS WHERE NEWSID = 503"), u"Second");
  EXPECT_EQ(ChangeRows(u"503"), u"1");
  // Item 501 was stored by the Apply that failed afterwards. Its single change row shows that the
  // repeated Apply did not send it again.
  EXPECT_EQ(ChangeRows(u"501"), u"1");
}

TEST_F(TsnNewsPage, AnObjectThatIsNoTsnDriverIsRefused) {
  // The page is set up by hand, step by step, because Open hands it the real driver.
  platform::ComObject<CTSNPPNews>* made = nullptr;
  ASSERT_EQ(platform::ComObject<CTSNPPNews>::CreateInstance(&made), S_OK);
  ComPtr<IPropertyPage> page(static_cast<IPropertyPage*>(made));
  platform::ComObject<RecordingSite>* other = nullptr;
  ASSERT_EQ(platform::ComObject<RecordingSite>::CreateInstance(&other), S_OK);
  ComPtr<platform::ComObject<RecordingSite>> site(other);
  ASSERT_EQ(page->SetPageSite(site.Get()), S_OK);
  // The site itself is passed as the object: a valid COM object that does not offer the driver's
  // interface.
  IUnknown* objects[] = {static_cast<IPropertyPageSite*>(other)};
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);
  RECT rect{0, 0, 880, 560};
  ASSERT_EQ(page->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
  // Handing the page to pages_ makes TearDown deactivate it and clear its site like any other.
  pages_.push_back(page);
  // Activation succeeds all the same; the failed binding is remembered and shows up again as the
  // result of Apply.
  EXPECT_EQ(made->InitResult(), E_POINTER);
  QCheckBox* box = Find<QCheckBox>(IDC_TSN_NEWS_ENABLED);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());
  Choose(*made, QStringLiteral("6565"));
  // The list works without the driver, since it is read through the shared client, so there is an
  // edit that Apply has to refuse.
  made->Grid().OnCellChanged(RowOf(made->Grid(), QStringLiteral("501")), 2,
                             QStringLiteral("Unsaved"));
  EXPECT_EQ(page->Apply(), E_POINTER);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(DriverValue(u"SELECT HEADLINE FROM NEWS WHERE NEWSID = 501"), u"Opening day");
}

// ---- The frame and the bound driver ----

TEST_F(TsnListPages, OnlyADriverBoundToAPageServesItsOperations) {
  ComPtr<ITSNDriver> bound;
  // An empty object list and a list with a foreign object get the same answer, and the output
  // stays null.
  EXPECT_EQ(BoundTsnDriver({}, bound.ReleaseAndGetAddressOf()), E_POINTER);
  platform::ComObject<RecordingSite>* other = nullptr;
  ASSERT_EQ(platform::ComObject<RecordingSite>::CreateInstance(&other), S_OK);
  ComPtr<IUnknown> notADriver(static_cast<IPropertyPageSite*>(other));
  EXPECT_EQ(BoundTsnDriver({notADriver}, bound.ReleaseAndGetAddressOf()), E_POINTER);
  EXPECT_EQ(bound.Get(), nullptr);
  ComPtr<IUnknown> driver;
  // The page receives its objects as IUnknown, so the driver is passed in that form and has to be
  // asked for its own interface.
  ASSERT_EQ(driver_->QueryInterface(IID_IUnknown, driver.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(BoundTsnDriver({driver}, bound.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(bound.Get(), driver_.Get());
}

TEST_F(TsnListPages, AFrameOnTheDriverSavesBothPagesOnOk) {
  // The team is placed in 6565, the league the Teams page starts with, so no step for choosing a
  // league is needed in the frame.
  Seed(
      u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
      u"<Record><TMID>101</TMID><LGID>6565</LGID><TMRANK>3</TMRANK><CODE>NTH</CODE>"
      u"<LOC>North</LOC><SHORTNAME>NTH</SHORTNAME><LONGNAME>North Long</LONGNAME>"
      u"<NICKNAME>Norths</NICKNAME><DISABLED>false</DISABLED></Record></Records>");
  // Edits the cell (row of `id`, column) of the list `list` shown now.
  auto edit = [](int list, QString id, int league, QString lgid, int column, QString text) {
    // Captured by value, because the step runs later, when the dialog is open and the arguments of
    // this call are gone.
    return Do([=](QDialog& dialog) {
      auto* view = Control<QTableView>(&dialog, list);
      ASSERT_NE(view, nullptr);
      int row = -1;
      // The loop ends at the first match. A league column of 0 means that the id alone decides, as
      // in RowOf.
      for (int r = 0; r < view->model()->rowCount() && row < 0; ++r)
        if (view->model()->index(r, 1).data().toString() == id &&
            (league == 0 || view->model()->index(r, league).data().toString() == lgid))
          row = r;
      ASSERT_GE(row, 0) << id.toStdString();
      const QModelIndex index = view->model()->index(row, column);
      // A row outside the visible part has no place on screen to click, so it is scrolled into
      // view first.
      view->scrollTo(index);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
      auto* line = view->viewport()->findChild<QLineEdit*>();
      ASSERT_NE(line, nullptr);
      // Without this the typed text would be added to the old one instead of replacing it.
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
  // The order of the class ids is the order of the tabs, which makes Teams tab 1.
  const CLSID pages[] = {CLSID_CTSNPPConferences, CLSID_CTSNPPTeams};
  IUnknown* objects[] = {driver_.Get()};
  // The frame is modal and does not return until it is closed, so the steps are handed over
  // beforehand and run inside it, one after the other, with OK as the last.
  ASSERT_EQ(
      RunWithDialog(
          [&] {
            return OleCreatePropertyFrame(platform::HwndFromWidget(owner_.get()), 10, 10, u"TSN", 1,
                                          objects, 2, pages, 1033, 0, nullptr);
          },
          {edit(IDC_TSN_CONFERENCES_LIST, QStringLiteral("3"), 5, QStringLiteral("6567"), 4,
                QStringLiteral("Framed")),
           tab(1),
           edit(IDC_TSN_TEAMS_LIST, QStringLiteral("101"), 0, {}, 4, QStringLiteral("Framed")),
           Click(ById<QAbstractButton>(IDOK))}),
      S_OK);
  EXPECT_EQ(DriverValue(u"SELECT DISP_NAME FROM CONFERENCES WHERE CONFID = 3 AND LGID = 6567"),
            u"Framed");
  EXPECT_EQ(DriverValue(u"SELECT LOC FROM TEAMS WHERE TMID = 101"), u"Framed");
  // One refresh from each page that saved.
  EXPECT_EQ(Refreshes(2), 2);
}

// An id the operator typed into a new row is the new league's id.
TEST_F(TsnListPages, ANewLeagueKeepsTheIdTypedForIt) {
  auto* page = Open<CTSNPPLeagues>();
  CPageGridCtrl& grid = page->Grid();
  const int row = grid.GetItemCount();
  Find<QPushButton>(IDC_TSN_LEAGUES_ADD)->click();
  ASSERT_EQ(grid.GetItemCount(), row + 1);
  // Neither the id nor the code column has an editor in the Leagues grid, so both texts are put in
  // through the handler.
  grid.OnCellChanged(row, 1, QStringLiteral("7777"));
  grid.OnCellChanged(row, 2, QStringLiteral("ZY"));
  ASSERT_EQ(Held()->Apply(), S_OK);
  // The typed id is kept. A row saved with an empty id gets the next free number instead.
  EXPECT_EQ(DriverValue(u"SELECT CODE FROM LEAGUES WHERE LGID = 7777"), u"ZY");
  EXPECT_GE(RowOf(grid, QStringLiteral("7777")), 0);
}

}  // namespace
