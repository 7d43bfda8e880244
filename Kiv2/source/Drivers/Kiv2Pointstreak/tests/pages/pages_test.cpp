// The Pointstreak pages offscreen on a connected driver: the grid rules on
// the framework's page grid, the configuration page reopening the league
// streams that poll the HTTP fixture, the command page in a property frame,
// and the pages' registration.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <set>

#include "CPageGridCtrl.h"
#include "CPointstreakPPCommand.h"
#include "CPointstreakPPConfig.h"
#include "DriverPageBase.h"
#include "PointstreakPageEditors.h"
#include "dialog_script.h"
#include "page_test_support.h"
#include "platform/dialogrecord.h"
#include "platform/olectl.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/window.h"
#include "pointstreak_test_support.h"
#include "refresh_counting_owner.h"
#include "refusing_driver.h"
#include "responders.h"

namespace {

using driverframework_test::ReadClassesValue;

using namespace pointstreak_test;
using platform::test::ById;
using platform::test::Click;
using platform::test::Control;
using platform::test::DialogAction;
using platform::test::Do;
using platform::test::RunWithDialog;
namespace kind = pointstreak_page_kind;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Reads the scoreboard fixture for a league. The code is lowercased first because the file names
// are in lower case: "CHL" reads chl_scoreboard.xml under POINTSTREAK_DATA.
std::string DataFile(const char* code) {
  std::string name = code;
  // The cast to unsigned char comes before tolower, which is undefined for negative values other
  // than EOF.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ReadFileBytes(fs::path(POINTSTREAK_DATA) / (name + "_scoreboard.xml"));
}

// "Basic " and the base64 of "user:password".
std::string BasicCredentials(const std::string& user, const std::string& password) {
  // Three input bytes become four characters, six bits each. "op:s3cret" has nine bytes and so
  // encodes to twelve characters without padding; one byte left over would end in "==", two in
  // "=".
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = user + ":" + password;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Past the end of the input the missing bytes count as zero, and the bounds checks keep the
    // last group from reading beyond the string.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) << 8 : 0) |
                       (i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? table[v & 63] : '=';
  }
  return "Basic " + out;
}

using Owner = driverframework_test::RefreshCountingOwner;

// ---- The editor table ------------------------------------------------------------------

TEST(PointstreakPageEditors, EachPageEditsOnlyItsOwnColumns) {
  // The last three fields matter only where editor is true; rows without an editor leave them at
  // defaults that are not compared. The key flag stands for two properties at once: the column
  // takes integers and is editable on new rows alone.
  struct Case {
    int kind;
    int column;
    bool editor;
    GridEditorKind editorKind;
    int limit;
    bool key;
  } cases[] = {
      {kind::kSchedule, 1, true, GridEditorKind::Toggle, 0, false},
      {kind::kSchedule, 2, true, GridEditorKind::Text, 0, true},
      {kind::kSchedule, 3, true, GridEditorKind::Text, 0, false},
      {kind::kSchedule, 4, true, GridEditorKind::Text, 3, false},
      {kind::kSchedule, 5, true, GridEditorKind::TeamList, 0, false},
      {kind::kSchedule, 8, true, GridEditorKind::Text, 3, false},
      {kind::kSchedule, 9, true, GridEditorKind::Text, 16, false},
      {kind::kSchedule, 11, true, GridEditorKind::Text, 10, false},
      {kind::kSchedule, 13, true, GridEditorKind::Text, 15, false},
      {kind::kSchedule, 14, false, {}, 0, false},
      {kind::kSchedule, 16, true, GridEditorKind::Text, 250, false},
      {kind::kSchedule, 17, false, {}, 0, false},
      {kind::kLeagues, 1, true, GridEditorKind::Text, 0, true},
      {kind::kLeagues, 2, true, GridEditorKind::Text, 5, false},
      {kind::kLeagues, 5, true, GridEditorKind::Text, 100, false},
      {kind::kLeagues, 6, false, {}, 0, false},
      {kind::kTeams, 1, true, GridEditorKind::Text, 0, true},
      {kind::kTeams, 3, true, GridEditorKind::Text, 20, false},
      {kind::kTeams, 7, true, GridEditorKind::Text, 50, false},
      {kind::kTeams, 8, true, GridEditorKind::Toggle, 0, false},
      {kind::kTeams, 9, false, {}, 0, false},
      {kind::kConfiguration, 0, true, GridEditorKind::Action, 0, false},
      {kind::kConfiguration, 1, true, GridEditorKind::Toggle, 0, false},
      {kind::kConfiguration, 2, false, {}, 0, false},
      {kind::kConferences, 4, true, GridEditorKind::Text, 20, false},
      {kind::kDivisions, 4, true, GridEditorKind::Text, 20, false},
      {kind::kFormulas, 1, true, GridEditorKind::Text, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.column);
    const GridEditor* editor = FindGridEditor(PointstreakPageEditors(), c.kind, c.column);
    // The assertion settles whether an editor was expected, so a null pointer that gets past it is
    // an expected one and the next line can skip the property checks.
    ASSERT_EQ(editor != nullptr, c.editor);
    if (!editor) continue;
    EXPECT_EQ(editor->kind, c.editorKind);
    EXPECT_EQ(editor->limit, c.limit);
    EXPECT_EQ(editor->integerKey, c.key);
    EXPECT_EQ(editor->newRowsOnly, c.key);
  }
  // Conferences and divisions edit only the display name; an unknown kind
  // and the framework's "none" edit nothing.
  for (int column = 0; column < 20; ++column) {
    if (column != 4) {
      EXPECT_EQ(FindGridEditor(PointstreakPageEditors(), kind::kConferences, column), nullptr);
      EXPECT_EQ(FindGridEditor(PointstreakPageEditors(), kind::kDivisions, column), nullptr);
    }
    EXPECT_EQ(FindGridEditor(PointstreakPageEditors(), 9, column), nullptr);
    EXPECT_EQ(FindGridEditor(PointstreakPageEditors(), kind::kNone, column), nullptr);
  }
}

// ---- The grid rules on the page grid ---------------------------------------------------

class PointstreakGrid : public PointstreakCodeTest {
 protected:
  void SetUp() override {
    // A fatal assertion in the base SetUp returns from that function alone, so the failure is
    // tested here before driver_ is used.
    PointstreakCodeTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(ConnectWithLeaguesOff(driver_.Get()));
    owner_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(owner_.get());
    view_ = new QTableView(owner_.get());
    layout->addWidget(view_);
    owner_->resize(1000, 400);
    grid_ = std::make_unique<CPageGridCtrl>();
    // The grid control works on the view and does not replace it: the view belongs to owner_ as a
    // child widget, while the control is held separately in grid_.
    grid_->SubclassWindow(view_);
    grid_->SetEditorTable(PointstreakPageEditors());
    grid_->SetOptions(CGridListCtrl::kCheckBoxCells);
    grid_->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
    // The league whose locations the team cells offer; the combo test depends on it.
    grid_->m_bstrLeagueId = QStringLiteral("12");
    // Both signals are recorded in order of arrival, so tests can compare the whole sequence and
    // also prove that nothing was signalled.
    QObject::connect(grid_.get(), &CPageGridCtrl::cellChanged, [this](int row, int column) {
      changes_.push_back({row, column});
    });
    QObject::connect(grid_.get(), &CPageGridCtrl::cellAction, [this](int row, int column) {
      actions_.push_back({row, column});
    });
    // Columns 0 to 17 cover the highest column number used in the editor table cases above.
    for (int c = 0; c < 18; ++c) grid_->InsertColumn(c, QString::number(c), 0, 40);
    grid_->InsertItem(0, QString());  // a stored row
    // The item data is what sets the two rows apart. Row 0 gets a nonzero value and counts as
    // stored, so its key column stays closed; row 1 gets none and its key column can be edited.
    grid_->SetItemData(0, 1);
    grid_->InsertItem(1, QString());  // a row added on the page
    owner_->show();
    // The clicks are aimed with the view's cell rectangles, so the window has to be shown and laid
    // out before a test starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_.get(), 5000));
  }
  void TearDown() override {
    // The grid goes before the widget tree that holds its view. The driver follows, and is tested
    // first because SetUp may have failed before it existed.
    grid_.reset();
    owner_.reset();
    if (driver_) driver_->Disconnect();
    PointstreakCodeTest::TearDown();
  }
  void ClickCell(int row, int column) {
    const QModelIndex index = view_->model()->index(row, column);
    // visualRect is relative to the viewport, so a cell scrolled out of sight would give a point
    // outside it and the click would miss.
    view_->scrollTo(index);
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, {}, view_->visualRect(index).center());
  }
  void Commit() {
    // Taking the focus away from an open editor ends the edit, and the event loop run lets that
    // finish before the next click.
    view_->setFocus();
    QCoreApplication::processEvents();
  }
  // An editor widget may exist and be hidden, so a null pointer and an invisible widget both count
  // as closed.
  bool EditOpen() { return grid_->EditEditor() && grid_->EditEditor()->isVisible(); }
  bool ComboOpen() { return grid_->ComboEditor() && grid_->ComboEditor()->isVisible(); }

