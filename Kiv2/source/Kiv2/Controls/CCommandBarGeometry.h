// Where the command bar's entries lie: a value computed from the bar's
// style, entry offset, text height, the size of its first image and its
// client size, so the layout can be checked without a window.
#pragma once

#include <QRect>
#include <QSize>

#include <optional>

class CCommandBarGeometry {
 public:
  // Style bits.
  static constexpr unsigned kRow = 0x01;    // a row of 80-pixel entries, else a column
  static constexpr unsigned kLarge = 0x02;  // image above the label, else left of it
  static constexpr unsigned kHotTrack = 0x04;
  static constexpr unsigned kPatternSelection = 0x10;
  static constexpr unsigned kFlat = 0x20;
  static constexpr int kRowExtent = 80;

  unsigned style = kHotTrack | kPatternSelection;
  int offset = 0;
  // The font's height plus its external leading.
  int textHeight = 0;
  // The size of image 0; none without images.
  std::optional<QSize> imageSize;
  QSize clientSize;

  // The height of one entry; its width in a row.
  int EntryExtent() const;
  // Empty for a negative index; `count` bounds the index when given.
  QRect EntryRect(int index) const;
  // The first of `count` entries whose rectangle holds the point; -1 when
  // none. Points outside the client area hit nothing.
  int HitTest(const QPoint& point, int count) const;
};
