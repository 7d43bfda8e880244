/*
 * Computes rectangles from sizes alone, with no widgets and no state. The pane computation
 * reserves a strip for the caption at the bottom and passes the rest to FitRect, while the column
 * computation splits a width and height between pane, label and list.
 */
#include "PreviewGeometry.h"

#include <algorithm>
#include <cstdint>
#include <string>

RECT FitRect(const RECT& rect, LONG width, LONG height) noexcept {
  if (width <= 0 || height <= 0) return rect;
  const std::int64_t w = width, h = height;
  // Capping each side at the image's own size keeps a small picture from being enlarged.
  const std::int64_t fitWidth = std::min<std::int64_t>(std::int64_t{rect.right} - rect.left, w);
  const std::int64_t fitHeight = std::min<std::int64_t>(std::int64_t{rect.bottom} - rect.top, h);
  // fitWidth / w against fitHeight / h, exactly.
  std::int64_t newWidth, newHeight;
  // Cross-multiplying compares the two scales without rounding. An image of 200 x 50 in a 100 x
  // 100 rectangle gives 100 * 50 <= 50 * 200, so the width decides and the result is 100 x 25.
  if (fitWidth * h <= fitHeight * w) {
    newWidth = fitWidth;
    newHeight = h * fitWidth / w;
  } else {
    newHeight = fitHeight;
    newWidth = w * fitHeight / h;
  }
  const std::int64_t cx = (std::int64_t{rect.left} + rect.right) / 2;
  const std::int64_t cy = (std::int64_t{rect.top} + rect.bottom) / 2;
  RECT fitted;
  fitted.left = static_cast<LONG>(cx - newWidth / 2);
  // The far edge is taken from the near one, so rounding may shift the picture by a pixel but does
  // not change its size.
  fitted.right = static_cast<LONG>(fitted.left + newWidth);
  fitted.top = static_cast<LONG>(cy - newHeight / 2);
  fitted.bottom = static_cast<LONG>(fitted.top + newHeight);
  return fitted;
}

PreviewPaneGeometry ComputePreviewPaneGeometry(const RECT& client, LONG textHeight, SIZE image) {
  PreviewPaneGeometry geometry{};
  RECT picture{client.left + 3, client.top + 3, client.right - 3, client.bottom - 3};
  // For a 200 x 200 client and text 16 high, the picture area ends at 179 and the caption starts
  // at 182.
  picture.bottom -= textHeight + 2;
  if (image.cx > 0 && image.cy > 0) {
    geometry.picture = FitRect(picture, image.cx, image.cy);
    geometry.hasPicture = true;
    geometry.hasCaption = true;
    geometry.captionOrigin = POINT{client.left + 2, client.bottom - textHeight - 2};
    const std::string text = std::to_string(image.cx) + " x " + std::to_string(image.cy);
    // The text holds just digits, spaces and an x, so widening it char by char gives valid UTF-16.
    geometry.caption.assign(text.begin(), text.end());
  } else {
    geometry.picture = picture;
  }
  return geometry;
}

PreviewColumnLayout ComputePreviewColumnLayout(int width, int height, int listHeight,
                                               int labelWidth, bool withActions) noexcept {
  if (!withActions) return {{0, 0, width, height}, {}, {}};
  // In a 200 x 200 column with a list 24 high and a label 50 wide, the pane is 173 high, the label
  // starts at 175 and the list at 176; both end at 200.
  return {{0, 0, width, height - listHeight - 3},
          {0, height - listHeight - 1, labelWidth, listHeight + 1},
          {labelWidth, height - listHeight, width - labelWidth, listHeight}};
}