  std::unique_ptr<QWidget> owner_;
  QTableView* view_ = nullptr;
  std::unique_ptr<CPageGridCtrl> grid_;
  std::vector<std::pair<int, int>> changes_;
  std::vector<std::pair<int, int>> actions_;
};

TEST_F(PointstreakGrid, EachCellOpensItsEditor) {
  // A limit of 0 means that the editor sets no length limit of its own. Row 0 is the stored row
  // and row 1 the new one, which is why column 2 of the schedule appears twice with different
  // results.
  struct Case {
    int kind;
    int column;
    int row;
    enum { None, Edit, Combo } opens;
    int limit;
  } cases[] = {
      {kind::kSchedule, 2, 0, Case::None, 0},  // a stored game's id
      {kind::kSchedule, 2, 1, Case::Edit, 0},  // a new game's id
      {kind::kSchedule, 9, 0, Case::Edit, 16},   {kind::kSchedule, 14, 0, Case::None, 0},
      {kind::kLeagues, 1, 0, Case::None, 0},     {kind::kLeagues, 1, 1, Case::Edit, 0},
      {kind::kTeams, 2, 0, Case::Edit, 3},       {kind::kConferences, 4, 0, Case::Edit, 20},
      {kind::kConferences, 3, 0, Case::None, 0}, {kind::kDivisions, 4, 0, Case::Edit, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.column << " row " << c.row);
    // One grid serves every case and just its page kind changes. The Commit at the end of the loop
    // keeps an editor left open by one case from being taken for the next one's.
    grid_->m_nPageKind = c.kind;
    ClickCell(c.row, c.column);
    EXPECT_EQ(EditOpen(), c.opens == Case::Edit);
    EXPECT_EQ(ComboOpen(), c.opens == Case::Combo);
    if (c.opens == Case::Edit) {
      // 32767 is QLineEdit's default maximum length, which is what remains when the table gives no
      // limit.
      EXPECT_EQ(grid_->EditEditor()->maxLength(), c.limit ? c.limit : 32767);
    }
    Commit();
  }

  // The team cells: the league's locations in answer order, the cell's text
  // preselected.
  grid_->m_nPageKind = kind::kSchedule;
  // The cell text differs from the list entry in case, so finding index 2 selected below shows
  // that the match ignores case.
  grid_->SetItemText(0, 5, QStringLiteral("chl city 03"));
  ClickCell(0, 5);
  ASSERT_TRUE(ComboOpen());
  std::vector<QString> items;
  for (int i = 0; i < grid_->ComboEditor()->count(); ++i)
    items.push_back(grid_->ComboEditor()->itemText(i));
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0], QStringLiteral("CHL City 01"));
  EXPECT_EQ(items[2], QStringLiteral("CHL City 03"));
  EXPECT_EQ(grid_->ComboEditor()->currentIndex(), 2);
  // An entry with another prefix would mean that the list was not narrowed to the grid's league.
  for (const QString& item : items)
    EXPECT_TRUE(item.startsWith(QStringLiteral("CHL City"))) << item.toStdString();
  Commit();
  EXPECT_TRUE(actions_.empty());
}

