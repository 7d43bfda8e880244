// The MLB pages offscreen: the grid rules on the framework's page grid over
// a real "MLBSports" database, and the settings page over a recording
// driver whose level streams remember what Apply did to them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <string>
#include <mutex>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "CMLBPPConfig.h"
#include "CPageGridCtrl.h"
#include "CSportsDBClient.h"
#include "MLBGridRules.h"
#include "MLBMessages.h"
#include "CMLBDriver.h"
#include "client_fixture.h"
#include "driver_test_support.h"
#include "fake_clock.h"
#include "http_fixture.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/unicode.h"
#include "platform/window.h"
#include "recording_driver.h"
#include "registry_support.h"
#include "responders.h"

namespace {

using mlb_pages_test::RecordingDriver;
using platform::ComPtr;

// Records the messages posted to it.
class Owner : public QWidget, public platform::PlatformMessageReceiver {
 public:
  // The handler runs only while the test's event loop serves posted messages, so a test has to
  // wait before it reads `posted`. The parameters are narrowed to int, which lets a post be
  // written in an expectation as plain numbers.
  LRESULT OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    posted.push_back({message, static_cast<int>(wParam), static_cast<int>(lParam)});
    return 0;
  }
  // The defaulted comparison lets a test compare whole vectors of posts, so one expectation covers
  // their number, their order and both parameters.
  struct Post {
    UINT message;
    int wParam;
    int lParam;
    friend bool operator==(const Post&, const Post&) = default;
  };
  // Keeps the order of arrival and leaves the other messages out, so an unrelated post does not
  // disturb an expectation.
  std::vector<Post> Of(UINT message) const {
    std::vector<Post> found;
    for (const Post& post : posted)
      if (post.message == message) found.push_back(post);
    return found;
  }
  std::vector<Post> posted;
};

// The posts of `message` once `expected` arrived or a bounded wait ended,
// and a short grace for any that should not come.
std::vector<Owner::Post> Posts(Owner& owner, UINT message, size_t expected) {
  // With nothing expected the condition would hold at once, so the wait is left out and only the
  // grace below applies. The result of the wait is dropped on purpose: after a timeout the
  // caller's comparison fails on the missing posts.
  if (expected > 0)
    static_cast<void>(QTest::qWaitFor([&] { return owner.Of(message).size() >= expected; }, 5000));
  // Catches a post too many: with one expected, a second one arriving within these 20 ms is
  // returned as well and breaks the caller's comparison.
  QTest::qWait(20);
  return owner.Of(message);
}

// ---- The grid rules on the page grid ---------------------------------------------------

class MLBGrid : public driverframework_test::Framework {
 protected:
  // Builds from the data up to the view: recording database, schema, records, then the grid on a
  // shown window. The client is a process-wide instance, so whatever is opened here must be closed
  // again in TearDown.
  void SetUp() override {
    Framework::SetUp();
    auto& client = CSportsDBClient::Instance();
    UseRecordingDatabase(client);
    // A fatal assertion in a called function returns only from that function. Without this check
    // the set-up would go on without a usable database.
    if (HasFatalFailure()) return;
    ComPtr<IXMLDOMDocument> schema;
    ASSERT_EQ(LoadXmlResource(223, "XML", schema.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(client.LoadSchema(schema.Get(), u"MLBSports"), S_OK);
    // The league has three teams with one player each, so the single name in a player choice tells
    // which team was looked up. The third location contains quotation marks to test the lookup by
    // text.
    ASSERT_EQ(Store(client,
                    u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
                    u"<Record><TMID>601</TMID><LGID>7</LGID><LOC>North City</LOC></Record>"
                    u"<Record><TMID>602</TMID><LGID>7</LGID><LOC>South Bay</LOC></Record>"
                    u"<Record><TMID>603</TMID><LGID>7</LGID><LOC>Quote \"Town\"</LOC></Record>"
                    u"<Table name=\"ROSTERS\" action=\"Update\"/>"
                    u"<Record><PLRID>1</PLRID><TMID>601</TMID><DISP_NAME>Visitor Pitcher</DISP_NAME></Record>"
                    u"<Record><PLRID>2</PLRID><TMID>602</TMID><DISP_NAME>Lead Batter</DISP_NAME></Record>"
                    u"<Record><PLRID>3</PLRID><TMID>603</TMID><DISP_NAME>Town Catcher</DISP_NAME></Record>"
                    u"</Records>"),
              S_OK);
    owner_ = std::make_unique<Owner>();
    auto* layout = new QVBoxLayout(owner_.get());
    view_ = new QTableView(owner_.get());
    layout->addWidget(view_);
    owner_->resize(900, 400);
    grid_.SubclassWindow(view_);
    grid_.SetEditorTable(MLBPageEditors());
    grid_.SetOptions(CGridListCtrl::kCheckBoxCells);
    grid_.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_ONECLICKACTIVATE);
    // Changed cells are reported to the owner with this message, with the row in the first
    // parameter and the column in the second; a change in row 0, column 3 arrives as {message, 0,
    // 3}.
    grid_.SetNotifyWindow(platform::HwndFromWidget(owner_.get()), WM_CHANGEMLBDATA());
    grid_.m_nPageKind = mlb_page_kind::kSchedule;
    grid_.m_bstrLeagueId = QStringLiteral("7");
    // The tests address cells up to column 33, so 34 columns are needed.
    for (int c = 0; c < 34; ++c) grid_.InsertColumn(c, QString::number(c), 0, 30);
    grid_.InsertItem(0, QString());
    grid_.InsertItem(1, QString());
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_.get(), 5000));
  }
  // The owner takes its child view with it while the client is still open; the database is closed
  // only when no window is left that could query it.
  void TearDown() override {
    owner_.reset();
    CSportsDBClient::Instance().Close();
    Framework::TearDown();
  }
  // Scrolling comes first because a click outside the viewport hits no cell: 34 columns of 30
  // pixels make 1020, more than the owner's 900. The rectangle must be read after the scroll,
  // since scrolling moves it.
  void Click(int row, int column, bool twice = false) {
    const QModelIndex index = view_->model()->index(row, column);
    view_->scrollTo(index);
    const QPoint at = view_->visualRect(index).center();
    if (twice)
      QTest::mouseDClick(view_->viewport(), Qt::LeftButton, {}, at);
    else
      QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, at);
  }
  // The result is empty both for a missing combo box and for one without entries, so a test that
  // must tell them apart checks ComboEditor() first.
  std::vector<QString> Items() {
    std::vector<QString> items;
    if (QComboBox* combo = grid_.ComboEditor())
      for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i));
    return items;
  }
  // Ends the open editor the way the operator does, by moving the focus.
  void Commit() {
    // Losing the focus is what ends the editor; serving the events afterwards completes the commit
    // before the next cell is clicked.
    view_->setFocus();
    QCoreApplication::processEvents();
  }
  std::vector<Owner::Post> Changes(size_t expected) { return Posts(*owner_, WM_CHANGEMLBDATA(), expected); }

  std::unique_ptr<Owner> owner_;
  // Owned by owner_ through Qt's parent link, so the pointer is no longer valid once TearDown has
  // reset owner_.
  QTableView* view_ = nullptr;
  CPageGridCtrl grid_;
};

