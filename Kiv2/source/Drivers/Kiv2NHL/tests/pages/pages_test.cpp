// The NHL driver's pages, offscreen: the editor table of the page grid, the
// settings page and the conference, division and team pages in process on
// the database of a connected linked driver, and the command page in a
// property frame from the built module.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CCommandWizardPage.h"
#include "CNHLDriver.h"
#include "CNHLPPConferences.h"
#include "CNHLPPConfig.h"
#include "CNHLPPDivisions.h"
#include "CNHLPPSchedule.h"
#include "CNHLPPTeams.h"
#include "CSportsDBClient.h"
#include "DriverPageBase.h"
#include "Kiv2NHL.h"
#include "NHLPageEditors.h"
#include "XmlHelpers.h"
#include "dialog_script.h"
#include "driver_test_support.h"
#include "page_test_support.h"
#include "recording_database.h"
#include "fake_clock.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/messages.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "refresh_counting_owner.h"
#include "registry_support.h"
#include "responders.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::Control;
using platform::test::DialogAction;
using platform::test::Do;
using platform::test::RunWithDialog;
using platform::test::TypeInto;
using driverframework_test::CountOf;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// ---- The editor table ------------------------------------------------------------------

TEST(NHLPageEditors, EachPageEditsOnlyItsOwnColumns) {
  using namespace nhl_page_kind;
  // A row with editor false means the lookup must find nothing, so its kind and limit are
  // placeholders that are not compared. Where an editor is expected, both must match. Toggles and
  // team lists carry a limit of 0, while a Text row's limit is the one the grid tests later read
  // back as the line edit's maxLength, such as 20 for a conference's column 4.
  struct Case {
    int kind;
    int column;
    bool editor;
    GridEditorKind editorKind;
    int limit;
  } cases[] = {
      {kSchedule, 1, true, GridEditorKind::Toggle, 0},
      {kSchedule, 2, false, {}, 0},
      {kSchedule, 13, false, {}, 0},
      {kSchedule, 3, true, GridEditorKind::Text, 100},
      {kSchedule, 5, true, GridEditorKind::TeamList, 0},
      {kSchedule, 7, true, GridEditorKind::TeamList, 0},
      {kSchedule, 10, true, GridEditorKind::Text, 8},
      {kSchedule, 12, true, GridEditorKind::Text, 250},
      {kTeams, 4, true, GridEditorKind::Text, 25},
      {kTeams, 8, true, GridEditorKind::Toggle, 0},
      {kTeams, 1, false, {}, 0},
      {kConferences, 4, true, GridEditorKind::Text, 20},
      {kConferences, 2, false, {}, 0},
      {kDivisions, 4, true, GridEditorKind::Text, 20},
      {kDivisions, 2, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.column);
    const GridEditor* editor = FindGridEditor(NHLPageEditors(), c.kind, c.column);
    ASSERT_EQ(editor != nullptr, c.editor);
    // Rows that expect no editor end here, since the two checks below would dereference null.
    if (!editor) continue;
    EXPECT_EQ(editor->kind, c.editorKind);
    EXPECT_EQ(editor->limit, c.limit);
  }
  // The formula step and any other kind: nothing anywhere.
  for (int column = 0; column < 16; ++column) {
    // Sixteen columns run past the schedule's fourteen (0 to 13), so the lookup is also asked
    // about columns that no schedule row has.
    EXPECT_EQ(FindGridEditor(NHLPageEditors(), kFormulas, column), nullptr);
    EXPECT_EQ(FindGridEditor(NHLPageEditors(), 9, column), nullptr);
  }
}

// ---- Pages in process ------------------------------------------------------------------

using Owner = driverframework_test::RefreshCountingOwner;

// Team 24 stored disabled as "1", team 23 as "TRUE"; team 53 shares Dallas
// with team 25. Games: 103 of the disabled visitor 23, 104 with priority
// "0", 107 of Dallas (team 25).
constexpr const char16_t* kFixture =
    u"<Records>"
    u"<Record Table=\"TEAMS\"><TMID>24</TMID><DISABLED>1</DISABLED></Record>"
    u"<Record Table=\"TEAMS\"><TMID>23</TMID><DISABLED>TRUE</DISABLED></Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>101</COMPID><LGID>1</LGID><VTMID>1</VTMID>"
    u"<HTMID>2</HTMID><PRIORITY>1</PRIORITY><DISABLED>false</DISABLED>"
    u"<GAMEDATETIME>2013-01-20 19:00</GAMEDATETIME></Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>103</COMPID><LGID>1</LGID><VTMID>23</VTMID>"
    u"<HTMID>5</HTMID><DISABLED>false</DISABLED><GAMEDATETIME>2013-01-20 20:00</GAMEDATETIME>"
    u"</Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>104</COMPID><LGID>1</LGID><VTMID>6</VTMID>"
    u"<HTMID>7</HTMID><PRIORITY>0</PRIORITY><GAMEDATETIME>2013-01-20 20:30</GAMEDATETIME>"
    u"</Record>"
    u"<Record Table=\"HK_COMPETITIONS\"><COMPID>107</COMPID><LGID>1</LGID><VTMID>25</VTMID>"
    u"<HTMID>13</HTMID><GAMEDATETIME>2013-01-21 20:00</GAMEDATETIME></Record>"
    u"<Record Table=\"TEAMS\"><TMID>53</TMID><LGID>1</LGID><CODE>DLX</CODE><LOC>Dallas</LOC>"
    u"<SHORTNAME>DLX</SHORTNAME><LONGNAME>EXPRESS</LONGNAME><NICKNAME>Express</NICKNAME>"
    u"<DIVID>6</DIVID><CONFID>2</CONFID></Record>"
    u"</Records>";

