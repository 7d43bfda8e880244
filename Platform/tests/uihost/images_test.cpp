// The image class: codecs through memory streams, frames, wrapped reader
// memory, the size limits and the transparent draw.
#include <gtest/gtest.h>

#include <QPainter>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/comptr.h"
#include "platform/image.h"
#include "platform/stream.h"
#include "registry_support.h"

namespace platform::test {
namespace {

ComPtr<IStream> NewStream() {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  return stream;
}

void Rewind(IStream* stream) {
  LARGE_INTEGER zero{};
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
}

std::vector<BYTE> ReadFixture(const char* name) {
  std::ifstream in(std::string(UIHOST_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// A 3 x 2 image with six different colours, as a wrapped 24-bit buffer.
struct Sample {
  BYTE bytes[2][12] = {{0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0},
                       {255, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 0}};
  std::optional<Image> image = Image::Wrap(3, 2, 12, PixelFormat24bppRGB, &bytes[0][0]);
};

TEST(ImageTest, WrappedRowsUseTheCallersStride) {
  Sample sample;
  ASSERT_TRUE(sample.image);
  const QImage& image = sample.image->ToQImage();
  EXPECT_EQ(sample.image->Width(), 3);
  EXPECT_EQ(sample.image->Stride(), 12);
  EXPECT_EQ(sample.image->Format(), PixelFormat24bppRGB);
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(1, 0), QColor(Qt::green));
  EXPECT_EQ(image.pixelColor(2, 0), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(0, 1), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(2, 1), QColor(Qt::yellow));
  EXPECT_EQ(sample.image->Bits(), &sample.bytes[0][0]) << "wrapped, not copied";
  BYTE row[8] = {};
  EXPECT_FALSE(Image::Wrap(3, 1, 8, PixelFormat24bppRGB, row)) << "rows longer than the stride";
  EXPECT_FALSE(Image::Wrap(3, 1, 12, PixelFormat8bppIndexed, row));
}

TEST(ImageTest, RoundTripThroughAStreamPerType) {
  Sample sample;
  ASSERT_TRUE(sample.image);
  for (const char* type : {"image/bmp", "image/png", "image/tiff"}) {
    auto stream = NewStream();
    ASSERT_EQ(sample.image->Save(stream.Get(), type), S_OK) << type;
    Rewind(stream.Get());
    const auto loaded = Image::FromStream(stream.Get());
    ASSERT_TRUE(loaded) << type;
    ASSERT_EQ(loaded->Width(), 3);
    ASSERT_EQ(loaded->Height(), 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(loaded->ToQImage().pixelColor(x, y), sample.image->ToQImage().pixelColor(x, y))
            << type << " at " << x << "," << y;
  }
  std::vector<BYTE> grey(16 * 16 * 3, 0x80);
  const auto flat = Image::Wrap(16, 16, 48, PixelFormat24bppRGB, grey.data());
  auto stream = NewStream();
  ASSERT_EQ(flat->Save(stream.Get(), "image/jpeg"), S_OK);
  Rewind(stream.Get());
  const auto jpeg = Image::FromStream(stream.Get());
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->ToQImage().size(), QSize(16, 16));
  EXPECT_LE(std::abs(jpeg->ToQImage().pixelColor(8, 8).red() - 0x80), 4);
}

TEST(ImageTest, GifAndUnknownTypesAreNotEncoded) {
  Sample sample;
  auto stream = NewStream();
  EXPECT_EQ(sample.image->Save(stream.Get(), "image/gif"), E_FAIL);
  EXPECT_EQ(sample.image->Save(stream.Get(), "image/x-unknown"), E_FAIL);
}

TEST(ImageTest, GifFramesAreSelectable) {
  const auto bytes = ReadFixture("two_frames.gif");
  ASSERT_FALSE(bytes.empty());
  auto image = Image::FromBytes(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->FrameCount(), 2u);
  EXPECT_EQ(image->ActiveFrame(), 0u);
  EXPECT_EQ(image->ToQImage().pixelColor(0, 0), QColor(Qt::black));
  ASSERT_TRUE(image->SelectFrame(1));
  EXPECT_EQ(image->ActiveFrame(), 1u);
  EXPECT_EQ(image->ToQImage().pixelColor(0, 0), QColor(Qt::white));
  EXPECT_FALSE(image->SelectFrame(2));
}

TEST(ImageTest, OversizedHeaderIsRefusedBeforeAllocating) {
  // A BMP info header claiming 20000 x 20000 pixels of 24 bits, and no pixels.
  std::vector<BYTE> bmp(54, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  auto put32 = [&](size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<BYTE>(value >> (8 * i));
  };
  put32(2, 54);
  put32(10, 54);
  put32(14, 40);
  put32(18, 20000);
  put32(22, 20000);
  bmp[26] = 1;
  bmp[28] = 24;
  LogCapture log;
  EXPECT_FALSE(Image::FromBytes(bmp));
  EXPECT_TRUE(log.Contains("20000 x 20000"));
  BYTE pixel[4] = {};
  EXPECT_FALSE(Image::Wrap(20000, 1, 80000, PixelFormat32bppRGB, pixel));
}

TEST(ImageTest, TransparentDrawLeavesTheKeyColourOut) {
  BYTE bytes[4][16];
  for (auto& row : bytes)
    for (int x = 0; x < 4; ++x) {
      row[4 * x + 0] = 255;  // blue
      row[4 * x + 1] = 0;
      row[4 * x + 2] = 0;
      row[4 * x + 3] = 255;
    }
  for (auto [x, y] : {std::pair{0, 0}, std::pair{3, 3}}) {
    bytes[y][4 * x + 0] = 255;  // magenta
    bytes[y][4 * x + 2] = 255;
  }
  const auto image = Image::Wrap(4, 4, 16, PixelFormat32bppRGB, &bytes[0][0]);
  ASSERT_TRUE(image);
  QImage canvas(4, 4, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    QPainter painter(&canvas);
    image->DrawTransparent(painter, QPoint(0, 0));
  }
  EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::white));
  EXPECT_EQ(canvas.pixelColor(3, 3), QColor(Qt::white));
  EXPECT_EQ(canvas.pixelColor(1, 0), QColor(Qt::blue));
}

TEST(ImageTest, ClonesScalingAndPalettes) {
  Sample sample;
  const Image whole = sample.image->Clone();
  EXPECT_NE(whole.Bits(), sample.image->Bits());
  const auto area = sample.image->Clone(QRect(1, 0, 2, 2));
  ASSERT_TRUE(area);
  EXPECT_EQ(area->ToQImage().pixelColor(0, 0), QColor(Qt::green));
  EXPECT_FALSE(sample.image->Clone(QRect(2, 0, 5, 5)));

  const BYTE indices[2][4] = {{0, 1, 0, 0}, {1, 0, 0, 0}};
  const COLORREF palette[] = {RGB(255, 0, 0), RGB(0, 0, 255)};
  const auto indexed = Image::FromIndexed8(2, 2, 4, &indices[0][0], palette);
  ASSERT_TRUE(indexed);
  EXPECT_EQ(indexed->ToQImage().pixelColor(1, 0), QColor(Qt::blue));
  const BYTE outside[1] = {7};
  EXPECT_FALSE(Image::FromIndexed8(1, 1, 1, outside, palette)) << "index past the palette";

  QImage canvas(6, 4, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  {
    QPainter painter(&canvas);
    indexed->DrawScaled(painter, QRect(0, 0, 6, 4));
  }
  EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::red));
}

TEST(ImageTest, BitmapResourceAndBrokenBytes) {
  const auto bitmap = Image::FromBitmapResource(ThisModule(), 301);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->ToQImage().size(), QSize(8, 4));
  EXPECT_EQ(bitmap->ToQImage().pixelColor(0, 0), QColor(Qt::red));
  const BYTE junk[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(Image::FromBytes(junk));
  EXPECT_FALSE(Image::FromBitmapResource(ThisModule(), 999));
}

}  // namespace
}  // namespace platform::test
