/*
 * Keeps a device-independent bitmap in one memory block, header first, then palette, then pixel
 * rows from the bottom up, and converts it to a QImage for drawing. Create must succeed before the
 * other methods have anything to work on; on an empty buffer they do nothing or answer null, zero
 * or false. The shade functions at the end build an 8-bit texture: a colour ramp in the palette,
 * then streaks, then a gradient with noise added to the streaks' values.
 */
#include "CDibBuffer.h"

#include <QPainter>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Rounds up to a supported depth, with 24 as the ceiling: 5 gives 8, while 16 and 32 both give 24.
int BitsFor(int requested) {
  if (requested <= 1) return 1;
  if (requested <= 4) return 4;
  if (requested <= 8) return 8;
  return 24;
}

int PaletteFor(int bits) { return bits == 24 ? 0 : 1 << bits; }

}  // namespace

// The old content goes before the arguments are checked, so a failed call leaves the buffer empty.
// The returned pointer belongs to the buffer and dies with the next Create.
BITMAPINFO* CDibBuffer::Create(int width, int height, int bitsPerPixel) {
  block_.reset();
  size_ = 0;
  paletteEntries_ = 0;
  stride_ = 0;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  const int bits = BitsFor(bitsPerPixel);
  const int entries = PaletteFor(bits);
  // Rows are padded to whole 32-bit units: 5 pixels at 8 bits are 40 bits, so (40 + 31) / 32 * 4 =
  // 8 bytes. The sums use 64 bits so that the limit is tested before anything can overflow.
  const std::int64_t stride = ((std::int64_t{width} * bits + 31) / 32) * 4;
  const std::int64_t image = stride * height;
  const std::int64_t total =
      std::int64_t{sizeof(BITMAPINFOHEADER)} + std::int64_t{entries} * 4 + image;
  if (total > kMaxBytes) return nullptr;
  // The trailing parentheses zero the block, so palette and pixels start at 0.
  block_.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(total)]());
  if (!block_) return nullptr;
  size_ = static_cast<std::size_t>(total);
  paletteEntries_ = entries;
  stride_ = static_cast<int>(stride);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(bits);
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(image);
  std::memcpy(block_.get(), &header, sizeof header);
  return reinterpret_cast<BITMAPINFO*>(block_.get());
}

const BITMAPINFOHEADER* CDibBuffer::Header() const {
  return block_ ? reinterpret_cast<const BITMAPINFOHEADER*>(block_.get()) : nullptr;
}

int CDibBuffer::Width() const { return block_ ? Header()->biWidth : 0; }
int CDibBuffer::Height() const { return block_ ? Header()->biHeight : 0; }
int CDibBuffer::BitCount() const { return block_ ? Header()->biBitCount : 0; }

// At 24 bits there is no palette, and this address is already that of the pixels.
RGBQUAD* CDibBuffer::Palette() const {
  return block_ ? reinterpret_cast<RGBQUAD*>(block_.get() + sizeof(BITMAPINFOHEADER)) : nullptr;
}

RGBQUAD CDibBuffer::PaletteEntry(int index) const {
  if (!block_ || index < 0 || index >= paletteEntries_) return {};
  RGBQUAD entry;
  std::memcpy(&entry, block_.get() + sizeof(BITMAPINFOHEADER) + 4 * index, 4);
  return entry;
}

BYTE* CDibBuffer::PixelBits() const {
  if (!block_) return nullptr;
  return block_.get() + sizeof(BITMAPINFOHEADER) + 4 * static_cast<std::size_t>(paletteEntries_);
}

void CDibBuffer::SetPaletteEntry(int index, BYTE red, BYTE green, BYTE blue) {
  if (!block_ || index < 0 || index >= paletteEntries_) return;
  BYTE* entry = block_.get() + sizeof(BITMAPINFOHEADER) + 4 * static_cast<std::size_t>(index);
  entry[0] = blue;
  entry[1] = green;
  entry[2] = red;
  entry[3] = 0;
}

void CDibBuffer::SetPixel(int x, int y, BYTE value) {
  // A row of fewer bits per pixel holds fewer bytes than pixels.
  if (!block_ || BitCount() != 8) return;
  if (x < 0 || x >= Width() || y < 0 || y >= Height()) return;
  // Row y = 0 is the top one and lies last in memory: with height 10 it is stored row 9.
  PixelBits()[static_cast<std::size_t>(Height() - 1 - y) * stride_ + x] = value;
}