// Holds a connected driver, linked into the test, and at most one open page inside a visible owner
// window. The pages and the Query helper reach the same database through the CSportsDBClient
// singleton, so a test can edit a cell, apply the page and then read the stored row back. The
// receiver folder stays empty here: the games come from kFixture and not from a schedule file.
class NHLPages : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const fs::path folder = Home() / "driver";
    receiver_ = Home() / "receiver";
    fs::create_directories(folder);
    fs::create_directories(receiver_);
    // Stored before the driver object exists, so whenever the driver looks the setting up it finds
    // this test's folder.
    driverframework_test::SetSettingText(CNHLDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder.string()));
    ASSERT_EQ(platform::MakeComObject<CNHLDriver>(&driver_), S_OK);
    ASSERT_EQ(driver_->put_URL(Bstr(platform::Utf8ToUtf16(receiver_.string())).Get()), S_OK);
    LONG error = 0;
    // Connect has to come before the fixture is stored, because it sets the database up. Team 25's
    // division and conference, which the team test reads, come from that step and are not in
    // kFixture.
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    ComPtr<IXMLDOMDocument> fixture;
    ASSERT_EQ(LoadXmlDocument(fixture.ReleaseAndGetAddressOf(), kFixture), S_OK);
    ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(fixture.Get()), S_OK);
    AfterConnect();
    // A failed ASSERT inside AfterConnect returns only from that function, so SetUp has to look
    // for the failure itself before it goes on.
    if (HasFatalFailure()) return;
    owner_ = std::make_unique<Owner>();
    owner_->resize(900, 600);
    // The window must really be shown: Qt reports a child of a hidden window as not visible, and a
    // control can't take the focus there.
    owner_->show();
  }
  // Takes things down in the reverse of their dependence: the page leaves the window before the
  // window is destroyed, and the driver is disconnected only when no page uses it. The null checks
  // matter because gtest runs TearDown even after a fatal failure in SetUp, when some of these
  // were never made.
  void TearDown() override {
    if (page_) page_->Deactivate();
    page_.Reset();
    owner_.reset();
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
  }

  // Runs once the fixture is stored and before any page opens, so an override can change what the
  // database client is attached to.
  virtual void AfterConnect() {}

  // Takes a page through the calls a property frame would make: create, SetObjects, Activate. The
  // returned pointer is borrowed, as page_ holds the reference, so it is valid only until page_ is
  // reset or replaced. A second Open does not deactivate the earlier page; a test that opens two
  // does that itself in between.
  template <class Page>
  Page* Open(IUnknown* object) {
    platform::ComObject<Page>* page = nullptr;
    EXPECT_EQ(platform::ComObject<Page>::CreateInstance(&page), S_OK);
    page_ = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(page));
    IUnknown* objects[] = {object};
    EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    RECT rect{0, 0, 860, 560};
    EXPECT_EQ(page_->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
    return page;
  }
  // Searches below the owner window, so it finds a page's controls only after Open has activated
  // the page there.
  template <class T>
  T* Find(int id) {
    return Control<T>(owner_.get(), id);
  }
  // Runs the event loop for up to two seconds until the owner has counted the expected refreshes,
  // then returns the real count, so that one refresh too many shows up as well as one too few.
  // With 0 the condition already holds and it returns without waiting.
  int Refreshes(int expected) {
    static_cast<void>(QTest::qWaitFor([&] { return owner_->refreshes >= expected; }, 2000));
    return owner_->refreshes;
  }
  bool Dirty() { return page_->IsPageDirty() == S_OK; }
  // Returns the answer document as XML text, or an empty string when there is no document. Tests
  // count or look for "<Record>" in it to tell whether rows came back.
  static std::string Query(const char16_t* sql) {
    ComPtr<IXMLDOMDocument> answer;
    EXPECT_EQ(CSportsDBClient::Instance().QueryDocument(sql, answer.ReleaseAndGetAddressOf()), S_OK);
    Bstr xml;
    if (answer) answer->get_xml(xml.Out());
    return U8(xml.View());
  }
  // Gives the text of the first element with this name, so for an answer of several records it
  // reads the first one that has the field. A missing field and an empty one both give an empty
  // string. The name goes into the pattern unescaped, which suits plain column names.
  static std::string Field(const std::string& answer, const std::string& field) {
    std::smatch match;
    const std::regex pattern("<" + field + ">([^<]*)</" + field + ">");
    return std::regex_search(answer, match, pattern) ? std::string(match[1]) : std::string();
  }
  // The row whose column 1 reads `key`.
  static int RowOf(CPageGridCtrl& grid, const QString& key, int column = 1) {
    // Compares the displayed text and stops at the first match. The schedule tests pass column 2,
    // because column 1 there is the Disabled flag and the game id stands in column 2.
    for (int row = 0; row < grid.GetItemCount(); ++row)
      if (grid.GetCellText(row, column) == key) return row;
    // Not a valid row: tests that go on to use the result as an index can assert that it is at
    // least 0.
    return -1;
  }

  ComPtr<INHLDriver> driver_;
  fs::path receiver_;
  std::unique_ptr<Owner> owner_;
  // Declared after owner_, so it is also destroyed before the window if TearDown has not already
  // released it.
  ComPtr<IPropertyPage> page_;
};

