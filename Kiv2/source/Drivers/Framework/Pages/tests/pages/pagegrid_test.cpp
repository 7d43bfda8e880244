// The STATS editor table on the page grid, with the league's teams, rosters,
// conferences and divisions in the real database.
#include <QDialog>
#include <QVBoxLayout>

#include "CPageGridCtrl.h"
#include "pages_fixture.h"

namespace pages_test {
namespace {

// The cells a grid signal named, in order.
struct Spy {
  template <class Signal>
  Spy(CPageGridCtrl* grid, Signal signal) {
    // The grid is both sender and context object, so the connection lasts as long as the grid. The
    // lambda appends through this Spy's address, so a Spy has to stay where it was built while
    // signals can arrive.
    QObject::connect(grid, signal, grid, [this](int row, int column) { cells.emplace_back(row, column); });
  }
  int count() const { return static_cast<int>(cells.size()); }
  std::vector<std::pair<int, int>> cells;
};

class PageGrid : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    // A fatal ASSERT in the base leaves only the base's SetUp, so without this check the lines
    // below would run on a client or an owner_ that was never made ready.
    if (HasFatalFailure()) return;
    // Team 504 belongs to league 8 and must stay out of the lists, because the grid is set to
    // league 7. Team 503 carries both kinds of quote, so finding its roster by location has to
    // cope with them. Team 502 has no players.
    ASSERT_EQ(Store(Client(),
                    u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
                    u"<Record><TMID>501</TMID><LGID>7</LGID><LOC>Home</LOC></Record>"
                    u"<Record><TMID>502</TMID><LGID>7</LGID><LOC>Away</LOC></Record>"
                    u"<Record><TMID>503</TMID><LGID>7</LGID><LOC>O'Hare \"Field\"</LOC></Record>"
                    u"<Record><TMID>504</TMID><LGID>8</LGID><LOC>Elsewhere</LOC></Record>"
                    u"<Table name=\"ROSTERS\" action=\"Update\"/>"
                    u"<Record><PLRID>1</PLRID><TMID>501</TMID><DISP_NAME>Ann</DISP_NAME></Record>"
                    u"<Record><PLRID>2</PLRID><TMID>501</TMID><DISP_NAME>Bo</DISP_NAME></Record>"
                    u"<Record><PLRID>3</PLRID><TMID>503</TMID><DISP_NAME>Cy</DISP_NAME></Record>"
                    u"</Records>"),
              S_OK);
    auto* layout = new QVBoxLayout(owner_.get());
    view_ = new QTableView(owner_.get());
    layout->addWidget(view_);
    grid_.SubclassWindow(view_);
    grid_.SetExtendedStyle(0x61);
    grid_.m_bstrLeagueId = QStringLiteral("7");
    for (int c = 0; c < 30; ++c) grid_.InsertColumn(c, QString::number(c), 0, 40);
    grid_.InsertItem(0, QString());
    grid_.InsertItem(1, QString());
    // The base SetUp has already shown the owner, and a child added to a visible window is not
    // visible at once by itself. The editors' isVisible checks need a visible parent.
    view_->show();
  }
  void TearDown() override {
    // The base TearDown destroys the owner and with it the view, its child. grid_ is a member and
    // is destroyed only later, with the fixture.
    view_ = nullptr;
    PagesTest::TearDown();
  }
  std::vector<QString> Items() {
    std::vector<QString> items;
    if (QComboBox* combo = grid_.ComboEditor())
      for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i));
    return items;
  }
  // Taking the focus back to the view ends an open editor and commits its choice:
  // ATeamListKeepsTheTeamChosen sees cellChanged after this call. Events are then run so that any
  // work queued by the focus change is done before the next check.
  void CloseEditors() {
    view_->setFocus();
    QCoreApplication::processEvents();
  }

  CPageGridCtrl grid_;
  QTableView* view_ = nullptr;
};

