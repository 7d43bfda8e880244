/*
 * Places a sheet's controls from the largest page outwards: step list and banner fix the page's
 * corner, page and Finish button fix the client size, and the remaining rectangles follow that
 * size. The order of the steps matters, since later rectangles read the page and client set before
 * them.
 */
#include "SheetLayout.h"

namespace {

// A rectangle from its four edges (QRect's right() is one short of them).
QRect FromEdges(int left, int top, int right, int bottom) {
  return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

int Right(const QRect& rect) { return rect.x() + rect.width(); }
int Bottom(const QRect& rect) { return rect.y() + rect.height(); }

QRect ButtonAtBottom(const QRect& button, int clientHeight) {
  return QRect(button.x(), clientHeight - 10 - button.height(), button.width(), button.height());
}

}  // namespace

SheetLayoutResult SheetLayout(const SheetLayoutInput& input) {
  QSize largest(0, 0);
  // Width and height grow separately: pages of 300x200 and 250x400 give 300x400.
  for (const QSize& size : input.pageSizes) largest = largest.expandedTo(size);

  SheetLayoutResult result;
  result.page = QRect(Right(input.stepList) + 10, Bottom(input.banner) + 10, largest.width(),
                      largest.height());
  result.frame = result.page.adjusted(-1, -1, 1, 1);
  // The extra 20 leaves 10 between the page and the Finish button and 10 below the button.
  result.client = QSize(Right(result.page) + 10,
                        Bottom(result.page) + input.finish.height() + 20);
  result.banner = FromEdges(10, 10, result.client.width() - 10, Bottom(input.banner));
  result.stepList = FromEdges(10, Bottom(input.banner) + 10, Right(input.stepList),
                              result.client.height() - 10);
  result.finish = ButtonAtBottom(input.finish, result.client.height());
  result.cancel = ButtonAtBottom(input.cancel, result.client.height());
  result.apply = ButtonAtBottom(input.apply, result.client.height());
  return result;
}

std::optional<QPoint> SheetPlacement(int x, int y) {
  if (x < 0 || y < 0) return std::nullopt;
  return QPoint(x, y);
}

QRect StepLabelRect(int index, int listWidth) {
  // Labels are 20 high at a step of 25: index 2 spans 60 to 80.
  return FromEdges(10, 10 + 25 * index, listWidth, 30 + 25 * index);
}
