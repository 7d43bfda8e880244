/*
 * Builds whole picture files in memory as byte vectors, one header field after another. The packet
 * helpers encode small pieces, which a caller joins with Concat, PsdPlanes or PsdPackedRows and
 * hands to Tga or Psd as image data. Neither Tga nor Psd checks the data against the header, so a
 * caller can build short or contradictory files. The packet helpers throw when a count is out of
 * range.
 */
#include "image_file_writer.h"

#include <stdexcept>
#include <string_view>

namespace kiv2::test {
namespace {

void Put16le(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put16be(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
void Put32be(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
// Byte by byte: g++ 12 warns wrongly about range inserts after a header byte.
void Append(Bytes& out, const Bytes& more) {
  out.reserve(out.size() + more.size());
  for (const std::uint8_t b : more) out.push_back(b);
}

}  // namespace

Bytes Tga(const TgaHeader& header, const Bytes& identification, const Bytes& data) {
  Bytes out;
  // The length takes one byte, so the identification field must not exceed 255 bytes.
  out.push_back(static_cast<std::uint8_t>(identification.size()));
  out.push_back(header.colourMapType);
  out.push_back(header.imageType);
  for (int i = 0; i < 5; ++i) out.push_back(0);  // colour-map fields
  Put16le(out, 0);                                // x origin
  Put16le(out, 0);                                // y origin
  Put16le(out, header.width);
  Put16le(out, header.height);
  out.push_back(header.depth);
  out.push_back(header.descriptor);
  Append(out, identification);
  Append(out, data);
  return out;
}

Bytes TgaFooter() {
  Bytes out(8, 0);  // extension and developer area offsets
  for (const char c : std::string_view("TRUEVISION-XFILE.")) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(0);
  return out;
}

Bytes TgaRawPacket(std::initializer_list<Bytes> pixels) {
  if (pixels.size() == 0 || pixels.size() > 128) throw std::invalid_argument("1 to 128 pixels");
  Bytes out;
  // The count is stored less one with the top bit clear: 128 pixels give 0x7F.
  out.push_back(static_cast<std::uint8_t>(pixels.size() - 1));
  for (const Bytes& pixel : pixels) Append(out, pixel);
  return out;
}

Bytes TgaRunPacket(unsigned count, const Bytes& pixel) {
  if (count == 0 || count > 128) throw std::invalid_argument("1 to 128 pixels");
  Bytes out;
  // The top bit marks a run: 3 pixels give 0x82, 128 give 0xFF.
  out.push_back(static_cast<std::uint8_t>(0x80 | (count - 1)));
  Append(out, pixel);
  return out;
}

Bytes Psd(const PsdHeader& header, const PsdSections& sections) {
  Bytes out{'8', 'B', 'P', 'S'};
  Put16be(out, header.version);
  for (int i = 0; i < 6; ++i) out.push_back(0);
  Put16be(out, header.channels);
  Put32be(out, header.height);
  Put32be(out, header.width);
  Put16be(out, header.depth);
  Put16be(out, header.mode);
  for (const Bytes* section : {&sections.modeData, &sections.resources, &sections.layers}) {
    // An empty section still writes its four-byte length. With all three empty, the image data's
    // compression field starts at byte 26 + 12 = 38.
    Put32be(out, static_cast<std::uint32_t>(section->size()));
    Append(out, *section);
  }
  Put16be(out, sections.compression);
  Append(out, sections.imageData);
  return out;
}

Bytes PsdPlanes(std::initializer_list<Bytes> planes) {
  Bytes out;
  for (const Bytes& plane : planes) Append(out, plane);
  return out;
}

Bytes PsdPackedRows(std::initializer_list<Bytes> rows) {
  Bytes out;
  // All the counts must come before the first row, hence two passes. A count has 16 bits.
  for (const Bytes& row : rows) Put16be(out, static_cast<std::uint16_t>(row.size()));
  for (const Bytes& row : rows) Append(out, row);
  return out;
}

Bytes PackRepeat(unsigned count, std::uint8_t value) {
  if (count < 2 || count > 128) throw std::invalid_argument("2 to 128 bytes");
  // A count of 2 gives 255 and 128 gives 129. A count of 1 would wrap to 0, which is the header of
  // a one-byte literal.
  return Bytes{static_cast<std::uint8_t>(257 - count), value};
}

Bytes PackLiteral(std::initializer_list<std::uint8_t> values) {
  if (values.size() == 0 || values.size() > 128) throw std::invalid_argument("1 to 128 bytes");
  Bytes out;
  out.push_back(static_cast<std::uint8_t>(values.size() - 1));
  for (const std::uint8_t b : values) out.push_back(b);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) Append(out, part);
  return out;
}

}  // namespace kiv2::test