TEST_F(PageGrid, EditorTableOpensTheStatsEditors) {
  using V = std::vector<QString>;
  const auto q = [](const char* text) { return QString::fromUtf8(text); };
  struct Case {
    int kind, column;
    QString team;  // the text of column 5
    enum { None, Text, List } editor;
    int limit;
    bool right;
    V items;
  };
  // A List row with no items still expects a combo box, only an empty one: no team is located at
  // Nowhere. For column 21 the text of column 5 picks the roster, so Home gives Ann and Bo of team
  // 501.
  const Case cases[] = {
      {0, 13, {}, Case::List, 0, false, {q("0"), q("1"), q("2"), q("3")}},
      {0, 14, {}, Case::List, 0, false, {q("0"), q("1"), q("2")}},
      {0, 15, {}, Case::List, 0, false, {q("0"), q("1"), q("2")}},
      {0, 5, {}, Case::List, 0, false, {q("Home"), q("Away"), q("O'Hare \"Field\"")}},
      {0, 21, q("Home"), Case::List, 0, false, {q("Ann"), q("Bo")}},
      {0, 21, q("Nowhere"), Case::List, 0, false, {}},
      {0, 21, q("O'Hare \"Field\""), Case::List, 0, false, {q("Cy")}},
      {5, 7, {}, Case::List, 0, false, {q("AL"), q("NL")}},
      {5, 8, {}, Case::List, 0, false,
       {q("AL East"), q("AL Central"), q("AL West"), q("NL East"), q("NL Central"), q("NL West")}},
      {12, 4, {}, Case::Text, 20, false, {}},
      {13, 4, {}, Case::Text, 20, false, {}},
      {7, 2, {}, Case::Text, 50, false, {}},
      {8, 1, {}, Case::Text, 32767, true, {}},
      {0, 2, {}, Case::None, 0, false, {}},
      {0, 16, {}, Case::None, 0, false, {}},
      {4, 1, {}, Case::None, 0, false, {}},
      {12, 3, {}, Case::None, 0, false, {}},
      {13, 5, {}, Case::None, 0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " column " << c.column);
    grid_.m_nPageKind = c.kind;
    // Column 5 is written before the tested column is blanked, so when column 5 is itself under
    // test it starts out empty.
    grid_.SetItemText(0, 5, c.team);
    grid_.SetItemText(0, c.column, QString());
    grid_.SelectCell(0, c.column);
    // A None case requires EditCell to leave the combo box as it found it, null or not. QPointer
    // turns null if the box is deleted, so the comparison does not use a dangling address.
    QPointer<QComboBox> before = grid_.ComboEditor();
    const bool editVisibleBefore = grid_.EditEditor() && grid_.EditEditor()->isVisible();
    ASSERT_FALSE(editVisibleBefore);
    grid_.EditCell(0, c.column);
    switch (c.editor) {
      case Case::None:
        EXPECT_EQ(grid_.ComboEditor(), before.data());
        EXPECT_TRUE(!grid_.EditEditor() || !grid_.EditEditor()->isVisible());
        break;
      case Case::Text:
        ASSERT_NE(grid_.EditEditor(), nullptr);
        EXPECT_TRUE(grid_.EditEditor()->isVisible());
        // 32767 is QLineEdit's own default length, so kind 8 expects no tighter limit, unlike the
        // 20 and 50 of the other kinds.
        EXPECT_EQ(grid_.EditEditor()->maxLength(), c.limit);
        EXPECT_EQ((grid_.EditEditor()->alignment() & Qt::AlignRight) != 0, c.right);
        break;
      case Case::List:
        ASSERT_NE(grid_.ComboEditor(), nullptr);
        EXPECT_EQ(Items(), c.items);
        break;
    }
    CloseEditors();
  }
}

TEST_F(PageGrid, ListSelectsTheFirstItemBeginningWithTheText) {
  grid_.m_nPageKind = 0;
  grid_.SetItemText(0, 13, QStringLiteral("2"));
  grid_.SelectCell(0, 13);
  grid_.EditCell(0, 13);
  ASSERT_NE(grid_.ComboEditor(), nullptr);
  EXPECT_EQ(grid_.ComboEditor()->currentText(), QStringLiteral("2"));
  CloseEditors();
  // Lower-case ho still has to find Home, so the match on the beginning ignores case.
  grid_.SetItemText(0, 5, QStringLiteral("ho"));
  grid_.SelectCell(0, 5);
  grid_.EditCell(0, 5);
  ASSERT_NE(grid_.ComboEditor(), nullptr);
  EXPECT_EQ(grid_.ComboEditor()->currentText(), QStringLiteral("Home"));
  CloseEditors();
}