TEST_F(MLBGrid, ScheduleChoicesComeFromTheDatabase) {
  const QString quoteTown = QStringLiteral("Quote \"Town\"");
  // The visitor cell: the league's locations in the database's order.
  Click(0, 5);
  ASSERT_NE(grid_.ComboEditor(), nullptr);
  EXPECT_EQ(Items(), (std::vector<QString>{QStringLiteral("North City"), QStringLiteral("South Bay"), quoteTown}));
  Commit();

  struct Case {
    int column;
    std::vector<std::pair<int, QString>> cells;
    std::vector<QString> players;
  };
  // Columns 5 and 7 hold the visitor and home locations, 6 and 8 their scores, 12 the T/B mark and
  // 33 the "F" of a final game. In the save case the visitor trails 2 to 3, so the home side
  // counts: South Bay is team 602, whose only player is Lead Batter.
  const std::vector<Case> cases = {
      // At bat: the visitor while T/B reads "T" (a location with quotes is
      // looked up as it stands), else the home side.
      {21, {{5, quoteTown}, {7, QStringLiteral("South Bay")}, {12, QStringLiteral("T")}}, {QStringLiteral("Town Catcher")}},
      {24, {{5, quoteTown}, {7, QStringLiteral("South Bay")}, {12, QStringLiteral("B")}}, {QStringLiteral("Lead Batter")}},
      {25, {{5, QStringLiteral("North City")}}, {QStringLiteral("Visitor Pitcher")}},
      {26, {{7, QStringLiteral("South Bay")}}, {QStringLiteral("Lead Batter")}},
      // The save: the home side when the visitor trails in a final game.
      {27, {{5, QStringLiteral("North City")}, {7, QStringLiteral("South Bay")}, {6, QStringLiteral("2")},
            {8, QStringLiteral("3")}, {33, QStringLiteral("F")}}, {QStringLiteral("Lead Batter")}},
      {26, {{7, QStringLiteral("Nowhere")}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.column);
    // Row 1 is emptied before each case, so a choice depends only on the cells that the case
    // itself names and not on what the previous one left behind.
    for (int column = 0; column < 34; ++column) grid_.SetItemText(1, column, QString());
    for (const auto& [column, text] : c.cells) grid_.SetItemText(1, column, text);
    Click(1, c.column);
    ASSERT_NE(grid_.ComboEditor(), nullptr);
    // For the unknown location "Nowhere" the list is empty, yet the assertion above still requires
    // the combo box: no match opens an empty choice instead of no editor.
    EXPECT_EQ(Items(), c.players);
    Commit();
  }

  // The choice preselects the first entry beginning with the cell's text.
  grid_.SetItemText(0, 7, QStringLiteral("so"));
  Click(0, 7);
  ASSERT_NE(grid_.ComboEditor(), nullptr);
  // "so" in lower case finds "South Bay", the second of the three entries, so the match ignores
  // case.
  EXPECT_EQ(grid_.ComboEditor()->currentIndex(), 1);
  Commit();

  // A league without teams still opens the choice, empty.
  grid_.m_bstrLeagueId = QStringLiteral("8");
  Click(0, 5);
  ASSERT_NE(grid_.ComboEditor(), nullptr);
  EXPECT_TRUE(grid_.ComboEditor()->isVisible());
  EXPECT_TRUE(Items().empty());
  Commit();
  // So does a league identifier that could not be put in a query.
  grid_.m_bstrLeagueId = QStringLiteral("7' OR '1'='1");
  Click(0, 5);
  // The stored teams all belong to league 7, so an entry here would mean that the quotes in the
  // identifier had changed the condition of the query.
  EXPECT_TRUE(Items().empty());
  Commit();
}

TEST_F(MLBGrid, CommitsPostOnlyChanges) {
  using Post = Owner::Post;
  const UINT change = WM_CHANGEMLBDATA();
  // Each case sets `before`, clicks the cell, runs `act` on the open editor and then moves the
  // focus away; `after` and `posts` are what must remain. The toggles have an empty `act` because
  // the click alone does the work.
  struct Case {
    const char* what;
    int column;
    QString before;
    std::function<void()> act;
    QString after;
    std::vector<Post> posts;
  };
  // The Return key already commits the text, so the Commit that follows in the loop has nothing
  // left to change. The assertion leaves only this lambda, not the test.
  const auto typeText = [this](const QString& text) {
    QLineEdit* edit = grid_.EditEditor();
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
  };
  // Text is compared with regard to case: "Game" over "Game" posts nothing, "game" over "Game"
  // does. The check-box column follows another rule: "TRUE" is read in any case and becomes
  // "false", while "maybe" keeps its text and still posts.
  const std::vector<Case> cases = {
      {"same text", 3, QStringLiteral("Game"), [&] { typeText(QStringLiteral("Game")); }, QStringLiteral("Game"), {}},
      {"case only", 3, QStringLiteral("Game"), [&] { typeText(QStringLiteral("game")); }, QStringLiteral("game"),
       {{change, 0, 3}}},
      {"drop-down without a selection", 12, QStringLiteral("X"),
       [&] {
         // No entry begins with "X", so nothing is preselected. Committing in that state empties
         // the cell, which counts as a change and is posted.
         ASSERT_NE(grid_.ComboEditor(), nullptr);
         EXPECT_EQ(grid_.ComboEditor()->currentIndex(), -1);
         Commit();
       },
       QString(), {{change, 0, 12}}},
      {"toggle", 1, QStringLiteral("TRUE"), [] {}, QStringLiteral("false"), {{change, 0, 1}}},
      {"toggle of another text", 1, QStringLiteral("maybe"), [] {}, QStringLiteral("maybe"), {{change, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before the cell is filled, so the first case, which expects no posts, also shows
    // that setting a cell from code reports nothing.
    owner_->posted.clear();
    grid_.SetItemText(0, c.column, c.before);
    Click(0, c.column);
    c.act();
    Commit();
    EXPECT_EQ(grid_.GetCellText(0, c.column), c.after);
    EXPECT_EQ(Changes(c.posts.size()), c.posts);
  }
}

TEST_F(MLBGrid, EditorLimitsAndActivation) {
  // A cell is read through the grid's buffer: 260 characters and the end.
  grid_.SetItemText(0, 32, QString(300, QLatin1Char('x')));
  EXPECT_EQ(grid_.GetCellText(0, 32).size(), CGridListCtrl::kMaxCellText);

  // A longer text stays until the operator changes it; then the limit holds.
  grid_.SetItemText(0, 6, QStringLiteral("12345"));
  Click(0, 6);
  QLineEdit* edit = grid_.EditEditor();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), QStringLiteral("12345"));
  edit->setCursorPosition(5);
  // The editor of column 6 takes three characters but opens with five. The sixth is refused
  // without cutting the text already there; once the selection is replaced, "9876" stops at "987".
  QTest::keyClicks(edit, QStringLiteral("6"));
  EXPECT_EQ(edit->text(), QStringLiteral("12345"));
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("9876"));
  EXPECT_EQ(edit->text(), QStringLiteral("987"));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(grid_.GetCellText(0, 6), QStringLiteral("987"));

  // Without one-click activation a click only makes the cell current; a
  // double-click opens the editor.
  grid_.SetExtendedStyle(LVS_EX_GRIDLINES);
  Commit();
  Click(1, 3);
  // The grid may keep a hidden editor from an earlier cell, so both a missing and an invisible one
  // count as closed.
  EXPECT_TRUE(!grid_.EditEditor() || !grid_.EditEditor()->isVisible());
  EXPECT_EQ(grid_.CurrentRow(), 1);
  EXPECT_EQ(grid_.CurrentColumn(), 3);
  Click(1, 3, true);
  ASSERT_NE(grid_.EditEditor(), nullptr);
  EXPECT_TRUE(grid_.EditEditor()->isVisible());
  // The limit belongs to the column: 100 characters here, against three in column 6.
  EXPECT_EQ(grid_.EditEditor()->maxLength(), 100);
}

TEST_F(MLBGrid, FeedListMonitorCellAsksThePage) {
  grid_.m_nPageKind = mlb_page_kind::kFeedList;
  // These rows come after the two blank ones of the set-up. Clicking row 2 makes the posted row
  // differ from the zero of the column, so mixed-up parameters would be noticed.
  for (int row = 2; row < 4; ++row) grid_.InsertItem(row, QStringLiteral("Monitor..."));
  Click(2, 0);
  EXPECT_EQ(Posts(*owner_, WM_SHOW_STREAM_MON(), 1),
            (std::vector<Owner::Post>{{WM_SHOW_STREAM_MON(), 2, 0}}));
  EXPECT_TRUE(!grid_.EditEditor() || !grid_.EditEditor()->isVisible());
  EXPECT_EQ(grid_.ComboEditor(), nullptr);
}

// ---- The settings page -----------------------------------------------------------------

class MLBConfig : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::MakeComObject<RecordingDriver>(&object_), S_OK);
    // object_ holds the reference and driver_ only points to the same object, for the fields that
    // are not part of the interface. The cast steps through IMLBDriver, so object_ must hold the
    // IUnknown of that very interface.
    driver_ = static_cast<RecordingDriver*>(static_cast<IMLBDriver*>(object_.Get()));
    owner_ = std::make_unique<Owner>();
    owner_->resize(900, 500);
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_.get(), 5000));
  }
  // The page leaves the window while the window still exists, then lets go of the driver, and only
  // then are page, owner and driver released. The check on page_ covers tests that have already
  // released the page themselves.
  void TearDown() override {
    if (page_) {
      page_->Deactivate();
      page_->SetObjects(0, nullptr);
    }
    page_.Reset();
    owner_.reset();
    object_.Reset();
    FreshRegistry::TearDown();
  }
  // The driver is handed over before the activation because the page fills its controls from it at
  // that point, so a test must set the driver's values before it calls this. page_ holds the
  // reference; config_ is a plain pointer to the same object for the calls that IPropertyPage
  // lacks.
  void Open() {
    platform::ComObject<CMLBPPConfig>* made = nullptr;
    ASSERT_EQ(platform::ComObject<CMLBPPConfig>::CreateInstance(&made), S_OK);
    config_ = made;
    page_ = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(made));
    IUnknown* objects[] = {object_.Get()};
    ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
    RECT rect{0, 0, 880, 480};
    ASSERT_EQ(page_->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
  }
  template <class T>
  T* Control(int id) {
    return platform::FindControl<T>(owner_.get(), id);
  }
  QTableView* List() { return Control<QTableView>(IDC_MLB_FEED_LIST); }
  // Unlike the click of the grid tests this one does not scroll, so it reaches only cells that are
  // in view.
  void ClickCell(int row, int column) {
    QTableView* view = List();
    const QModelIndex index = view->model()->index(row, column);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    QCoreApplication::processEvents();
  }
  // IsPageDirty answers S_FALSE for a clean page, which is also a success code, so the result has
  // to be compared with S_OK itself.
  bool Dirty() { return page_->IsPageDirty() == S_OK; }
  // The page's posts to itself are served before the test reads the state.
  void Settle() { QTest::qWait(20); }
  std::vector<QString> Column(int column) {
    std::vector<QString> texts;
    for (int row = 0; row < config_->FeedList().GetItemCount(); ++row)
      texts.push_back(config_->FeedList().GetCellText(row, column));
    return texts;
  }
  // The paths "old0" and "old1" and the interval 7 differ from what Apply would write, the
  // driver's addresses and the page's interval of 10, so a reopened stream can be told from an
  // untouched or restored one.
  void OpenStreams01() {
    for (int i : {0, 1}) {
      driver_->Stream(i).open = true;
      driver_->Stream(i).path = u"old" + std::u16string(1, char16_t(u'0' + i));
      driver_->Stream(i).interval = 7;
    }
  }
  // After an Apply that failed, from OpenStreams01: the interval and the
  // levels as they were, levels 0 and 1 open on their old paths, nothing
  // after the levels called and no refresh posted.
  void ExpectTheDriverAsItWas() {
    // These are the recording driver's starting values, so a test that uses this check must not
    // set others before Apply. Only the end state counts: a level may have been closed and
    // reopened on the way.
    EXPECT_EQ(driver_->readInt, 10);
    EXPECT_EQ(driver_->enabled, (std::array<LONG, 8>{1, 1, 0, 0, 0, 0, 0, 0}));
    for (int i : {0, 1}) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(driver_->Stream(i).open);
      EXPECT_EQ(driver_->Stream(i).path, u"old" + std::u16string(1, char16_t(u'0' + i)));
      EXPECT_EQ(driver_->Stream(i).interval, 7);
    }
    // ReadInt is not in this list because Apply may write it and then put it back; its final value
    // is checked above instead.
    for (const char* later : {"UpdateSchedule", "Stop", "Start"})
      EXPECT_EQ(std::count(driver_->calls.begin(), driver_->calls.end(), later), 0) << later;
    EXPECT_TRUE(Posts(*owner_, WM_REFRESH_ALL_DATA, 0).empty());
  }

  ComPtr<IUnknown> object_;
  // Stays null in MLBConfigOnTheFeed, which puts another driver into object_, so the helpers that
  // read it work only with the recording driver.
  RecordingDriver* driver_ = nullptr;
  std::unique_ptr<Owner> owner_;
  ComPtr<IPropertyPage> page_;
  CMLBPPConfig* config_ = nullptr;
};