TEST_F(PointstreakGrid, TheConfigurationListTogglesAndAsksForTheMonitor) {
  grid_->m_nPageKind = kind::kConfiguration;
  grid_->SetItemText(1, 0, QStringLiteral("Monitor..."));
  grid_->SetItemText(1, 1, QStringLiteral("true"));
  // An action cell reports its position through cellAction and does nothing else: no editor opens
  // and no change is recorded.
  ClickCell(1, 0);
  EXPECT_FALSE(EditOpen());
  EXPECT_FALSE(ComboOpen());
  EXPECT_EQ(actions_, (std::vector<std::pair<int, int>>{{1, 0}}));
  EXPECT_TRUE(changes_.empty());
  // A toggle cell flips its text in a single click, "true" to "false", and reports it through
  // cellChanged. The action count stays at one, so the two signals are not mixed up.
  ClickCell(1, 1);
  EXPECT_EQ(grid_->GetCellText(1, 1), QStringLiteral("false"));
  EXPECT_EQ(changes_, (std::vector<std::pair<int, int>>{{1, 1}}));
  EXPECT_EQ(actions_.size(), 1u);
}

TEST_F(PointstreakGrid, KeyColumnsTakeOnlyNumbersAboveZero) {
  for (const auto& [pageKind, column] :
       {std::pair{kind::kSchedule, 2}, std::pair{kind::kLeagues, 1}, std::pair{kind::kTeams, 1}}) {
    SCOPED_TRACE(testing::Message() << pageKind << "/" << column);
    grid_->m_nPageKind = pageKind;
    // The cases run in order on the same cell, and the stored text carries over. "007" is
    // normalised to 7; "abc", "0" and "-3" are refused and leave 7; "7" equals what is stored and
    // signals nothing; "12x" is read up to the first non-digit and gives 12.
    const struct {
      const char* typed;
      const char* stored;
      bool signalled;
    } cases[] = {
        {"007", "7", true}, {"abc", "7", false}, {"0", "7", false},
        {"-3", "7", false}, {"7", "7", false},   {"12x", "12", true},
    };
    // Starting from an empty cell makes "007" a real change for each page kind.
    grid_->SetItemText(1, column, QString());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed);
      changes_.clear();
      // The handler is called directly, so the text reaches the rule exactly as written, without
      // an editor widget filtering the keys first.
      grid_->OnCellChanged(1, column, QString::fromUtf8(c.typed));
      EXPECT_EQ(grid_->GetCellText(1, column).toStdString(), c.stored);
      EXPECT_EQ(changes_.size(), c.signalled ? 1u : 0u);
    }
  }
  // Another column keeps its text as typed; the same text signals nothing.
  grid_->m_nPageKind = kind::kLeagues;
  changes_.clear();
  grid_->OnCellChanged(1, 3, QStringLiteral("007"));
  grid_->OnCellChanged(1, 3, QStringLiteral("007"));
  EXPECT_EQ(grid_->GetCellText(1, 3), QStringLiteral("007"));
  EXPECT_EQ(changes_.size(), 1u);
}