// Two teams of one location stay apart: the list opens on the team the cell
// holds, and choosing the other is a change the cell keeps until its text
// is set again.
TEST_F(PageGrid, ATeamListKeepsTheTeamChosen) {
  ASSERT_EQ(Store(Client(), u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
                            u"<Record><TMID>511</TMID><LGID>7</LGID><LOC>Twin</LOC></Record>"
                            u"<Record><TMID>512</TMID><LGID>7</LGID><LOC>Twin</LOC></Record>"
                            u"</Records>"),
            S_OK);
  Spy changed(&grid_, &CPageGridCtrl::cellChanged);
  grid_.m_nPageKind = 0;
  grid_.SetItemText(0, 5, QStringLiteral("Twin"));
  // Both entries read Twin, so the text cannot tell which team to open on. The stored id 512 does,
  // and the list keeps each team's TMID as item data.
  grid_.SetCellStoredValue(0, 5, QStringLiteral("512"));
  grid_.SelectCell(0, 5);
  grid_.EditCell(0, 5);
  ASSERT_NE(grid_.ComboEditor(), nullptr);
  EXPECT_EQ(grid_.ComboEditor()->currentData().toString(), QStringLiteral("512"));
  CloseEditors();
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(grid_.GetCellChosenId(0, 5).has_value());

  grid_.EditCell(0, 5);
  ASSERT_NE(grid_.ComboEditor(), nullptr);
  // The text stays Twin when 511 replaces 512, so the change can be noticed only by comparing ids.
  grid_.ComboEditor()->setCurrentIndex(grid_.ComboEditor()->findData(QStringLiteral("511")));
  CloseEditors();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(grid_.IsCellEdited(0, 5));
  EXPECT_EQ(grid_.GetCellChosenId(0, 5).value_or(QString()), QStringLiteral("511"));
  EXPECT_EQ(grid_.GetCellText(0, 5), QStringLiteral("Twin"));

  // Another location: its team is kept too; a text set without a choice
  // drops it.
  grid_.EditCell(0, 5);
  ASSERT_NE(grid_.ComboEditor(), nullptr);
  grid_.ComboEditor()->setCurrentIndex(grid_.ComboEditor()->findText(QStringLiteral("Away")));
  CloseEditors();
  EXPECT_EQ(grid_.GetCellChosenId(0, 5).value_or(QString()), QStringLiteral("502"));
  grid_.OnCellChanged(0, 5, QStringLiteral("Home"));
  EXPECT_FALSE(grid_.GetCellChosenId(0, 5).has_value());
  // One report each for choosing 511, choosing Away and setting Home directly.
  EXPECT_EQ(changed.count(), 3);
}

TEST_F(PageGrid, ToggleFlipsAndReports) {
  grid_.m_nPageKind = 5;
  Spy changed(&grid_, &CPageGridCtrl::cellChanged);
  struct Case {
    const char* before;
    const char* after;
    bool edited;
  };
  // The word is read without regard to case and written back in lower case. A text that is neither
  // true nor false stays as it is and is not marked edited, yet it is still reported once.
  const Case cases[] = {{"TRUE", "false", true}, {"False", "true", true}, {"yes", "yes", false}};
  grid_.SetOptions(CGridListCtrl::kCheckBoxCells);
  for (const auto& c : cases) {
    grid_.SetItemText(1, 9, QString::fromUtf8(c.before));
    grid_.SetCellEdited(1, 9, false);
    const int before = changed.count();
    grid_.EditCell(1, 9);
    EXPECT_EQ(grid_.GetCellText(1, 9), QString::fromUtf8(c.after)) << c.before;
    EXPECT_EQ(grid_.IsCellEdited(1, 9), c.edited) << c.before;
    EXPECT_EQ(changed.count(), before + 1) << c.before;
  }
  // Without the check box option EditCell neither flips the text nor reports.
  grid_.SetOptions(0);
  grid_.SetItemText(1, 9, QStringLiteral("true"));
  const int before = changed.count();
  grid_.EditCell(1, 9);
  EXPECT_EQ(grid_.GetCellText(1, 9), QStringLiteral("true"));
  EXPECT_EQ(changed.count(), before);
}

