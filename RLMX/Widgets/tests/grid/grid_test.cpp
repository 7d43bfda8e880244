// The grid, its header and in-place editors, and the program's grid kinds,
// driven offscreen through real input events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QToolButton>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "CFlatHdrCtrl.h"
#include "CRLMXGridListCtrl.h"
#include "CSpinnerIPE.h"
#include "OutputConstants.h"
#include "dialog_script.h"
#include "platform/qt_loop.h"
#include "platform/window.h"

namespace {

using namespace std::chrono_literals;
using Edit = std::tuple<int, int, std::optional<QString>>;

// Runs the event loop until the condition holds or the time is up, and returns whether it held.
// The condition is tested before the deadline, so one that is already true succeeds without
// handling an event.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // WaitForMoreEvents blocks until something arrives. The 5 ms timer keeps waking the loop,
  // without which a quiet queue would hold it past the deadline.
  QTimer wake;
  wake.start(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// processEvents called directly from a test does not carry out deleteLater, so the pending
// deletions are sent here. Tests call this before they check that an editor is gone or open the
// next one.
void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A grid that records the hooks the owners override, after the base's work.
class RecordingGrid : public CZLGridListCtrl {
 public:
  using CZLGridListCtrl::CZLGridListCtrl;

  // The base runs first, so the activation is noted after its own handling is done.
  void OnCellActivate(int row, int column) override {
    CZLGridListCtrl::OnCellActivate(row, column);
    activations.emplace_back(row, column);
  }
  void OnEndCellEdit(int row, int column, const std::optional<QString>& text) override {
    CZLGridListCtrl::OnEndCellEdit(row, column, text);
    edits.emplace_back(row, column, text);
  }
  // The value is stored before the base runs, unlike in the other hooks. A test that ends a combo
  // or date edit finds an entry in both lists, the text in edits and the value here.
  void OnEndCellEditEx(int row, int column, const std::optional<QString>& text, int length,
                       LPARAM value) override {
    values.push_back(value);
    CZLGridListCtrl::OnEndCellEditEx(row, column, text, length, value);
  }
  void OnColumnClick(int column) override {
    CZLGridListCtrl::OnColumnClick(column);
    columnClicks.push_back(column);
  }

  std::vector<std::pair<int, int>> activations;
  std::vector<Edit> edits;
  std::vector<LPARAM> values;
  std::vector<int> columnClicks;
};

// A dialog with a default "OK", the grid, and "After" after it in the focus chain.
template <class Grid>
struct Harness {
  // Fills the grid with known texts: column 0 holds "R1" and the like, other cells their own
  // position, such as "1,2". The options are set before columns and rows are added, and the
  // constructor ends with the grid holding the focus in an active window.
  explicit Harness(DWORD options, int rows = 4, std::vector<int> widths = {60, 60, 60, 60}) {
    ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setDefault(true);
    grid = new Grid(&dialog);
    after = new QPushButton(QStringLiteral("After"), &dialog);
    auto* layout = new QHBoxLayout(&dialog);
    layout->addWidget(ok);
    layout->addWidget(grid);
    layout->addWidget(after);
    // The order OK, grid, After lets a test see which way the focus left the grid.
    QWidget::setTabOrder(ok, grid);
    QWidget::setTabOrder(grid, after);
    // A Return key that the grid does not take reaches the default button, which then accepts and
    // hides the dialog. The key tests rely on this.
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    grid->SetOptions(options);
    for (size_t c = 0; c < widths.size(); ++c) {
      grid->InsertColumn(static_cast<int>(c), QStringLiteral("Col %1").arg(c), LVCFMT_LEFT,
                         widths[c]);
    }
    for (int r = 0; r < rows; ++r) {
      grid->InsertItem(r, QStringLiteral("R%1").arg(r));
      for (int c = 1; c < static_cast<int>(widths.size()); ++c) {
        grid->SetItemText(r, c, QStringLiteral("%1,%2").arg(r).arg(c));
      }
    }
    // Four columns of 60 pixels need 240, so by default the cells can be clicked without
    // scrolling. Tests of narrow views lift this minimum first.
    grid->setMinimumSize(300, 200);
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    grid->setFocus();
    QCoreApplication::processEvents();
  }

  // The point is in viewport coordinates, which is why clicks go to the viewport and not to the
  // grid itself.
  QPoint Centre(int row, int column) const { return grid->GetCellRect(row, column).center(); }
  void Click(int row, int column, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, mods, Centre(row, column));
  }
  // Sends the key to whichever widget has the focus, as a real keyboard would, so an open editor
  // or a button may get it instead of the grid.
  void Key(int key, Qt::KeyboardModifiers mods = {}) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), mods);
  }
  // Lists the selected rows in ascending order. A row counts when it is selected as a whole; one
  // with just a single selected cell is left out.
  std::vector<int> SelectedRows() const {
    std::vector<int> rows;
    for (int r = 0; r < grid->GetItemCount(); ++r) {
      if (grid->selectionModel()->isRowSelected(r, {})) rows.push_back(r);
    }
    return rows;
  }

  // The dialog owns the grid and the buttons through their parent links and deletes them when the
  // harness goes.
  QDialog dialog;
  QPushButton* ok;
  Grid* grid;
  QPushButton* after;
};

// ---- Clicks and keys ----------------------------------------------------------------------

struct ClickCase {
  DWORD options;
  std::vector<std::pair<int, int>> clicks;
  // How many activations the whole series of clicks must produce, not just the last click.
  size_t activations;
  int column;  // current and selected column afterwards
};