// ---- The configuration page on the driver ----------------------------------------------

class PointstreakConfig : public PointstreakCodeTest {
 protected:
  void SetUp() override {
    PointstreakCodeTest::SetUp();
    if (HasFatalFailure()) return;
    // Every league needs its answer in place before Connect, since connecting starts the streams
    // that fetch it.
    for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot)
      Serve(slot, DataFile(kCodes[slot]));
    // The account is set before Connect so that the first requests already carry it.
    ASSERT_EQ(driver_->put_Usn(Bstr(u"op").Get()), S_OK);
    ASSERT_EQ(driver_->put_Psw(Bstr(u"s3cret").Get()), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK) << Log();
    // Connect returns before the streams are open; they open while the message loop runs, so the
    // loop is pumped until they are.
    ASSERT_TRUE(PumpUntil([&] { return AllOpen(driver_.Get()); })) << Log();
    owner_ = std::make_unique<Owner>();
    owner_->resize(900, 500);
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_.get(), 5000));
  }
  void TearDown() override {
    // page_ is empty when SetUp failed early or a test has released the page itself. Otherwise the
    // page is deactivated and lets go of its objects before the owner window it was activated in
    // is destroyed and the driver disconnected.
    if (page_) {
      page_->Deactivate();
      page_->SetObjects(0, nullptr);
    }
    page_.Reset();
    owner_.reset();
    if (driver_) driver_->Disconnect();
    PointstreakCodeTest::TearDown();
  }
  void Open(IUnknown* object) {
    platform::ComObject<CPointstreakPPConfig>* made = nullptr;
    ASSERT_EQ(platform::ComObject<CPointstreakPPConfig>::CreateInstance(&made), S_OK);
    // config_ is a plain pointer to the object that page_ keeps, so it is valid only until page_
    // is reset or replaced by another Open.
    config_ = made;
    page_ = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(made));
    IUnknown* objects[] = {object};
    // The page is given its object before Activate, because its controls show the driver's values
    // as soon as they appear.
    ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
    RECT rect{0, 0, 880, 480};
    ASSERT_EQ(page_->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
  }
  // The search starts at the owner window, which is the parent the page was activated in, so a
  // control is found only while a page is active there.
  template <class T>
  T* Find(int id) {
    return platform::FindControl<T>(owner_.get(), id);
  }
  bool Dirty() { return page_->IsPageDirty() == S_OK; }
  // Waits up to two seconds for the expected number of refreshes, then 20 ms more so that a
  // surplus one is counted too. The caller compares the returned total, so both too few and too
  // many fail; with 0 expected only the short wait runs.
  int Refreshes(int expected) {
    if (expected > 0)
      static_cast<void>(QTest::qWaitFor([&] { return owner_->refreshes >= expected; }, 2000));
    QTest::qWait(20);
    return owner_->refreshes;
  }
  LONG Interval(int slot) {
    LONG interval = 0;
    StreamOf(driver_.Get(), slot)->get_ReadInterval(&interval);
    return interval;
  }
  // Changes the purge time, which the page reports as the operator's change.
  void TouchTime() {
    auto* time = Find<QTimeEdit>(IDC_POINTSTREAK_CLEAR_TIME);
    ASSERT_NE(time, nullptr);
    time->setFocus();
    // A real key press is used, so the change arrives as operator input; a step of the focused
    // section is enough to make the page dirty.
    QTest::keyClick(time, Qt::Key_Up);
    ASSERT_TRUE(Dirty());
  }

  std::unique_ptr<Owner> owner_;
  ComPtr<IPropertyPage> page_;
  CPointstreakPPConfig* config_ = nullptr;
};

