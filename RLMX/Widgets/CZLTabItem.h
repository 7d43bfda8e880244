// One item of a tab item container: a tab of a tab window or a button of a
// command bar. Owned by its container.
#pragma once

#include <QPolygon>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

#include <vector>

#include "platform/types.h"

// Item flags.
constexpr UINT ZLTIF_PRESSED = 0x01;
constexpr UINT ZLTIF_HOT = 0x04;
constexpr UINT ZLTIF_DISABLED = 0x08;
constexpr UINT ZLTIF_VISIBLE = 0x10;

// Command-bar button kinds.
constexpr int ZLTB_NONE = 0;
constexpr int ZLTB_FIRST = 1;
constexpr int ZLTB_PREVIOUS = 2;
constexpr int ZLTB_NEXT = 3;
constexpr int ZLTB_LAST = 4;
constexpr int ZLTB_CLOSE = 5;

class CZLTabItem {
 public:
  // The shape the item is hit-tested and drawn with: the polygon's region
  // when there is one, else the rectangle.
  bool Contains(const QPoint& point) const {
    return hasRegion ? region.contains(point) : rect.contains(point);
  }
  bool HasShape() const { return hasRegion || !rect.isNull(); }
  void ClearShape() {
    rect = QRect();
    points.clear();
    region = QRegion();
    hasRegion = false;
  }
  void SetPolygon(const QPolygon& polygon) {
    points = polygon;
    region = QRegion(polygon, Qt::WindingFill);
    hasRegion = true;
  }

  QString text;
  QRect rect;
  QPolygon points;
  QRegion region;
  bool hasRegion = false;
  UINT flags = 0;
  QSize textSize;
  int image = -1;
  UINT commandId = 0;
  int buttonKind = ZLTB_NONE;
  // Laid-out length along the strip and thickness across it.
  int width = 0;
  int height = 0;
  // Page windows shown and hidden with the item; nothing fills it here.
  std::vector<HWND> windows;
};
