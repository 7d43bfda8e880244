// One-pixel raised or sunken outlines as the core's owner-drawn controls
// draw them: four filled lines, the top and left in the first colour, the
// right and bottom in the second.
#pragma once

#include <QColor>
#include <QRect>

class QPainter;

void DrawEdgeLines(QPainter& painter, int x, int y, int width, int height, const QColor& first,
                   const QColor& second);
void DrawEdgeLines(QPainter& painter, const QRect& rect, const QColor& first,
                   const QColor& second);