// Moves each entry towards the colour by the given share: a channel of 100 blended with 200 at 25
// percent becomes (200 * 25 + 100 * 75) / 100 = 125.
void CDibBuffer::BlendPalette(COLORREF color, int percent) {
  if (!block_) return;
  percent = std::clamp(percent, 0, 100);
  const int r = GetRValue(color);
  const int g = GetGValue(color);
  const int b = GetBValue(color);
  BYTE* entry = block_.get() + sizeof(BITMAPINFOHEADER);
  for (int i = 0; i < paletteEntries_; ++i, entry += 4) {
    entry[0] = static_cast<BYTE>((b * percent + entry[0] * (100 - percent)) / 100);
    entry[1] = static_cast<BYTE>((g * percent + entry[1] * (100 - percent)) / 100);
    entry[2] = static_cast<BYTE>((r * percent + entry[2] * (100 - percent)) / 100);
  }
}

// Sets whole bytes, padding included; below 8 bits one byte covers several pixels.
void CDibBuffer::Fill(BYTE value) {
  if (!block_) return;
  std::memset(PixelBits(), value, static_cast<std::size_t>(stride_) * Height());
}

void CDibBuffer::CopyFrom(const CDibBuffer& other) {
  // Create would free the very block that is to be copied.
  if (&other == this) return;
  if (!other.block_) {
    Create(0, 0, 0);  // leaves this one empty too
    return;
  }
  if (Create(other.Width(), other.Height(), other.BitCount()) == nullptr) return;
  // Equal sides and depth give an equal size, so header, palette and pixels go over in one copy.
  std::memcpy(block_.get(), other.block_.get(), size_);
}