TEST(GridClicks, ActivationFollowsOptionsAndEarlierSelection) {
  // With 0x0010 the first click selects the cell and a second one on the same cell activates it.
  // Adding 0x0200 activates on the first click, and without 0x0010 even two clicks do nothing.
  // With 0x0014 the row is selected but no column becomes current, which reads as -1.
  const std::vector<ClickCase> cases = {
      {0x0010, {{1, 2}}, 0, 2},
      {0x0010, {{1, 2}, {1, 2}}, 1, 2},
      {0x0210, {{2, 3}}, 1, 3},
      {0x0000, {{1, 2}, {1, 2}}, 0, 2},
      {0x0014, {{1, 2}}, 0, -1},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.options);
    Harness<RecordingGrid> h(c.options);
    for (auto [row, column] : c.clicks) h.Click(row, column);
    EXPECT_EQ(h.grid->activations.size(), c.activations);
    EXPECT_EQ(h.grid->CurrentColumn(), c.column);
    EXPECT_EQ(h.grid->SelectedColumn(), c.column);
    // However many clicks there were, just the row of the last one may be selected.
    EXPECT_EQ(h.SelectedRows(), std::vector<int>{c.clicks.back().first});
    if (c.activations > 0) {
      EXPECT_EQ(h.grid->activations.back(), c.clicks.back());
    }
  }
}

TEST(GridClicks, CtrlClickExtendsInOneColumnAndAnotherColumnClearsTheRows) {
  Harness<RecordingGrid> h(0x0010);
  h.Click(1, 1, Qt::ControlModifier);
  h.Click(2, 1, Qt::ControlModifier);
  h.Click(3, 1, Qt::ControlModifier);
  EXPECT_EQ(h.SelectedRows(), (std::vector<int>{1, 2, 3}));

  // A fresh grid repeats the first two clicks. The third falls in column 2 instead of 1, so rows 1
  // and 2 are dropped and row 3 stands alone.
  Harness<RecordingGrid> g(0x0010);
  g.Click(1, 1, Qt::ControlModifier);
  g.Click(2, 1, Qt::ControlModifier);
  g.Click(3, 2, Qt::ControlModifier);
  EXPECT_EQ(g.SelectedRows(), std::vector<int>{3});
}

TEST(GridKeys, RightAndTabMoveTheCellWithoutActivating) {
  Harness<RecordingGrid> h(0x0211);
  h.Click(2, 1);
  // With these options the click itself activates once. The count must still be 1 at the end,
  // which proves that the two key moves added nothing.
  ASSERT_EQ(h.grid->activations.size(), 1u);
  h.Key(Qt::Key_Right);
  EXPECT_EQ(h.grid->GetFocusedRow(), 2);
  EXPECT_EQ(h.grid->CurrentColumn(), 2);
  h.Key(Qt::Key_Tab);
  EXPECT_EQ(h.grid->CurrentColumn(), 3);
  EXPECT_EQ(h.grid->SelectedColumn(), 3);
  EXPECT_EQ(h.SelectedRows(), std::vector<int>{2});
  EXPECT_EQ(h.grid->activations.size(), 1u);
  EXPECT_TRUE(h.grid->hasFocus());
}

TEST(GridKeys, AtTheEdgesTabLeavesTheGridAndLeftStays) {
  {
    Harness<RecordingGrid> h(0x0211);
    h.Click(1, 3);
    // Column 3 is the last of four, so Tab has no cell left to go to. The focus passes to the next
    // widget while the current column stays.
    h.Key(Qt::Key_Tab);
    EXPECT_EQ(h.grid->CurrentColumn(), 3);
    EXPECT_TRUE(h.after->hasFocus());
  }
  {
    Harness<RecordingGrid> h(0x0211);
    h.Click(1, 1);
    // With these options column 1 is the leftmost cell the keys reach: Shift+Tab goes back to the
    // OK button instead of to column 0, and Left stays where it is.
    h.Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(h.grid->CurrentColumn(), 1);
    EXPECT_TRUE(h.ok->hasFocus());
  }
  {
    Harness<RecordingGrid> h(0x0211);
    h.Click(1, 1);
    h.Key(Qt::Key_Left);
    EXPECT_EQ(h.grid->CurrentColumn(), 1);
    EXPECT_TRUE(h.grid->hasFocus());
  }
  {
    Harness<RecordingGrid> h(0x0014);
    h.Click(1, 2);
    h.Key(Qt::Key_Right);
    // Where no column is current after a click, the arrow key must not create one.
    EXPECT_EQ(h.grid->CurrentColumn(), -1);
    EXPECT_TRUE(h.grid->activations.empty());
  }
}

