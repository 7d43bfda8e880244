// The driver grid on a real table view in a test dialog, offscreen: its
// operations, the mouse and keyboard rules and the in-place editors.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "CGridListCtrl.h"
#include "CPageGridCtrl.h"
#include "platform/qt_columns.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

namespace {

// Records what the grid asks of a derived grid.
class RecordingGrid : public CGridListCtrl {
 public:
  // Records without calling the base, so an activated cell opens no editor and changes no text;
  // tests that need an editor call BeginEditCell or BeginComboCell themselves.
  void EditCell(int row, int column) override { edits.emplace_back(row, column); }
  // Receives what the editors commit. The base is not called here either, so `changes` is the
  // whole trace of a commit.
  void OnCellChanged(int row, int column, const QString& text) override {
    changes.push_back({row, column, text});
  }
  struct Change {
    int row;
    int column;
    QString text;
  };
  std::vector<std::pair<int, int>> edits;
  std::vector<Change> changes;
};

// A dialog with the list, a line edit after it (the focus chain) and a
// default button.
struct TestDialog {
  // Owns the view, the line edit and the button through Qt's parent links; the pointers below are
  // borrowed and end with the dialog.
  QDialog dialog;
  QTableView* view = nullptr;
  QLineEdit* after = nullptr;
  QPushButton* ok = nullptr;

  explicit TestDialog(int rows = 3, int columns = 2) {
    auto* layout = new QVBoxLayout(&dialog);
    view = new QTableView(&dialog);
    view->setObjectName(QStringLiteral("256"));
    layout->addWidget(view);
    after = new QLineEdit(&dialog);
    layout->addWidget(after);
    ok = new QPushButton(QStringLiteral("OK"), &dialog);
    // With a default button, an Enter key that the grid lets through accepts the dialog, and the
    // key tests can see that in its result.
    ok->setDefault(true);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.resize(400, 300);
    (void)rows;
    (void)columns;
  }
  // Focus and key events need an active window, hence the wait of up to five seconds before the
  // view takes the focus.
  void Show() {
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    view->setFocus();
  }
};

// Cell texts name their place, "r1c1" for row 1 and column 1, and row r carries item data 100 + r,
// so row 2 has 102. InsertItem already writes column 0, which is why the inner loop starts at 1.
void Fill(CGridListCtrl& grid, int rows, int columns) {
  for (int c = 0; c < columns; ++c) grid.InsertColumn(c, QStringLiteral("C%1").arg(c), 0, 80);
  for (int r = 0; r < rows; ++r) {
    grid.InsertItem(r, QStringLiteral("r%1c0").arg(r));
    for (int c = 1; c < columns; ++c) grid.SetItemText(r, c, QStringLiteral("r%1c%2").arg(r).arg(c));
    grid.SetItemData(r, 100 + r);
  }
}

// In viewport coordinates, so mouse events must go to the viewport and not to the view. The index
// has to exist and be laid out, so call it once the grid is filled.
QPoint CellCentre(QTableView* view, int row, int column) {
  return view->visualRect(view->model()->index(row, column)).center();
}

void Click(QTableView* view, int row, int column, Qt::KeyboardModifiers modifiers = {}) {
  QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, CellCentre(view, row, column));
}

// Before SubclassWindow each call must return a harmless answer. The column count is then -1,
// unlike a bound grid without columns, which reports 0.
TEST(GridOperations, UnboundGridAnswersNothing) {
  CGridListCtrl grid;
  EXPECT_EQ(grid.GetItemCount(), 0);
  EXPECT_EQ(grid.GetColumnCount(), -1);
  EXPECT_EQ(grid.GetCellText(0, 0), QString());
  EXPECT_EQ(grid.InsertColumn(0, QStringLiteral("A"), 0, 10), 0);
  EXPECT_EQ(grid.InsertItem(0, QStringLiteral("x")), -1);
  EXPECT_FALSE(grid.SelectCell(0, 0));
  EXPECT_EQ(grid.BeginEditCell(0, 0, 0), nullptr);
  EXPECT_EQ(grid.FindItemByData(1, -1), -1);
}