TEST_F(PointstreakConfig, OpensWithTheDriverAndNeverShowsAnUnsavedPassword) {
  // The driver still holds "s3cret" from SetUp. Only the save flag is off, and that alone has to
  // keep the password box empty.
  ASSERT_EQ(driver_->put_SavePsw(0), S_OK);
  Open(driver_.Get());
  EXPECT_EQ(Find<QLineEdit>(IDC_POINTSTREAK_USER)->text(), QStringLiteral("op"));
  auto* password = Find<QLineEdit>(IDC_POINTSTREAK_PASSWORD);
  EXPECT_TRUE(password->text().isEmpty());
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(Find<QCheckBox>(IDC_POINTSTREAK_SAVE_PASSWORD)->isChecked());
  EXPECT_EQ(Find<QSpinBox>(IDC_POINTSTREAK_READ_INTERVAL)->text(), QStringLiteral("2"));
  // Filling the controls from the driver must not count as an edit.
  EXPECT_FALSE(Dirty());
  CPageGridCtrl& list = config_->LeagueList();
  ASSERT_EQ(list.GetItemCount(), 7);
  const char* labels[] = {"CHL", "USHL", "SPHL", "NAHL", "OPJHL", "NA3HL", "EMJHL"};
  for (int row = 0; row < 7; ++row) {
    EXPECT_EQ(list.GetCellText(row, 0), QStringLiteral("Monitor..."));
    EXPECT_EQ(list.GetCellText(row, 1), QStringLiteral("true"));
    EXPECT_EQ(list.GetCellText(row, 2).toStdString(), labels[row]);
  }
  // With the password saved it is shown, masked.
  page_->Deactivate();
  ASSERT_EQ(driver_->put_SavePsw(1), S_OK);
  Open(driver_.Get());
  EXPECT_EQ(Find<QLineEdit>(IDC_POINTSTREAK_PASSWORD)->text(), QStringLiteral("s3cret"));
  EXPECT_TRUE(Find<QCheckBox>(IDC_POINTSTREAK_SAVE_PASSWORD)->isChecked());
  EXPECT_FALSE(Dirty());
}

TEST_F(PointstreakConfig, ATypedIntervalBelowThreeIsTheMinimum) {
  Open(driver_.Get());
  auto* read = Find<QSpinBox>(IDC_POINTSTREAK_READ_INTERVAL);
  ASSERT_NE(read, nullptr);
  // The text is typed into the spin box's inner line edit, because setting a value from code would
  // be clamped to the range at once. Selecting everything first makes the typed digits replace the
  // old ones.
  QLineEdit* edit = read->findChild<QLineEdit*>();
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("1"));
  // The box still shows the low number at this point, so the correction to 2 is seen to happen by
  // the time Apply is done.
  ASSERT_EQ(read->text(), QStringLiteral("1"));
  ASSERT_TRUE(Dirty());
  ASSERT_EQ(page_->Apply(), S_OK);
  LONG value = 0;
  driver_->get_ReadInt(&value);
  EXPECT_EQ(value, 2);
  // A stream's interval is sixty times the driver's value: 2 gives 120 here, and 15 gives 900
  // below.
  for (int slot = 0; slot < 7; ++slot) EXPECT_EQ(Interval(slot), 120) << slot;
  EXPECT_TRUE(AllOpen(driver_.Get()));

  // The page stays usable after a successful Apply, so the same controls take a second edit.
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("15"));
  ASSERT_EQ(page_->Apply(), S_OK);
  driver_->get_ReadInt(&value);
  EXPECT_EQ(value, 15);
  EXPECT_EQ(Interval(4), 900);
}

TEST_F(PointstreakConfig, ALeagueSwitchedOffIsClosedOnApply) {
  Open(driver_.Get());
  CPageGridCtrl& list = config_->LeagueList();
  QTableView* view = list.View();
  // The list row is also the driver's slot number, so toggling row 3 must disable the address and
  // close the stream of slot 3.
  const QModelIndex cell = view->model()->index(3, 1);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
  ASSERT_EQ(list.GetCellText(3, 1), QStringLiteral("false"));
  ASSERT_TRUE(Dirty());
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_FALSE(Dirty());
  // One Apply asks the owner for exactly one refresh.
  EXPECT_EQ(Refreshes(1), 1);
  LONG enabled = 1;
  driver_->get_URLEnabled(3, &enabled);
  EXPECT_EQ(enabled, 0);
  EXPECT_FALSE(IsOpen(driver_.Get(), 3));
  EXPECT_TRUE(AllOpen(driver_.Get(), 3));
}