// Follows one page through a clean Apply, a declined one, an insisted one and a later one. The
// driver's properties are read back after each step that could have changed them.
TEST_F(NHLPages, SettingsOpenWithTheDriverAndApplyInOrder) {
  SYSTEMTIME at{};
  at.wHour = 6;
  at.wMinute = 45;
  ASSERT_EQ(driver_->put_UpdateTime(at), S_OK);
  ASSERT_EQ(driver_->put_UpdateSchedule(1), S_OK);
  Open<CNHLPPConfig>(driver_.Get());
  EXPECT_EQ(Find<QLineEdit>(IDC_NHL_PATH)->text().toStdString(), receiver_.string());
  // The test has not set an interval, so 10 is the driver's own starting value.
  EXPECT_EQ(Find<QSpinBox>(IDC_NHL_READ_INTERVAL)->text(), "10");
  EXPECT_TRUE(Find<QCheckBox>(IDC_NHL_UPDATE_DAILY)->isChecked());
  EXPECT_EQ(Find<QTimeEdit>(IDC_NHL_UPDATE_TIME)->time(), QTime(6, 45));
  EXPECT_FALSE(Dirty());
  EXPECT_EQ(page_->Apply(), S_OK);  // clean: nothing written, nothing posted

  // A folder that does not exist is taken only when the operator insists
  // (a receiver may make it later); declined, nothing is written.
  Find<QLineEdit>(IDC_NHL_PATH)->setText(QStringLiteral("/srv/nhl"));
  Find<QSpinBox>(IDC_NHL_READ_INTERVAL)->setValue(2);
  // The box was checked through put_UpdateSchedule(1), so this click clears it; the 0 read back
  // near the end comes from here.
  Find<QCheckBox>(IDC_NHL_UPDATE_DAILY)->click();
  Find<QTimeEdit>(IDC_NHL_UPDATE_TIME)->setTime(QTime(4, 35));
  EXPECT_TRUE(Dirty());
  Bstr folder;
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"Configure", IDNO}});
    // The interval of 2 would be acceptable on its own, yet it must not reach the driver either.
    // The question about the folder is therefore settled before any value is written, and the
    // driver still reports 10 below.
    EXPECT_TRUE(FAILED(page_->Apply()));
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_NE(U8(boxes.Requests()[0].text).find("\"/srv/nhl\" does not exist"), std::string::npos)
        << U8(boxes.Requests()[0].text);
    // Masked, so that an icon or default-button flag in the same value does not matter.
    EXPECT_EQ(boxes.Requests()[0].type & MB_YESNO, static_cast<UINT>(MB_YESNO));
  }
  EXPECT_TRUE(Dirty());
  driver_->get_URL(folder.Out());
  EXPECT_EQ(U8(folder.View()), receiver_.string());
  LONG value = 0;
  driver_->get_ReadInt(&value);
  EXPECT_EQ(value, 10);
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"Configure", IDYES}});
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_FALSE(Dirty());
  // Exactly one refresh: neither the clean Apply nor the declined one may have added to the count.
  EXPECT_EQ(Refreshes(1), 1);
  driver_->get_URL(folder.Out());
  EXPECT_EQ(folder.View(), u"/srv/nhl");
  // The folder kept: a later Apply does not ask again.
  Find<QSpinBox>(IDC_NHL_READ_INTERVAL)->setValue(3);
  ASSERT_EQ(page_->Apply(), S_OK);
  driver_->get_ReadInt(&value);
  EXPECT_EQ(value, 3);
  // The flag and the time were set before the two questions and not touched since, so these reads
  // show that they were written along with the folder and survived the later Apply.
  driver_->get_UpdateSchedule(&value);
  EXPECT_EQ(value, 0);
  SYSTEMTIME when{};
  driver_->get_UpdateTime(&when);
  EXPECT_EQ(when.wHour, 4);
  EXPECT_EQ(when.wMinute, 35);
}

// The range is held twice: by the spin box's own limits and by Apply, which looks at the text as
// it stands. The second matters because text can be put in the inner line edit without passing
// through the spin box's correction.
TEST_F(NHLPages, AnIntervalOutsideOneToNinetyNineIsRefused) {
  Open<CNHLPPConfig>(driver_.Get());
  auto* interval = Find<QSpinBox>(IDC_NHL_READ_INTERVAL);
  EXPECT_EQ(interval->minimum(), 1);
  EXPECT_EQ(interval->maximum(), 99);
  for (const char* typed : {"", "0"}) {
    SCOPED_TRACE(typed);
    platform::test::ScopedMessageBoxAnswers boxes({{"Configure", IDOK}});
    // The path is changed to a missing folder as well. Since the one box that appears is about the
    // interval, the interval is checked before the folder question is asked, and the unchanged URL
    // below shows that nothing was written first.
    Find<QLineEdit>(IDC_NHL_PATH)->setText(QStringLiteral("/elsewhere"));
    // What the operator typed, as typed: the spin box would otherwise fix it.
    interval->findChild<QLineEdit*>()->setText(QString::fromLatin1(typed));
    EXPECT_EQ(page_->Apply(), E_INVALIDARG);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(U8(boxes.Requests()[0].text), "The read interval must be a number from 1 to 99 seconds.");
    EXPECT_EQ(boxes.Requests()[0].type & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
    EXPECT_TRUE(Dirty());
    Bstr folder;
    driver_->get_URL(folder.Out());
    EXPECT_EQ(U8(folder.View()), receiver_.string());
  }
  // Two refused applies must not tell the owner that anything changed.
  EXPECT_EQ(Refreshes(0), 0);
}

TEST_F(NHLPages, RestoreDefaultsKeepsTheTimeAndGetScheduleChangesNothing) {
  Open<CNHLPPConfig>(driver_.Get());
  auto* time = Find<QTimeEdit>(IDC_NHL_UPDATE_TIME);
  time->setTime(QTime(7, 15));
  // Stores the new time while the path still names the existing receiver folder, so no question
  // comes up. The changes that follow then start from an applied page.
  page_->Apply();
  // Any value other than 10 will do: it makes the restored interval distinguishable from one that
  // was never touched.
  Find<QSpinBox>(IDC_NHL_READ_INTERVAL)->setValue(30);
  Find<QPushButton>(IDC_NHL_RESTORE_DEFAULTS)->click();
  EXPECT_TRUE(Find<QCheckBox>(IDC_NHL_UPDATE_DAILY)->isChecked());
  EXPECT_EQ(Find<QSpinBox>(IDC_NHL_READ_INTERVAL)->text(), "10");
  const QString folder = QString::fromStdU16String(CNHLDriver::DefaultFolder());
  EXPECT_EQ(Find<QLineEdit>(IDC_NHL_PATH)->text(), folder);
  // The time is left out of the defaults: the 7:15 entered above stays, while the interval, the
  // path and the daily flag are reset.
  EXPECT_EQ(time->time(), QTime(7, 15));
  EXPECT_TRUE(Dirty());
  {
    // No receiver has made the default folder yet.
    platform::test::ScopedMessageBoxAnswers boxes({{"Configure", IDYES}});
    ASSERT_EQ(page_->Apply(), S_OK);
  }
  EXPECT_FALSE(Dirty());

  // The schedule cannot be read from the folder: the box says where and
  // why, and the games stored stay.
  const size_t games = CountOf(Query(u"SELECT * FROM HK_COMPETITIONS"), "<Record>");
  // The four games of kFixture: 101, 103, 104 and 107.
  ASSERT_EQ(games, 4u);
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"Get Current Schedule", IDOK}});
    // The read uses the default folder just applied, which does not exist here, so the box must
    // name both that path and the reason.
    Find<QPushButton>(IDC_NHL_GET_SCHEDULE)->click();
    ASSERT_EQ(boxes.Requests().size(), 1u);
    const std::string text = U8(boxes.Requests()[0].text);
    EXPECT_NE(text.find(folder.toStdString()), std::string::npos) << text;
    EXPECT_NE(text.find("the folder does not exist"), std::string::npos) << text;
    EXPECT_EQ(boxes.Requests()[0].type & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
  }
  EXPECT_EQ(CountOf(Query(u"SELECT * FROM HK_COMPETITIONS"), "<Record>"), games);
  // Asking for the schedule is an action and not an edit, so a failed attempt must neither mark
  // the page dirty nor alter the path it shows.
  EXPECT_FALSE(Dirty());
  EXPECT_EQ(Find<QLineEdit>(IDC_NHL_PATH)->text(), folder);
}

