// The Targa and Photoshop readers on crafted files, the codec table and the
// preview's geometry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "CPictureImage.h"
#include "ImageCodecTable.h"
#include "PreviewGeometry.h"
#include "image_file_writer.h"
#include "platform/comptr.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "test_support.h"

namespace kiv2::test {
namespace {

using platform::ComPtr;

// Copies the bytes into a memory stream that frees its own memory on the last release. A failed
// step is reported but does not stop the caller.
ComPtr<IStream> StreamOf(const Bytes& bytes) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  ULONG written = 0;
  EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  LARGE_INTEGER zero{};
  // Writing leaves the position at the end, so without this seek a reader would find no bytes.
  EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  return stream;
}

// Works on its own copy, so the caller's file stays whole. A size above the present one would pad
// with zeros instead of cutting.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// The largest single allocation made while it lives, seen through the
// sanitizer's allocation hooks (builds without them see nothing).
#if defined(ZL_SANITIZED)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
// The hooks are plain functions without a context argument, so they share their state with
// LargestAllocation through these two globals.
std::atomic<bool> gWatching{false};
std::atomic<std::size_t> gLargest{0};
// Runs inside every allocation while hooked, on whichever thread makes it, so it must not allocate
// and touches nothing but atomics.
void OnAllocation(const volatile void*, std::size_t size) {
  if (!gWatching.load(std::memory_order_relaxed)) return;
  std::size_t seen = gLargest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen with the current maximum. The loop therefore ends once this
  // size is stored or another thread has stored one at least as large.
  while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
  }
}
void OnFree(const volatile void*) {}
#endif

// Watches from construction to destruction. The state behind it is global, so two instances must
// not overlap: the second would reset the first one's maximum, and whichever dies first would stop
// the watching for both.
class LargestAllocation {
 public:
  LargestAllocation() {
#if defined(ZL_SANITIZED)
    // The static installs the hooks once per process; later instances reuse the result, and
    // gWatching alone turns the recording on and off.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnFree) != 0;
    seen_ = installed;
    // Cleared before watching starts, so that neither an earlier instance's maximum nor a new
    // allocation is lost or carried over wrongly.
    gLargest = 0;
    gWatching = true;
#endif
  }
  ~LargestAllocation() {
#if defined(ZL_SANITIZED)
    gWatching = false;
#endif
  }
  // When this is false, a Bytes() of 0 means that nothing was measured, not that nothing was
  // allocated.
  bool Seen() const { return seen_; }
  std::size_t Bytes() const {
#if defined(ZL_SANITIZED)
    return gLargest.load();
#else
    return 0;
#endif
  }

 private:
  bool seen_ = false;
};

// The picture's rows, top row first, each of Stride bytes.
std::vector<Bytes> Rows(const CPictureImage& picture) {
  const BitmapDescription& d = picture.Description();
  std::vector<Bytes> rows;
  // An empty picture gives no rows, so the pointer arithmetic below never starts from null.
  if (!d.Scan0) return rows;
  const auto* bytes = static_cast<const std::uint8_t*>(d.Scan0);
  // Each row is copied with its padding, so a comparison covers the padding bytes too. This needs
  // a positive stride, with the top row at Scan0.
  for (UINT y = 0; y < d.Height; ++y)
    rows.emplace_back(bytes + static_cast<std::size_t>(y) * d.Stride,
                      bytes + static_cast<std::size_t>(y + 1) * d.Stride);
  return rows;
}

// Turns the rows into text so that a failed comparison prints readable bytes, with a bar after
// each row to show where the difference lies.
std::string Hex(const std::vector<Bytes>& rows) {
  std::string text;
  // Room for two digits, the space and the terminating zero.
  char part[4];
  for (const Bytes& row : rows) {
    for (std::uint8_t b : row) {
      std::snprintf(part, sizeof part, "%02x ", b);
      text += part;
    }
    text += "| ";
  }
  return text;
}

// What a successful load must give. The stride is in bytes and rounded up to a multiple of 4:
// three 24-bit pixels take 9 bytes and so a stride of 12.
struct Expected {
  UINT width;
  UINT height;
  INT stride;
  PixelFormat format;
  std::vector<Bytes> rows;  // top row first, padding included
};

// One file and its outcome. The name goes into the failure trace, since many cases run through the
// same checks.
struct ReaderCase {
  const char* name;
  Bytes file;
  std::optional<Expected> expected;  // nothing: no image
};