TEST_F(MLBConfig, InitialisationFillsThePageFromTheDriver) {
  driver_->downloadFantasy = 0;
  Open();
  EXPECT_EQ(Column(0), std::vector<QString>(8, QStringLiteral("Monitor...")));
  EXPECT_EQ(Column(1), (std::vector<QString>{QStringLiteral("true"), QStringLiteral("true"), QStringLiteral("false"),
                                             QStringLiteral("false"), QStringLiteral("false"), QStringLiteral("false"),
                                             QStringLiteral("false"), QStringLiteral("false")}));
  EXPECT_EQ(Column(2), (std::vector<QString>{QStringLiteral("MLB"), QStringLiteral("AAA"), QStringLiteral("AA"),
                                             QStringLiteral("Advanced A"), QStringLiteral("Full A"),
                                             QStringLiteral("Short A"), QStringLiteral("Rookie"),
                                             QStringLiteral("International")}));
  EXPECT_EQ(Control<QSpinBox>(IDC_MLB_READ_INTERVAL)->text(), QStringLiteral("10"));
  EXPECT_EQ(Control<QLineEdit>(IDC_MLB_TBD_TEXT)->text(), QStringLiteral("TBD"));
  EXPECT_EQ(Control<QLineEdit>(IDC_MLB_TBD_TEXT)->maxLength(), 5);
  EXPECT_EQ(Control<QTimeEdit>(IDC_MLB_UPDATE_TIME)->time(), QTime(6, 30));
  EXPECT_EQ(Control<QSpinBox>(IDC_MLB_FANTASY_INTERVAL)->value(), 15);
  EXPECT_FALSE(Control<QCheckBox>(IDC_MLB_LOG_INPUT)->isVisible());
  // The page is the list's parent widget. The driver receives its window handle as a LONG, so the
  // test narrows the handle in the same way before comparing.
  const HWND page = platform::HwndFromWidget(List()->parentWidget());
  EXPECT_EQ(driver_->pageHandle, static_cast<LONG>(reinterpret_cast<std::uintptr_t>(page)));
  EXPECT_FALSE(Dirty());

  // The fantasy controls follow the check box, and only the check box.
  for (int id : {IDC_MLB_FANTASY_INTERVAL, IDC_MLB_FANTASY_LABEL, IDC_MLB_FANTASY_UNITS})
    EXPECT_FALSE(Control<QWidget>(id)->isEnabled()) << id;
  // The click turns level 0 from "true" to "false" and makes the page dirty, but must not enable
  // the fantasy controls as a side effect.
  ClickCell(0, 1);
  Settle();
  EXPECT_EQ(config_->FeedList().GetCellText(0, 1), QStringLiteral("false"));
  EXPECT_TRUE(Dirty());
  EXPECT_FALSE(Control<QWidget>(IDC_MLB_FANTASY_INTERVAL)->isEnabled());
  Control<QCheckBox>(IDC_MLB_DOWNLOAD_FANTASY)->click();
  for (int id : {IDC_MLB_FANTASY_INTERVAL, IDC_MLB_FANTASY_LABEL, IDC_MLB_FANTASY_UNITS})
    EXPECT_TRUE(Control<QWidget>(id)->isEnabled()) << id;

  // Typing is held to the double-header text's five characters.
  QLineEdit* tbd = Control<QLineEdit>(IDC_MLB_TBD_TEXT);
  tbd->selectAll();
  QTest::keyClicks(tbd, QStringLiteral("ABCDEFG"));
  EXPECT_EQ(tbd->text(), QStringLiteral("ABCDE"));
}