TEST_F(PointstreakConfig, AnUnshownPasswordIsKeptAndUsed) {
  ASSERT_EQ(driver_->put_SavePsw(0), S_OK);
  Open(driver_.Get());
  const std::string expected = BasicCredentials("op", "s3cret");
  // Counts the requests for the first league's scoreboard that carry the expected Authorization
  // header; the other leagues' requests are ignored.
  const auto authorised = [&] {
    size_t count = 0;
    for (const auto& request : http_.Requests())
      if (request.path == ScoreboardPath(0) && request.Header("Authorization") == expected) ++count;
    return count;
  };
  // The streams opened in SetUp have already used this account, so a nonzero count proves nothing.
  // The count must grow after Apply.
  const size_t before = authorised();
  // Editing the time makes the page dirty without touching the empty password box, so Apply must
  // not take that emptiness for a new password.
  TouchTime();
  ASSERT_EQ(page_->Apply(), S_OK);
  Bstr password;
  driver_->get_Psw(password.Out());
  EXPECT_EQ(password.View(), u"s3cret");
  // The reopened stream asks again with the stored account.
  EXPECT_TRUE(PumpUntil([&] { return authorised() > before; })) << Log();
  Bstr user;
  StreamOf(driver_.Get(), 0)->get_ReadUser(user.Out());
  EXPECT_EQ(user.View(), u"op");

  // A password typed on the page replaces it.
  auto* edit = Find<QLineEdit>(IDC_POINTSTREAK_PASSWORD);
  edit->setFocus();
  QTest::keyClicks(edit, QStringLiteral("n3w"));
  ASSERT_EQ(page_->Apply(), S_OK);
  driver_->get_Psw(password.Out());
  EXPECT_EQ(password.View(), u"n3w");
}

TEST_F(PointstreakConfig, AnUnusableFeedAddressIsReportedAndKeepsThePageDirty) {
  // The setting changes after SetUp has connected, so the failure comes from Apply and not from
  // Connect.
  SetSettingText(CPointstreakDriver::kSettingsKey, u"FeedBaseAddress", u"");
  Open(driver_.Get());
  TouchTime();
  // The scripted answer has to be in place before Apply, which shows a modal box that nobody would
  // close otherwise. It also records the box's text and type for the checks below.
  platform::test::ScopedMessageBoxAnswers boxes({{"Connection Failed", IDOK}});
  EXPECT_TRUE(FAILED(page_->Apply()));
  const auto requests = boxes.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(U8(requests[0].text),
            "Connection to Pointstreak failed.  Check your internet connection and settings.\n"
            "A proxy or firewall may be blocking Relaymark4000.  Your changes were not applied.");
  // The type also carries button and other flags, so it is masked down to the icon before
  // comparing.
  EXPECT_EQ(requests[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONHAND));
  // A failed Apply keeps the edit pending, so the operator can correct the settings and try again,
  // and the owner is not refreshed.
  EXPECT_TRUE(Dirty());
  EXPECT_EQ(Refreshes(0), 0);
}

TEST_F(PointstreakConfig, TheMonitorOpensOnlyForAnEnabledLeague) {
  ASSERT_EQ(driver_->put_URLEnabled(2, 0), S_OK);
  Open(driver_.Get());
  // Monitors are separate top-level windows, not children of the page, so they are looked up by
  // the start of their title. Hidden ones are left out, which lets the closing check work even if
  // a closed window still exists.
  const auto monitors = [] {
    std::vector<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() &&
          widget->windowTitle().startsWith(QStringLiteral("ZLStream Monitoring")))
        found.push_back(widget);
    return found;
  };
  CPageGridCtrl& list = config_->LeagueList();
  QTableView* view = list.View();
  const auto click = [&](int row) {
    const QModelIndex cell = view->model()->index(row, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
  };
  click(2);
  // The absence of a window cannot be waited for, so a fixed pause gives a wrongly opened monitor
  // time to appear.
  QTest::qWait(50);
  EXPECT_TRUE(monitors().empty());
  click(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return monitors().size() == 1; }, 5000));
  EXPECT_FALSE(Dirty());
  // The lambda returns a list of its own, so closing windows does not disturb the loop. They are
  // closed here because tearing down the page is not relied on to do it.
  for (QWidget* monitor : monitors()) monitor->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return monitors().empty(); }, 5000));
}

