// Images for the picture loading and drawing code: decoding (BMP, JPEG, GIF,
// PNG, TIFF) with frames, encoding by MIME type, wrapping pixel memory that a
// reader filled, cloning and drawing. Stands in for the few GDI+ image calls
// the system makes.
//
// Limits: an image wider or higher than 16384 pixels, or whose decoded size
// exceeds 256 MiB, is refused before any pixel memory is allocated; so is a
// wrapped buffer whose rows do not fit its stride.
//
// Differences from the calls this stands in for: GIF cannot be encoded (Qt
// has no GIF writer), so image/gif answers E_FAIL like an unknown type.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "platform/winuser.h"

struct IStream;
class QPainter;

// Pixel formats of wrapped memory, with the GDI+ values.
using PixelFormat = INT;
constexpr PixelFormat PixelFormatUndefined = 0;
constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
constexpr PixelFormat PixelFormat16bppRGB555 = 0x00021005;
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;  // bytes B, G, R
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;

// Device-independent bitmap records, as published: the header, then the palette, then
// the rows bottom-up (unless the height is negative), each padded to 4 bytes.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // negative: rows from the top down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

namespace platform {

class Image {
 public:
  static constexpr int kMaxSide = 16384;
  static constexpr std::int64_t kMaxBytes = std::int64_t{256} * 1024 * 1024;

  // Decoders; nothing for data that is no image, broken or over the limits.
  // The first frame is active.
  static std::optional<Image> FromBytes(std::span<const BYTE> bytes);
  static std::optional<Image> FromFile(const std::u16string& path);
  // Reads from the stream's position to its end.
  static std::optional<Image> FromStream(IStream* stream);
  static std::optional<Image> FromBitmapResource(HMODULE module, unsigned id);

  // Wraps caller-owned rows of `stride` bytes (odd widths are padded by the
  // caller to the stride); the memory must outlive the image and its
  // drawings. Formats: 16bppRGB555, 24bppRGB, 32bppRGB, 32bppARGB.
  static std::optional<Image> Wrap(int width, int height, int stride, PixelFormat format,
                                   BYTE* scan0);
  // A copy of 8-bit palette rows with up to 256 colours.
  static std::optional<Image> FromIndexed8(int width, int height, int stride, const BYTE* scan0,
                                           std::span<const COLORREF> palette);

  int Width() const noexcept { return image_.width(); }
  int Height() const noexcept { return image_.height(); }
  int Stride() const noexcept { return static_cast<int>(image_.bytesPerLine()); }
  PixelFormat Format() const noexcept;

  // Frames of GIF and TIFF images; 1 for the others.
  UINT FrameCount() const noexcept { return frameCount_; }
  UINT ActiveFrame() const noexcept { return activeFrame_; }
  bool SelectFrame(UINT index);

  // The rows for reading; valid while the image is unchanged.
  const BYTE* Bits() const noexcept { return image_.constBits(); }

  // Encodes to the stream: image/bmp, image/jpeg, image/png, image/tiff.
  // E_FAIL for image/gif and any other type.
  HRESULT Save(IStream* stream, std::string_view mimeType) const;

  // A deep copy of the whole image or of an area inside it.
  Image Clone() const;
  std::optional<Image> Clone(const QRect& area) const;

  // Paints `source` smoothly scaled over the whole of this image; false when
  // this image's format cannot be painted on (8-bit palette rows).
  bool DrawFrom(const Image& source);

  // Into `target`, smoothly scaled.
  void DrawScaled(QPainter& painter, const QRect& target) const;
  // At `origin`, with the colour of the top-left pixel left out.
  void DrawTransparent(QPainter& painter, const QPoint& origin) const;

  const QImage& ToQImage() const noexcept { return image_; }

 private:
  Image() = default;
  static std::optional<Image> Decode(std::shared_ptr<const std::string> bytes);

  QImage image_;
  std::shared_ptr<const std::string> encoded_;  // kept for frame selection
  UINT frameCount_ = 1;
  UINT activeFrame_ = 0;
};

}  // namespace platform