// Loads the file into a fresh picture and checks either the refusal or the complete result. A
// failed ASSERT leaves only this function, so the caller's loop still goes on to its remaining
// cases.
void CheckLoad(const char16_t* mime, const ReaderCase& c) {
  SCOPED_TRACE(c.name);
  CPictureImage picture;
  // The temporary stream lives until the end of this statement, so the raw pointer stays valid for
  // the whole call.
  const HRESULT hr = picture.LoadFromStream(mime, StreamOf(c.file).Get());
  if (!c.expected) {
    // A refusal must also leave the picture empty: an error code together with a half-filled
    // description would fail here.
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_TRUE(picture.IsEmpty());
    EXPECT_EQ(picture.Description().Scan0, nullptr);
    EXPECT_EQ(picture.Description().Width, 0u);
    return;
  }
  ASSERT_EQ(hr, S_OK);
  const BitmapDescription& d = picture.Description();
  EXPECT_EQ(d.Width, c.expected->width);
  EXPECT_EQ(d.Height, c.expected->height);
  EXPECT_EQ(d.Stride, c.expected->stride);
  EXPECT_EQ(d.PixelFormat, c.expected->format);
  EXPECT_EQ(d.Reserved, 0u);
  ASSERT_NE(d.Scan0, nullptr);
  EXPECT_EQ(picture.FrameCount(), 1u);
  EXPECT_EQ(picture.ActiveFrame(), 0u);
  // Padding is part of the comparison, so a loader that left stray bytes after the last pixel of a
  // row would fail.
  EXPECT_EQ(Hex(Rows(picture)), Hex(c.expected->rows));
  ASSERT_NE(picture.Image(), nullptr);
  EXPECT_EQ(picture.Image()->Bits(), d.Scan0) << "the image reads the picture's own buffer";
}

// ---- Targa ----------------------------------------------------------------------------------
// Six 24-bit pixels (bytes B, G, R) of a 3 x 2 image.
const Bytes A{0x01, 0x02, 0x03}, B{0x11, 0x12, 0x13}, C{0x21, 0x22, 0x23};
const Bytes D{0x31, 0x32, 0x33}, E{0x41, 0x42, 0x43}, F{0x51, 0x52, 0x53};
// Upright: A B C on top, D E F below; rows padded from 9 to 12 bytes.
const Expected kUpright24{3, 2, 12, 0x00021808,
                          {{0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0, 0, 0},
                           {0x31, 0x32, 0x33, 0x41, 0x42, 0x43, 0x51, 0x52, 0x53, 0, 0, 0}}};

// The valid 3 x 2 starting point that the Targa cases alter. Descriptor 0 means that the file's
// first row is the bottom one.
TgaHeader Tga24(std::uint8_t type = 2, std::uint8_t descriptor = 0) {
  TgaHeader header;
  header.imageType = type;
  header.width = 3;
  header.height = 2;
  header.depth = 24;
  header.descriptor = descriptor;
  return header;
}

// Run-length files are compared with the same expected picture as a raw twin. If only the
// run-length case fails, the fault lies in the unpacking rather than in the row order or the
// padding.
TEST(TargaReaderTest, ReadsTrueColourImagesUpright) {
  // X and Y: pixels repeated by the run-length cases. Upright X X Y over
  // Y Y Y, stored bottom-up as Y Y Y X X Y.
  const Bytes X{0x0A, 0x0B, 0x0C}, Y{0x1A, 0x1B, 0x1C};
  const Expected runs{3, 2, 12, 0x00021808,
                      {{0x0A, 0x0B, 0x0C, 0x0A, 0x0B, 0x0C, 0x1A, 0x1B, 0x1C, 0, 0, 0},
                       {0x1A, 0x1B, 0x1C, 0x1A, 0x1B, 0x1C, 0x1A, 0x1B, 0x1C, 0, 0, 0}}};
  // Upright Y Y X over Y Y Y, for a run crossing from the bottom row up.
  const Expected crossing{3, 2, 12, 0x00021808,
                          {{0x1A, 0x1B, 0x1C, 0x1A, 0x1B, 0x1C, 0x0A, 0x0B, 0x0C, 0, 0, 0},
                           {0x1A, 0x1B, 0x1C, 0x1A, 0x1B, 0x1C, 0x1A, 0x1B, 0x1C, 0, 0, 0}}};

  // Only the width changes, so the image has 2 x 2 = 4 pixels. A run of 128 then holds 124 more
  // than fit, and these must be dropped without writing past the buffer.
  TgaHeader square2 = Tga24(10);
  square2.width = 2;
  const Bytes P{0x7A, 0x7B, 0x7C};
  const Expected allP{2, 2, 8, 0x00021808,
                      {{0x7A, 0x7B, 0x7C, 0x7A, 0x7B, 0x7C, 0, 0}, {0x7A, 0x7B, 0x7C, 0x7A, 0x7B, 0x7C, 0, 0}}};

  // One row of three 16-bit pixels is 6 bytes, padded to 8.
  TgaHeader odd16 = Tga24(2, 0x20);
  odd16.height = 1;
  odd16.depth = 16;
  // Three 32-bit pixels fill 12 bytes exactly, so this row has no padding. Alpha must arrive
  // unchanged, including 0.
  TgaHeader alpha32 = Tga24(2, 0x20);
  alpha32.height = 1;
  alpha32.depth = 32;

  // Pixel data stand in file order, bottom row first unless the descriptor is 0x20. In the
  // crossing case Y, four times Y, then X unpack to Y Y Y and Y Y X; the first three are the
  // bottom row, so the picture shows Y Y X on top.
  const std::vector<ReaderCase> cases = {
      {"24-bit raw, bottom-up", Tga(Tga24(), {}, Concat({D, E, F, A, B, C})), kUpright24},
      {"24-bit raw, top-down", Tga(Tga24(2, 0x20), {}, Concat({A, B, C, D, E, F})), kUpright24},
      {"the raw twin of the run-length cases", Tga(Tga24(), {}, Concat({Y, Y, Y, X, X, Y})), runs},
      {"run-length, packets ending at each row end",
       Tga(Tga24(10), {}, Concat({TgaRunPacket(3, Y), TgaRunPacket(2, X), TgaRawPacket({Y})})), runs},
      {"the raw twin of the crossing run", Tga(Tga24(), {}, Concat({Y, Y, Y, Y, Y, X})), crossing},
      {"run-length, a run of 4 crossing from row 1 into row 2",
       Tga(Tga24(10), {}, Concat({TgaRawPacket({Y}), TgaRunPacket(4, Y), TgaRawPacket({X})})), crossing},
      {"run-length, a raw packet crossing the row end",
       Tga(Tga24(10), {}, Concat({TgaRunPacket(2, Y), TgaRawPacket({Y, X, X, Y})})), runs},
      {"a run of 128 pixels in a 2 x 2 image", Tga(square2, {}, TgaRunPacket(128, P)), allP},
      {"16-bit raw, 3 wide", Tga(odd16, {}, Bytes{0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C}),
       Expected{3, 1, 8, 0x00021005, {{0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0, 0}}}},
      {"32-bit raw with alpha 0, 128, 255", Tga(alpha32, {}, Bytes{1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255}),
       Expected{3, 1, 12, 0x0026200A, {{1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255}}}},
      {"a 5-byte identification field", Tga(Tga24(), {'h', 'e', 'l', 'l', 'o'}, Concat({D, E, F, A, B, C})),
       kUpright24},
  };
  for (const ReaderCase& c : cases) CheckLoad(u"image/tga", c);
}