TEST_F(NHLPages, TheFolderPickerFillsThePath) {
  Open<CNHLPPConfig>(driver_.Get());
  const std::u16string chosen = platform::Utf8ToUtf16((Home() / "chosen").string());
  std::u16string title;
  {
    // Answers the folder dialog in place of an operator for as long as this object lives. The
    // title is copied out in the callback so that it can be checked after the click.
    platform::test::ScopedFolderDialogResponder picker(
        [&](const platform::FolderDialogRequest& request) -> std::optional<std::u16string> {
          title = request.title;
          return chosen;
        });
    Find<QPushButton>(IDC_NHL_BROWSE)->click();
  }
  EXPECT_EQ(title, u"Choose Directory");
  EXPECT_EQ(Find<QLineEdit>(IDC_NHL_PATH)->text().toStdU16String(), chosen);
  EXPECT_TRUE(Dirty());
  {
    // An empty optional stands for a cancelled dialog; the path chosen before must then survive.
    platform::test::ScopedFolderDialogResponder cancelled(
        [](const platform::FolderDialogRequest&) -> std::optional<std::u16string> { return std::nullopt; });
    Find<QPushButton>(IDC_NHL_BROWSE)->click();
  }
  EXPECT_EQ(Find<QLineEdit>(IDC_NHL_PATH)->text().toStdU16String(), chosen);
}

// Checks that saving one team leaves other teams and unedited columns alone, and that an added row
// becomes a stored team once and is not inserted again by a second Apply.
TEST_F(NHLPages, TeamsKeepTheirGroupsAndNewTeamsAreAddedOnce) {
  CNHLPPTeams* page = Open<CNHLPPTeams>(driver_.Get());
  CPageGridCtrl& grid = page->Grid();
  // The count includes the fixture's team 53 as well as the disabled teams 23 and 24: disabled
  // teams stay listed.
  EXPECT_EQ(grid.GetItemCount(), 31);
  const int disabled = RowOf(grid, QStringLiteral("24"));
  ASSERT_GE(disabled, 0);
  // The stored "1" is shown as "true". The shown form must not find its way back into the database
  // through an Apply without edits, nor through the later one that saves team 25.
  EXPECT_EQ(grid.GetCellText(disabled, 8), "true");
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Field(Query(u"SELECT * FROM TEAMS WHERE TMID = 24"), "DISABLED"), "1");

  // A click on Disabled flips it without an editor.
  const int dallas = RowOf(grid, QStringLiteral("25"));
  ASSERT_GE(dallas, 0);
  // EditCell on a Toggle column changes the value at once and opens nothing, so two calls bring
  // the cell back to "false".
  grid.EditCell(dallas, 8);
  EXPECT_EQ(grid.GetCellText(dallas, 8), "true");
  EXPECT_EQ(grid.EditEditor(), nullptr);
  EXPECT_TRUE(Dirty());
  grid.EditCell(dallas, 8);
  EXPECT_EQ(grid.GetCellText(dallas, 8), "false");

  grid.OnCellChanged(dallas, 7, QStringLiteral("Big D"));
  ASSERT_EQ(page_->Apply(), S_OK);
  const std::string stored = Query(u"SELECT * FROM TEAMS WHERE TMID = 25");
  EXPECT_EQ(Field(stored, "NICKNAME"), "Big D");
  // Only the nickname was edited. The saved record must still hold the team's division and
  // conference, or the team would drop out of queries that select by DIVID, such as the Score by
  // Division command tested below.
  EXPECT_EQ(Field(stored, "DIVID"), "6");
  EXPECT_EQ(Field(stored, "CONFID"), "2");
  EXPECT_EQ(Field(Query(u"SELECT * FROM TEAMS WHERE TMID = 24"), "DISABLED"), "1");
  EXPECT_EQ(Refreshes(1), 1);

  page->OnAdd();
  const int added = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(added, 3), "new");
  EXPECT_EQ(grid.GetCellText(added, 4), "New Team");
  EXPECT_EQ(grid.GetCellText(added, 8), "false");
  ASSERT_NE(grid.EditEditor(), nullptr);
  // OnAdd leaves an editor open in the new row. The limit of 20 tells it from the long name's
  // column 4, which allows 25, and the text typed here ends up in CODE.
  EXPECT_EQ(grid.EditEditor()->maxLength(), 20);
  grid.EditEditor()->setText(QStringLiteral("NEW"));
  // Return commits the open editor, so the cell holds "NEW" before Apply reads the grid.
  QTest::keyClick(grid.EditEditor(), Qt::Key_Return);
  ASSERT_EQ(page_->Apply(), S_OK);
  // The new row has no id of its own, so Apply gives it one: 54, one past the highest stored id,
  // which is the fixture's 53.
  const std::string team = Query(u"SELECT * FROM TEAMS WHERE TMID = 54");
  EXPECT_EQ(Field(team, "CODE"), "NEW");
  EXPECT_EQ(Field(team, "LGID"), "1");
  // Saving a team also leaves a row in NEWUPDATE that names the table and the team.
  EXPECT_NE(Query(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'TEAMS' AND TMID = 54").find("<Record>"),
            std::string::npos);
  EXPECT_EQ(grid.GetItemCount(), 32);
  // The id is written back into the same grid row. That is how the next Apply can tell the row is
  // already stored; the count of one below would be two if it were inserted again.
  EXPECT_EQ(RowOf(grid, QStringLiteral("54")), added);
  page_->Apply();
  EXPECT_EQ(Query(u"SELECT COUNT(*) AS N FROM TEAMS WHERE CODE = 'NEW'").find("<N>1</N>") !=
                std::string::npos,
            true);
}

