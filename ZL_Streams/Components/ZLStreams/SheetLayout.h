// The geometry of the stream family's sheets, as pure functions of the
// controls' rectangles and the page sizes, so that every sheet and its tests
// follow one rule. Pixels, client co-ordinates.
//
// Qt measures a top-level window by its client area: the window edges of
// the rule are taken as client edges here, the frame being the window
// manager's.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <span>

struct SheetLayoutInput {
  QRect banner;
  QRect stepList;
  QRect finish;
  QRect cancel;
  QRect apply;
  std::span<const QSize> pageSizes;  // from each page's GetPageInfo
};

struct SheetLayoutResult {
  QRect page;   // where every page is activated
  QRect frame;  // the page frame: the page rectangle grown by 1
  QSize client;
  QRect banner;
  QRect stepList;
  QRect finish;
  QRect cancel;
  QRect apply;
};

// The page rectangle lies 10 right of the step list and 10 below the banner,
// as large as the largest page; the client reaches 10 beyond its right edge
// and the Finish height + 20 below its bottom; banner, step list and buttons
// follow the client's edges.
SheetLayoutResult SheetLayout(const SheetLayoutInput& input);

// Where a sheet opened at (x, y) goes: that top-left corner, or nothing when
// either is negative (the sheet is then centred over its owner).
std::optional<QPoint> SheetPlacement(int x, int y);

// The label of step `index` in a step list `listWidth` wide.
QRect StepLabelRect(int index, int listWidth);