TEST(TargaReaderTest, RefusesWhatItDoesNotRead) {
  // Changes the header of a valid file but keeps the same six pixels behind it, so the header is
  // the sole difference from a file that loads.
  auto with = [](auto change) {
    TgaHeader header = Tga24();
    change(header);
    return Tga(header, {}, Concat({D, E, F, A, B, C}));
  };
  // The cuts count from the 18-byte header. A raw packet of three pixels takes 1 + 9 = 10 bytes,
  // so 18 + 10 ends exactly between packets with one row present. Adding 1 + 4 leaves the second
  // packet's header, one whole pixel and one byte of the next.
  const std::vector<ReaderCase> cases = {
      {"colour-map type 1", with([](TgaHeader& h) { h.colourMapType = 1; }), std::nullopt},
      {"image type 1 (colour-mapped)", with([](TgaHeader& h) { h.imageType = 1; }), std::nullopt},
      {"image type 3 (grey)", with([](TgaHeader& h) { h.imageType = 3; }), std::nullopt},
      {"image type 9", with([](TgaHeader& h) { h.imageType = 9; }), std::nullopt},
      {"image type 11", with([](TgaHeader& h) { h.imageType = 11; }), std::nullopt},
      {"depth 8", with([](TgaHeader& h) { h.depth = 8; }), std::nullopt},
      {"depth 15", with([](TgaHeader& h) { h.depth = 15; }), std::nullopt},
      {"width 0", with([](TgaHeader& h) { h.width = 0; }), std::nullopt},
      {"width 20000", with([](TgaHeader& h) { h.width = 20000; }), std::nullopt},
      {"a 10-byte file", Cut(Tga(Tga24(), {}, {}), 10), std::nullopt},
      // A file that ends early loads nothing rather than a partly black picture.
      {"the top row cut off after one pixel", Tga(Tga24(), {}, Concat({D, E, F, A})), std::nullopt},
      {"run-length cut inside a raw packet",
       Cut(Tga(Tga24(10), {}, Concat({TgaRawPacket({D, E, F}), TgaRawPacket({A, B, C})})), 18 + 10 + 1 + 4),
       std::nullopt},
      {"run-length cut after a whole packet",
       Cut(Tga(Tga24(10), {}, Concat({TgaRawPacket({D, E, F}), TgaRawPacket({A, B, C})})), 18 + 10),
       std::nullopt},
      {"run-length with no pixels at all", Tga(Tga24(10), {}, {}), std::nullopt},
  };
  for (const ReaderCase& c : cases) CheckLoad(u"image/tga", c);
}

// ---- Photoshop ------------------------------------------------------------------------------
// Pixels as 32-bit values in memory order: B, G, R, A.
Bytes Pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) { return {b, g, r, a}; }

// The other fields keep their defaults: version 1, 8 bits per channel and RGB mode. The channel
// count must match the planes that a case supplies, as Psd writes both unchecked.
PsdHeader Psd3x2(std::uint16_t channels = 3) {
  PsdHeader header;
  header.channels = channels;
  header.width = 3;
  header.height = 2;
  return header;
}