// With 0x0010 alone the grid lets Return through and the default button accepts the dialog. With
// 0x0400 added the grid activates the current cell and keeps the key, so the dialog stays open.
TEST(GridKeys, EnterGoesToTheDialogUnlessTheGridTakesIt) {
  {
    Harness<RecordingGrid> h(0x0010);
    h.Click(1, 2);
    h.Key(Qt::Key_Return);
    EXPECT_TRUE(h.grid->activations.empty());
    EXPECT_EQ(h.dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(h.dialog.isVisible());
  }
  {
    Harness<RecordingGrid> h(0x0410);
    h.Click(1, 2);
    h.Key(Qt::Key_Return);
    EXPECT_EQ(h.grid->activations, (std::vector<std::pair<int, int>>{{1, 2}}));
    EXPECT_TRUE(h.dialog.isVisible());
  }
}

TEST(GridKeys, EscClearsTheSelectionAndTheDialogRejects) {
  Harness<RecordingGrid> h(0x0010);
  h.Click(1, 1, Qt::ControlModifier);
  h.Click(2, 1, Qt::ControlModifier);
  ASSERT_EQ(h.SelectedRows(), (std::vector<int>{1, 2}));
  // One key press has two effects: the grid clears its selection and still passes the key on, so
  // the dialog rejects as well.
  h.Key(Qt::Key_Escape);
  EXPECT_TRUE(h.SelectedRows().empty());
  EXPECT_FALSE(h.dialog.isVisible());
  EXPECT_EQ(h.dialog.result(), QDialog::Rejected);
}

TEST(GridClicks, RightClickReportsTheCellAndMakesItsColumnCurrent) {
  Harness<RecordingGrid> h(0x0010);
  std::vector<std::pair<int, int>> seen;
  QObject::connect(h.grid, &CZLGridListCtrl::gridRightClicked,
                   [&](int row, int column) { seen.emplace_back(row, column); });
  // The right click reports the cell through a signal of its own, and it moves the current and
  // selected column just as a left click does.
  QTest::mouseClick(h.grid->viewport(), Qt::RightButton, {}, h.Centre(2, 3));
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{2, 3}}));
  EXPECT_EQ(h.grid->CurrentColumn(), 3);
  EXPECT_EQ(h.grid->SelectedColumn(), 3);
}

TEST(GridHeader, ReleasingAPressedSectionReportsItsColumnOnly) {
  Harness<RecordingGrid> h(0x0010);
  int clicks = 0;
  // Counts clicks on cells, so that a header click wrongly reported as a cell click would show at
  // the end.
  QObject::connect(h.grid, &CZLGridListCtrl::gridClicked, [&](int, int) { ++clicks; });
  CFlatHdrCtrl* header = h.grid->Header();
  // Gives the middle of a header section in header viewport coordinates.
  auto centre = [&](int section) {
    return QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                  header->height() / 2);
  };
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre(2));
  EXPECT_EQ(h.grid->columnClicks, std::vector<int>{2});
  QTest::mousePress(header->viewport(), Qt::LeftButton, {}, centre(1));
  EXPECT_TRUE(header->IsPressed(1));
  // The mouse goes down on section 1 and comes up on section 2. The column reported is the pressed
  // one, 1, and the release also clears the pressed state.
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, centre(2));
  EXPECT_EQ(h.grid->columnClicks, (std::vector<int>{2, 1}));
  EXPECT_FALSE(header->IsPressed(1));
  EXPECT_EQ(clicks, 0);
}

// ---- Selection and geometry ---------------------------------------------------------------

TEST(GridSelection, IsCellSelectedFollowsTheSelectedColumnAndOptions) {
  struct Case {
    DWORD options;
    int clickColumn;
    int row, column;
    bool selected;
  };
  // Each case clicks in row 1. With no options just the clicked cell counts as selected. With
  // 0x0004 the whole row does, and with 0x0008 the whole row does after a click in column 0 but
  // not after one in column 2.
  const std::vector<Case> cases = {
      {0x0000, 2, 1, 2, true},  {0x0000, 2, 1, 1, false}, {0x0000, 2, 0, 2, false},
      {0x0004, 2, 1, 3, true},  {0x0008, 0, 1, 3, true},  {0x0008, 2, 1, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << " " << c.row << "," << c.column);
    Harness<RecordingGrid> h(c.options);
    h.Click(1, c.clickColumn);
    EXPECT_EQ(h.grid->IsCellSelected(c.row, c.column), c.selected);
  }
}

TEST(GridGeometry, ColumnAtPointAddsWidthsFromTheScrolledRowEdge) {
  // The columns cover 0 to 19, 20 to 69 and 70 to 229, 230 pixels in all, in a grid narrowed to
  // 150 so that it can scroll.
  Harness<RecordingGrid> h(0, 4, {20, 50, 160});
  h.dialog.resize(200, 200);
  h.grid->setMinimumSize(0, 0);
  h.grid->setFixedWidth(150);
  QCoreApplication::processEvents();
  const int y = h.Centre(1, 0).y();
  // The answer comes from the column widths and not from what is visible: x = 229 lies outside the
  // narrow view and still gives column 2, while 230 is past the last column.
  const std::vector<std::pair<int, int>> plain = {{0, 0}, {19, 0}, {20, 1}, {229, 2}, {230, -1}};
  for (auto [x, column] : plain) EXPECT_EQ(h.grid->GetColumnAtPoint(1, {x, y}), column) << x;
  h.grid->horizontalScrollBar()->setValue(30);
  // The scroll bar would clamp a value beyond its range, and the points below are right for
  // exactly 30. After scrolling, x = 0 is content position 30, in column 1, and x = 200 is 230,
  // past the end.
  ASSERT_EQ(h.grid->horizontalScrollBar()->value(), 30);
  const std::vector<std::pair<int, int>> scrolled = {{0, 1}, {199, 2}, {200, -1}};
  for (auto [x, column] : scrolled) EXPECT_EQ(h.grid->GetColumnAtPoint(1, {x, y}), column) << x;
  // The point has to lie in the given row as well; a height taken from row 2 gives -1 for row 1.
  EXPECT_EQ(h.grid->GetColumnAtPoint(1, {0, h.Centre(2, 0).y()}), -1);
}

