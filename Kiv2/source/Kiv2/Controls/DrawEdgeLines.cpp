/*
 * Fills four one-pixel lines inside the rectangle. The first colour stops one pixel short, leaving
 * the top-right and bottom-left corners to the second: at width 4, the top covers x 0 to 2.
 */
#include "DrawEdgeLines.h"

#include <QPainter>

void DrawEdgeLines(QPainter& painter, int x, int y, int width, int height, const QColor& first,
                   const QColor& second) {
  painter.fillRect(QRect(x, y, width - 1, 1), first);
  painter.fillRect(QRect(x, y, 1, height - 1), first);
  painter.fillRect(QRect(x + width - 1, y, 1, height), second);
  painter.fillRect(QRect(x, y + height - 1, width, 1), second);
}

void DrawEdgeLines(QPainter& painter, const QRect& rect, const QColor& first,
                   const QColor& second) {
  DrawEdgeLines(painter, rect.x(), rect.y(), rect.width(), rect.height(), first, second);
}