TEST_F(PointstreakConfig, ARefusedAccountStopsApply) {
  ComPtr<IPointstreakDriver> refusing;
  ASSERT_EQ(platform::MakeComObject<pointstreak_pages_test::RefusingDriver>(&refusing), S_OK);
  // The interface pointer keeps the object alive; this plain pointer is for reading its record of
  // calls.
  auto* driver = static_cast<pointstreak_pages_test::RefusingDriver*>(refusing.Get());
  Open(refusing.Get());
  auto* user = Find<QLineEdit>(IDC_POINTSTREAK_USER);
  user->setFocus();
  QTest::keyClicks(user, QStringLiteral("x"));
  ASSERT_TRUE(Dirty());
  EXPECT_EQ(page_->Apply(), E_ACCESSDENIED);
  // The user name is the first value Apply writes. With just "Usn" recorded, the refusal is seen
  // to end Apply before it writes anything else, and the driver's own error code is returned.
  EXPECT_EQ(driver->calls, std::vector<std::string>{"Usn"});
  EXPECT_TRUE(Dirty());
  EXPECT_EQ(Refreshes(0), 0);
  // The page is released here while the local pointer still holds the refusing driver; TearDown
  // then finds page_ empty and skips these steps.
  page_->Deactivate();
  page_->SetObjects(0, nullptr);
  page_.Reset();
}

// ---- The command page in a frame -------------------------------------------------------

class PointstreakCommandPage : public PointstreakTest {
 protected:
  void SetUp() override {
    PointstreakTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Create(driver_), S_OK);
    ASSERT_NO_FATAL_FAILURE(ConnectWithLeaguesOff(driver_.Get()));
    CLSID clsid{};
    // The command is created through its ProgID, so these tests need the command class to be
    // registered, not merely linked in.
    ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                               command_.ReleaseAndGetVoidAddressOf()),
              S_OK);
  }
  void TearDown() override {
    command_.Reset();
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    PointstreakTest::TearDown();
  }
  HRESULT Frame(std::vector<DialogAction> script) {
    // The frame is modal, so the script is handed over in advance and drives the dialog while this
    // call is blocked. The result is the frame's own, and actions run in the order given.
    return driverframework_test::RunPageFrame(nullptr, u"Command", command_.Get(),
                                              CLSID_CPointstreakPPCommand, std::move(script));
  }
  static DialogAction ClickRow(std::u16string id) {
    return driverframework_test::ClickListRow(IDC_POINTSTREAK_COMMAND_LIST, std::move(id));
  }
  static DialogAction Next() { return Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)); }
  std::u16string Text() {
    Bstr text;
    command_->get_CommandText(text.Out());
    return std::u16string(text.View());
  }
  // Returns the variant as constructed when the interface or the attribute is not there, so
  // callers tell a change query from none by testing for VT_BSTR.
  platform::Variant Change() {
    ComPtr<IZLAttributes> attributes;
    platform::Variant change;
    if (SUCCEEDED(
            command_->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf())))
      attributes->GetAttribute(Bstr(u"UpdateSql").Get(), change.Out());
    return change;
  }

  ComPtr<IPointstreakDriver> driver_;
  ComPtr<IZLCACommand> command_;
};