TEST(GridGeometry, EnsureCellVisibleScrollsByTheRule) {
  struct Case {
    int viewport, start, column;
    DWORD options;
    int expected;
  };
  // The column edges are 0, 20, 120, 220, 320 and 420. A column cut off on the right is aligned to
  // the right edge: column 3 ends at 320, so 320 - 200 = 120. One cut off on the left goes to its
  // own start, 120 for column 2. With GLO_ROWHEADER the 20 pixels of column 0 are left free, so 20
  // - 20 = 0. A column wider than the view shows its start, 20, and not its end at 120 - 80 = 40.
  const std::vector<Case> cases = {
      {200, 0, 1, 0, 0},   {200, 0, 3, 0, 120},          {200, 0, 4, 0, 220},
      {200, 220, 2, 0, 120}, {200, 220, 1, GLO_ROWHEADER, 0}, {80, 0, 1, 0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.viewport << " " << c.start << " " << c.column);
    Harness<RecordingGrid> h(c.options, 4, {20, 100, 100, 100, 100});
    h.grid->setMinimumSize(0, 0);
    // The difference between grid and viewport width is added back when the width is fixed, so
    // that the viewport comes out at exactly the size the case asks for.
    const int chrome = h.grid->width() - h.grid->viewport()->width();
    h.grid->setFixedWidth(c.viewport + chrome);
    QCoreApplication::processEvents();
    ASSERT_EQ(h.grid->viewport()->width(), c.viewport);
    h.grid->horizontalScrollBar()->setValue(c.start);
    ASSERT_EQ(h.grid->horizontalScrollBar()->value(), c.start);
    h.grid->EnsureCellVisible(1, c.column);
    EXPECT_EQ(h.grid->horizontalScrollBar()->value(), c.expected);
  }
}

// ---- Records ------------------------------------------------------------------------------

TEST(GridRecords, NewRowsTakeTheDefaultsAndMissingRecordsAnswerTheFallbacks) {
  CZLGridListCtrl grid;
  for (int c = 0; c < 3; ++c) grid.InsertColumn(c, QStringLiteral("C"), LVCFMT_LEFT, 50);
  // These grid-wide colours do not go into new rows, which take the system colours. They show up
  // further down as the answer for cells without a record.
  grid.SetTextColor(RGB(1, 2, 3));
  grid.SetBkColor(RGB(4, 5, 6));
  const int row = grid.InsertItem(0, QStringLiteral("a"), 4);
  grid.InsertItem(1, QStringLiteral("b"));
  grid.InsertItem(2, QStringLiteral("c"));
  // The image given to InsertItem belongs to column 0; the other cells of the row start with -1,
  // no image.
  EXPECT_EQ(grid.GetCellImage(row, 0), 4);
  EXPECT_EQ(grid.GetCellImage(row, 1), -1);
  EXPECT_EQ(grid.GetCellTextColor(row, 1), GetSysColor(COLOR_BTNTEXT));
  EXPECT_EQ(grid.GetCellBkColor(row, 1), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(grid.GetCellSelTextColor(row, 1), GetSysColor(COLOR_HIGHLIGHTTEXT));
  EXPECT_EQ(grid.GetCellSelBkColor(row, 1), GetSysColor(COLOR_HIGHLIGHT));

  // Row 99 does not exist. Reading it must give fallbacks: no image, the grid-wide text and
  // background colours, and the system's selection colours.
  EXPECT_EQ(grid.GetCellImage(99, 0), -1);
  EXPECT_EQ(grid.GetCellTextColor(99, 0), RGB(1, 2, 3));
  EXPECT_EQ(grid.GetCellBkColor(99, 0), RGB(4, 5, 6));
  EXPECT_EQ(grid.GetCellSelTextColor(99, 0), GetSysColor(COLOR_HIGHLIGHTTEXT));
  EXPECT_EQ(grid.GetCellSelBkColor(99, 0), GetSysColor(COLOR_HIGHLIGHT));

  // An index of -1 stands for all rows or all columns. The first call colours each cell's text,
  // the second the background of row 2 in all its columns.
  grid.SetCellTextColor(-1, -1, RGB(9, 9, 9));
  grid.SetCellBkColor(2, -1, RGB(7, 7, 7));
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(grid.GetCellTextColor(r, c), RGB(9, 9, 9));
      EXPECT_EQ(grid.GetCellBkColor(r, c), r == 2 ? RGB(7, 7, 7) : GetSysColor(COLOR_WINDOW));
    }
  }

  EXPECT_EQ(grid.SetRowData(99, 5), FALSE);
  EXPECT_EQ(grid.GetRowData(99), 0);
  ASSERT_TRUE(grid.SetRowData(2, 77));
  // Row data moves with its row: once row 0 is deleted, the 77 set on row 2 is found at row 1.
  grid.DeleteItem(0);
  EXPECT_EQ(grid.GetRowData(1), 77);

  // The rows were made before this column, so they have no record for it. Setting an image or
  // colour there has no effect, and reading gives the fallbacks.
  grid.InsertColumn(3, QStringLiteral("late"), LVCFMT_RIGHT, 40);
  grid.SetCellImage(-1, 3, 1);
  grid.SetCellBkColor(-1, 3, RGB(1, 1, 1));
  EXPECT_EQ(grid.GetCellImage(0, 3), -1);
  EXPECT_EQ(grid.GetCellBkColor(0, 3), RGB(4, 5, 6));
  EXPECT_EQ(grid.GetColumnAlignment(3), Qt::AlignRight);
  EXPECT_EQ(grid.GetColumnAlignment(-1), Qt::AlignLeft);

  grid.DeleteAllItems();
  EXPECT_EQ(grid.GetItemCount(), 0);
  EXPECT_EQ(grid.GetRowData(0), 0);
}