TEST(GridOperations, RowsColumnsAndTheCurrentCell) {
  TestDialog d;
  CGridListCtrl grid;
  ASSERT_TRUE(grid.SubclassWindow(d.view));
  Fill(grid, 3, 2);
  EXPECT_EQ(grid.GetItemCount(), 3);
  EXPECT_EQ(grid.GetColumnCount(), 2);

  // Indices outside 0 ... count append, with item data 0.
  EXPECT_EQ(grid.InsertItem(-1, QStringLiteral("a")), 3);
  EXPECT_EQ(grid.InsertItem(99, QStringLiteral("b")), 4);
  EXPECT_EQ(grid.GetItemData(3), 0);
  EXPECT_EQ(grid.GetItemText(4, 0), QStringLiteral("b"));
  // The later row goes first, so that index 3 still names the other appended row.
  grid.DeleteItem(4);
  grid.DeleteItem(3);

  // Texts are read at most 260 characters long; the grid keeps the whole.
  const QString longText(300, QLatin1Char('x'));
  grid.SetItemText(0, 1, longText);
  EXPECT_EQ(grid.GetCellText(0, 1).size(), 260);
  EXPECT_EQ(d.view->model()->index(0, 1).data().toString(), longText);

  std::vector<std::pair<int, int>> signalled;
  QObject::connect(&grid, &CGridListCtrl::currentCellChanged,
                   [&](int row, int column) { signalled.emplace_back(row, column); });
  struct Case {
    int row, column;
    bool ok;
    int currentRow, currentColumn;
  };
  // The grid has 3 rows and 2 columns, so (5, 9) becomes (2, 1). A column below 0 is raised to 0,
  // but a row below 0 is refused.
  const Case cases[] = {
      {5, 9, true, 2, 1},    // clamped to the last cell
      {-1, 0, false, 2, 1},  // no row: fails, nothing changes
      {0, -4, true, 0, 0},   // column 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grid.SelectCell(c.row, c.column), c.ok) << c.row << "," << c.column;
    EXPECT_EQ(grid.CurrentRow(), c.currentRow);
    EXPECT_EQ(grid.CurrentColumn(), c.currentColumn);
  }
  // Three calls gave two signals: the refused one reports nothing.
  EXPECT_EQ(signalled.size(), 2u);
  // The current cell again: success, no change signal.
  EXPECT_TRUE(grid.SelectCell(0, 0));
  EXPECT_EQ(signalled.size(), 2u);

  // The search begins after the row given, with -1 for the whole list. Data 101 sits in row 1, so
  // a search starting after row 1 misses it, and 102 is found at 2 from row 0.
  EXPECT_EQ(grid.FindItemByData(101, -1), 1);
  EXPECT_EQ(grid.FindItemByData(101, 1), -1);
  EXPECT_EQ(grid.FindItemByData(102, 0), 2);

  // Two columns were present and the answer is 1, so the result is no count.
  EXPECT_EQ(grid.DeleteAllColumns(), 1);
  EXPECT_EQ(grid.GetColumnCount(), 0);

  // A column is as wide as asked, the 15-pixel row header too (the style's
  // own minimum is wider).
  grid.SetRowHeader(true);
  grid.InsertColumn(0, QString(), LVCFMT_CENTER, 15);
  grid.InsertColumn(1, QStringLiteral("ID"), LVCFMT_CENTER, 60);
  grid.InsertColumn(2, QStringLiteral("Headline"), LVCFMT_LEFT, 240);
  EXPECT_EQ(d.view->columnWidth(0), 15);
  EXPECT_EQ(d.view->columnWidth(1), 60);
}

