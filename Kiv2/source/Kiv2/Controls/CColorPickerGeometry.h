// Where the colour picker's parts lie in its client area, and where it opens
// beside its button: a value computed from the grid's columns and the colour
// count, so the layout can be checked without a window. Rectangles exclude
// their right and bottom edges.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class CColorPickerGeometry {
 public:
  static constexpr int kCellPitch = 17;
  static constexpr int kCellSize = 16;

  CColorPickerGeometry(int columns, int colorCount);

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  QSize Size() const;
  QRect Grid() const;
  // The 17 x 17 pitch of cell `index`; its swatch is CellSwatch.
  QRect Cell(int index) const;
  QRect CellSwatch(int index) const;
  // The outer square of the selection mark around cell `index`.
  QRect SelectionMark(int index) const;
  QRect MoreColorsRow() const;
  QRect Swatch() const;
  QRect Eyedropper() const;
  // The cell under `point`: -1 outside the grid less its 2-pixel border.
  int HitTest(const QPoint& point) const;
  // The popup's top-left corner for a button at `button` (screen
  // co-ordinates): below it, or above it when the screen's height cannot
  // hold the popup below.
  QPoint Origin(const QRect& button, int screenHeight) const;

 private:
  int columns_;
  int count_;
  int rows_;
};
