// An owned device-independent bitmap: header, palette and bottom-up rows in
// one block, for the shaded buttons' generated faces.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/image.h"
#include "platform/winuser.h"

class QPainter;

class CDibBuffer {
 public:
  // The largest side and block accepted; larger requests make no block.
  static constexpr int kMaxSide = 32767;
  static constexpr std::int64_t kMaxBytes = std::int64_t{256} * 1024 * 1024;

  CDibBuffer() = default;
  CDibBuffer(const CDibBuffer&) = delete;
  CDibBuffer& operator=(const CDibBuffer&) = delete;

  // Frees the old block first; the new block, or null (and no block) for a
  // side of 0 or less, a side above kMaxSide or a block above kMaxBytes.
  BITMAPINFO* Create(int width, int height, int bitsPerPixel);
  BYTE* PixelBits() const;
  void SetPaletteEntry(int index, BYTE red, BYTE green, BYTE blue);
  // 8-bit images only; y counted from the top.
  void SetPixel(int x, int y, BYTE value);
  // Every palette entry moved towards `color` by `percent` (limited to 0-100).
  void BlendPalette(COLORREF color, int percent);
  void Fill(BYTE value);
  void CopyFrom(const CDibBuffer& other);
  bool Draw(QPainter* painter, int x, int y) const;
  // The image as a QImage over a copy of the pixels (null without a block).
  QImage ToQImage() const;

  bool IsEmpty() const { return !block_; }
  const BYTE* Block() const { return block_.get(); }
  std::size_t BlockSize() const { return size_; }
  const BITMAPINFOHEADER* Header() const;
  int Width() const;
  int Height() const;
  int BitCount() const;
  int PaletteSize() const { return paletteEntries_; }
  int Stride() const { return stride_; }
  RGBQUAD PaletteEntry(int index) const;

 private:
  RGBQUAD* Palette() const;

  std::unique_ptr<BYTE[]> block_;
  std::size_t size_ = 0;
  int paletteEntries_ = 0;
  int stride_ = 0;
};

// The brushed-metal face of a shaded button (shade type 8), written into
// `buffer` as an 8-bit w x h image: a palette from shadow through face to
// highlight, blended towards `color` by `coloring` percent, faint diagonal
// streaks and a gradient lightest at the top left with noise. `rand`
// answers 0..32767. False (and no block) when the buffer cannot be made.
bool BuildShadeTexture(CDibBuffer& buffer, int width, int height, COLORREF shadow, COLORREF face,
                       COLORREF highlight, int granularity, int coloring, COLORREF color,
                       const std::function<int()>& rand);

// The texture's steps after the palette: 200 diagonal streaks, each taking
// x0, y0, length and value from `rand` in that order; then the gradient,
// whose noise draws follow the rows in memory order (bottom row first).
void AddShadeStreaks(CDibBuffer& buffer, const std::function<int()>& rand);
void AddShadeGradient(CDibBuffer& buffer, int granularity, const std::function<int()>& rand);