// The widths pages ask suit the original's narrower font: a column widens
// for a caption or a cell it would cut, the last column takes the free
// width, and a column whose width is fixed keeps it (its texts elide).
TEST(GridColumns, CaptionsAndCellsShowWholeAndTheLastColumnTakesTheFreeWidth) {
  TestDialog d;
  d.Show();
  CGridListCtrl grid;
  grid.SubclassWindow(d.view);
  QHeaderView* header = d.view->horizontalHeader();
  grid.InsertColumn(0, QStringLiteral("Short Name"), LVCFMT_CENTER, 20);
  grid.InsertColumn(1, QStringLiteral("Code"), LVCFMT_LEFT, 60);
  grid.InsertColumn(2, QStringLiteral("Team"), LVCFMT_LEFT, 60);
  grid.InsertColumn(3, QStringLiteral("Div"), LVCFMT_LEFT, 40);
  // Proves that the caption really needs more than the 20 pixels asked; otherwise the next check
  // would show nothing about widening.
  EXPECT_GT(platform::SectionCaptionWidth(header, 0), 20);
  EXPECT_EQ(d.view->columnWidth(0), platform::SectionCaptionWidth(header, 0));
  EXPECT_EQ(d.view->columnWidth(1), 60);
  EXPECT_EQ(d.view->columnWidth(2), 60);

  const int row = grid.InsertItem(0, QStringLiteral("Thunderbrd"));
  grid.SetItemText(row, 2, QStringLiteral("Mountain View Thunderbirds"));
  // The expected width is measured with the platform's own helper, so the test holds for whatever
  // font the machine has.
  const int team = platform::CellTextWidth(d.view, d.view->model()->index(row, 2));
  EXPECT_GT(team, 60);
  EXPECT_EQ(d.view->columnWidth(2), team);

  // The last column asked for 40 and must have grown until the four widths fill the viewport
  // exactly; the same sum is checked again after the dialog is widened.
  int total = 0;
  for (int c = 0; c < 4; ++c) total += d.view->columnWidth(c);
  EXPECT_GT(d.view->columnWidth(3), 40);
  EXPECT_EQ(total, d.view->viewport()->width());
  d.dialog.resize(900, 300);
  // Lets the resize reach the header, which fits the columns in response.
  QApplication::processEvents();
  total = 0;
  for (int c = 0; c < 4; ++c) total += d.view->columnWidth(c);
  EXPECT_EQ(total, d.view->viewport()->width());

  // From here column 0 is left out of the fitting, so the 20 pixels set next stay although its
  // caption needs more.
  platform::FixColumnWidth(header, 0);
  d.view->setColumnWidth(0, 20);
  EXPECT_EQ(d.view->columnWidth(0), 20);
  // Its caption, cut now, shows whole in a tooltip.
  const QPoint at(header->sectionViewportPosition(0) + 5, header->height() / 2);
  // The event is sent straight to the header's viewport, which avoids hovering and waiting for the
  // tooltip delay. The point lies 5 pixels inside section 0.
  QHelpEvent help(QEvent::ToolTip, at, header->viewport()->mapToGlobal(at));
  QApplication::sendEvent(header->viewport(), &help);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Short Name"));
  QToolTip::hideText();
  // Emptied, the list gives the team column back its asked width.
  grid.DeleteAllItems();
  // The narrower width is expected only once pending events have been handled.
  QApplication::processEvents();
  EXPECT_EQ(d.view->columnWidth(2), 60);
}