TEST_F(MLBConfig, AnUnreadableIntervalEndsTheInitialisationAfterTheList) {
  driver_->readIntFails = true;
  // Open requires a successful activation, so the failed read is not reported through Activate.
  // The eight rows are there because the list is filled first; the text box stays empty because
  // its step comes after the failure.
  Open();
  EXPECT_EQ(config_->FeedList().GetItemCount(), 8);
  EXPECT_TRUE(Control<QLineEdit>(IDC_MLB_TBD_TEXT)->text().isEmpty());
  EXPECT_FALSE(Dirty());
}

TEST_F(MLBConfig, RestoreDefaultsResetsTheRefreshAndTheInterval) {
  // Must differ from the default of 10, or the reset could not be seen.
  driver_->readInt = 30;
  Open();
  EXPECT_EQ(Control<QSpinBox>(IDC_MLB_READ_INTERVAL)->text(), QStringLiteral("30"));
  Control<QPushButton>(IDC_MLB_RESTORE_DEFAULTS)->click();
  EXPECT_TRUE(Control<QCheckBox>(IDC_MLB_UPDATE_DAILY)->isChecked());
  EXPECT_EQ(Control<QSpinBox>(IDC_MLB_READ_INTERVAL)->text(), QStringLiteral("10"));
  EXPECT_EQ(Control<QTimeEdit>(IDC_MLB_UPDATE_TIME)->time(), QTime(6, 30));
  EXPECT_EQ(Control<QLineEdit>(IDC_MLB_TBD_TEXT)->text(), QStringLiteral("TBD"));
  EXPECT_TRUE(Dirty());
  // The defaults go only into the controls; the driver hears nothing of them until Apply.
  EXPECT_TRUE(driver_->calls.empty());
}

