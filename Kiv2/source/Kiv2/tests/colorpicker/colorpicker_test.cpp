// The colour picker's layout and hit testing, where it opens beside its
// button, and the process-wide colour table's rules.
#include <gtest/gtest.h>

#include "CColorPickerGeometry.h"
#include "PickerColors.h"

namespace {

// Checks the picker's pixel layout, its mapping from points to cells, its placement beside a
// button and the shared colour table. Edges turns four edge coordinates into a QRect, with right
// and bottom exclusive. The geometry tests work on plain values, while the table test changes
// process-wide state and so resets it before and after.
QRect Edges(int left, int top, int right, int bottom) {
  return QRect(left, top, right - left, bottom - top);
}

TEST(ColorPickerGeometry, Layout) {
  const CColorPickerGeometry geometry(PickerColors::kColumns, PickerColors::kCount);
  EXPECT_EQ(geometry.Rows(), 8);
  EXPECT_EQ(geometry.Size(), QSize(188, 172));
  EXPECT_EQ(geometry.Grid(), Edges(5, 5, 145, 145));
  EXPECT_EQ(geometry.MoreColorsRow(), Edges(5, 148, 145, 167));
  EXPECT_EQ(geometry.Swatch(), Edges(150, 5, 182, 37));
  EXPECT_EQ(geometry.Eyedropper(), Edges(150, 135, 182, 167));
  EXPECT_EQ(geometry.CellSwatch(9), QRect(24, 24, 16, 16));
  EXPECT_EQ(geometry.SelectionMark(0), Edges(5, 5, 25, 25));
  // A partial last row still counts as a row.
  EXPECT_EQ(CColorPickerGeometry(8, 57).Rows(), 8);
}

TEST(ColorPickerGeometry, HitTest) {
  const CColorPickerGeometry geometry(PickerColors::kColumns, PickerColors::kCount);
  // Cells repeat every 17 pixels from 7: cell 0 covers 7 to 23, cell 1 starts at 24, and the
  // eighth ends at 142, since 7 + 8 * 17 = 143. Points 6 and 143 therefore miss.
  const struct {
    QPoint at;
    int cell;
  } cases[] = {
      {{7, 7}, 0},   {{23, 23}, 0},   {{24, 7}, 1},  {{7, 24}, 8},    {{142, 142}, 63},
      {{6, 50}, -1}, {{143, 50}, -1}, {{50, 6}, -1}, {{50, 143}, -1}, {{160, 20}, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(geometry.HitTest(c.at), c.cell) << c.at.x() << "," << c.at.y();
}

TEST(ColorPickerGeometry, OpensBelowOrAboveTheButton) {
  const CColorPickerGeometry geometry(PickerColors::kColumns, PickerColors::kCount);
  const QRect button = Edges(100, 500, 141, 513);
  // The popup starts one pixel right of the button's left edge. Below, it needs 513 + 172 = 685
  // pixels; with only 600 it goes above, at 500 - 172 - 1 = 327.
  EXPECT_EQ(geometry.Origin(button, 1000), QPoint(101, 513));
  EXPECT_EQ(geometry.Origin(button, 600), QPoint(101, 327));
  // Exactly enough room below.
  EXPECT_EQ(geometry.Origin(button, 513 + 172), QPoint(101, 513));
}

TEST(PickerColors, TableAndCustomCells) {
  ResetPickerColorsForTest();
  EXPECT_EQ(PickerColors::Color(10), 0x80C0FFu);
  EXPECT_EQ(PickerColors::Color(22), 0xFF0000u);
  EXPECT_EQ(PickerColors::Color(40), 0x000000u);
  EXPECT_EQ(PickerColors::Color(63), 0xFFFFFFu);
  EXPECT_EQ(PickerColors::Color(-1), 0u);
  EXPECT_EQ(PickerColors::Color(64), 0u);
  // White is in cells 0 and 63, and the lowest index wins.
  EXPECT_EQ(PickerColors::IndexOf(0xFFFFFF), 0);
  EXPECT_EQ(PickerColors::IndexOf(0x123456), -1);

  // Only cells 48 to 63 can be redefined; 47 is a standard cell and 64 is past the end.
  EXPECT_FALSE(PickerColors::SetCustomColor(47, 0x123456));
  EXPECT_FALSE(PickerColors::SetCustomColor(64, 0x123456));
  EXPECT_TRUE(PickerColors::SetCustomColor(48, 0x123456));
  EXPECT_EQ(PickerColors::IndexOf(0x123456), 48);
  EXPECT_EQ(PickerColors::Color(47), 0x400040u);

  ResetPickerColorsForTest();
  EXPECT_EQ(PickerColors::Color(48), 0xFFFFFFu);
  EXPECT_EQ(PickerColors::Current(), 0u);
}

}  // namespace