// Widths set by code before the columns are fitted are the columns' own: a
// column given free width while the list is wide narrows again with it.
TEST(GridColumns, AColumnGivenFreeWidthNarrowsAgainWithTheList) {
  // Works on a plain model and view without a grid, since FitColumns belongs to the platform code
  // and serves any table view.
  TestDialog d;
  QStandardItemModel model(0, 2);
  model.setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Name")});
  d.view->setModel(&model);
  d.view->setColumnWidth(0, 60);
  d.view->setColumnWidth(1, 80);
  d.dialog.resize(900, 300);
  d.Show();
  platform::FitColumns(d.view, d.view->horizontalHeader());
  QApplication::processEvents();
  EXPECT_GT(d.view->columnWidth(1), 80);
  d.dialog.resize(260, 300);
  QApplication::processEvents();
  EXPECT_EQ(d.view->columnWidth(0), 60);
  // The asked widths add up to 140. A wider viewport is filled exactly by the last column; in a
  // narrower one the columns keep 60 and 80.
  EXPECT_EQ(d.view->columnWidth(0) + d.view->columnWidth(1),
            std::max(60 + 80, d.view->viewport()->width()));
  // The model is a local destroyed before the dialog, so the view lets go of it first.
  d.view->setModel(nullptr);
}

// Row 2 is clicked before row 0, yet the answer is {0, 2}: GetSelectedItems goes by row and not by
// the order of the clicks.
TEST(GridOperations, CtrlClicksSelectRowsAscending) {
  TestDialog d;
  CGridListCtrl grid;
  grid.SubclassWindow(d.view);
  grid.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  Fill(grid, 3, 2);
  d.Show();
  Click(d.view, 2, 1);
  Click(d.view, 0, 1, Qt::ControlModifier);
  std::vector<int> rows;
  grid.GetSelectedItems(rows);
  EXPECT_EQ(rows, (std::vector<int>{0, 2}));
}

// A click shows one selection in one blue: the row's other cells in the
// clicked (current) cell's colours.
TEST(GridOperations, TheSelectedRowAndTheCurrentCellShareOneBlue) {
  TestDialog d;
  CGridListCtrl grid;
  grid.SubclassWindow(d.view);
  grid.SetExtendedStyle(LVS_EX_FULLROWSELECT);
  // A style whose highlight is another blue than the current cell's.
  QPalette palette = d.view->palette();
  // With a highlight equal to the current cell's colour the test could not tell which of the two
  // was painted.
  palette.setColor(QPalette::Highlight, QColor(48, 140, 198));
  d.view->setPalette(palette);
  Fill(grid, 3, 3);
  d.Show();
  Click(d.view, 1, 1);
  ASSERT_EQ(grid.CurrentRow(), 1);
  const QImage shown = d.view->viewport()->grab().toImage();
  const QRect other = d.view->visualRect(d.view->model()->index(1, 2));
  const QRect current = d.view->visualRect(d.view->model()->index(1, 1));
  const QColor blue = platform::ToQColor(CGridListCtrl::kCurrentBackground);
  // One pixel inside the corner shows the background, clear of the text and of the grid line at
  // the cell's edge.
  EXPECT_EQ(shown.pixelColor(current.left() + 1, current.top() + 1), blue);
  EXPECT_EQ(shown.pixelColor(other.left() + 1, other.top() + 1), blue);
}

// The inner block destroys the first dialog while the grid is still bound, and the grid must
// notice this itself. Page kind, league and row header belong to the grid and survive; rows and
// columns belonged to the view and are gone, so a page has to fill them again after rebinding.
TEST(GridOperations, RebindKeepsKindAndLeague) {
  CPageGridCtrl grid;
  grid.m_nPageKind = 12;
  grid.m_bstrLeagueId = QStringLiteral("7");
  grid.SetRowHeader(true);
  {
    TestDialog first;
    grid.SubclassWindow(first.view);
    Fill(grid, 3, 2);
  }
  EXPECT_FALSE(grid.IsBound());
  EXPECT_EQ(grid.GetItemCount(), 0);
  TestDialog second;
  ASSERT_TRUE(grid.SubclassWindow(second.view));
  EXPECT_EQ(grid.m_nPageKind, 12);
  EXPECT_EQ(grid.m_bstrLeagueId, QStringLiteral("7"));
  EXPECT_TRUE(grid.RowHeader());
  EXPECT_EQ(grid.GetItemCount(), 0);
  EXPECT_EQ(grid.GetColumnCount(), 0);
}