// Leaves the compression at 0, so the data are read as plain planes. The other three sections stay
// empty.
PsdSections Raw(Bytes data) {
  PsdSections sections;
  sections.imageData = std::move(data);
  return sections;
}

// Each plane holds one byte per pixel, top row first, three to a row. Pixel i takes byte i of
// every plane: index 2 gives red 0x10, green 0x11 and blue 0x12.
const Bytes kRed{0xFF, 0x00, 0x10, 0x20, 0x30, 0x40};
const Bytes kGreen{0x00, 0xFF, 0x11, 0x21, 0x31, 0x41};
const Bytes kBlue{0x00, 0x00, 0x12, 0x22, 0x32, 0x42};
const Bytes kAlpha{0x00, 0x80, 0xFF, 0x01, 0x02, 0x03};

// The same colour planes are loaded with and without a fourth channel. With three channels alpha
// becomes 0xFF; with four it comes from the last plane, and the pixel format differs too.
TEST(PhotoshopReaderTest, ReadsRgbImages) {
  const Expected opaque{3, 2, 12, 0x00022009,
                        {Concat({Pixel(0xFF, 0x00, 0x00, 0xFF), Pixel(0x00, 0xFF, 0x00, 0xFF),
                                 Pixel(0x10, 0x11, 0x12, 0xFF)}),
                         Concat({Pixel(0x20, 0x21, 0x22, 0xFF), Pixel(0x30, 0x31, 0x32, 0xFF),
                                 Pixel(0x40, 0x41, 0x42, 0xFF)})}};
  // Colours are not multiplied by alpha: the first pixel keeps red 0xFF although its alpha is 0.
  const Expected withAlpha{3, 2, 12, 0x0026200A,
                           {Concat({Pixel(0xFF, 0x00, 0x00, 0x00), Pixel(0x00, 0xFF, 0x00, 0x80),
                                    Pixel(0x10, 0x11, 0x12, 0xFF)}),
                            Concat({Pixel(0x20, 0x21, 0x22, 0x01), Pixel(0x30, 0x31, 0x32, 0x02),
                                    Pixel(0x40, 0x41, 0x42, 0x03)})}};
  // The twin of the PackBits case: red AA AA AA / 01 02 03, green 05 05 06 /
  // 07 08 09, blue 00 00 00 / 0A 0B 0C.
  const Expected packed{3, 2, 12, 0x00022009,
                        {Concat({Pixel(0xAA, 0x05, 0x00, 0xFF), Pixel(0xAA, 0x05, 0x00, 0xFF),
                                 Pixel(0xAA, 0x06, 0x00, 0xFF)}),
                         Concat({Pixel(0x01, 0x07, 0x0A, 0xFF), Pixel(0x02, 0x08, 0x0B, 0xFF),
                                 Pixel(0x03, 0x09, 0x0C, 0xFF)})}};
  PsdSections packBits;
  packBits.compression = 1;
  // The leading 0x80 is a PackBits header that produces no output, so a reader must step over that
  // one byte. It still counts towards the row's size: the six counts are 3, 4, 4, 4, 2 and 4.
  packBits.imageData = PsdPackedRows({
      Concat({Bytes{0x80}, PackRepeat(3, 0xAA)}), PackLiteral({0x01, 0x02, 0x03}),  // red
      Concat({PackRepeat(2, 0x05), PackLiteral({0x06})}), PackLiteral({0x07, 0x08, 0x09}),  // green
      PackRepeat(3, 0x00), PackLiteral({0x0A, 0x0B, 0x0C}),  // blue
  });
  PsdSections sections30 = Raw(PsdPlanes({kRed, kGreen, kBlue, kAlpha}));
  // Adds 26 planes of 6 bytes to the first four. The expected picture is the four-channel one, so
  // a 0xEE in any pixel would show that a surplus plane had been read.
  for (int c = 4; c < 30; ++c) sections30.imageData.insert(sections30.imageData.end(), 6, std::uint8_t(0xEE));
  // The same planes as the plain case, but behind non-empty sections. A reader that did not skip
  // by the stored lengths would take section bytes for the compression field or pixels.
  PsdSections withSections = Raw(PsdPlanes({kRed, kGreen, kBlue}));
  withSections.resources = Bytes{'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 2, 0xAB, 0xCD};
  withSections.layers = Bytes(10, 0x5A);

  const std::vector<ReaderCase> cases = {
      {"RGB, 3 channels, raw", Psd(Psd3x2(), Raw(PsdPlanes({kRed, kGreen, kBlue}))), opaque},
      {"RGB, 4 channels, raw", Psd(Psd3x2(4), Raw(PsdPlanes({kRed, kGreen, kBlue, kAlpha}))), withAlpha},
      {"RGB, resources and layers skipped", Psd(Psd3x2(), withSections), opaque},
      {"the raw twin of the PackBits case",
       Psd(Psd3x2(), Raw(PsdPlanes({{0xAA, 0xAA, 0xAA, 0x01, 0x02, 0x03},
                                    {0x05, 0x05, 0x06, 0x07, 0x08, 0x09},
                                    {0x00, 0x00, 0x00, 0x0A, 0x0B, 0x0C}}))),
       packed},
      {"RGB, 3 channels, PackBits", Psd(Psd3x2(), packBits), packed},
      {"30 channels", Psd(Psd3x2(30), sections30), withAlpha},
  };
  for (const ReaderCase& c : cases) CheckLoad(u"image/psd", c);
}

// Reads a file not made by the writer helpers, so a misreading of the format shared by helpers and
// reader cannot hide here.
TEST(PhotoshopReaderTest, ReadsTheOutsideProgramsFile) {
  std::ifstream in(std::string(PICTURE_FIXTURES) + "/photoshop.psd", std::ios::binary);
  // Stream-buffer iterators deliver every byte, whereas formatted extraction would skip those that
  // look like white space.
  const Bytes file{std::istreambuf_iterator<char>(in), {}};
  // A fixture that cannot be opened also reads as empty. Stopping here keeps that apart from a
  // failure of the reader.
  ASSERT_FALSE(file.empty());
  CheckLoad(u"image/psd",
            {"photoshop.psd", file,
             Expected{3, 2, 12, 0x00022009,
                      {Concat({Pixel(255, 0, 0, 0xFF), Pixel(0, 255, 0, 0xFF), Pixel(0, 0, 255, 0xFF)}),
                       Concat({Pixel(16, 32, 48, 0xFF), Pixel(200, 100, 50, 0xFF),
                               Pixel(255, 255, 255, 0xFF)})}}});
}

TEST(PhotoshopReaderTest, RefusesWhatItDoesNotRead) {
  // Each change receives both header and sections, because some refusals depend on the two
  // together. The default planes make a file that loads when nothing is changed.
  auto with = [](auto change, PsdSections sections = Raw(PsdPlanes({kRed, kGreen, kBlue}))) {
    PsdHeader header = Psd3x2();
    change(header, sections);
    return Psd(header, sections);
  };
  const std::vector<ReaderCase> cases = {
      {"version 2", with([](PsdHeader& h, PsdSections&) { h.version = 2; }), std::nullopt},
      {"depth 16", with([](PsdHeader& h, PsdSections&) { h.depth = 16; }), std::nullopt},
      {"grey-scale", with([](PsdHeader& h, PsdSections&) { h.mode = 1; }), std::nullopt},
      {"indexed with a 768-byte table",
       with([](PsdHeader& h, PsdSections& s) {
         // The table is really present, so the refusal comes from the mode and not from a missing
         // section.
         h.mode = 2;
         s.modeData = Bytes(768, 0x33);
       }),
       std::nullopt},
      {"CMYK", with([](PsdHeader& h, PsdSections&) { h.mode = 4; }), std::nullopt},
      {"RGB with 2 channels", with([](PsdHeader& h, PsdSections&) { h.channels = 2; }), std::nullopt},
      {"compression 2", with([](PsdHeader&, PsdSections& s) { s.compression = 2; }), std::nullopt},
      {"a 20-byte file", Cut(with([](PsdHeader&, PsdSections&) {}), 20), std::nullopt},
  };
  for (const ReaderCase& c : cases) CheckLoad(u"image/psd", c);
}

TEST(PhotoshopReaderTest, HostileSizesLoadNothingOrABoundedImage) {
  PsdHeader huge = Psd3x2();
  // Both values fit a signed 32-bit integer, but their product does not, and neither does a row of
  // four-byte pixels. Size checks have to be made in a wider type or before multiplying.
  huge.width = huge.height = 0x7FFFFFFF;
  PsdSections shortTable;
  shortTable.compression = 1;
  shortTable.imageData = Bytes{0x00, 0x02, 0x00, 0x02};  // 2 of the 6 row counts
  PsdSections longRow;
  longRow.compression = 1;
  // Six counts take 12 bytes. The first claims 65535 bytes and the others 1 each, while only 4
  // bytes of row data follow.
  longRow.imageData = Concat({Bytes{0xFF, 0xFF, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, PackLiteral({9, 8, 7})});
  PsdSections pastTheEnd;
  pastTheEnd.compression = 1;
  // Each row has 3 pixels, so a repeat of 128 overruns it and only the first 3 values count. The
  // second row has a further literal after it is full; the reader must use the row count of 6 to
  // reach the next row, or green would start at the wrong byte.
  pastTheEnd.imageData = PsdPackedRows({PackRepeat(128, 0x44), Concat({PackRepeat(128, 0x55), PackLiteral({1, 2, 3})}),
                                        PackRepeat(3, 0), PackRepeat(3, 0), PackRepeat(3, 0), PackRepeat(3, 0)});
  // The 40 bytes are the 26-byte header, three empty section lengths and the compression field.
  // The cut at 40 + 6 + 6 + 5 leaves blue one byte short. In the PackBits cut the last repeat
  // keeps its header but loses its value.
  const std::vector<ReaderCase> cases = {
      {"height and width 0x7FFFFFFF", Psd(huge, Raw(PsdPlanes({kRed, kGreen, kBlue}))), std::nullopt},
      {"a row-count table longer than the file", Psd(Psd3x2(), shortTable), std::nullopt},
      {"a row count of 65535 in a short file", Psd(Psd3x2(), longRow), std::nullopt},
      {"raw planes cut inside the blue one",
       Cut(Psd(Psd3x2(), Raw(PsdPlanes({kRed, kGreen, kBlue}))), 40 + 6 + 6 + 5), std::nullopt},
      {"PackBits rows cut inside the last one",
       Cut(Psd(Psd3x2(), pastTheEnd), Psd(Psd3x2(), pastTheEnd).size() - 1), std::nullopt},
      {"repeat runs past the row's end", Psd(Psd3x2(), pastTheEnd),
       Expected{3, 2, 12, 0x00022009,
                {Concat({Pixel(0x44, 0, 0, 0xFF), Pixel(0x44, 0, 0, 0xFF), Pixel(0x44, 0, 0, 0xFF)}),
                 Concat({Pixel(0x55, 0, 0, 0xFF), Pixel(0x55, 0, 0, 0xFF), Pixel(0x55, 0, 0, 0xFF)})}}},
  };
  for (const ReaderCase& c : cases) CheckLoad(u"image/psd", c);
}

// Headers that claim the largest image the layer takes, in files that hold
// next to nothing: refused before any buffer of the claimed size is made.
TEST(ReaderCodecTest, HeadersClaimingMoreThanTheFileHoldsAllocateNothingLarge) {
  // At four bytes a pixel, 8192 x 8192 needs 256 MiB, so a buffer made before the file's size is
  // checked would stand out clearly.
  PsdHeader psd = Psd3x2();
  psd.width = psd.height = 8192;
  PsdSections packed;
  packed.compression = 1;
  // Every row two bytes, a run of 128: the rows are there, but could fill
  // only 128 of each row's 8192 pixels.
  packed.imageData = Bytes(3 * 8192 * 2, 0);
  // The counts are big-endian, so the odd indices are the low bytes; setting these to 2 gives the
  // pairs 0, 2.
  for (std::size_t i = 1; i < packed.imageData.size(); i += 2) packed.imageData[i] = 2;
  // There are 3 x 8192 = 24576 rows. With the counts, the image data come to 98304 bytes, still
  // far below the 1 MiB limit checked later.
  for (int row = 0; row < 3 * 8192; ++row) {
    const Bytes run = PackRepeat(128, 0x44);
    packed.imageData.insert(packed.imageData.end(), run.begin(), run.end());
  }
  TgaHeader tga = Tga24(2, 0x20);
  tga.width = tga.height = 8192;
  tga.depth = 32;
  TgaHeader tgaRle = tga;
  tgaRle.imageType = 10;
  const std::vector<std::pair<const char16_t*, ReaderCase>> cases = {
      {u"image/psd", {"a 40-byte Photoshop file of 8192 x 8192 raw", Psd(psd, Raw({})), std::nullopt}},
      {u"image/psd",
       {"8192 x 8192 in PackBits rows of two bytes each", Psd(psd, packed), std::nullopt}},
      {u"image/tga", {"an 18-byte Targa file of 8192 x 8192", Tga(tga, {}, {}), std::nullopt}},
      {u"image/tga",
       {"a run-length Targa file of 8192 x 8192 with one packet",
        Tga(tgaRle, {}, TgaRunPacket(128, {1, 2, 3, 4})), std::nullopt}},
  };
  // Confirms that the first case is only the header, the lengths and the compression field, with
  // no pixel byte.
  ASSERT_EQ(Psd(psd, Raw({})).size(), 40u);
  for (const auto& [mime, c] : cases) {
    // Created after all the files are built, so building them is not measured. The copy made by
    // StreamOf inside CheckLoad is, which the limit must allow for.
    LargestAllocation largest;
    const auto begun = std::chrono::steady_clock::now();
    CheckLoad(mime, c);
    // Work in proportion to the claimed size would take far longer, even on a
    // loaded machine; the bound leaves room for the machine's load.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(250)) << c.name;
    // Without the allocation hooks only the time limit applies.
    if (largest.Seen()) {
      EXPECT_LE(largest.Bytes(), 1u << 20) << c.name;
    }
  }
}

// The readers fill the codec interface but refuse to write, which must show as an error code and
// not as an empty file reported as saved.
TEST(ReaderCodecTest, ReadersCannotSave) {
  for (const char16_t* mime : {u"image/tga", u"image/psd"}) {
    const ImageCodecEntry* entry = FindImageCodecByMimeType(mime);
    ASSERT_NE(entry, nullptr);
    // A missing output pointer has to be refused before anything is written through it.
    EXPECT_EQ(entry->create(nullptr), E_INVALIDARG);
    CImageCodec* codec = nullptr;
    ASSERT_EQ(entry->create(&codec), S_OK);
    EXPECT_EQ(codec->Save(mime, StreamOf({}).Get(), nullptr), E_NOTIMPL);
    // The count of 2 proves that create handed over exactly one reference. The two releases below
    // give back this one and the first, and codec must not be used after them.
    EXPECT_EQ(codec->AddRef(), 2u);
    EXPECT_EQ(codec->Release(), 1u);
    EXPECT_EQ(codec->Release(), 0u);
  }
}

// ---- The codec table ------------------------------------------------------------------------
TEST(ImageCodecTableTest, RowsInLookupOrder) {
  // The columns are name, filter text, extensions and MIME type. The order of the rows is checked
  // as well, so inserting or moving a codec means changing this list.
  const char16_t* expected[][4] = {
      {u"Targa", u"Targa (*.tga)", u".tga", u"image/tga"},
      {u"Windows Bitmap", u"Windows Bitmap (*.bmp)", u".bmp;.ca7", u"image/bmp"},
      {u"JPEG", u"JPEG (*.jpg)", u".jpg", u"image/jpeg"},
      {u"GIF", u"CompuServe GIF (*.gif)", u".gif", u"image/gif"},
      {u"TIFF", u"TIFF (*.tif)", u".tif", u"image/tiff"},
      {u"PNG", u"PNG (*.png)", u".png", u"image/png"},
      {u"Photoshop", u"Photoshop (*.psd)", u".psd", u"image/psd"},
  };
  // Must stop on a mismatch, because the loop indexes expected by the table's size and could
  // otherwise run past its end.
  ASSERT_EQ(ImageCodecTable.size(), std::size(expected));
  for (std::size_t i = 0; i < ImageCodecTable.size(); ++i) {
    // Wrapped in strings so that the characters are compared and not the addresses of the
    // literals.
    EXPECT_EQ(std::u16string(ImageCodecTable[i].name), expected[i][0]);
    EXPECT_EQ(std::u16string(ImageCodecTable[i].filterText), expected[i][1]);
    EXPECT_EQ(std::u16string(ImageCodecTable[i].extensions), expected[i][2]);
    EXPECT_EQ(std::u16string(ImageCodecTable[i].mimeType), expected[i][3]);
  }
}

TEST(ImageCodecTableTest, FindsRowsByFileNameAndMimeType) {
  // Letter case does not matter, and each extension in a list such as .bmp;.ca7 counts. The
  // extension must match in full: .jpeg does not find .jpg. In dir.png/a the dot belongs to the
  // folder, so the file has no extension.
  const std::pair<const char16_t*, const char16_t*> byName[] = {
      {u"a.JPG", u"JPEG"},     {u"a.jpg", u"JPEG"},  {u"a.ca7", u"Windows Bitmap"},
      {u"A.BMP", u"Windows Bitmap"}, {u"x.tga", u"Targa"}, {u"x.TGA", u"Targa"},
      {u"x.psd", u"Photoshop"}, {u"/dir/b.tif", u"TIFF"}, {u"a.jpeg", nullptr},
      {u"a.tiff", nullptr},    {u"a", nullptr},      {u"dir.png/a", nullptr},
  };
  for (const auto& [name, row] : byName) {
    SCOPED_TRACE(platform::Utf16ToUtf8(name));
    const ImageCodecEntry* entry = FindImageCodecByPath(name);
    // A null row means that the lookup must find nothing; continue skips the checks that would
    // read through entry.
    if (!row) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::u16string(entry->name), row);
  }
  const std::pair<const char16_t*, const char16_t*> byMime[] = {
      {u"IMAGE/PNG", u"PNG"}, {u"image/png", u"PNG"}, {u"image/x-unknown", nullptr}};
  for (const auto& [mime, row] : byMime) {
    const ImageCodecEntry* entry = FindImageCodecByMimeType(mime);
    if (!row) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::u16string(entry->name), row);
  }
  // Null is an accepted argument for both lookups and finds nothing.
  EXPECT_EQ(FindImageCodecByMimeType(nullptr), nullptr);
  EXPECT_EQ(FindImageCodecByPath(nullptr), nullptr);
}

