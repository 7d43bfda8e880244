/*
 * Turns an entry index into a rectangle and a point back into an index. Both go through
 * EntryExtent, so drawing and hit testing agree when given the same field values.
 */
#include "CCommandBarGeometry.h"

#include <algorithm>

int CCommandBarGeometry::EntryExtent() const {
  if (style & kRow) return kRowExtent;
  if (style & kLarge) return imageSize ? textHeight + imageSize->height() + 20 : textHeight + 16;
  return imageSize ? std::max(textHeight + 8, imageSize->height() + 8) : textHeight + 8;
}

QRect CCommandBarGeometry::EntryRect(int index) const {
  if (index < 0) return QRect();
  const int extent = EntryExtent();
  const int start = offset + index * extent;
  if (style & kRow) return QRect(start, 0, extent, clientSize.height());
  // A column is inset by `offset` from the left as well as from the top.
  return QRect(offset, start, clientSize.width() - offset, extent);
}

int CCommandBarGeometry::HitTest(const QPoint& point, int count) const {
  if (!QRect(QPoint(0, 0), clientSize).contains(point)) return -1;
  for (int i = 0; i < count; ++i)
    if (EntryRect(i).contains(point)) return i;
  return -1;
}