TEST_F(MLBConfig, GetTodaysDataAsksEveryDriverAndChangesNothing) {
  Open();
  Control<QPushButton>(IDC_MLB_GET_TODAYS_DATA)->click();
  // The driver's failure is its own to report; the page stays clean.
  EXPECT_EQ(driver_->calls, std::vector<std::string>{"GetTodaysData"});
  EXPECT_FALSE(Dirty());
}

TEST_F(MLBConfig, ApplyReopensTheEnabledLevels) {
  OpenStreams01();
  Open();
  // Nothing changed: nothing is written.
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_TRUE(driver_->calls.empty());
  EXPECT_EQ(driver_->Stream(0).closes, 0);

  // Turns level 2 from "false" to "true", the one change that lets the second Apply do its work.
  ClickCell(2, 1);
  Settle();
  ASSERT_TRUE(Dirty());
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(driver_->enabled[2], 1);
  // Levels 0 and 1 were open on old paths with interval 7 and now have the driver's addresses and
  // interval 10, so enabled levels are reopened even when their own row did not change.
  for (int i : {0, 1, 2}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(driver_->Stream(i).open);
    EXPECT_EQ(driver_->Stream(i).path, driver_->urls[static_cast<size_t>(i)]);
    EXPECT_EQ(driver_->Stream(i).interval, 10);
  }
  // One close shows that level 0 was reopened exactly once; no open on level 3 shows that a
  // disabled level is left alone.
  EXPECT_EQ(driver_->Stream(0).closes, 1);
  EXPECT_EQ(driver_->Stream(3).opens, 0);
  // The whole list is compared, so the order counts too: every setting is written before Stop and
  // Start, and the restart comes after the last of them.
  EXPECT_EQ(driver_->calls,
            (std::vector<std::string>{"ReadInt", "UpdateSchedule", "UpdateTime", "TBDText",
                                      "DownloadMLBFantasyStats", "FantasyReadInt", "Stop", "Start"}));
  EXPECT_EQ(Posts(*owner_, WM_REFRESH_ALL_DATA, 1).size(), 1u);
  EXPECT_FALSE(Dirty());
}