TEST_F(NHLPages, ConferencesAndDivisionsEditOnlyTheDisplayName) {
  {
    CNHLPPConferences* page = Open<CNHLPPConferences>(driver_.Get());
    CPageGridCtrl& grid = page->Grid();
    ASSERT_GT(grid.GetItemCount(), 0);
    // This check has meaning only because SetUp showed the owner window: in a hidden window every
    // control would report false.
    EXPECT_EQ(Find<QPushButton>(281)->isVisible(), false);
    grid.EditCell(0, 2);
    EXPECT_EQ(grid.EditEditor(), nullptr);
    grid.EditCell(0, 4);
    ASSERT_NE(grid.EditEditor(), nullptr);
    EXPECT_EQ(grid.EditEditor()->maxLength(), 20);
    grid.OnCellChanged(0, 4, QStringLiteral("Eastern"));
    EXPECT_TRUE(Dirty());
    // The id is taken from the grid, so the test does not depend on which conference happens to be
    // listed first.
    const QString id = grid.GetCellText(0, 1);
    ASSERT_EQ(page_->Apply(), S_OK);
    const std::u16string sql =
        u"SELECT * FROM CONFERENCES WHERE LGID = 1 AND CONFID = " + id.toStdU16String();
    EXPECT_EQ(Field(Query(sql.c_str()), "DISP_NAME"), "Eastern");
    // The first page is deactivated and released by hand because the next Open replaces page_. The
    // page and grid variables of this block are dead from here on, hence the inner scope.
    page_->Deactivate();
    page_.Reset();
  }
  CNHLPPDivisions* page = Open<CNHLPPDivisions>(driver_.Get());
  CPageGridCtrl& grid = page->Grid();
  ASSERT_GT(grid.GetItemCount(), 0);
  grid.EditCell(0, 3);
  EXPECT_EQ(grid.EditEditor(), nullptr);
  grid.EditCell(0, 4);
  ASSERT_NE(grid.EditEditor(), nullptr);
  EXPECT_EQ(grid.EditEditor()->maxLength(), 20);
}

// ---- The schedule ----------------------------------------------------------------------

class NHLSchedule : public NHLPages {
 protected:
  CNHLPPSchedule* OpenSchedule() { return Open<CNHLPPSchedule>(driver_.Get()); }
  // Returns the stored record of one game as XML. For a deleted game the answer has no "<Record>"
  // in it.
  static std::string Game(const char16_t* id) {
    return Query((u"SELECT * FROM HK_COMPETITIONS WHERE COMPID = " + std::u16string(id)).c_str());
  }
  // Ids only and in a fixed order, so two answers can be compared as plain strings to show that no
  // game was added, lost or renumbered.
  static std::string Games() { return Query(u"SELECT COMPID FROM HK_COMPETITIONS ORDER BY COMPID"); }
};

// The grid shows texts that differ from what is stored, and Apply must compare against the stored
// game without saving the shown text. Game 103 is the clearest case: it is stored with DISABLED
// "false" but shown as "true".
TEST_F(NHLSchedule, FillShowsDerivedTextsAndAnUntouchedGameIsNotRewritten) {
  CNHLPPSchedule* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  EXPECT_EQ(grid.GetColumnCount(), 14);
  ASSERT_EQ(grid.GetItemCount(), 4);
  const int disabled = RowOf(grid, QStringLiteral("103"), 2);
  const int zero = RowOf(grid, QStringLiteral("104"), 2);
  const int dallas = RowOf(grid, QStringLiteral("107"), 2);
  ASSERT_GE(disabled, 0);
  ASSERT_GE(zero, 0);
  ASSERT_GE(dallas, 0);
  // The first column is the game id's: the key of each row.
  EXPECT_EQ(grid.GetCellText(disabled, 2), "103");
  // Game 103 itself is not disabled; its visitor, team 23, is. The team's value is stored as
  // "TRUE", so letter case must not matter either.
  EXPECT_EQ(grid.GetCellText(disabled, 1), "true");
  // A stored priority of "0" is shown as an empty cell.
  EXPECT_EQ(grid.GetCellText(zero, 4), "");
  EXPECT_EQ(grid.GetCellText(dallas, 5), "Dallas");
  // Clicked twice the cell is back where it was: the page is dirty, nothing
  // differs from what is stored, and nothing is written.
  grid.EditCell(disabled, 1);
  grid.EditCell(disabled, 1);
  // Hands over the text the cell already has. It counts as an edit, yet the game must keep visitor
  // 25, although "Dallas" also fits team 53.
  grid.OnCellChanged(dallas, 5, QStringLiteral("Dallas"));
  EXPECT_TRUE(Dirty());
  const std::string before = Query(u"SELECT * FROM HK_COMPETITIONS ORDER BY COMPID");
  // Counting NEWUPDATE as well catches a rewrite with identical values, which comparing the games
  // alone would miss.
  const std::string changes = Query(u"SELECT COUNT(*) AS N FROM NEWUPDATE");
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Query(u"SELECT * FROM HK_COMPETITIONS ORDER BY COMPID"), before);
  EXPECT_EQ(Query(u"SELECT COUNT(*) AS N FROM NEWUPDATE"), changes);
  EXPECT_EQ(Field(Game(u"103"), "DISABLED"), "false");
  EXPECT_EQ(Field(Game(u"104"), "PRIORITY"), "0");
  EXPECT_EQ(Field(Game(u"107"), "VTMID"), "25");
}