QImage CDibBuffer::ToQImage() const {
  if (!block_) return {};
  const int w = Width();
  const int h = Height();
  const int bits = BitCount();
  QImage image;
  if (bits == 24) {
    image = QImage(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
      const BYTE* src = PixelBits() + static_cast<std::size_t>(h - 1 - y) * stride_;
      uchar* dst = image.scanLine(y);
      for (int x = 0; x < w; ++x) {
        // The bitmap stores blue, green, red; the image wants red first.
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    }
    return image;
  }
  const QImage::Format format = bits == 1 ? QImage::Format_Mono : QImage::Format_Indexed8;
  if (bits == 4) {
    // Four-bit pixels are widened to a byte each, the high half first: 0x3A gives 3, then 10.
    image = QImage(w, h, QImage::Format_Indexed8);
  } else {
    image = QImage(w, h, format);
  }
  QList<QRgb> colors;
  for (int i = 0; i < paletteEntries_; ++i) {
    const RGBQUAD e = PaletteEntry(i);
    colors.push_back(qRgb(e.rgbRed, e.rgbGreen, e.rgbBlue));
  }
  image.setColorTable(colors);
  for (int y = 0; y < h; ++y) {
    const BYTE* src = PixelBits() + static_cast<std::size_t>(h - 1 - y) * stride_;
    uchar* dst = image.scanLine(y);
    if (bits == 4) {
      for (int x = 0; x < w; ++x) dst[x] = (x % 2 == 0) ? src[x / 2] >> 4 : src[x / 2] & 0x0F;
    } else {
      std::memcpy(dst, src, static_cast<std::size_t>(std::min<qsizetype>(stride_, image.bytesPerLine())));
    }
  }
  return image;
}

bool CDibBuffer::Draw(QPainter* painter, int x, int y) const {
  if (!block_ || painter == nullptr) return false;
  if (BitCount() == 8) {
    std::vector<COLORREF> palette(static_cast<std::size_t>(paletteEntries_));
    for (int i = 0; i < paletteEntries_; ++i) {
      const RGBQUAD e = PaletteEntry(i);
      palette[static_cast<std::size_t>(i)] = RGB(e.rgbRed, e.rgbGreen, e.rgbBlue);
    }
    // The rows are stored bottom-up: start at the last one and step back.
    const int h = Height();
    const BYTE* top = PixelBits() + static_cast<std::size_t>(h - 1) * stride_;
    std::vector<BYTE> rows(static_cast<std::size_t>(stride_) * h);
    for (int row = 0; row < h; ++row) {
      std::memcpy(rows.data() + static_cast<std::size_t>(row) * stride_,
                  top - static_cast<std::ptrdiff_t>(row) * stride_, static_cast<std::size_t>(stride_));
    }
    auto image = platform::Image::FromIndexed8(Width(), h, stride_, rows.data(), palette);
    if (!image) return false;
    painter->drawImage(QPoint(x, y), image->ToQImage());
    return true;
  }
  painter->drawImage(QPoint(x, y), ToQImage());
  return true;
}

bool BuildShadeTexture(CDibBuffer& buffer, int w, int h, COLORREF shadow, COLORREF face,
                       COLORREF highlight, int granularity, int coloring, COLORREF color,
                       const std::function<int()>& rand) {
  if (buffer.Create(w, h, 8) == nullptr) return false;
  // Weighted mean in steps of 1/128: from 64 to 192 at k = 32 gives (64 * 96 + 192 * 32) / 128 =
  // 96.
  auto mix = [](int from, int to, int k) { return (from * (128 - k) + to * k) / 128; };
  for (int i = 0; i <= 128; ++i) {
    buffer.SetPaletteEntry(i, static_cast<BYTE>(mix(GetRValue(shadow), GetRValue(face), i)),
                           static_cast<BYTE>(mix(GetGValue(shadow), GetGValue(face), i)),
                           static_cast<BYTE>(mix(GetBValue(shadow), GetBValue(face), i)));
  }
  // Starts at entry 128, replacing the pure face colour written there above, and reaches the pure
  // highlight at entry 255.
  for (int k = 1; k <= 128; ++k) {
    buffer.SetPaletteEntry(127 + k,
                           static_cast<BYTE>(mix(GetRValue(face), GetRValue(highlight), k)),
                           static_cast<BYTE>(mix(GetGValue(face), GetGValue(highlight), k)),
                           static_cast<BYTE>(mix(GetBValue(face), GetBValue(highlight), k)));
  }
  buffer.BlendPalette(color, coloring);
  buffer.Fill(0);
  AddShadeStreaks(buffer, rand);
  AddShadeGradient(buffer, granularity, rand);
  return true;
}

// Expects rand to answer 0 to 32767. Each streak takes four numbers in a fixed order, so the same
// sequence gives the same texture.
void AddShadeStreaks(CDibBuffer& buffer, const std::function<int()>& rand) {
  const int w = buffer.Width();
  const int h = buffer.Height();
  if (w <= 0 || h <= 0) return;
  // Create accepts no side above 32767, so none of these divisors is 0.
  constexpr int kRandMax = 32767;
  for (int streak = 0; streak < 200; ++streak) {
    // The quotient can reach the side itself: for w = 100 the divisor is 327 and 32767 / 327 =
    // 100. SetPixel drops points outside the picture.
    const int x0 = rand() / (kRandMax / w);
    const int y0 = rand() / (kRandMax / h);
    const int n = (rand() / (kRandMax / std::min(w, h))) / 2;
    // Values run from 0 to 40, the 40 that AddShadeGradient leaves free in its range.
    const BYTE v = static_cast<BYTE>(rand() / 819);
    for (int i = 0; i < n; ++i) {
      if (x0 - i > 0 && y0 + i < h) buffer.SetPixel(x0 - i, y0 + i, v);
      if (x0 + i < w && y0 - i > 0) buffer.SetPixel(w - x0 + i, y0 - i, v);
    }
  }

}

// Needs an 8-bit buffer, since it writes one byte per pixel straight into the rows. Row 0 is the
// bottom one, so the values rise towards the top and the left.
void AddShadeGradient(CDibBuffer& buffer, int granularity, const std::function<int()>& rand) {
  const int w = buffer.Width();
  const int h = buffer.Height();
  if (w <= 0 || h <= 0) return;
  constexpr int kRandMax = 32767;
  // Leaves room for noise and streaks: granularity 20 gives (255 - 40 - 40) / 2 = 87, so two
  // slopes of at most 87, noise up to 40 and a streak up to 40 stay within 254.
  const int b = (255 - 2 * granularity - 40) / 2;
  const int noiseDivisor = kRandMax / std::max(1, 2 * granularity);
  BYTE* bits = buffer.PixelBits();
  for (int r = 0; r < h; ++r) {
    BYTE* row = bits + static_cast<std::size_t>(r) * buffer.Stride();
    for (int x = 0; x < w; ++x) {
      // The divisor is 0 once twice the granularity exceeds 32767; then no noise is added and rand
      // is not called.
      const int noise = noiseDivisor == 0 ? 0 : rand() / noiseDivisor;
      const int add = (b * (w - x)) / w + (r * b) / h + noise;
      row[x] = static_cast<BYTE>((row[x] + add) & 0xFF);
    }
  }
}
