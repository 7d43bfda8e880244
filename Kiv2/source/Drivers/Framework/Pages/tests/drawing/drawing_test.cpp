// The grid's drawing rules as pure functions.
#include <gtest/gtest.h>

#include <vector>

#include "CGridListCtrl.h"

namespace {

// The outline is a closed line, its last point equal to its first, from 6 left of the centre to 5
// right of it. The tick's strokes step through x 26 to 32, sinking until 28 and then rising.
TEST(GridDrawing, CheckBoxOutlineAndTick) {
  const RECT cell{0, 0, 60, 20};  // centre (30, 10)
  EXPECT_EQ(CGridListCtrl::CheckBoxOutline(cell),
            (std::vector<QPoint>{{24, 4}, {35, 4}, {35, 14}, {24, 14}, {24, 4}}));
  using S = CGridListCtrl::Stroke;
  EXPECT_EQ(CGridListCtrl::TickStrokes(cell),
            (std::vector<S>{{26, 8, 11}, {27, 9, 12}, {28, 10, 13}, {29, 9, 12}, {30, 8, 11},
                            {31, 7, 10}, {32, 6, 9}}));
}

// From the cell's rectangle the left edge moves out by 5, the right edge in by 1 and the bottom up
// by 2; the top stays.
TEST(GridDrawing, RowHeaderRectangle) {
  const RECT r = CGridListCtrl::RowHeaderRect(RECT{20, 10, 35, 30});
  EXPECT_EQ(r.left, 15);
  EXPECT_EQ(r.top, 10);
  EXPECT_EQ(r.right, 34);
  EXPECT_EQ(r.bottom, 28);
}

// Column 0 is special only when the grid has a row header; without one it takes the current
// colours like any other column.
TEST(GridDrawing, ColoursOfCells) {
  struct Case {
    bool rowHeader, current;
    int column;
    bool header;
    COLORREF background, text;
  };
  const Case cases[] = {
      {true, true, 0, true, 0, 0},  // a row header never takes the current colours
      {true, true, 1, false, RGB(10, 36, 106), RGB(255, 255, 255)},
      {false, true, 0, false, RGB(10, 36, 106), RGB(255, 255, 255)},
      {true, false, 2, false, RGB(255, 255, 255), RGB(0, 0, 0)},
  };
  for (const auto& c : cases) {
    const auto colours = CGridListCtrl::ColoursFor(c.rowHeader, c.current, c.column);
    EXPECT_EQ(colours.header, c.header);
    // A header cell is judged by its flag alone.
    if (!c.header) {
      EXPECT_EQ(colours.background, c.background);
      EXPECT_EQ(colours.text, c.text);
    }
  }
}

// 1 is ticked, 0 unticked and -1 no check box. Case does not matter, and column 0 gives -1 even
// for "true".
TEST(GridDrawing, CheckBoxCells) {
  EXPECT_EQ(CGridListCtrl::CheckBoxState(1, QStringLiteral("TRUE")), 1);
  EXPECT_EQ(CGridListCtrl::CheckBoxState(1, QStringLiteral("false")), 0);
  EXPECT_EQ(CGridListCtrl::CheckBoxState(1, QStringLiteral("no")), -1);
  EXPECT_EQ(CGridListCtrl::CheckBoxState(0, QStringLiteral("true")), -1);
}

}  // namespace
