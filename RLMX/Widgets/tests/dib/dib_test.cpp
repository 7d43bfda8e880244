// The bitmap buffer and the shaded buttons' texture steps, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CDibBuffer.h"
#include "platform/crt.h"

namespace {

// Copies the whole block, header, palette and pixel rows with their padding, so that comparing two
// snapshots shows a change to any byte.
std::vector<BYTE> Bytes(const CDibBuffer& b) {
  return {b.Block(), b.Block() + b.BlockSize()};
}

// Works for 8-bit images alone, where x is also the byte offset in the row. Rows are stored bottom
// up: with a height of 10, y = 2 is stored row 7. There is no range check.
BYTE Pixel(const CDibBuffer& b, int x, int y) {  // y from the top
  return b.PixelBits()[static_cast<size_t>(b.Height() - 1 - y) * b.Stride() + x];
}

// The depth is raised to the next of 1, 4, 8 and 24, with 24 as the ceiling, so 6 becomes 8 and 32
// becomes 24. Rows are padded to 4 bytes: 10 pixels at 4 bits take 5 bytes and a stride of 8, 33
// pixels at 1 bit also 5 and 8. The pixels follow the 40-byte header and 4 bytes per palette
// entry, so 256 entries put them at 40 + 1024 = 1064.
TEST(DibBuffer, CreateLaysOutHeaderPaletteAndRows) {
  struct Case {
    int width, height, bits;
    int bitCount, palette, stride, imageSize, pixelOffset;
  };
  const std::vector<Case> cases = {
      {10, 1, 6, 8, 256, 12, 12, 1064}, {10, 1, 1, 1, 2, 4, 4, 48},
      {10, 1, 0, 1, 2, 4, 4, 48},       {10, 1, 3, 4, 16, 8, 8, 104},
      {3, 2, 24, 24, 0, 12, 24, 40},    {3, 2, 32, 24, 0, 12, 24, 40},
      {33, 1, 1, 1, 2, 8, 8, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.bits);
    CDibBuffer buffer;
    // This has to be an ASSERT, since the checks below read through the header and block pointers.
    ASSERT_NE(buffer.Create(c.width, c.height, c.bits), nullptr);
    EXPECT_EQ(buffer.BitCount(), c.bitCount);
    EXPECT_EQ(buffer.PaletteSize(), c.palette);
    EXPECT_EQ(buffer.Stride(), c.stride);
    EXPECT_EQ(buffer.Header()->biSizeImage, static_cast<DWORD>(c.imageSize));
    EXPECT_EQ(buffer.PixelBits() - buffer.Block(), c.pixelOffset);
    EXPECT_EQ(buffer.BlockSize(), static_cast<size_t>(c.pixelOffset + c.imageSize));
  }
}

TEST(DibBuffer, CreateRefusesEmptyHugeAndOversizedImages) {
  struct Case {
    int width, height, bits;
  };
  // 40000 x 1 would need just 40000 bytes, so it is the width that is refused. 20000 x 20000 at 24
  // bits would take 60000 bytes a row, 1.2 billion in all.
  for (const Case& c : std::vector<Case>{{0, 5, 8}, {10, -1, 8}, {40000, 1, 8}, {20000, 20000, 24}}) {
    CDibBuffer buffer;
    // The buffer holds a valid image first, which shows that a refused Create drops the old image
    // instead of keeping it.
    ASSERT_NE(buffer.Create(4, 4, 8), nullptr);
    EXPECT_EQ(buffer.Create(c.width, c.height, c.bits), nullptr) << c.width << "x" << c.height;
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.PixelBits(), nullptr);
  }
}