// One click and its expected outcome. `name` becomes the suffix of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct MouseCase {
  const char* name;
  DWORD style;
  bool doubleClick;
  int row;  // -1: below the last row
  size_t edits;
  bool rowSelected;
};

class GridMouse : public testing::TestWithParam<MouseCase> {};

TEST_P(GridMouse, ClickRules) {
  const auto& c = GetParam();
  TestDialog d;
  RecordingGrid grid;
  grid.SubclassWindow(d.view);
  grid.SetExtendedStyle(c.style);
  Fill(grid, 3, 2);
  d.Show();
  // Starts away from the clicked cell, so that both a move and the lack of one can be seen.
  grid.SelectCell(0, 0);
  if (c.row < 0) {
    const QRect last = d.view->visualRect(d.view->model()->index(2, 1));
    // 60 pixels below the centre of the last row is empty space as long as rows are less than 120
    // pixels high.
    QTest::mouseClick(d.view->viewport(), Qt::LeftButton, {}, last.center() + QPoint(0, 60));
    EXPECT_EQ(grid.CurrentRow(), 0);
    EXPECT_EQ(grid.CurrentColumn(), 0);
  } else if (c.doubleClick) {
    QTest::mouseDClick(d.view->viewport(), Qt::LeftButton, {}, CellCentre(d.view, c.row, 1));
  } else {
    Click(d.view, c.row, 1);
  }
  // For the click below the rows, the selection is not looked at; its expectations are the unmoved
  // current cell and the edit count.
  if (c.row >= 0) {
    EXPECT_EQ(grid.CurrentRow(), c.row);
    EXPECT_EQ(grid.CurrentColumn(), 1);
    EXPECT_EQ(grid.IsItemSelected(c.row), c.rowSelected);
  }
  EXPECT_EQ(grid.edits.size(), c.edits);
}

// The styles 0x61 and 0x21 differ in bit 0x40: with it a single click asks for an edit, without it
// that takes a double click. Leaving out bit 0x20 too, as 0x01 does, still moves the current cell
// but leaves the row unselected.
INSTANTIATE_TEST_SUITE_P(
    Styles, GridMouse,
    testing::Values(MouseCase{"OneClickActivates", 0x61, false, 1, 1, true},
                    MouseCase{"FullRowClickOnlyMoves", 0x21, false, 1, 0, true},
                    MouseCase{"FullRowDoubleClickEdits", 0x21, true, 1, 1, false},
                    MouseCase{"NoFullRowClearsSelection", 0x01, false, 1, 0, false},
                    MouseCase{"BelowTheLastRow", 0x61, false, -1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GridKeys, NavigationKeysMoveNothingDialogKeysGoOn) {
  TestDialog d;
  RecordingGrid grid;
  grid.SubclassWindow(d.view);
  grid.SetExtendedStyle(0x61);
  Fill(grid, 3, 2);
  d.Show();
  // The middle row leaves room above and below, so an ignored key cannot be confused with one that
  // stopped at the border.
  grid.SelectCell(1, 1);
  const int scroll = d.view->verticalScrollBar()->value();
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home,
                      Qt::Key_End, Qt::Key_PageDown, Qt::Key_Space, Qt::Key_A}) {
    QTest::keyClick(d.view, key);
    EXPECT_EQ(grid.CurrentRow(), 1) << key;
    EXPECT_EQ(grid.CurrentColumn(), 1) << key;
  }
  EXPECT_EQ(d.view->verticalScrollBar()->value(), scroll);
  EXPECT_TRUE(grid.edits.empty());

  // Tab is not swallowed: the focus moves to the next widget of the dialog. On failure the message
  // names the class that has the focus instead.
  QTest::keyClick(d.view, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), d.after)
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");

  // Gives the focus back to the grid, so that Return starts there and reaches the default button
  // from it.
  d.view->setFocus();
  QTest::keyClick(d.view, Qt::Key_Return);
  EXPECT_EQ(d.dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(d.dialog.isVisible());

  // Return has closed the first dialog, so Escape needs a new one.
  TestDialog again;
  RecordingGrid other;
  other.SubclassWindow(again.view);
  Fill(other, 3, 2);
  again.Show();
  QTest::keyClick(again.view, Qt::Key_Escape);
  EXPECT_EQ(again.dialog.result(), QDialog::Rejected);
  // Rejected is also the result of a dialog nobody has closed, so this check is the one that shows
  // Escape arrived.
  EXPECT_FALSE(again.dialog.isVisible());
}

