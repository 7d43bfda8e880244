// The command bar's layout as a value: entry extents, rectangles and hits
// for rows and columns, large and small entries, with and without images.
#include <gtest/gtest.h>

#include <optional>

#include "CCommandBarGeometry.h"

namespace {

using G = CCommandBarGeometry;

G Make(unsigned style, int offset, int textHeight, std::optional<QSize> image,
       QSize client = QSize(100, 200)) {
  G geometry;
  geometry.style = style;
  geometry.offset = offset;
  geometry.textHeight = textHeight;
  geometry.imageSize = image;
  geometry.clientSize = client;
  return geometry;
}

TEST(CommandBarGeometry, EntryExtents) {
  const struct {
    const char* name;
    G geometry;
    int extent;
  } cases[] = {
      {"row", Make(G::kRow | G::kLarge, 0, 13, QSize(32, 32)), 80},
      {"large with 32 x 32 images", Make(G::kLarge, 0, 13, QSize(32, 32)), 65},
      {"large without images", Make(G::kLarge, 0, 13, std::nullopt), 29},
      {"small with 16 x 16 images, short text", Make(G::kHotTrack, 0, 13, QSize(16, 16)), 24},
      {"small with 16 x 16 images, tall text", Make(G::kHotTrack, 0, 20, QSize(16, 16)), 28},
      {"small without images", Make(G::kHotTrack, 0, 13, std::nullopt), 21},
  };
  for (const auto& c : cases) EXPECT_EQ(c.geometry.EntryExtent(), c.extent) << c.name;
}

TEST(CommandBarGeometry, RectanglesAndHits) {
  const G row = Make(G::kRow, 0, 13, std::nullopt, QSize(400, 30));
  EXPECT_EQ(row.EntryRect(2), QRect(160, 0, 80, 30));

  // A column moved by the offset: down from it, and its left edge with it.
  const G column = Make(G::kHotTrack, 10, 13, QSize(16, 16), QSize(100, 200));
  EXPECT_EQ(column.EntryRect(0), QRect(10, 10, 90, 24));
  EXPECT_EQ(column.EntryRect(1), QRect(10, 34, 90, 24));
  EXPECT_TRUE(column.EntryRect(-1).isEmpty());

  const struct {
    QPoint point;
    int count;
    int hit;
  } hits[] = {
      {QPoint(50, 12), 3, 0},
      {QPoint(50, 40), 3, 1},
      {QPoint(5, 12), 3, -1},     // left of the offset
      {QPoint(50, 90), 3, -1},    // below the last entry
      {QPoint(50, 190), 9, 7},    // the last entry inside the client area
      {QPoint(50, 210), 9, -1},   // an entry below the client area
  };
  for (const auto& h : hits)
    EXPECT_EQ(column.HitTest(h.point, h.count), h.hit) << h.point.x() << "," << h.point.y();
}

}  // namespace