// The list holds one entry for each team and not one for each location, which is why two teams in
// the same city appear as two equal texts.
TEST_F(NHLSchedule, TeamCellsOfferEveryLocationOfTheLeague) {
  CNHLPPSchedule* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  const int dallas = RowOf(grid, QStringLiteral("107"), 2);
  grid.EditCell(dallas, 2);
  EXPECT_EQ(grid.EditEditor(), nullptr);
  EXPECT_EQ(grid.ComboEditor(), nullptr);
  grid.EditCell(dallas, 13);
  EXPECT_EQ(grid.EditEditor(), nullptr);
  grid.EditCell(dallas, 5);
  QComboBox* combo = grid.ComboEditor();
  ASSERT_NE(combo, nullptr);
  // As many entries as there are teams, so the disabled teams 23 and 24 are offered too. The list
  // is not alphabetical, as New Jersey comes first.
  ASSERT_EQ(combo->count(), 31);
  EXPECT_EQ(combo->itemText(0), "New Jersey");
  int twice = 0;
  for (int i = 0; i < combo->count(); ++i) twice += combo->itemText(i) == "Dallas" ? 1 : 0;
  EXPECT_EQ(twice, 2);
  EXPECT_EQ(combo->currentText(), "Dallas");
}

TEST_F(NHLSchedule, AnEditedScoreIsStoredWithTheGamesOwnValues) {
  CNHLPPSchedule* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  const int zero = RowOf(grid, QStringLiteral("104"), 2);
  const int disabled = RowOf(grid, QStringLiteral("103"), 2);
  // Column 6 is the visitor's score and column 8 the home team's, stored as VSCORE and HSCORE.
  grid.OnCellChanged(zero, 6, QStringLiteral("3"));
  grid.OnCellChanged(disabled, 8, QStringLiteral("2"));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_FALSE(Dirty());
  EXPECT_EQ(Refreshes(1), 1);
  const std::string zeroGame = Game(u"104");
  EXPECT_EQ(Field(zeroGame, "VSCORE"), "3");
  // This row is written, unlike in the untouched case, and its priority cell is empty. The save
  // must still carry the stored "0", just as game 103 must keep DISABLED "false" although its cell
  // reads "true".
  EXPECT_EQ(Field(zeroGame, "PRIORITY"), "0");
  const std::string disabledGame = Game(u"103");
  EXPECT_EQ(Field(disabledGame, "HSCORE"), "2");
  EXPECT_EQ(Field(disabledGame, "DISABLED"), "false");
  EXPECT_NE(Query(u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'HK_COMPETITIONS' AND COMPID = 104")
                .find("<Record>"),
            std::string::npos);
}

// The linked client, once the driver has built "NHLSports", moved to a
// recording database over the same file, so that a write can be refused.
class NHLScheduleRefusal : public NHLSchedule {
 protected:
  // Opens "NHLSports" a second time through a registered database object wrapped in the recorder,
  // then swaps the client over to it. The fixture was already stored through the first connection,
  // so the games are there and none of those writes are in the recorder's list.
  void AfterConnect() override {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZanSportsDatabase.ZanSportsDB", &clsid), S_OK);
    ComPtr<IZanSportsDB> real;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZanSportsDB,
                               real.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(platform::MakeComObject<driverframework_test::RecordingDatabase>(&recorder_), S_OK);
    Recorder().SetReal(real.Get());
    ASSERT_EQ(Recorder().Open(Bstr(u"NHLSports").Get()), S_OK);
    // The client gives up its own connection first; the pages' later reads and writes then go
    // through the recorder.
    CSportsDBClient::Instance().Close();
    ASSERT_EQ(CSportsDBClient::Instance().AttachDatabase(recorder_.Get()), S_OK);
  }
  // The base class runs first because the page and the driver still use the client. Then the
  // client lets go of the recorder, and only after that is the test's own reference dropped.
  void TearDown() override {
    NHLSchedule::TearDown();
    CSportsDBClient::Instance().Close();
    recorder_.Reset();
  }
  // The cast holds because AfterConnect creates recorder_ as a RecordingDatabase. It must not be
  // called before that or after TearDown has reset the pointer.
  driverframework_test::RecordingDatabase& Recorder() {
    return *static_cast<driverframework_test::RecordingDatabase*>(recorder_.Get());
  }
  ComPtr<IZanSportsDB> recorder_;
};

TEST_F(NHLScheduleRefusal, ARefusedWriteIsShownAndKeepsThePageDirty) {
  CNHLPPSchedule* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("101"), 2), 6, QStringLiteral("1"));
  grid.OnCellChanged(RowOf(grid, QStringLiteral("104"), 2), 6, QStringLiteral("2"));
  // Drops what was recorded while the page was opening, so the documents counted below are those
  // of this Apply.
  Recorder().Forget();
  // The second document is the one refused. With two edited games the first write goes through and
  // the second fails, and Apply must hand that same E_FAIL back to its caller.
  Recorder().RefuseApply(2, E_FAIL);
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    EXPECT_EQ(page_->Apply(), E_FAIL);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_TRUE(Dirty());
  // No refresh is sent although one game was written, because the Apply as a whole failed and the
  // page stays dirty.
  EXPECT_EQ(Refreshes(0), 0);
  EXPECT_EQ(Recorder().Documents().size(), 2u);
  // Untouched games are not among the documents.
  for (const std::u16string& document : Recorder().Documents())
    EXPECT_EQ(document.find(u"<COMPID>107</COMPID>"), std::u16string::npos);
}

TEST_F(NHLSchedule, TeamsAreMappedBackOnlyWhenEditedAndNeverAmbiguously) {
  CNHLPPSchedule* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  const int first = RowOf(grid, QStringLiteral("101"), 2);
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"NHL Competitions", IDOK}});
    // "Dallas" fits teams 25 and 53, and the text alone cannot decide between them. Apply refuses
    // with E_INVALIDARG and leaves the stored visitor as it was instead of picking one.
    grid.OnCellChanged(first, 5, QStringLiteral("Dallas"));
    EXPECT_EQ(page_->Apply(), E_INVALIDARG);
    EXPECT_EQ(boxes.Requests().size(), 1u);
    EXPECT_TRUE(Dirty());
  }
  EXPECT_EQ(Field(Game(u"101"), "VTMID"), "1");
  // A location with a single team can be mapped back to its id, so the same cell now saves.
  grid.OnCellChanged(first, 5, QStringLiteral("Pittsburgh"));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_NE(Field(Game(u"101"), "VTMID"), "1");
  // Game 107 shows the ambiguous "Dallas" too, but its cell was not edited, so its text is never
  // mapped back and the save is not refused because of it.
  EXPECT_EQ(Field(Game(u"107"), "VTMID"), "25");
}