TEST(GridEditors, EditEditorStylesLimitAndCommit) {
  TestDialog d;
  RecordingGrid grid;
  grid.SubclassWindow(d.view);
  grid.SetExtendedStyle(0x21);
  Fill(grid, 3, 2);
  d.Show();
  grid.SelectCell(1, 1);

  QLineEdit* edit = grid.BeginEditCell(1, 1, ES_RIGHT);
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->alignment() & Qt::AlignRight);
  EXPECT_EQ(edit->text(), QStringLiteral("r1c1"));
  // The whole text starts selected, so that the first key typed replaces it.
  EXPECT_EQ(edit->selectedText(), QStringLiteral("r1c1"));
  // A second call for the same cell returns the same widget with the new style applied: the right
  // alignment is gone.
  EXPECT_EQ(grid.BeginEditCell(1, 1, 0), edit);  // one editor, kept
  EXPECT_FALSE(edit->alignment() & Qt::AlignRight);

  // The caller's limit holds.
  edit->setMaxLength(50);
  // 51 keys against a limit of 50: the last one is dropped, so the grid has not put back a limit
  // of its own.
  QTest::keyClicks(edit, QString(51, QLatin1Char('z')));
  EXPECT_EQ(edit->text().size(), 50);

  // Navigation keys inside do nothing; Backspace works.
  edit->setText(QStringLiteral("abc"));
  // The cursor stands at the end, position 3, where Left and Home would move it if they were
  // handled.
  edit->setCursorPosition(3);
  for (Qt::Key key : {Qt::Key_Left, Qt::Key_Home, Qt::Key_Delete, Qt::Key_End}) QTest::keyClick(edit, key);
  EXPECT_EQ(edit->text(), QStringLiteral("abc"));
  EXPECT_EQ(edit->cursorPosition(), 3);
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), QStringLiteral("ab"));

  // Enter commits once, hides the editor and leaves the dialog open.
  QTest::keyClick(edit, Qt::Key_Return);
  // Hiding the editor also takes its focus away, and that loss must not commit a second time.
  ASSERT_EQ(grid.changes.size(), 1u);
  EXPECT_EQ(grid.changes[0].row, 1);
  EXPECT_EQ(grid.changes[0].column, 1);
  EXPECT_EQ(grid.changes[0].text, QStringLiteral("ab"));
  EXPECT_FALSE(edit->isVisible());
  // The Return went no further than the editor; had it reached the default button, the dialog
  // would be closed.
  EXPECT_TRUE(d.dialog.isVisible());

  // Typing, then a click on another cell: one commit for the edited cell.
  grid.BeginEditCell(1, 1, 0);
  // `edit` is still valid because the grid hides and reuses its one line edit. The committed text
  // is "new" and not "r1c1new", since the keys replaced the selected text.
  QTest::keyClicks(edit, QStringLiteral("new"));
  Click(d.view, 2, 0);
  ASSERT_EQ(grid.changes.size(), 2u);
  // The change belongs to the cell that was edited, not to the clicked one, while the click still
  // moves the current cell to row 2.
  EXPECT_EQ(grid.changes[1].row, 1);
  EXPECT_EQ(grid.changes[1].text, QStringLiteral("new"));
  EXPECT_EQ(grid.CurrentRow(), 2);
}