// ---- Editors ------------------------------------------------------------------------------

TEST(GridEditors, TextEditorEndsWithEnterEscAndFocusLoss) {
  {
    Harness<RecordingGrid> h(0x0010);
    // The QPointer turns null when the editor is deleted, which lets the test tell a closed editor
    // from a deleted one.
    QPointer<QLineEdit> edit = h.grid->CreateEditEditor(1, 2, 0, QStringLiteral("abc"), 0);
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->selectedText(), QStringLiteral("abc"));
    // The old text is selected on opening, so typing replaces it and the result is "xy", not
    // "abcxy".
    QTest::keyClicks(edit, QStringLiteral("xy"));
    QTest::keyClick(edit, Qt::Key_Return);
    // Exactly one entry is expected: the focus the editor loses while closing must not report the
    // edit a second time.
    EXPECT_EQ(h.grid->edits, (std::vector<Edit>{{1, 2, QStringLiteral("xy")}}));
    FlushDeletes();
    EXPECT_FALSE(edit);
    EXPECT_TRUE(h.dialog.isVisible());
    EXPECT_TRUE(h.grid->hasFocus());
    EXPECT_EQ(h.grid->GetItemText(1, 2), QStringLiteral("1,2"));  // the base stores nothing
  }
  {
    Harness<RecordingGrid> h(0x0010);
    QLineEdit* edit = h.grid->CreateEditEditor(1, 2, 0, QStringLiteral("abc"), 0);
    QTest::keyClick(edit, Qt::Key_Escape);
    // Escape is reported as an edit without a text, which differs from an empty text. The editor
    // keeps the key, so the dialog stays open.
    EXPECT_EQ(h.grid->edits, (std::vector<Edit>{{1, 2, std::nullopt}}));
    EXPECT_TRUE(h.dialog.isVisible());
  }
  {
    Harness<RecordingGrid> h(0x0010);
    h.grid->CreateEditEditor(1, 2, 0, QStringLiteral("abc"), 0);
    // Losing the focus ends the edit like Return does and reports the text as it stands.
    h.after->setFocus();
    EXPECT_EQ(h.grid->edits, (std::vector<Edit>{{1, 2, QStringLiteral("abc")}}));
  }
  {
    Harness<RecordingGrid> h(0x0010);
    h.grid->CreateEditEditor(1, 2, 0, QStringLiteral("abc"), 0);
    const QPointF at = h.Centre(3, 1);
    // Turning the wheel over another cell by one notch, 120 units, also ends the edit and reports
    // its text.
    QWheelEvent wheel(at, h.grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(h.grid->viewport(), &wheel);
    EXPECT_EQ(h.grid->edits, (std::vector<Edit>{{1, 2, QStringLiteral("abc")}}));
  }
}

TEST(GridEditors, SpinStopsAtItsRangeAndEscKeepsNothing) {
  {
    Harness<RecordingGrid> h(0x0010);
    QLineEdit* edit = h.grid->CreateSpinEditor(0, 2, 0, 0, 32, QStringLiteral("31"), 0);
    ASSERT_NE(edit, nullptr);
    auto* spin = h.grid->viewport()->findChild<CSpinnerIPE*>();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->width(), 17);
    // The right edge of a QRect is its last pixel, so adding 1 gives the first pixel of the
    // spinner: the two touch without a gap or overlap.
    EXPECT_EQ(edit->geometry().right() + 1, spin->geometry().left());
    QTest::mouseClick(spin->UpButton(), Qt::LeftButton);
    QTest::mouseClick(spin->UpButton(), Qt::LeftButton);
    // From 31 the first click gives 32 and the second is stopped by the upper limit.
    EXPECT_EQ(edit->text(), QStringLiteral("32"));
    // Clicking the arrows must not take the focus from the edit field, since losing it would end
    // the edit.
    EXPECT_TRUE(edit->hasFocus());
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(h.grid->edits, (std::vector<Edit>{{0, 2, QStringLiteral("32")}}));
    FlushDeletes();
    // Editor and spinner go together: once the pending deletions have run, no spinner may be left
    // in the viewport.
    EXPECT_EQ(h.grid->viewport()->findChild<CSpinnerIPE*>(), nullptr);
  }
  {
    Harness<RecordingGrid> h(0x0010);
    QLineEdit* edit = h.grid->CreateSpinEditor(0, 2, 0, 0, 32, QStringLiteral("1"), 0);
    auto* spin = h.grid->viewport()->findChild<CSpinnerIPE*>();
    QTest::mouseClick(spin->DownButton(), Qt::LeftButton);
    QTest::mouseClick(spin->DownButton(), Qt::LeftButton);
    EXPECT_EQ(edit->text(), QStringLiteral("0"));
    QTest::keyClick(edit, Qt::Key_Escape);
    // The text had already been stepped down to 0, but Escape reports no text at all.
    EXPECT_EQ(h.grid->edits, (std::vector<Edit>{{0, 2, std::nullopt}}));
  }
}