TEST_F(MLBConfig, ALevelThatWillNotOpenLeavesTheDriverAsItWas) {
  OpenStreams01();
  driver_->Stream(3).failOpen = true;
  Open();
  QSpinBox* read = Control<QSpinBox>(IDC_MLB_READ_INTERVAL);
  // The new interval of 20 gives Apply something to take back: after the failure the driver must
  // read 10 again.
  read->selectAll();
  QTest::keyClicks(read, QStringLiteral("20"));
  ClickCell(0, 1);  // level 0 off
  ClickCell(2, 1);  // level 2 on
  ClickCell(3, 1);  // level 3 on, and it fails
  Settle();
  // The answer must be in place before Apply, which shows the box and would otherwise wait for an
  // operator.
  platform::test::ScopedMessageBoxAnswers boxes({{"Connection Failed", IDOK}});
  EXPECT_EQ(page_->Apply(), driver_->Stream(3).openError);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
  EXPECT_NE(boxes.Requests()[0].text.find(u"Your changes were not applied."), std::u16string::npos);

  ExpectTheDriverAsItWas();
  // Level 2 comes before the failing level 3 and opens without an error of its own, so finding it
  // closed shows that the levels opened by a failed Apply are closed again.
  EXPECT_FALSE(driver_->Stream(2).open);
  EXPECT_FALSE(driver_->Stream(3).open);
  // The page stays dirty, so the operator's entries are kept and can be corrected and applied
  // again.
  EXPECT_TRUE(Dirty());
}

TEST_F(MLBConfig, AZeroFantasyIntervalIsWrittenAsOne) {
  // Set before Open so that the page enables the interval box; keys sent to a disabled control
  // would not change it.
  driver_->downloadFantasy = 1;
  Open();
  QSpinBox* fantasy = Control<QSpinBox>(IDC_MLB_FANTASY_INTERVAL);
  ASSERT_TRUE(fantasy->isEnabled());
  fantasy->selectAll();
  QTest::keyClicks(fantasy, QStringLiteral("0"));
  Control<QCheckBox>(IDC_MLB_UPDATE_DAILY)->click();
  ASSERT_TRUE(Dirty());
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(driver_->fantasyReadInt, 1);
  EXPECT_EQ(driver_->updateSchedule, 1);
}

TEST_F(MLBConfig, MonitorOpensOnlyForAnEnabledLevel) {
  Open();
  // The stream library is not registered here: an attempt to open the
  // monitor would fail, so S_OK shows that a disabled level tries nothing.
  EXPECT_EQ(config_->OnMonitorStream(2), S_OK);
  EXPECT_TRUE(FAILED(config_->OnMonitorStream(0)));
}

TEST_F(MLBConfig, TimeStampsShowWhenThePageHeardOfThem) {
  // The clock is fixed before the page opens, so the labels can be compared as exact text: 12
  // April 2005, 19:05:00 becomes "04/12/05 19:05:00".
  platform::test::ScopedFakeClock clock(2005, 4, 12, 19, 5, 0);
  Open();
  const HWND page = platform::HwndFromWidget(List()->parentWidget());
  // The messages come from another thread and are only queued there; the page handles them later,
  // while the wait below serves this thread's events.
  std::thread poster([page] {
    PostMessageW(page, WM_UPDATE_SCORES_TIMESTAMP(), 0, 0);
    PostMessageW(page, WM_UPDATE_STATS_TIMESTAMP(), 0, 0);
  });
  poster.join();
  QLabel* scores = Control<QLabel>(IDC_MLB_SCORES_UPDATED);
  QLabel* stats = Control<QLabel>(IDC_MLB_STATS_UPDATED);
  // Waiting for the second label is enough: its message was posted last, so the one for the scores
  // has been handled by then.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !stats->text().isEmpty(); }, 5000));
  EXPECT_EQ(scores->text(), QStringLiteral("04/12/05 19:05:00"));
  EXPECT_EQ(stats->text(), QStringLiteral("04/12/05 19:05:00"));

  // Once the page's widget is gone the driver posts to no window, and a
  // late post to the old handle fails harmlessly.
  page_->Deactivate();
  EXPECT_EQ(driver_->pageHandle, 0);
  EXPECT_FALSE(PostMessageW(page, WM_UPDATE_SCORES_TIMESTAMP(), 0, 0));
}

