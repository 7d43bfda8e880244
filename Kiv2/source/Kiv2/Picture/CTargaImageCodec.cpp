#include "CTargaImageCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "CStreamByteReader.h"
#include "platform/com.h"

namespace {

constexpr BYTE kTrueColour = 2;
constexpr BYTE kTrueColourRle = 10;
constexpr BYTE kTopDown = 0x20;

struct TaskMemory {
  void* block = nullptr;
  ~TaskMemory() { CoTaskMemFree(block); }
  void* Release() { return std::exchange(block, nullptr); }
};

// Where pixel row `index` (in file order) lives in the upright buffer.
BYTE* RowStart(BYTE* pixels, std::int64_t stride, UINT height, UINT index, bool topDown) {
  const UINT row = topDown ? index : height - 1 - index;
  return pixels + stride * row;
}

// Run-length packets fill the image as one sequence of pixels: a packet that
// crosses a row end goes on at the start of the next row, and pixels past
// the last row are read and dropped. False when the file ends before the
// last pixel.
bool ReadRunLength(CStreamByteReader& reader, BYTE* pixels, std::int64_t stride, UINT width,
                   UINT height, unsigned bytesPerPixel, bool topDown) {
  UINT row = 0, column = 0;
  BYTE value[4];
  BYTE literal[128 * 4];
  while (row < height) {
    const auto header = reader.ReadByte();
    if (!header) return false;
    const unsigned count = (*header & 0x7Fu) + 1;
    const bool run = (*header & 0x80u) != 0;
    if (run) {
      if (!reader.ReadExact(value, bytesPerPixel)) return false;
    } else if (!reader.ReadExact(literal, std::size_t{count} * bytesPerPixel)) {
      return false;
    }
    for (unsigned done = 0; done < count && row < height;) {
      BYTE* out = RowStart(pixels, stride, height, row, topDown) + std::size_t{column} * bytesPerPixel;
      const unsigned take = std::min(count - done, width - column);
      if (run) {
        for (unsigned i = 0; i < take; ++i) std::memcpy(out + i * bytesPerPixel, value, bytesPerPixel);
      } else {
        std::memcpy(out, literal + std::size_t{done} * bytesPerPixel, std::size_t{take} * bytesPerPixel);
      }
      done += take;
      column += take;
      if (column == width) {
        column = 0;
        ++row;
      }
    }
  }
  return true;
}

// Whether the rest of the stream can hold the pixels: raw rows byte for
// byte; run-length packets cover at most 128 pixels each, one header byte
// and at least one pixel apiece. Checked before the buffer is made, so a
// header claiming a large image in a small file costs nothing. A stream
// that cannot tell its size is read as it comes.
bool StreamCanHold(CStreamByteReader& reader, bool runLength, std::int64_t rowBytes, UINT width,
                   UINT height, unsigned bytesPerPixel) {
  const auto remaining = reader.Remaining();
  if (!remaining) return true;
  if (!runLength) return static_cast<std::uint64_t>(rowBytes) * height <= *remaining;
  const std::uint64_t packets = (std::uint64_t{width} * height + 127) / 128;
  return packets * (1 + bytesPerPixel) <= *remaining;
}

}  // namespace

std::optional<platform::Image> CTargaImageCodec::Load(IStream* stream,
                                                     BitmapDescription* description) {
  if (!stream || !description) return std::nullopt;
  CStreamByteReader reader(stream);
  BYTE header[18];
  if (!reader.ReadExact(header, sizeof header)) return std::nullopt;
  const BYTE identificationLength = header[0];
  const BYTE colourMapType = header[1];
  const BYTE imageType = header[2];
  const UINT width = static_cast<UINT>(header[12] | (header[13] << 8));
  const UINT height = static_cast<UINT>(header[14] | (header[15] << 8));
  const BYTE depth = header[16];
  const bool topDown = (header[17] & kTopDown) != 0;
  if (colourMapType != 0 || (imageType != kTrueColour && imageType != kTrueColourRle))
    return std::nullopt;
  if (!reader.Skip(identificationLength)) return std::nullopt;

  PixelFormat format;
  switch (depth) {
    case 16: format = PixelFormat16bppRGB555; break;
    case 24: format = PixelFormat24bppRGB; break;
    case 32: format = PixelFormat32bppARGB; break;
    default: return std::nullopt;
  }
  const unsigned bytesPerPixel = depth / 8u;
  if (width == 0 || height == 0 || width > platform::Image::kMaxSide ||
      height > platform::Image::kMaxSide)
    return std::nullopt;
  // The image layer takes rows of a multiple of 4 bytes.
  const std::int64_t rowBytes = std::int64_t{width} * bytesPerPixel;
  const std::int64_t stride = (rowBytes + 3) & ~std::int64_t{3};
  const std::int64_t size = stride * height;
  if (size > platform::Image::kMaxBytes) return std::nullopt;

  if (!StreamCanHold(reader, imageType == kTrueColourRle, rowBytes, width, height, bytesPerPixel))
    return std::nullopt;
  TaskMemory buffer{CoTaskMemAlloc(static_cast<SIZE_T>(size))};
  if (!buffer.block) return std::nullopt;
  auto* pixels = static_cast<BYTE*>(buffer.block);
  std::memset(pixels, 0, static_cast<std::size_t>(size));

  // A file that ends early loads nothing: a picture half black would go on
  // the display as if it were whole.
  if (imageType == kTrueColour) {
    for (UINT row = 0; row < height; ++row) {
      if (!reader.ReadExact(RowStart(pixels, stride, height, row, topDown), static_cast<std::size_t>(rowBytes)))
        return std::nullopt;
    }
  } else if (!ReadRunLength(reader, pixels, stride, width, height, bytesPerPixel, topDown)) {
    return std::nullopt;
  }

  auto image = platform::Image::Wrap(static_cast<int>(width), static_cast<int>(height),
                                     static_cast<int>(stride), format, pixels);
  if (!image) return std::nullopt;
  description->Width = width;
  description->Height = height;
  description->Stride = static_cast<INT>(stride);
  description->PixelFormat = format;
  description->Scan0 = buffer.Release();
  description->Reserved = 0;
  return image;
}

HRESULT CTargaImageCodec::Save(LPCWSTR, IStream*, const platform::Image*) { return E_NOTIMPL; }