TEST(GridEditors, ComboDateAndButtonReportTheirValues) {
  {
    Harness<RecordingGrid> h(0x0010);
    QComboBox* combo = h.grid->CreateComboEditor(
        2, 1, 0, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 100);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentIndex(), -1);
    combo->showPopup();
    combo->setCurrentIndex(1);
    combo->hidePopup();
    // The text of the chosen item is reported as the edit and its index, 1, as the value.
    EXPECT_EQ(h.grid->edits, (std::vector<Edit>{{2, 1, QStringLiteral("b")}}));
    EXPECT_EQ(h.grid->values, std::vector<LPARAM>{1});
  }
  {
    Harness<RecordingGrid> h(0x0010);
    QDateTimeEdit* date = h.grid->CreateDateTimeEditor(
        1, 1, 0, QDateTime(QDate(2024, 5, 17), QTime(0, 0)), QStringLiteral("yyyy'-'MM'-'dd"),
        0);
    ASSERT_NE(date, nullptr);
    // The arrow at the editor's right edge opens the calendar.
    QTest::mouseClick(date, Qt::LeftButton, {}, QPoint(date->width() - 4, date->height() / 2));
    QCalendarWidget* calendar = date->calendarWidget();
    ASSERT_TRUE(PumpUntil([&] { return calendar->isVisible(); }, 2s));
    // Opening the calendar moves the focus out of the editor. That must not count as the end of
    // the edit.
    EXPECT_TRUE(h.grid->edits.empty());
    calendar->setSelectedDate(QDate(2024, 6, 3));
    // The key has to reach the child of the calendar that holds the focus; the calendar itself is
    // used if no child has it.
    QTest::keyClick(calendar->focusWidget() ? calendar->focusWidget() : calendar, Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return !h.grid->edits.empty(); }, 2s));
    EXPECT_EQ(h.grid->edits.size(), 1u);
    // The value packs the date: the year in the low 16 bits and the month above them. June 2024
    // gives 2024 and 6.
    EXPECT_EQ(h.grid->values.back() & 0xFFFF, 2024);
    EXPECT_EQ(h.grid->values.back() >> 16, 6);
  }
  {
    Harness<RecordingGrid> h(0x0010);
    QPushButton* button =
        h.grid->CreateButtonEditor(1, 2, 0, QStringLiteral("..."), 0, 1001);
    ASSERT_NE(button, nullptr);
    const QRect cell = h.grid->GetCellRect(1, 2);
    EXPECT_EQ(button->width(), 17);
    // The button sits at the right end of the cell and stops 2 pixels before its edge.
    EXPECT_EQ(button->geometry().right(), cell.right() - 2);
    QTest::mouseClick(button, Qt::LeftButton);
    // A click on the button ends the edit with no text, so an owner learns which cell it was and
    // nothing more.
    EXPECT_EQ(h.grid->edits, (std::vector<Edit>{{1, 2, std::nullopt}}));
  }
}

TEST(GridEditors, NoEditorWithoutTheEditableOption) {
  Harness<RecordingGrid> h(0x0000);
  EXPECT_EQ(h.grid->CreateEditEditor(1, 1, 0, QStringLiteral("x"), 0), nullptr);
  EXPECT_EQ(h.grid->CreateSpinEditor(1, 1, 0, 0, 9, QStringLiteral("1"), 0), nullptr);
  EXPECT_EQ(h.grid->CreateComboEditor(1, 1, 0, {}, 0), nullptr);
  EXPECT_EQ(h.grid->CreateButtonEditor(1, 1, 0, QStringLiteral("..."), 0, 1), nullptr);
  EXPECT_EQ(h.grid->CreateDateTimeEditor(1, 1, 0, QDateTime::currentDateTime(), {}, 0), nullptr);
  // Returning null is not enough: a refused call must not leave a half-made widget in the viewport
  // either.
  EXPECT_TRUE(h.grid->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).empty());
}

// ---- The program's kinds ------------------------------------------------------------------

TEST(RlmxGrid, CheckListTogglesTrueAndFalseInColumnOneOnly) {
  struct Case {
    DWORD options;
    int column;
    QString before, after;
  };
  // The click toggles "true" and "false" whatever their case and writes the result in lower case,
  // so "FALSE" becomes "true". Other texts stay as they are, as do options without 0x0020 and
  // cells in column 2.
  const std::vector<Case> cases = {
      {0x0231, 1, QStringLiteral("true"), QStringLiteral("false")},
      {0x0231, 1, QStringLiteral("FALSE"), QStringLiteral("true")},
      {0x0231, 1, QStringLiteral("yes"), QStringLiteral("yes")},
      {0x0211, 1, QStringLiteral("true"), QStringLiteral("true")},
      {0x0231, 2, QStringLiteral("true"), QStringLiteral("true")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.toStdString());
    Harness<CRLMXGridListCtrl> h(c.options);
    h.grid->SetKind(GRID_KIND_CHECKLIST);
    // The starting text is set before the signal is connected, so this change does not end up in
    // the list.
    h.grid->SetItemText(1, c.column, c.before);
    std::vector<QString> seen;
    QObject::connect(h.grid, &CRLMXGridListCtrl::itemChanged, [&](int row, int column) {
      if (row == 1 && column == c.column) seen.push_back(h.grid->GetItemText(row, column));
    });
    h.Click(1, c.column);
    EXPECT_EQ(h.grid->GetItemText(1, c.column), c.after);
    if (c.after != c.before) {
      // One toggle gives one change signal, and the new text can already be read from the cell
      // when it arrives.
      EXPECT_EQ(seen, std::vector<QString>{c.after});
    }
  }
}

