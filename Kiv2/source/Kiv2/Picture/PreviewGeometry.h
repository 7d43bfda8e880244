// Where the image file dialog's preview puts things: pure functions of the
// sizes involved, in whole pixels.
#pragma once

#include <string>

#include "platform/winuser.h"

// `rect` shrunk to the proportions of a `width` x `height` image (both
// positive) and centred on its old centre; never larger than the image.
RECT FitRect(const RECT& rect, LONG width, LONG height) noexcept;

struct PreviewPaneGeometry {
  RECT picture;         // the picture, or the "not available" text when not fitted
  bool hasPicture;      // false: nothing loaded, the text goes in `picture`
  bool hasCaption;
  POINT captionOrigin;  // top-left of the size caption
  std::u16string caption;
};
// The pane's client rectangle, the height of its text and the image's size
// (0 x 0 when nothing is loaded).
PreviewPaneGeometry ComputePreviewPaneGeometry(const RECT& client, LONG textHeight, SIZE image);

// Rectangles in the preview column as x, y, width, height.
struct ColumnRect {
  int x;
  int y;
  int width;
  int height;
  bool operator==(const ColumnRect&) const = default;
};
struct PreviewColumnLayout {
  ColumnRect pane;
  ColumnRect label;
  ColumnRect list;
};
// The column of `width` x `height` with the action list (`listHeight` high,
// its label `labelWidth` wide) under the pane, or the pane alone.
PreviewColumnLayout ComputePreviewColumnLayout(int width, int height, int listHeight,
                                               int labelWidth, bool withActions) noexcept;