// A driver whose level has no stream (the real one cannot be made without
// its streams, so the recording driver stands in): enabling that level
// cannot be applied, and everything Apply touched is put back.
TEST_F(MLBConfig, AnEnabledLevelWithoutAStreamLeavesTheDriverAsItWas) {
  OpenStreams01();
  // Removed before the page opens. The row is still listed and can be switched on, so the missing
  // stream shows up only in Apply.
  driver_->streams[2].Reset();
  Open();
  ASSERT_EQ(config_->FeedList().GetCellText(2, 2), QStringLiteral("AA"));
  QSpinBox* read = Control<QSpinBox>(IDC_MLB_READ_INTERVAL);
  read->selectAll();
  QTest::keyClicks(read, QStringLiteral("42"));
  ClickCell(2, 1);
  Settle();
  platform::test::ScopedMessageBoxAnswers boxes({{"Connection Failed", IDOK}});
  EXPECT_EQ(page_->Apply(), E_POINTER);
  EXPECT_EQ(boxes.Requests().size(), 1u);
  ExpectTheDriverAsItWas();
  EXPECT_TRUE(Dirty());
}

// ---- The settings page over a connected driver on the feed fixture ----------------------

// Records the driver's events, from any thread.
struct DriverEvents {
  std::mutex lock;
  std::vector<std::u16string> texts;
  // Static, with the object passed as the first argument, because the driver calls it through a
  // plain pointer. Only events that carry a string are kept, and the length is taken from the
  // string itself, not from a terminating null.
  static void Callback(void* self, LONG_PTR, UINT, VARIANT* param, void*) {
    auto* events = static_cast<DriverEvents*>(self);
    std::lock_guard<std::mutex> guard(events->lock);
    if (param && param->vt == VT_BSTR && param->bstrVal)
      events->texts.emplace_back(param->bstrVal, SysStringLen(param->bstrVal));
  }
  size_t Count(std::u16string_view text) {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }
};

// Puts the real driver, made from the built module, behind the inherited helpers: with object_ set
// to it, Open, Control and ClickCell work as they do on the recording driver. Its requests go to a
// local HTTP fixture, whose log shows what was fetched.
class MLBConfigOnTheFeed : public MLBConfig {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
    // Calls the registry fixture directly and passes over MLBConfig::SetUp, which would put a
    // recording driver into object_.
    platform::test::FreshRegistry::SetUp();
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE, KIV2MLB_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const auto folder = Home() / "driver";
    std::filesystem::create_directories(folder);
    // The scoreboards translate: only a translated one replaces the day's.
    std::filesystem::copy_file(MLB_RULES, folder / "trans_mlb.xml");
    // The folder and the fixture's address with its port are stored before the driver is made, so
    // that it finds them in its settings.
    driverframework_test::SetSettingText(CMLBDriver::kSettingsKey, u"DriverFolder", folder.u16string());
    driverframework_test::SetSettingText(
        CMLBDriver::kSettingsKey, u"FeedHost",
        u"127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(http_.Port())));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Kiv2MLB.MLBDriver", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMLBDriver,
                               real_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    object_ = ComPtr<IUnknown>(static_cast<IUnknown*>(real_.Get()));
    owner_ = std::make_unique<Owner>();
    owner_->resize(900, 500);
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_.get(), 5000));
  }
  // The monitors close first, and their deferred deletion is carried out at once instead of
  // waiting for an event loop. The inherited part then drops the page and object_; real_ still
  // holds its own reference, so the driver is there to be disconnected last.
  void TearDown() override {
    for (QWidget* monitor : Monitors()) monitor->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MLBConfig::TearDown();
    if (real_) real_->Disconnect();
    real_.Reset();
    env_.clear();
  }
  // Connects with the levels `enabled` says (each fetched once at its
  // arming, then left for an hour).
  void Connect(std::array<LONG, 8> enabled) {
    // Every level's day answers an empty scoreboard.
    for (LONG i = 0; i < 8; ++i) {
      platform::Bstr url;
      ASSERT_EQ(real_->get_URL(i, url.Out()), S_OK);
      const std::string text = platform::Utf16ToUtf8(url.View());
      platform::test::HttpFixture::Route route;
      route.body = "<?xml version=\"1.0\"?><games year=\"2013\" month=\"04\" day=\"22\"></games>";
      route.contentType = "text/xml";
      http_.AddRoute(text.substr(text.find('/', std::string("http://").size())), route);
    }
    // Levels and interval are set before connecting. At 3600 seconds no second poll falls within a
    // test, so every further request comes from what the test does.
    for (LONG i = 0; i < 8; ++i) ASSERT_EQ(real_->put_URLEnabled(i, enabled[static_cast<size_t>(i)]), S_OK);
    ASSERT_EQ(real_->put_ReadInt(3600), S_OK);
    LONG error = 0;
    ASSERT_EQ(real_->Connect(&error), S_OK);
    driverframework_test::AwaitSetUp(real_.Get());
  }
  // The day scoreboards asked for so far.
  std::vector<std::string> Scoreboards() const {
    std::vector<std::string> paths;
    for (const auto& request : http_.Requests())
      if (request.path.find("/master_scoreboard.xml") != std::string::npos) paths.push_back(request.path);
    return paths;
  }
  // More requests than `count` also satisfy the wait; a test that needs an exact number checks the
  // list itself.
  bool WaitForScoreboards(size_t count) {
    return QTest::qWaitFor([&] { return Scoreboards().size() >= count; }, 8000);
  }
  // Only visible dialogs count, so the owner, a plain widget, and closed monitors are left out.
  static std::vector<QWidget*> Monitors() {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(widget) && widget->isVisible()) windows.push_back(widget);
    return windows;
  }

  // Runs from the fixture's construction, so its port is known in SetUp, until after TearDown has
  // disconnected the driver that fetches from it.
  platform::test::HttpFixture http_;
  ComPtr<IMLBDriver> real_;
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
};