TEST(RlmxGrid, SignListEditsTheSignNumberAsTyped) {
  Harness<CRLMXGridListCtrl> h(0x0211);
  h.grid->SetKind(GRID_KIND_SIGNLIST);
  h.grid->SetItemText(1, 2, QStringLiteral("3"));
  // Clicks the sign cell and returns the widget that then has the focus, provided it is a line
  // edit. The lambda returns a value and cannot use ASSERT, so callers repeat the null check
  // before they go on.
  auto open = [&] {
    h.Click(1, 2);
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    EXPECT_NE(edit, nullptr);
    return edit;
  };
  QLineEdit* edit = open();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), QStringLiteral("3"));
  auto* spin = h.grid->viewport()->findChild<CSpinnerIPE*>();
  ASSERT_NE(spin, nullptr);
  // Edit field and spinner together fill the width of the column.
  EXPECT_EQ(edit->width() + spin->width(), h.grid->GetColumnWidth(2));
  // Five steps down from 3 stop at 0, and five steps up from 31 stop at 32.
  for (int i = 0; i < 5; ++i) spin->StepDown();
  EXPECT_EQ(edit->text(), QStringLiteral("0"));
  edit->setText(QStringLiteral("31"));
  for (int i = 0; i < 5; ++i) spin->StepUp();
  EXPECT_EQ(edit->text(), QStringLiteral("32"));
  // After the stepping the text is selected again, so that the typed 7 replaces the 32.
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("7"));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(h.grid->GetItemText(1, 2), QStringLiteral("7"));
  // The old editor has to be gone before the cell is opened again, or two editors would sit in the
  // viewport at once.
  FlushDeletes();

  edit = open();
  ASSERT_NE(edit, nullptr);
  QTest::keyClicks(edit, QStringLiteral("9"));
  QTest::keyClick(edit, Qt::Key_Escape);
  // Escape throws the typed 9 away and the cell keeps the 7 stored before.
  EXPECT_EQ(h.grid->GetItemText(1, 2), QStringLiteral("7"));
  FlushDeletes();

  edit = open();
  ASSERT_NE(edit, nullptr);
  QTest::keyClicks(edit, QStringLiteral("45"));
  QTest::keyClick(edit, Qt::Key_Return);
  // The limit of 32 binds the spinner's steps but not typing: 45 is stored as entered.
  EXPECT_EQ(h.grid->GetItemText(1, 2), QStringLiteral("45"));
  EXPECT_TRUE(h.dialog.isVisible());
  FlushDeletes();

  // The keyboard moving into the cell opens nothing.
  h.Click(1, 1);
  FlushDeletes();
  h.grid->setFocus();
  // A mouse click on this cell opens the editor, but arriving with the arrow key makes the cell
  // current and no more.
  h.Key(Qt::Key_Right);
  EXPECT_EQ(h.grid->CurrentColumn(), 2);
  EXPECT_EQ(h.grid->viewport()->findChild<QLineEdit*>(), nullptr);
}

// Uses the same options as the check list, but this kind neither toggles a "true" in column 1 nor
// opens an editor in column 2.
TEST(RlmxGrid, OutputsListHasNoCellBehaviour) {
  Harness<CRLMXGridListCtrl> h(0x0231);
  h.grid->SetKind(GRID_KIND_OUTPUTS);
  h.grid->SetItemText(1, 1, QStringLiteral("true"));
  h.Click(1, 1);
  h.Click(1, 2);
  EXPECT_EQ(h.grid->GetItemText(1, 1), QStringLiteral("true"));
  EXPECT_EQ(h.grid->viewport()->findChild<QLineEdit*>(), nullptr);
}

TEST(RlmxGrid, PortStateMessageFromAWorkerSetsTheImage) {
  CRLMXGridListCtrl grid;
  grid.SetKind(GRID_KIND_OUTPUTS);
  grid.SetOptions(0x00C5);
  for (int c = 0; c < 5; ++c) grid.InsertColumn(c, QStringLiteral("C"), LVCFMT_LEFT, 50);
  for (int r = 0; r < 8; ++r) grid.InsertItem(r, QStringLiteral("Output"));
  // The handle is fetched on the thread that owns the grid; the worker gets just the handle and
  // does not touch the widget.
  const HWND window = platform::HwndFromWidget(&grid);
  ASSERT_NE(window, nullptr);
  std::thread worker([window] {
    // The message carries the row and the image to show. Row 40 does not exist among the 8 rows
    // and must be ignored. It is posted first, so it has been handled by the time row 5 shows its
    // image.
    EXPECT_TRUE(PostMessageW(window, WM_OUTPUT_PORT_STATUS, 40, 1));
    EXPECT_TRUE(PostMessageW(window, WM_OUTPUT_PORT_STATUS, 5, 2));
  });
  // Joining before the event loop runs works because posting does not wait for the receiver. A
  // send from the worker would wait for this thread.
  worker.join();
  EXPECT_TRUE(PumpUntil([&] { return grid.GetCellImage(5, 1) == 2; }));
  for (int r = 0; r < 8; ++r) {
    if (r != 5) {
      EXPECT_EQ(grid.GetCellImage(r, 1), -1) << r;
    }
  }
  // Sending, unlike posting, handles the message before it returns, so the image can be checked
  // without running the loop.
  EXPECT_EQ(SendMessageW(window, WM_OUTPUT_PORT_STATUS, 6, 3), 0);
  EXPECT_EQ(grid.GetCellImage(6, 1), 3);
}

