// The sheets' layout rule: page rectangle, frame, client size and the
// controls that follow the client's edges; where a sheet opens; where the
// step labels go.
#include <gtest/gtest.h>

#include <vector>

#include "CZLSCheckListBox.h"
#include "SheetLayout.h"

namespace {

// Right and bottom as edges (one beyond QRect's right() and bottom()).
int RightEdge(const QRect& rect) { return rect.x() + rect.width(); }
int BottomEdge(const QRect& rect) { return rect.y() + rect.height(); }

// Only the page sizes vary between tests. The fixed rectangles put the step list's right edge at
// 11 + 153 = 164 and the banner's bottom edge at 11 + 75 = 86, the numbers the expectations build
// on.
SheetLayoutResult LayOut(const std::vector<QSize>& pages) {
  return SheetLayout({.banner = QRect(11, 11, 429, 75),
                      .stepList = QRect(11, 101, 153, 65),
                      .finish = QRect(200, 146, 75, 23),
                      .cancel = QRect(282, 146, 75, 23),
                      .apply = QRect(365, 146, 75, 23),
                      .pageSizes = pages});
}

TEST(SheetLayoutTest, PageRectangleTakesTheLargestWidthAndHeightBesideStepListBelowBanner) {
  const SheetLayoutResult layout = LayOut({QSize(200, 100), QSize(150, 180)});
  // Width 200 comes from the first page and height 180 from the second, so the rectangle can match
  // neither page exactly. The frame lies one pixel outside it on each side.
  EXPECT_EQ(layout.page, QRect(164 + 10, 86 + 10, 200, 180));
  EXPECT_EQ(layout.frame, QRect(173, 95, 202, 182));
}

TEST(SheetLayoutTest, ClientAndControlsFollowThePageRectangle) {
  // Worked through: the page spans x 174 to 474 and y 96 to 291, so the client is 484 by 334.
  const SheetLayoutResult layout = LayOut({QSize(300, 195)});
  EXPECT_EQ(layout.client.width(), RightEdge(layout.page) + 10);
  EXPECT_EQ(layout.client.height(), BottomEdge(layout.page) + 23 + 20);

  struct Button {
    QRect before;
    QRect after;
  };
  for (const Button& button : {Button{QRect(200, 146, 75, 23), layout.finish},
                               Button{QRect(282, 146, 75, 23), layout.cancel},
                               Button{QRect(365, 146, 75, 23), layout.apply}}) {
    // Buttons move vertically only: with a client height of 334 their top becomes 334 - 10 - 23 =
    // 301, while x and size stay as given.
    EXPECT_EQ(BottomEdge(button.after), layout.client.height() - 10);
    EXPECT_EQ(button.after.x(), button.before.x());
    EXPECT_EQ(button.after.size(), button.before.size());
  }

  EXPECT_EQ(layout.banner, QRect(10, 10, layout.client.width() - 20, 86 - 10));
  EXPECT_EQ(layout.stepList.topLeft(), QPoint(10, 86 + 10));
  // The list's left edge moves from 11 to 10 but its right edge stays at 164, so it becomes one
  // pixel wider.
  EXPECT_EQ(RightEdge(layout.stepList), 164);
  EXPECT_EQ(BottomEdge(layout.stepList), layout.client.height() - 10);
}

TEST(SheetLayoutTest, NoPagesGiveAnEmptyPageRectangle) {
  const SheetLayoutResult layout = LayOut({});
  EXPECT_EQ(layout.page, QRect(174, 96, 0, 0));
  // The margins and the button row remain without pages: 174 + 10 = 184 wide and 139 high.
  EXPECT_EQ(layout.client, QSize(184, 96 + 23 + 20));
}

TEST(SheetLayoutTest, NegativeCoordinateCentresTheSheet) {
  struct Case {
    int x, y;
    std::optional<QPoint> expected;
  };
  // One negative coordinate is enough to yield no position, whereas 0, 0 is a real position.
  for (const Case& c : {Case{-1, 5, std::nullopt}, Case{5, -1, std::nullopt},
                        Case{10, 20, QPoint(10, 20)}, Case{0, 0, QPoint(0, 0)}}) {
    EXPECT_EQ(SheetPlacement(c.x, c.y), c.expected) << c.x << ", " << c.y;
  }
}

TEST(SheetLayoutTest, StepLabelsStackEvery25PixelsToTheListWidth) {
  // Built from inclusive corners: each label is 20 pixels high, starts 25 below the previous one
  // and ends at x 101, the last pixel of a list 102 wide.
  const QRect expected[] = {QRect(QPoint(10, 10), QPoint(101, 29)),
                            QRect(QPoint(10, 35), QPoint(101, 54)),
                            QRect(QPoint(10, 60), QPoint(101, 79))};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(StepLabelRect(i, 102), expected[i]) << i;
}

TEST(CheckListTest, TickBoxHitTestCoversBothCorners) {
  const QRect item(QPoint(0, 18), QPoint(199, 35));  // edges 0, 18, 200, 36
  // The box is 12 by 12 and centred in the 18-pixel row, with three pixels free above and below.
  EXPECT_EQ(TickBoxRect(item), QRect(QPoint(2, 21), QPoint(13, 32)));
  for (const QPoint& inside : {QPoint(2, 21), QPoint(13, 32), QPoint(7, 27)})
    EXPECT_TRUE(TickBoxRect(item).contains(inside)) << inside.x() << ", " << inside.y();
  // Each point lies just one pixel beyond one side: right, left, top, then bottom.
  for (const QPoint& outside : {QPoint(14, 25), QPoint(1, 25), QPoint(7, 20), QPoint(7, 33)})
    EXPECT_FALSE(TickBoxRect(item).contains(outside)) << outside.x() << ", " << outside.y();
}

}  // namespace
