/*
 * Computes the picker's layout from the column and colour counts alone. The other parts are placed
 * from the grid's edges, so a change to the grid moves them too, while Size and HitTest repeat its
 * offsets and must be changed with it.
 */
#include "CColorPickerGeometry.h"

namespace {

QRect FromEdges(int left, int top, int right, int bottom) {
  return QRect(left, top, right - left, bottom - top);
}

// QRect::right() and bottom() give the last pixel inside; these helpers give the edge just past
// it.
int Right(const QRect& rect) { return rect.x() + rect.width(); }
int Bottom(const QRect& rect) { return rect.y() + rect.height(); }

}  // namespace

// At least one column is kept, as the row count divides by it. Rows round up: 20 colours in 8
// columns give (20 + 7) / 8 = 3.
CColorPickerGeometry::CColorPickerGeometry(int columns, int colorCount)
    : columns_(columns > 0 ? columns : 1),
      count_(colorCount > 0 ? colorCount : 0),
      rows_((count_ + columns_ - 1) / columns_) {}

QSize CColorPickerGeometry::Size() const {
  return QSize(columns_ * kCellPitch + 52, rows_ * kCellPitch + 36);
}

QRect CColorPickerGeometry::Grid() const {
  return FromEdges(5, 5, columns_ * kCellPitch + 9, rows_ * kCellPitch + 9);
}

QRect CColorPickerGeometry::Cell(int index) const {
  return QRect(7 + kCellPitch * (index % columns_), 7 + kCellPitch * (index / columns_), kCellPitch,
               kCellPitch);
}

QRect CColorPickerGeometry::CellSwatch(int index) const {
  const QRect cell = Cell(index);
  return QRect(cell.topLeft(), QSize(kCellSize, kCellSize));
}

QRect CColorPickerGeometry::SelectionMark(int index) const {
  const QRect cell = Cell(index);
  return FromEdges(cell.x() - 2, cell.y() - 2, cell.x() + 18, cell.y() + 18);
}

QRect CColorPickerGeometry::MoreColorsRow() const {
  const QRect grid = Grid();
  return FromEdges(5, Bottom(grid) + 3, Right(grid), Bottom(grid) + 22);
}

QRect CColorPickerGeometry::Swatch() const { return QRect(Right(Grid()) + 5, 5, 32, 32); }

QRect CColorPickerGeometry::Eyedropper() const {
  const QRect grid = Grid();
  return FromEdges(Right(grid) + 5, Bottom(grid) - 10, Right(grid) + 37, Bottom(grid) + 22);
}

int CColorPickerGeometry::HitTest(const QPoint& point) const {
  if (!Grid().adjusted(2, 2, -2, -2).contains(point)) return -1;
  // Point (24, 7) gives row 0 and column 17 / 17 = 1, so index 1. Places after the last colour in
  // a part-filled row give -1.
  const int index = (point.y() - 7) / kCellPitch * columns_ + (point.x() - 7) / kCellPitch;
  return index < count_ ? index : -1;
}

QPoint CColorPickerGeometry::Origin(const QRect& button, int screenHeight) const {
  const int height = Size().height();
  // With three rows the popup is 87 high: a button ending at 1000 on a screen of 1080 needs 1087,
  // so it opens above.
  if (screenHeight < height + Bottom(button))
    return QPoint(button.x() + 1, button.y() - height - 1);
  return QPoint(button.x() + 1, Bottom(button));
}