TEST(GridEditors, ComboEditorCommitsTheSelectedText) {
  TestDialog d;
  RecordingGrid grid;
  grid.SubclassWindow(d.view);
  grid.SetExtendedStyle(0x21);
  Fill(grid, 3, 2);
  d.Show();
  grid.SelectCell(0, 1);

  // A QPointer, because the grid deletes the combo after its commit; a plain pointer would dangle,
  // this one turns null.
  QPointer<QComboBox> combo = grid.BeginComboCell(0, 1);
  ASSERT_TRUE(combo);
  EXPECT_FALSE(combo->isEditable());
  combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
  // Adding items to an empty combo that is not editable selects the first one, so the selection
  // has to be cleared explicitly.
  combo->setCurrentIndex(-1);
  // Opening the drop-down commits nothing.
  combo->showPopup();
  // Gives focus events set off by the popup time to arrive before the check that nothing was
  // committed.
  QTest::qWait(50);
  EXPECT_TRUE(grid.changes.empty());
  combo->hidePopup();
  combo->setCurrentIndex(1);
  // Moving the focus out of the combo is what commits, at once, as the next check does not wait.
  d.after->setFocus();
  ASSERT_EQ(grid.changes.size(), 1u);
  EXPECT_EQ(grid.changes[0].text, QStringLiteral("b"));
  // The commit does not promise immediate deletion, so the test runs the event loop until the
  // pointer is null.
  QTRY_VERIFY_WITH_TIMEOUT(combo.isNull(), 5000);

  // Nothing selected: the empty text.
  QPointer<QComboBox> second = grid.BeginComboCell(0, 1);
  ASSERT_TRUE(second);
  second->addItems({QStringLiteral("a"), QStringLiteral("b")});
  second->setCurrentIndex(-1);
  d.after->setFocus();
  ASSERT_EQ(grid.changes.size(), 2u);
  EXPECT_EQ(grid.changes[1].text, QString());

  // A new combo each time; the one before goes.
  QPointer<QComboBox> third = grid.BeginComboCell(1, 1);
  // Asking again for the same cell makes another combo, unlike the line edit, which is reused. The
  // third goes although its focus was never moved by the test.
  QPointer<QComboBox> fourth = grid.BeginComboCell(1, 1);
  EXPECT_NE(third.data(), fourth.data());
  QTRY_VERIFY_WITH_TIMEOUT(third.isNull(), 5000);
}

TEST(GridEditors, DefaultEditCellTogglesCheckBoxCells) {
  TestDialog d;
  RecordingGrid grid;
  grid.SubclassWindow(d.view);
  Fill(grid, 3, 2);
  grid.SetItemText(0, 1, QStringLiteral("true"));
  // The qualified call goes round the recording override and runs the grid's own rule;
  // OnCellChanged stays virtual, so changes are still recorded.
  grid.CGridListCtrl::EditCell(0, 1);
  EXPECT_EQ(grid.GetCellText(0, 1), QStringLiteral("true"));  // no option bit: nothing
  grid.SetOptions(CGridListCtrl::kCheckBoxCells);
  grid.CGridListCtrl::EditCell(0, 1);
  // The toggled text is written in capitals whatever the case before: "true" becomes "FALSE", then
  // "TRUE".
  EXPECT_EQ(grid.GetCellText(0, 1), QStringLiteral("FALSE"));
  grid.CGridListCtrl::EditCell(0, 1);
  EXPECT_EQ(grid.GetCellText(0, 1), QStringLiteral("TRUE"));
  // Two changes for three calls: without the option bit nothing was reported.
  ASSERT_EQ(grid.changes.size(), 2u);
}

}  // namespace