// Every file here holds the same valid Targa bytes, so the outcome depends on the name alone: the
// loader picks the codec by extension and does not look into the content.
TEST(ImageCodecTableTest, FilesMatchingNoRowDoNotLoad) {
  platform::test::TempDir folder;
  const Bytes targa = Tga(Tga24(), {}, Concat({D, E, F, A, B, C}));
  for (const char* name : {"a.jpeg", "a.tiff", "a"}) {
    SCOPED_TRACE(name);
    const auto path = folder / name;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the load opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(targa.data()),
                                               static_cast<std::streamsize>(targa.size()));
    CPictureImage picture;
    EXPECT_EQ(picture.LoadFromFile(path.u16string().c_str()), E_INVALIDARG);
    EXPECT_TRUE(picture.IsEmpty());
  }
  CPictureImage picture;
  const auto targaPath = folder / "x.TGA";
  std::ofstream(targaPath, std::ios::binary).write(reinterpret_cast<const char*>(targa.data()),
                                                  static_cast<std::streamsize>(targa.size()));
  EXPECT_EQ(picture.LoadFromFile(targaPath.u16string().c_str()), S_OK);
  EXPECT_EQ(picture.Description().Width, 3u);
  // The picture still holds the image loaded above. An unknown type must fail and also drop that
  // image, so callers cannot rely on the old picture after a failed load.
  EXPECT_EQ(picture.LoadFromStream(u"image/x-unknown", StreamOf(targa).Get()), E_INVALIDARG);
  EXPECT_TRUE(picture.IsEmpty()) << "a load starts by clearing";
}

