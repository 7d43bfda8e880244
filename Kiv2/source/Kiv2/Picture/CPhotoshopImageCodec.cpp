#include "CPhotoshopImageCodec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "CChannelBuffer.h"
#include "CStreamByteReader.h"
#include "platform/com.h"

namespace {

constexpr std::uint16_t kGreyScale = 1;
constexpr std::uint16_t kIndexed = 2;
constexpr std::uint16_t kRgb = 3;
constexpr std::uint16_t kDuotone = 8;
constexpr std::size_t kIndexedTableBytes = 768;
constexpr std::uint16_t kRaw = 0;
constexpr std::uint16_t kPackBits = 1;
// The file may carry more, but no more than these are read.
constexpr unsigned kMaxChannelsRead = 24;
// Red, green, blue and alpha: the only channels the pixels are made of.
constexpr unsigned kChannelsKept = 4;
constexpr std::size_t kLargestPackedRow = 0xFFFF;

// One PackBits row into `out`, never past `width` bytes; the row ends when it
// is full or its bytes are used up, and what it did not fill is zeroed.
void UnpackRow(const BYTE* in, std::size_t size, BYTE* out, std::size_t width) {
  std::size_t i = 0, o = 0;
  while (i < size && o < width) {
    const unsigned c = in[i++];
    if (c == 128) continue;
    if (c > 128) {
      if (i >= size) break;
      const std::size_t count = std::min<std::size_t>(257 - c, width - o);
      std::memset(out + o, in[i++], count);
      o += count;
    } else {
      const std::size_t count = std::min({std::size_t{c} + 1, size - i, width - o});
      std::memcpy(out + o, in + i, count);
      i += std::min(std::size_t{c} + 1, size - i);
      o += count;
    }
  }
  std::memset(out + o, 0, width - o);
}

// The PackBits row-count table: one byte count per row of every channel,
// read whole. It must fit in what the stream still holds; nothing otherwise.
std::optional<std::vector<BYTE>> ReadRowCounts(CStreamByteReader& reader, unsigned channels,
                                               std::uint32_t height) {
  const std::uint64_t entries = std::uint64_t{channels} * height;
  const auto remaining = reader.Remaining();
  if (entries == 0 || !remaining || entries * 2 > *remaining) return std::nullopt;
  std::vector<BYTE> table(static_cast<std::size_t>(entries * 2));
  if (!reader.ReadExact(table.data(), table.size())) return std::nullopt;
  return table;
}

// Reads the planes in file order (`rowCounts` empty for raw rows). The kept
// planes must come whole: false when the file ends before their last row.
// Rows of the channels past the kept ones are skipped while there are any.
bool ReadPlanes(CStreamByteReader& reader, const std::vector<BYTE>& rowCounts, unsigned channels,
                std::uint32_t width, std::uint32_t height,
                std::array<CChannelBuffer, kChannelsKept>& planes) {
  const unsigned read = std::min(channels, kMaxChannelsRead);
  std::vector<BYTE> packed(rowCounts.empty() ? 0 : kLargestPackedRow);
  for (unsigned c = 0; c < read; ++c) {
    const bool kept = c < kChannelsKept;
    std::size_t written = 0;
    for (std::uint32_t row = 0; row < height; ++row) {
      if (rowCounts.empty()) {
        if (!kept) {
          if (!reader.Skip(width)) return true;
          continue;
        }
        if (reader.Read(planes[c].Data() + written, width) < width) return false;
        written += width;
      } else {
        const std::size_t entry = (std::size_t{c} * height + row) * 2;
        const std::size_t count = static_cast<std::size_t>((rowCounts[entry] << 8) | rowCounts[entry + 1]);
        const std::size_t got = reader.Read(packed.data(), count);
        if (got < count) return !kept;
        if (kept) {
          UnpackRow(packed.data(), got, planes[c].Data() + written, width);
          written += width;
        }
      }
    }
  }
  return true;
}

// Whether the rest of the stream can hold the kept planes: raw rows byte for
// byte, PackBits rows as their counts say, each count byte giving at most 64
// pixel bytes (a two-byte run of 128). Checked before the planes are made, so
// a header claiming a large image in a small file costs nothing. A stream
// that cannot tell its size is read as it comes.
bool StreamCanHold(CStreamByteReader& reader, const std::vector<BYTE>& rowCounts, unsigned kept,
                   std::uint32_t height, std::uint64_t pixels) {
  const auto remaining = reader.Remaining();
  if (!remaining) return true;
  const std::uint64_t needed = std::uint64_t{kept} * pixels;
  if (rowCounts.empty()) return needed <= *remaining;
  std::uint64_t counted = 0;
  for (std::size_t entry = 0; entry < std::size_t{kept} * height * 2; entry += 2)
    counted += static_cast<std::uint64_t>((rowCounts[entry] << 8) | rowCounts[entry + 1]);
  return counted <= *remaining && needed <= counted * 64;
}

}  // namespace