TEST(DibBuffer, HeaderBytesAndPaletteEntries) {
  CDibBuffer buffer;
  ASSERT_NE(buffer.Create(10, 1, 6), nullptr);
  // The fields are little-endian: header size 0x28 = 40, width 10, height 1, one plane, 8 bits per
  // pixel, and an image size of 0x0C = 12 for the one padded row. The depth is the 8 that was
  // chosen, not the 6 that was asked for.
  const std::vector<BYTE> expected = {0x28, 0, 0, 0, 0x0A, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0,
                                      0,    0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0,    0, 0, 0, 0,    0, 0, 0};
  EXPECT_EQ(std::vector<BYTE>(buffer.Block(), buffer.Block() + 40), expected);
  buffer.SetPaletteEntry(3, 1, 2, 3);
  // Entry 3 starts at 40 + 3 * 4 = 52. An RGBQUAD stores blue first, so red 1, green 2, blue 3
  // come out as 3, 2, 1 and a zero reserved byte.
  EXPECT_EQ(std::vector<BYTE>(buffer.Block() + 52, buffer.Block() + 56),
            (std::vector<BYTE>{3, 2, 1, 0}));

  CDibBuffer four;
  ASSERT_NE(four.Create(10, 1, 4), nullptr);
  const auto before = Bytes(four);
  // A 4-bit image has 16 entries, 0 to 15. Without the range check, entry 255 would be written far
  // past the palette and entry -1 into the header.
  four.SetPaletteEntry(255, 1, 2, 3);
  four.SetPaletteEntry(-1, 1, 2, 3);
  EXPECT_EQ(Bytes(four), before);
}

TEST(DibBuffer, SetPixelWritesEightBitRowsBottomUpOnly) {
  CDibBuffer buffer;
  ASSERT_NE(buffer.Create(10, 2, 8), nullptr);
  const size_t second = 1064 + 12;  // the second stored row is the top one
  buffer.SetPixel(0, 0, 7);
  EXPECT_EQ(buffer.Block()[second], 7);
  buffer.SetPixel(9, 1, 8);
  EXPECT_EQ(buffer.Block()[1064 + 9], 8);
  const auto before = Bytes(buffer);
  // Column 10 still lies inside the 12-byte stride, so the limit has to be the width and not the
  // stride; otherwise the padding would be written.
  buffer.SetPixel(10, 0, 1);
  buffer.SetPixel(0, 2, 1);
  buffer.SetPixel(-1, 0, 1);
  EXPECT_EQ(Bytes(buffer), before);

  // A 4-bit row holds fewer bytes than pixels: nothing may be written.
  CDibBuffer four;
  ASSERT_NE(four.Create(10, 2, 4), nullptr);
  const auto fourBefore = Bytes(four);
  // Columns 0 and 5 would fit into the 8-byte row and 9 would not. All three are refused, so the
  // depth decides and not the offset.
  for (int x : {0, 5, 9}) four.SetPixel(x, 0, 3);
  EXPECT_EQ(Bytes(four), fourBefore);
}

// The percentage is the weight of the given colour and is held within 0 to 100, so 150 acts as 100
// and -5 as 0. Division truncates: at 50, red is (255 * 50 + 10 * 50) / 100 = 132.5, stored as
// 132.
TEST(DibBuffer, BlendPaletteLimitsThePercentage) {
  struct Case {
    int percent;
    BYTE r, g, b;
  };
  const std::vector<Case> cases = {{50, 132, 10, 65}, {150, 255, 0, 100}, {0, 10, 20, 30},
                                   {-5, 10, 20, 30}};
  for (const Case& c : cases) {
    CDibBuffer buffer;
    ASSERT_NE(buffer.Create(2, 2, 8), nullptr);
    buffer.SetPaletteEntry(0, 10, 20, 30);
    buffer.BlendPalette(RGB(255, 0, 100), c.percent);
    const RGBQUAD e = buffer.PaletteEntry(0);
    EXPECT_EQ(e.rgbRed, c.r) << c.percent;
    EXPECT_EQ(e.rgbGreen, c.g) << c.percent;
    EXPECT_EQ(e.rgbBlue, c.b) << c.percent;
  }
}