// ---- Geometry -----------------------------------------------------------------------------------
struct FitCase {
  // The area to fit into, in edges and not sizes: {10, 10, 110, 60} is 100 wide and 50 high.
  RECT rect;
  LONG width;
  LONG height;
  RECT expected;
};

// The smaller of the two scales wins, with 1 as the limit. A 300 x 150 picture in 100 x 100
// becomes 100 x 50 and starts at (100 - 50) / 2 = 25 from the top. In the third case the area's
// own origin is added: 10 + (100 - 50) / 2 = 35.
TEST(PreviewGeometryTest, FitRectShrinksAndCentresWithoutEnlarging) {
  const FitCase cases[] = {
      {{0, 0, 100, 100}, 50, 20, {25, 40, 75, 60}},
      {{0, 0, 100, 100}, 300, 150, {0, 25, 100, 75}},
      {{10, 10, 110, 60}, 200, 200, {35, 10, 85, 60}},
      {{0, 0, 101, 101}, 51, 51, {25, 25, 76, 76}},
  };
  for (const FitCase& c : cases) {
    const RECT fitted = FitRect(c.rect, c.width, c.height);
    EXPECT_EQ(fitted.left, c.expected.left);
    EXPECT_EQ(fitted.top, c.expected.top);
    EXPECT_EQ(fitted.right, c.expected.right);
    EXPECT_EQ(fitted.bottom, c.expected.bottom);
  }
}