std::optional<platform::Image> CPhotoshopImageCodec::Load(IStream* stream,
                                                         BitmapDescription* description) {
  if (!stream || !description) return std::nullopt;
  CStreamByteReader reader(stream);
  BYTE signature[4], reserved[6];
  std::uint16_t version, channels, depth, mode, compression;
  std::uint32_t height, width;
  if (!reader.ReadExact(signature, sizeof signature) || !reader.ReadBigEndian16(version) ||
      !reader.ReadExact(reserved, sizeof reserved) || !reader.ReadBigEndian16(channels) ||
      !reader.ReadBigEndian32(height) || !reader.ReadBigEndian32(width) ||
      !reader.ReadBigEndian16(depth) || !reader.ReadBigEndian16(mode))
    return std::nullopt;
  if (version != 1 || depth != 8) return std::nullopt;
  if (width == 0 || height == 0 || width > platform::Image::kMaxSide ||
      height > platform::Image::kMaxSide ||
      std::int64_t{width} * height * 4 > platform::Image::kMaxBytes)
    return std::nullopt;

  std::uint32_t modeDataLength;
  if (!reader.ReadBigEndian32(modeDataLength)) return std::nullopt;
  if (mode == kGreyScale || mode == kDuotone) {
    if (!reader.Skip(modeDataLength)) return std::nullopt;
  } else if (mode == kIndexed && modeDataLength == kIndexedTableBytes) {
    BYTE colours[kIndexedTableBytes];
    if (!reader.ReadExact(colours, sizeof colours)) return std::nullopt;
  }
  for (int section = 0; section < 2; ++section) {  // image resources, layers and masks
    std::uint32_t length;
    if (!reader.ReadBigEndian32(length) || !reader.Skip(length)) return std::nullopt;
  }
  if (!reader.ReadBigEndian16(compression) || (compression != kRaw && compression != kPackBits))
    return std::nullopt;
  // Only RGB pixels are made; nothing else is worth reading.
  if (mode != kRgb || channels < 3) return std::nullopt;

  std::vector<BYTE> rowCounts;
  if (compression == kPackBits) {
    auto table = ReadRowCounts(reader, channels, height);
    if (!table) return std::nullopt;
    rowCounts = std::move(*table);
  }

  const std::size_t pixels = std::size_t{width} * height;
  std::array<CChannelBuffer, kChannelsKept> planes;
  const unsigned kept = std::min<unsigned>(channels, kChannelsKept);
  if (!StreamCanHold(reader, rowCounts, kept, height, pixels)) return std::nullopt;
  for (unsigned c = 0; c < kept; ++c)
    if (!planes[c].Allocate(pixels)) return std::nullopt;
  if (!ReadPlanes(reader, rowCounts, channels, width, height, planes)) return std::nullopt;

  auto* converted = static_cast<std::uint32_t*>(CoTaskMemAlloc(pixels * 4));
  if (!converted) return std::nullopt;
  const BYTE* red = planes[0].Data();
  const BYTE* green = planes[1].Data();
  const BYTE* blue = planes[2].Data();
  if (kept == 4) {
    const BYTE* alpha = planes[3].Data();
    for (std::size_t i = 0; i < pixels; ++i)
      converted[i] = (std::uint32_t{alpha[i]} << 24) | (std::uint32_t{red[i]} << 16) |
                     (std::uint32_t{green[i]} << 8) | blue[i];
  } else {
    // The top byte is set: the format ignores it, the drawing code does not.
    for (std::size_t i = 0; i < pixels; ++i)
      converted[i] = 0xFF000000u | (std::uint32_t{red[i]} << 16) | (std::uint32_t{green[i]} << 8) |
                     blue[i];
  }
  const PixelFormat format = channels > 3 ? PixelFormat32bppARGB : PixelFormat32bppRGB;
  auto image = platform::Image::Wrap(static_cast<int>(width), static_cast<int>(height),
                                     static_cast<int>(width * 4), format,
                                     reinterpret_cast<BYTE*>(converted));
  if (!image) {
    CoTaskMemFree(converted);
    return std::nullopt;
  }
  description->Width = width;
  description->Height = height;
  description->Stride = static_cast<INT>(width * 4);
  description->PixelFormat = format;
  description->Scan0 = converted;
  description->Reserved = 0;
  return image;
}

HRESULT CPhotoshopImageCodec::Save(LPCWSTR, IStream*, const platform::Image*) { return E_NOTIMPL; }