TEST(DibBuffer, FillTouchesThePixelsOnly) {
  CDibBuffer buffer;
  ASSERT_NE(buffer.Create(10, 2, 8), nullptr);
  buffer.SetPaletteEntry(5, 9, 9, 9);
  const std::vector<BYTE> head(buffer.Block(), static_cast<const BYTE*>(buffer.PixelBits()));
  buffer.Fill(0xAB);
  EXPECT_EQ(std::vector<BYTE>(buffer.Block(), static_cast<const BYTE*>(buffer.PixelBits())), head);
  // The 24 bytes are two strides of 12, so Fill also covers the two padding bytes that end each
  // row.
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(buffer.PixelBits()[i], 0xAB);
}

TEST(DibBuffer, CopyFromCopiesEmptiesAndIgnoresItself) {
  CDibBuffer source;
  ASSERT_NE(source.Create(5, 3, 8), nullptr);
  source.SetPaletteEntry(1, 1, 2, 3);
  source.SetPixel(2, 1, 1);
  CDibBuffer copy;
  copy.CopyFrom(source);
  EXPECT_EQ(Bytes(copy), Bytes(source));
  // Writing to the copy must leave the source alone, which shows that the two do not share a
  // block.
  copy.SetPixel(2, 1, 9);
  EXPECT_EQ(Pixel(source, 2, 1), 1);

  CDibBuffer empty;
  copy.CopyFrom(empty);
  EXPECT_TRUE(copy.IsEmpty());

  const auto before = Bytes(source);
  // Copying a buffer onto itself must not free the block before it is read, so the bytes have to
  // come out unchanged.
  source.CopyFrom(source);
  EXPECT_EQ(Bytes(source), before);

  // A second Create frees the first block (the sanitizer build reports a leak).
  ASSERT_NE(source.Create(7, 7, 24), nullptr);
  EXPECT_EQ(source.BitCount(), 24);
}

// ---- Texture --------------------------------------------------------------------------------

TEST(ShadeTexture, PaletteRunsFromShadowThroughFaceToHighlight) {
  CDibBuffer normal;
  // The random source is passed in as a callable. One that returns 0 makes the result the same on
  // each run.
  ASSERT_TRUE(BuildShadeTexture(normal, 4, 2, RGB(0, 0, 0), RGB(0, 64, 128), RGB(255, 255, 255),
                                8, 0, 0, [] { return 0; }));
  struct Entry {
    int index;
    BYTE r, g, b;
  };
  // The values move in steps of 1/128 of the distance between two colours, cut to whole numbers.
  // Entry 64 is halfway from shadow to face, (0, 32, 64). Entry 128 is already one step past the
  // face: green is 64 + 191 / 128, which gives 65.
  for (const Entry& e : std::vector<Entry>{{0, 0, 0, 0}, {64, 0, 32, 64}, {127, 0, 63, 127},
                                           {128, 1, 65, 128}, {255, 255, 255, 255}}) {
    const RGBQUAD q = normal.PaletteEntry(e.index);
    EXPECT_EQ(q.rgbRed, e.r) << e.index;
    EXPECT_EQ(q.rgbGreen, e.g) << e.index;
    EXPECT_EQ(q.rgbBlue, e.b) << e.index;
  }
  CDibBuffer hover;
  hover.CopyFrom(normal);
  // The hover texture is the normal one with 10 percent white mixed into its palette. Entry 0 goes
  // from black to (255 * 10 + 0 * 90) / 100 = 25 in each channel.
  hover.BlendPalette(RGB(255, 255, 255), 10);
  for (int i = 0; i < 256; ++i) {
    const RGBQUAD n = normal.PaletteEntry(i);
    const RGBQUAD h = hover.PaletteEntry(i);
    EXPECT_EQ(h.rgbRed, (255 * 10 + n.rgbRed * 90) / 100);
    EXPECT_EQ(h.rgbGreen, (255 * 10 + n.rgbGreen * 90) / 100);
    EXPECT_EQ(h.rgbBlue, (255 * 10 + n.rgbBlue * 90) / 100);
  }
  // Blending works on the palette alone, so the pixel indexes of both rows must still be equal.
  EXPECT_EQ(0, std::memcmp(hover.PixelBits(), normal.PixelBits(), static_cast<size_t>(hover.Stride()) * 2));
}