TEST_F(PointstreakCommandPage, ScoreByLeagueIsBuiltFromTheWizard) {
  // The first step only inspects the command list and must come before the row click and Next,
  // which move the wizard on. An ASSERT inside the lambda leaves just the lambda, not the test.
  const HRESULT hr = Frame(
      {Do([](QDialog& dialog) {
         auto* view = Control<QTableView>(&dialog, IDC_POINTSTREAK_COMMAND_LIST);
         ASSERT_NE(view, nullptr);
         std::vector<std::string> types;
         for (int row = 0; row < view->model()->rowCount(); ++row)
           types.push_back(view->model()->index(row, 1).data().toString().toStdString());
         EXPECT_EQ(types,
                   (std::vector<std::string>{"1027", "1291", "4103", "2307", "16451", "20611"}));
       }),
       ClickRow(u"1027"), Next(), ClickRow(u"12"), Next(), Click(ById<QAbstractButton>(IDOK))});
  ASSERT_EQ(hr, S_OK);
  LONG cid = 0;
  ASSERT_EQ(command_->get_CID(&cid), S_OK);
  EXPECT_EQ(cid, 1027);
  Bstr name;
  command_->get_Name(name.Out());
  EXPECT_EQ(name.View(), u"Pointstreak Command");
  // The golden text of the query commands' test, for the default group.
  std::string golden = ReadFileBytes(fs::path(POINTSTREAK_GOLDEN) / "1027.sql");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  // The golden file was written for a command named 'Late'; the six characters replaced are that
  // word with its quotes. Without the name in the file, replace would throw.
  golden.replace(golden.find("'Late'"), 6, "'Pointstreak Command'");
  EXPECT_EQ(U8(Text()), golden);
  // The change query must carry the league picked in the wizard, so the row "12" clicked above
  // comes back as LGID = 12.
  const platform::Variant change = Change();
  ASSERT_EQ(change.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(change.bstrVal),
            u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'HK_COMPETITIONS' AND LGID = 12");
  // The command runs on the driver's database.
  Bstr mime;
  platform::Variant result;
  EXPECT_EQ(driver_->ExecuteCommand(command_.Get(), mime.Out(), result.Out()), S_OK);
}

TEST_F(PointstreakCommandPage, CompetitionsNoneChosenCarryNoChangeQuery) {
  // The third Next passes the competition step without a selection. The command text then has no
  // COMPID condition, and the UpdateSql attribute holds no string.
  const HRESULT hr = Frame({ClickRow(u"1291"), Next(), ClickRow(u"12"), Next(), Next(),
                            Click(ById<QAbstractButton>(IDOK))});
  ASSERT_EQ(hr, S_OK);
  LONG cid = 0;
  ASSERT_EQ(command_->get_CID(&cid), S_OK);
  EXPECT_EQ(cid, 1291);
  EXPECT_EQ(Text().find(u"COMPID ="), std::u16string::npos);
  EXPECT_NE(Change().vt, VT_BSTR);
}

TEST_F(PointstreakCommandPage, CancelLeavesTheCommandAsItWas) {
  // Cancel comes on the last step, after a type and a league were picked, so the choices are seen
  // to stay in the wizard until OK.
  const HRESULT hr = Frame(
      {ClickRow(u"1027"), Next(), ClickRow(u"12"), Next(), Click(ById<QAbstractButton>(IDCANCEL))});
  // Cancelling is not an error, so any success code is accepted here rather than S_OK alone.
  EXPECT_TRUE(SUCCEEDED(hr));
  EXPECT_EQ(Text(), u"");
  LONG cid = 0;
  command_->get_CID(&cid);
  EXPECT_NE(cid, 1027);
}

// ---- Registration ----------------------------------------------------------------------

TEST_F(PointstreakTest, BothPagesAreRegisteredWithTheirSizes) {
  // The sizes are stated in dialog units and converted at run time, so the expected pixels follow
  // the same conversion on whatever font metrics the test runs with.
  const struct {
    const CLSID* clsid;
    const char16_t* className;
    const char16_t* title;
    LONG width;
    LONG height;
  } pages[] = {{&CLSID_CPointstreakPPCommand, u"CPointstreakPPCommand", u"Command",
                platform::DialogUnitsToPixelsX(325), platform::DialogUnitsToPixelsY(166)},
               {&CLSID_CPointstreakPPConfig, u"CPointstreakPPConfig", u"Configure",
                platform::DialogUnitsToPixelsX(450), platform::DialogUnitsToPixelsY(225)}};
  for (const auto& expected : pages) {
    // Skipping the first character drops the class prefix: CPointstreakPPConfig is registered as
    // Kiv2Pointstreak.PointstreakPPConfig.
    const std::u16string progId = u"Kiv2Pointstreak." + std::u16string(expected.className + 1);
    SCOPED_TRACE(U8(progId));
    ASSERT_NO_FATAL_FAILURE(
        driverframework_test::ExpectPageProgIds(progId, *expected.clsid, expected.className));
    // The version-independent name must point to the versioned one, which is the same name with
    // ".1" added.
    EXPECT_EQ(ReadClassesValue(progId + u"\\CurVer"), progId + u".1");
    OLECHAR text[64] = {};
    // A GUID in braces takes 38 characters and a terminator, so 64 is ample; StringFromGUID2
    // returns 0 when the buffer is too small.
    ASSERT_GT(StringFromGUID2(*expected.clsid, text, 64), 0);
    const std::u16string key = u"CLSID\\" + std::u16string(text);
    EXPECT_EQ(ReadClassesValue(key + u"\\InprocServer32", u"ThreadingModel"), u"apartment");

    driverframework_test::PageInfo info;
    // The title and size are read from the page itself, so this part checks the created object
    // while the lines above check the registry.
    ASSERT_NO_FATAL_FAILURE(driverframework_test::ReadPageInfo(*expected.clsid, info));
    EXPECT_EQ(info.title, expected.title);
    EXPECT_EQ(info.size.cx, expected.width);
    EXPECT_EQ(info.size.cy, expected.height);
  }
}

}  // namespace