// Dallas is teams 25 and 53: the one chosen from the list is saved.
TEST_F(NHLSchedule, TheOtherTeamOfALocationIsSavedWhenChosen) {
  CNHLPPSchedule* page = OpenSchedule();
  // The list commits when it loses the focus, which needs an active window.
  owner_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(owner_.get(), 5000));
  CPageGridCtrl& grid = page->Grid();
  const int row = RowOf(grid, QStringLiteral("107"), 2);
  ASSERT_GE(row, 0);
  grid.SelectCell(row, 5);
  grid.EditCell(row, 5);
  QComboBox* combo = grid.ComboEditor();
  ASSERT_NE(combo, nullptr);
  // Each entry carries its team id as item data. That is what tells the two equal texts apart and
  // lets the list open on the stored team.
  EXPECT_EQ(combo->currentData().toString(), "25");
  // Chosen by id, since a search by text could find either Dallas.
  combo->setCurrentIndex(combo->findData(QStringLiteral("53")));
  // Moving the focus to the grid makes the list commit; the pending events are then processed
  // before the page is examined.
  grid.View()->setFocus();
  QCoreApplication::processEvents();
  EXPECT_TRUE(Dirty());
  ASSERT_EQ(page_->Apply(), S_OK);
  // The shown text is "Dallas" before and after, so this passes only if the chosen id is kept with
  // the cell and compared, not just its text.
  EXPECT_EQ(Field(Game(u"107"), "VTMID"), "53");
}

TEST_F(NHLSchedule, DeleteAddAndRefresh) {
  CNHLPPSchedule* page = OpenSchedule();
  CPageGridCtrl& grid = page->Grid();
  // Sets only the selected bit: the last argument is the mask of the bits to change.
  grid.SetItemState(RowOf(grid, QStringLiteral("104"), 2), LVIS_SELECTED, LVIS_SELECTED);
  page->DeleteSelectedRows();
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Game(u"104").find("<Record>"), std::string::npos);

  {
    // The fake clock is UTC; the cells show local time.
    platform::test::ScopedEnv zone("TZ", "UTC");
    platform::test::ScopedFakeClock clock(2013, 2, 3, 0, 5);
    page->OnAdd();
  }
  const int added = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(added, 1), "false");
  // The hour is written without a leading zero in the date column, while the time column uses the
  // twelve-hour form, so five past midnight is "0:05" in one and "12:05 AM" in the other.
  EXPECT_EQ(grid.GetCellText(added, 9), "2013-02-03 0:05");
  EXPECT_EQ(grid.GetCellText(added, 10), "12:05 AM");
  ASSERT_NE(grid.EditEditor(), nullptr);
  EXPECT_EQ(grid.EditEditor()->maxLength(), 16);
  // Closes the editor that OnAdd opened, so it can't interfere with the cells set next.
  QTest::keyClick(grid.EditEditor(), Qt::Key_Escape);
  // Both locations belong to a single team, so Apply can turn them into ids without the refusal
  // that "Dallas" would cause.
  grid.OnCellChanged(added, 5, QStringLiteral("New Jersey"));
  grid.OnCellChanged(added, 7, QStringLiteral("Pittsburgh"));
  ASSERT_EQ(page_->Apply(), S_OK);
  const std::string games = Games();
  // Four fixture games, less the deleted 104, plus the added one.
  ASSERT_EQ(CountOf(games, "<Record>"), 4u);
  EXPECT_EQ(grid.GetItemCount(), 4);
  // The added game's row must show its new id after Apply. Without it, the next Apply could not
  // recognise the row as stored.
  EXPECT_NE(grid.GetCellText(RowOf(grid, grid.GetCellText(grid.GetItemCount() - 1, 2), 2), 2), "");
  // Two flips make the page dirty without changing anything. Applying then must leave the list of
  // games as it was, so the added game is not inserted a second time.
  grid.EditCell(0, 1);
  grid.EditCell(0, 1);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Games(), games);

  // Refresh on a dirty page asks under the page's caption; No gives the
  // changes up and reloads.
  grid.OnCellChanged(0, 6, QStringLiteral("9"));
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"NHL Competitions", IDNO}});
    Find<QPushButton>(IDC_NHL_SCHEDULE_REFRESH)->click();
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_FALSE(Dirty());
  // Answering No means the edit is dropped: the cell is filled again from the database and the
  // page is clean.
  EXPECT_NE(grid.GetCellText(0, 6), "9");
}

// ---- Registration ----------------------------------------------------------------------

TEST_F(NHLPages, EveryPageIsRegisteredWithItsTitle) {
  // Looking up a ProgID goes through the registry, so the built module has to be registered first;
  // the pages linked into this test are not enough.
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2NHL_MODULE), S_OK);
  struct Case {
    const char16_t* progId;
    const CLSID* clsid;
    const char16_t* title;
  } cases[] = {
      {u"Kiv2NHL.NHLPPConfig", &CLSID_CNHLPPConfig, u"Configure"},
      {u"Kiv2NHL.NHLPPConferences", &CLSID_CNHLPPConferences, u"Conferences"},
      {u"Kiv2NHL.NHLPPDivisions", &CLSID_CNHLPPDivisions, u"Divisions"},
      {u"Kiv2NHL.NHLPPTeams", &CLSID_CNHLPPTeams, u"Teams"},
      {u"Kiv2NHL.NHLPPSchedule", &CLSID_CNHLPPSchedule, u"Schedule"},
      {u"Kiv2NHL.NHLPPCommand", &CLSID_CNHLPPCommand, u"Commands"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.progId));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
    // The id found in the registry must equal the constant from the header, or code that uses the
    // constant would ask for a different class than the ProgID names.
    EXPECT_TRUE(IsEqualGUID(clsid, *c.clsid));
    driverframework_test::PageInfo info;
    ASSERT_NO_FATAL_FAILURE(driverframework_test::ReadPageInfo(clsid, info));
    EXPECT_EQ(info.title, c.title);
  }
}