TEST(ShadeTexture, GradientVectors) {
  CDibBuffer texture;
  ASSERT_TRUE(BuildShadeTexture(texture, 4, 2, RGB(0, 0, 0), RGB(0, 64, 128),
                                RGB(255, 255, 255), 8, 0, 0, [] { return 0; }));
  // These are palette indexes, and a higher one is lighter. They fall by 25 for each step to the
  // right and by 49 from the top row to the bottom one.
  const std::vector<BYTE> top = {148, 123, 98, 73};
  const std::vector<BYTE> bottom = {99, 74, 49, 24};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(Pixel(texture, x, 0), top[x]) << x;
    EXPECT_EQ(Pixel(texture, x, 1), bottom[x]) << x;
  }
  CDibBuffer wrapped;
  ASSERT_NE(wrapped.Create(2, 1, 8), nullptr);
  AddShadeGradient(wrapped, 200, [] { return 0; });
  // Here the left pixel is lower than the right one, against the slope above, because its value
  // passes 255 and wraps in the byte: 420 - 256 = 164.
  EXPECT_EQ(Pixel(wrapped, 0, 0), 164);
  EXPECT_EQ(Pixel(wrapped, 1, 0), 210);
}

TEST(ShadeTexture, StreaksWriteTheirDiagonalsInsideTheImage) {
  CDibBuffer buffer;
  ASSERT_NE(buffer.Create(10, 10, 8), nullptr);
  // The first two draws are 5 * 3276 and 2 * 3276 and put the start at x = 5, y = 2. From there
  // the streak takes one step down and left to (4, 3) and its mirror image one step up and right
  // to (6, 1).
  std::vector<int> draws = {16380, 6552, 13104, 8190};
  size_t next = 0;
  // Once the list is used up the source returns 0, and further draws must leave no mark in the
  // image.
  AddShadeStreaks(buffer, [&] { return next < draws.size() ? draws[next++] : 0; });
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool streak = (x == 5 && y == 2) || (x == 4 && y == 3) || (x == 6 && y == 1);
      EXPECT_EQ(Pixel(buffer, x, y), streak ? 10 : 0) << x << "," << y;
    }
  }
  // x0 0, y0 5, n 5: the mirrored pixels fall right of the image.
  CDibBuffer edge;
  ASSERT_NE(edge.Create(10, 10, 8), nullptr);
  const auto before = Bytes(edge);
  std::vector<int> edgeDraws = {0, 5 * 3276, 10 * 3276, 819};
  next = 0;
  AddShadeStreaks(edge, [&] { return next < edgeDraws.size() ? edgeDraws[next++] : 0; });
  // Comparing the whole block also catches a stray write into the row padding, the palette or the
  // header.
  EXPECT_EQ(Bytes(edge), before);
}

TEST(ShadeTexture, SeededRunsRepeatAndAreLightestTopLeft) {
  auto make = [](CDibBuffer& out) {
    // Seeding inside the helper starts both textures from the same random sequence; seeding once
    // before both would let the second go on where the first stopped.
    platform::Srand(1);
    return BuildShadeTexture(out, 60, 20, RGB(128, 128, 128), RGB(192, 192, 192),
                             RGB(255, 255, 255), 8, 0, 0, [] { return platform::Rand(); });
  };
  CDibBuffer a;
  CDibBuffer b;
  ASSERT_TRUE(make(a));
  ASSERT_TRUE(make(b));
  EXPECT_EQ(Bytes(a), Bytes(b));
  // With random draws the corners are checked against limits instead of exact values. A higher
  // index is lighter, so the top left has to be high and the bottom right low.
  EXPECT_GE(Pixel(a, 0, 0), 193);
  EXPECT_LE(Pixel(a, 59, 19), 57);
}

// With a width of 0 the build reports failure and leaves the buffer empty, whatever the colours
// are.
TEST(ShadeTexture, NoTextureWithoutASize) {
  CDibBuffer buffer;
  EXPECT_FALSE(BuildShadeTexture(buffer, 0, 24, 0, 0, 0, 8, 0, 0, [] { return 0; }));
  EXPECT_TRUE(buffer.IsEmpty());
}

}  // namespace