TEST_F(PageGrid, ChangedCellsAreWrittenMarkedAndReported) {
  grid_.m_nPageKind = 12;
  Spy changed(&grid_, &CPageGridCtrl::cellChanged);
  grid_.SetItemText(1, 4, QStringLiteral("Same"));
  grid_.SetCellStoredValue(1, 4, QStringLiteral("Same"));
  // The new text equals the stored value, so OnCellChanged leaves the cell alone: no report, no
  // mark and the stored value kept.
  grid_.OnCellChanged(1, 4, QStringLiteral("Same"));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(grid_.IsCellEdited(1, 4));
  EXPECT_EQ(grid_.GetCellStoredValue(1, 4), QStringLiteral("Same"));
  grid_.OnCellChanged(1, 4, QStringLiteral("Other"));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(grid_.IsCellEdited(1, 4));
  EXPECT_EQ(grid_.GetCellText(1, 4), QStringLiteral("Other"));
  // A real change drops the stored value, so after it the optional is empty rather than holding
  // Same.
  EXPECT_FALSE(grid_.GetCellStoredValue(1, 4).has_value());
  EXPECT_EQ(grid_.CurrentRow(), 1);  // full-row select: the cell became current
  EXPECT_EQ(grid_.CurrentColumn(), 4);
}

TEST_F(PageGrid, DriverTablesWithKeysNewRowsAndActions) {
  GridEditor key;
  key.pageKind = 40;
  key.column = 1;
  key.limit = 6;
  key.integerKey = true;
  GridEditor fresh;
  fresh.pageKind = 40;
  fresh.column = 2;
  fresh.limit = 10;
  fresh.newRowsOnly = true;
  GridEditor action;
  action.pageKind = 40;
  action.column = 3;
  action.kind = GridEditorKind::Action;
  grid_.SetEditorTable({key, fresh, action});
  grid_.m_nPageKind = 40;
  Spy changed(&grid_, &CPageGridCtrl::cellChanged);
  Spy actions(&grid_, &CPageGridCtrl::cellAction);
  grid_.SetItemText(0, 1, QStringLiteral("3"));
  // A key text that yields no number, or yields zero, is refused: the old 3 stays and nothing is
  // reported.
  for (const char* refused : {"abc", "0", ""}) {
    grid_.OnCellChanged(0, 1, QString::fromUtf8(refused));
    EXPECT_EQ(grid_.GetCellText(0, 1), QStringLiteral("3")) << refused;
  }
  EXPECT_EQ(changed.count(), 0);
  // The leading digits count and the rest is dropped: 007x is read as 7 and written in that plain
  // form.
  grid_.OnCellChanged(0, 1, QStringLiteral("007x"));
  EXPECT_EQ(grid_.GetCellText(0, 1), QStringLiteral("7"));
  EXPECT_EQ(changed.count(), 1);

  // Item data 55 makes row 0 a stored row. Row 1 was never given any and so counts as new, the
  // sort of row that newRowsOnly lets open.
  grid_.SetItemData(0, 55);  // a stored row
  grid_.EditCell(0, 2);
  EXPECT_TRUE(!grid_.EditEditor() || !grid_.EditEditor()->isVisible());
  grid_.EditCell(1, 2);  // a new row
  ASSERT_NE(grid_.EditEditor(), nullptr);
  EXPECT_TRUE(grid_.EditEditor()->isVisible());
  EXPECT_EQ(grid_.EditEditor()->maxLength(), 10);
  CloseEditors();

  grid_.EditCell(1, 3);
  ASSERT_EQ(actions.count(), 1);
  EXPECT_EQ(actions.cells[0], std::make_pair(1, 3));
}

}  // namespace
}  // namespace pages_test