TEST_F(MLBConfigOnTheFeed, EnablingAALevelAndApplyingFetchesItsDay) {
  // With every level off, connecting fetches no scoreboard, so the first one seen must come from
  // the Apply below.
  Connect({0, 0, 0, 0, 0, 0, 0, 0});
  Open();
  ASSERT_EQ(config_->FeedList().GetCellText(2, 2), QStringLiteral("AA"));
  ClickCell(2, 1);
  Settle();
  ASSERT_EQ(config_->FeedList().GetCellText(2, 1), QStringLiteral("true"));
  ASSERT_EQ(page_->Apply(), S_OK);
  ASSERT_TRUE(WaitForScoreboards(1));
  const std::string path = Scoreboards()[0];
  EXPECT_EQ(path.rfind("/components/game/aax/year_", 0), 0u) << path;
  LONG enabled = 0;
  EXPECT_EQ(real_->get_URLEnabled(2, &enabled), S_OK);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(Posts(*owner_, WM_REFRESH_ALL_DATA, 1).size(), 1u);
  EXPECT_FALSE(Dirty());
}

// The day's refetch: each level's day address once more, and one
// "DeleteSchedule" to the host once the new day's scoreboards came (a day
// without games here).
TEST_F(MLBConfigOnTheFeed, GetTodaysDataRefetchesEveryLevel) {
  Connect({1, 1, 1, 1, 1, 1, 1, 1});
  // The eight fetches of the connection must be in before `before` is taken, or late ones would be
  // counted as part of the refetch.
  ASSERT_TRUE(WaitForScoreboards(8));
  Open();
  DriverEvents events;
  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(real_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  ULONG cookie = 0;
  ASSERT_EQ(notify->SetNotifyCallbackEx(&events, reinterpret_cast<void*>(&DriverEvents::Callback), 0, &cookie),
            S_OK);
  // With eight fetches so far, the wait after the click is for sixteen.
  const size_t before = Scoreboards().size();
  QTest::mouseClick(Control<QPushButton>(IDC_MLB_GET_TODAYS_DATA), Qt::LeftButton);
  EXPECT_TRUE(WaitForScoreboards(before + 8));
  const std::vector<std::string> days = Scoreboards();
  std::vector<std::string> codes;
  // The prefix has 17 characters and the three after it are the level's code, as "aax" in
  // "/components/game/aax/". The codes are sorted because the levels may be fetched in any order;
  // a level fetched twice or not at all would change the list.
  for (size_t i = before; i < days.size(); ++i)
    codes.push_back(days[i].substr(std::string("/components/game/").size(), 3));
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"aaa", "aax", "afa", "afx", "asx", "int", "mlb", "rok"}));
  // Told once the first of the new day's scoreboards came.
  EXPECT_TRUE(QTest::qWaitFor([&] { return events.Count(u"DeleteSchedule") >= 1; }, 8000));
  EXPECT_EQ(events.Count(u"DeleteSchedule"), 1u);
  // `events` lives on this test's stack, so the callback must be removed before the test returns.
  notify->ClearNotifyEx(cookie);
}

// The monitor of a level's stream is its own window: it stays when the
// page goes.
TEST_F(MLBConfigOnTheFeed, TheStreamMonitorOutlivesThePage) {
  Connect({0, 0, 1, 0, 0, 0, 0, 0});
  Open();
  // Taken before the call so that the new monitor can be recognised as the one window not in this
  // list.
  const std::vector<QWidget*> before = Monitors();
  ASSERT_EQ(config_->OnMonitorStream(2), S_OK);
  QWidget* monitor = nullptr;
  for (QWidget* window : Monitors())
    if (std::find(before.begin(), before.end(), window) == before.end()) monitor = window;
  ASSERT_NE(monitor, nullptr);
  EXPECT_FALSE(static_cast<QDialog*>(monitor)->isModal());
  // Becomes null by itself when the widget is destroyed, so the check after the page is gone does
  // not touch a deleted window.
  QPointer<QWidget> alive(monitor);
  page_->Deactivate();
  page_->SetObjects(0, nullptr);
  // Releases the page by hand, in the order TearDown would use. TearDown then finds page_ empty
  // and skips that part, and config_ is cleared because it would point to a released object.
  page_.Reset();
  config_ = nullptr;
  QCoreApplication::processEvents();
  ASSERT_TRUE(alive);
  EXPECT_TRUE(alive->isVisible());
  // The monitored stream is the level's, still open.
  ComPtr<IZLStreamFile> stream;
  ASSERT_EQ(real_->get_StreamPtr(2, stream.ReleaseAndGetAddressOf()), S_OK);
  VARIANT_BOOL open = VARIANT_FALSE;
  ASSERT_EQ(stream->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_TRUE);
}

}  // namespace
