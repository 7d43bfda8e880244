// Targa and Photoshop files for the picture tests, written from literal
// pixel tables after the public format descriptions (Truevision TGA 2.0;
// the published Photoshop file format). Run-length packets are given by
// each case, so packet ends, crossings and cuts show in the test itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kiv2::test {

using Bytes = std::vector<std::uint8_t>;

// ---- Targa (little-endian) ---------------------------------------------------------------------
struct TgaHeader {
  std::uint8_t colourMapType = 0;
  std::uint8_t imageType = 2;  // 2 true-colour, 10 run-length true-colour
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t depth = 24;
  std::uint8_t descriptor = 0;  // 0x20: rows from the top down
};
// The 18-byte header, the identification field and the image data.
Bytes Tga(const TgaHeader& header, const Bytes& identification, const Bytes& data);
// The TGA 2.0 footer: no extension or developer area, then the signature.
Bytes TgaFooter();
// A raw packet of the given pixels (1 to 128, each of the depth's bytes).
Bytes TgaRawPacket(std::initializer_list<Bytes> pixels);
// A run packet: `count` (1 to 128) times the pixel.
Bytes TgaRunPacket(unsigned count, const Bytes& pixel);

// ---- Photoshop (big-endian) ----------------------------------------------------------------
struct PsdHeader {
  std::uint16_t version = 1;
  std::uint16_t channels = 3;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint16_t depth = 8;
  std::uint16_t mode = 3;  // 1 grey, 2 indexed, 3 RGB, 4 CMYK
};
struct PsdSections {
  Bytes modeData;
  Bytes resources;
  Bytes layers;
  std::uint16_t compression = 0;  // 0 raw, 1 PackBits
  Bytes imageData;                // for PackBits: the row counts, then the rows
};
Bytes Psd(const PsdHeader& header, const PsdSections& sections);
// Raw image data: the planes one after the other.
Bytes PsdPlanes(std::initializer_list<Bytes> planes);
// PackBits image data: a table of each row's byte count (rows of every
// channel in order), then the packed rows as given.
Bytes PsdPackedRows(std::initializer_list<Bytes> rows);
// PackBits packets: a repeat of `count` (2 to 128) bytes, a literal run.
Bytes PackRepeat(unsigned count, std::uint8_t value);
Bytes PackLiteral(std::initializer_list<std::uint8_t> values);

Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace kiv2::test