// ---- The command page in a frame from the built module ---------------------------------

class NHLCommandPage
    : public driverframework_test::CommandPageTest<INHLDriver, IDC_WIZARD_LIST> {
 protected:
  // Unlike NHLPages, this fixture creates the driver by ProgID from the registered module. The
  // receiver folder is only named and never created, which put_URL accepts.
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_NO_FATAL_FAILURE(RegisterModules({SPORTSDB_MODULE, KIV2_MODULE, KIV2NHL_MODULE}));
    const fs::path folder = Home() / "driver";
    fs::create_directories(folder);
    driverframework_test::SetSettingText(CNHLDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder.string()));
    ASSERT_NO_FATAL_FAILURE(CreateDriver(u"Kiv2NHL.NHLDriver", IID_INHLDriver));
    ASSERT_EQ(driver_->put_URL(Bstr(platform::Utf8ToUtf16((Home() / "receiver").string())).Get()),
              S_OK);
    ASSERT_NO_FATAL_FAILURE(ConnectDriver());
  }
};

TEST_F(NHLCommandPage, CreateQueryBuildsAScoreByDivisionCommand) {
  ComPtr<IKiv2Object> object;
  ASSERT_EQ(driver_->QueryInterface(IID_IKiv2Object, object.ReleaseAndGetVoidAddressOf()), S_OK);
  ComPtr<IZLCACommand> command;
  // CreateQuery does not return until its dialog closes, so the steps are handed over in advance
  // and run while it is open. They pick command 20611, then row "1", then row "6", and finish with
  // OK. The 6 comes back in the command text as DIVID = '6'.
  const HRESULT hr = RunWithDialog(
      [&] { return object->CreateQuery(command.ReleaseAndGetAddressOf()); },
      {Do([](QDialog& dialog) {
         // The exact list, order included: the first wizard step must offer these seven command
         // ids and no others.
         EXPECT_EQ(Column(dialog, 1), (std::vector<std::string>{"1027", "1291", "3847", "2307",
                                                                "8195", "16451", "20611"}));
         auto* view = Control<QTableView>(&dialog, IDC_WIZARD_LIST);
         ASSERT_NE(view, nullptr);
         EXPECT_EQ(view->model()->columnCount(), 3);
         // As asked; the last column takes the list's free width.
         EXPECT_EQ(view->columnWidth(0), 30);
         EXPECT_EQ(view->columnWidth(1), 100);
         // Only a lower bound, because this column grows with the space the list has left.
         EXPECT_GE(view->columnWidth(2), 200);
       }),
       ClickRow(u"20611"), Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)), ClickRow(u"1"),
       Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)), ClickRow(u"6"),
       Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)), Click(ById<QAbstractButton>(IDOK))});
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(command);
  LONG cid = 0;
  ASSERT_EQ(command->get_CID(&cid), S_OK);
  EXPECT_EQ(cid, 20611);
  Bstr name;
  command->get_Name(name.Out());
  // No step typed a name, so this is the default. The same name appears in the command text as the
  // GROUPID that lets a game in regardless of its division.
  EXPECT_EQ(name.View(), u"NHL Command");
  Bstr text;
  command->get_CommandText(text.Out());
  // Compared as a whole, down to the tab after HK_COMPETITIONS.VTMID, so any change in spacing or
  // wording of the query builder shows up here.
  EXPECT_EQ(U8(text.View()),
            "select HK_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
            "HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, D.LGNAME from HK_COMPETITIONS "
            "join (select TMID, DIVID, DISABLED, SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as "
            "VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID\tand "
            "(VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, "
            "DIVID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, LONGNAME as HLONGNAME from "
            "TEAMS) HTEAMINFO on HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED "
            "<> 'true' or HTEAMINFO.DISABLED is null) join (select DIVID, DISP_NAME as LGNAME "
            "from DIVISIONS) D on D.DIVID = '6' and ((VTEAMINFO.DIVID = '6' and "
            "(HK_COMPETITIONS.GROUPID='' or HK_COMPETITIONS.GROUPID is null)) or "
            "(HTEAMINFO.DIVID = '6' and (HK_COMPETITIONS.GROUPID='' or HK_COMPETITIONS.GROUPID is "
            "null)) or HK_COMPETITIONS.GROUPID='NHL Command' ) and (HK_COMPETITIONS.DISABLED <> "
            "'true' or HK_COMPETITIONS.DISABLED IS null) order by HK_COMPETITIONS.GAMEDATETIME, "
            "HTEAMINFO.HNAME");
  Bstr mime;
  platform::Variant result;
  // The text must also run: the driver executes it on its own database. Only the result code is
  // checked, not the returned content.
  EXPECT_EQ(driver_->ExecuteCommand(command.Get(), mime.Out(), result.Out()), S_OK);
}

// An id the operator typed into a new row is the new team's id.
TEST_F(NHLPages, ANewTeamKeepsTheIdTypedForIt) {
  CNHLPPTeams* page = Open<CNHLPPTeams>(driver_.Get());
  CPageGridCtrl& grid = page->Grid();
  page->OnAdd();
  const int added = grid.GetItemCount() - 1;
  // Puts an id in the new row before it is first saved. Left empty, the row would get the next
  // free number, 54 with this fixture.
  grid.OnCellChanged(added, 1, QStringLiteral("77"));
  grid.OnCellChanged(added, 3, QStringLiteral("TYP"));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Field(Query(u"SELECT * FROM TEAMS WHERE TMID = 77"), "CODE"), "TYP");
  // The row must still be found under the typed id after Apply, so the grid and the database agree
  // on it.
  EXPECT_GE(RowOf(grid, QStringLiteral("77")), 0);
}

}  // namespace