// Compares edge by edge without stopping, so one failure shows every wrong edge.
void ExpectRect(const RECT& actual, LONG left, LONG top, LONG right, LONG bottom) {
  EXPECT_EQ(actual.left, left);
  EXPECT_EQ(actual.top, top);
  EXPECT_EQ(actual.right, right);
  EXPECT_EQ(actual.bottom, bottom);
}

TEST(PreviewGeometryTest, PanePlacesThePictureAndItsCaption) {
  const RECT client{0, 0, 200, 150};
  // The caption is 13 high and starts at 150 - 13 - 2 = 135; the picture area ends 3 above it, at
  // 132. That area runs from 3 to 197 and from 3 to 132, so 40 x 30 starts at 3 + 154 / 2 = 80 and
  // 3 + 99 / 2 = 52, rounded down.
  const PreviewPaneGeometry small = ComputePreviewPaneGeometry(client, 13, SIZE{40, 30});
  ASSERT_TRUE(small.hasPicture);
  ExpectRect(small.picture, 80, 52, 120, 82);
  ASSERT_TRUE(small.hasCaption);
  EXPECT_EQ(small.caption, u"40 x 30");
  EXPECT_EQ(small.captionOrigin.x, 2);
  EXPECT_EQ(small.captionOrigin.y, 135);

  // Height limits this one: 129 x 400 / 300 = 172 wide, centred from 3 + (194 - 172) / 2 = 14. The
  // caption still gives the original size, not the shrunken one.
  const PreviewPaneGeometry large = ComputePreviewPaneGeometry(client, 13, SIZE{400, 300});
  ExpectRect(large.picture, 14, 3, 186, 132);
  EXPECT_EQ(large.caption, u"400 x 300");

  // With no picture the rectangle is still set, to the whole picture area, so hasPicture must be
  // tested and not the rectangle.
  const PreviewPaneGeometry none = ComputePreviewPaneGeometry(client, 13, SIZE{0, 0});
  EXPECT_FALSE(none.hasPicture);
  EXPECT_FALSE(none.hasCaption);
  EXPECT_TRUE(none.caption.empty());
  ExpectRect(none.picture, 3, 3, 197, 132);
}

TEST(PreviewGeometryTest, ColumnSplitsBetweenPaneAndActionList) {
  // The rectangles hold position and size, not edges. The list starts at 300 - 21 = 279 and takes
  // the 293 - 40 = 253 left beside the label. The pane ends at 276, 3 above the list, and the
  // label starts 1 above the list and reaches the same bottom edge.
  const PreviewColumnLayout with = ComputePreviewColumnLayout(293, 300, 21, 40, true);
  EXPECT_EQ(with.pane, (ColumnRect{0, 0, 293, 276}));
  EXPECT_EQ(with.label, (ColumnRect{0, 278, 40, 22}));
  EXPECT_EQ(with.list, (ColumnRect{40, 279, 253, 21}));
  // Without the list the pane gets the full height, with no gap kept at the bottom.
  const PreviewColumnLayout without = ComputePreviewColumnLayout(293, 300, 21, 40, false);
  EXPECT_EQ(without.pane, (ColumnRect{0, 0, 293, 300}));
}

}  // namespace
}  // namespace kiv2::test