TEST(RlmxGrid, AQueuedPortStateForADestroyedGridIsDropped) {
  HWND window = nullptr;
  {
    CRLMXGridListCtrl grid;
    grid.InsertColumn(0, QStringLiteral("C"), LVCFMT_LEFT, 50);
    grid.InsertColumn(1, QStringLiteral("C"), LVCFMT_LEFT, 50);
    grid.InsertItem(0, QStringLiteral("x"));
    window = platform::HwndFromWidget(&grid);
    // The message is posted but the loop does not run before the scope ends, so the grid is
    // destroyed while the message is still waiting.
    std::thread worker([window] { PostMessageW(window, WM_OUTPUT_PORT_STATUS, 0, 2); });
    worker.join();
  }
  // Now the loop gets its chance to deliver the message. The handle must no longer lead to a
  // widget, so the message has no target.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(platform::WidgetFromHwnd(window), nullptr);
}

// ---- Drawing rules and tooltips -----------------------------------------------------------

TEST(GridDrawing, GridLinesFollowTheOptions) {
  struct Case {
    DWORD options;
    bool lastRow, lastColumn;
    bool bottom, right;
  };
  // 0x0040 takes away the bottom lines except in the last row, and 0x0080 the right lines except
  // in the last column, so the outer edge is still closed. With both set, even the last cell draws
  // neither line.
  const std::vector<Case> cases = {
      {0x0000, false, false, true, true},  {0x00C0, true, true, false, false},
      {0x0040, false, false, false, true}, {0x0040, true, false, true, true},
      {0x0080, false, false, true, false}, {0x0080, false, true, true, true},
  };
  for (const Case& c : cases) {
    const auto lines = CZLGridListCtrl::CellGridLines(c.options, c.lastRow, c.lastColumn);
    EXPECT_EQ(lines.bottom, c.bottom) << c.options << c.lastRow;
    EXPECT_EQ(lines.right, c.right) << c.options << c.lastColumn;
  }
}

TEST(GridDrawing, CheckBoxesAndTheirRectangle) {
  // The result is 1 for true, 0 for false, both whatever their case, and -1 where no box is drawn:
  // for other texts or without the option.
  EXPECT_EQ(CZLGridListCtrl::CheckBoxState(GLO_CHECKBOXES, QStringLiteral("True")), 1);
  EXPECT_EQ(CZLGridListCtrl::CheckBoxState(GLO_CHECKBOXES, QStringLiteral("FALSE")), 0);
  EXPECT_EQ(CZLGridListCtrl::CheckBoxState(GLO_CHECKBOXES, QStringLiteral("yes")), -1);
  EXPECT_EQ(CZLGridListCtrl::CheckBoxState(0, QStringLiteral("true")), -1);
  // The box is 11 pixels square and centred with the halves cut off: (60 - 11) / 2 gives 24 and
  // (20 - 11) / 2 gives 4.
  EXPECT_EQ(CZLGridListCtrl::CheckBoxRect(QRect(0, 0, 60, 20)), QRect(24, 4, 11, 11));
  // The margin of 4 is taken once on the left and twice on the right, so the width is 60 - 4 - 8 =
  // 48.
  EXPECT_EQ(CZLGridListCtrl::TextRect(QRect(0, 0, 60, 20), 4), QRect(4, 0, 48, 20));
  EXPECT_EQ(CZLGridListCtrl::FocusRect(QRect(0, 0, 60, 20)), QRect(2, 2, 56, 16));
}

TEST(GridDrawing, TooltipsOnlyForTextsThatDoNotFit) {
  const QString caption(120, u'x');
  // A text wider than its cell becomes the tooltip, cut to 80 characters.
  EXPECT_EQ(CZLGridListCtrl::TooltipFor(caption, 600, 50), caption.left(80));
  EXPECT_TRUE(CZLGridListCtrl::TooltipFor(QStringLiteral("Port"), 25, 50).isEmpty());
  // A text exactly as wide as the cell counts as not fitting, so it still gets a tooltip.
  EXPECT_EQ(CZLGridListCtrl::TooltipFor(QStringLiteral("wide"), 60, 60), QStringLiteral("wide"));
}

// Saves one picture for each option set and compares nothing; it is skipped unless the environment
// variable is set. The first set gets dark colours, the other two a "true" and a "false" cell in
// column 1.
TEST(GridPictures, OptionSetsForALookByEye) {
  if (std::getenv("ZL_KEEP_TEST_DIRS") == nullptr) GTEST_SKIP() << "pictures only on request";
  const std::vector<std::pair<DWORD, const char*>> sets = {
      {0x00C5, "grid_outputs"}, {0x0231, "grid_commands"}, {0x0211, "grid_signs"}};
  for (auto [options, name] : sets) {
    Harness<CRLMXGridListCtrl> h(options);
    if (options == 0x00C5) {
      h.grid->SetBkColor(RGB(0, 0, 0));
      h.grid->SetCellTextColor(-1, -1, RGB(255, 255, 255));
      h.grid->SetCellBkColor(-1, -1, RGB(0, 0, 0));
      h.grid->SetHeaderBkColor(RGB(50, 50, 50));
      h.grid->SetHeaderTextColor(RGB(255, 255, 255));
    } else {
      h.grid->SetItemText(1, 1, QStringLiteral("true"));
      h.grid->SetItemText(2, 1, QStringLiteral("false"));
    }
    h.Click(1, 2);
    platform::test::SaveWidgetImage(h.grid, name);
  }
}

}  // namespace
