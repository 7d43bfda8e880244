// Loading screen-sized pictures, as the preview does at every selection
// change, against the bare decoding of the same bytes in the same run.
// Run by hand: taskset -c 0,1 kiv2_picture_bench
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "CPictureImage.h"
#include "platform/comptr.h"
#include "platform/stream.h"
#include "ratios.h"

namespace {

using platform::bench::Ratio;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The packed rows are built from whole runs of 128, so the width has to stay a multiple of 128
// (1920 / 128 = 15). Both sizes must also fit in 16 bits for the Targa header.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Seconds add up here on both sides over every round. The library may call a benchmark function
// more than once while it settles the iteration count, and because these are globals those rounds
// are counted too, the same number on each side.
Ratio g_targa{"LoadFromFile of a 24-bit Targa image / Qt's Targa reader"};
Ratio g_photoshop{"LoadFromStream of a PackBits Photoshop image / bare PackBits and interleave"};
Ratio g_png{"LoadFromFile of a PNG image / QImage::loadFromData"};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The folder is made on the first call and the same path is returned from then on. mkdtemp
// replaces the X characters in place, which is why the pattern is a writable string that is read
// back afterwards.
std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kiv2-picture-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

std::filesystem::path WriteFile(const char* name, const Bytes& bytes) {
  const auto path = Folder() / name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // caller can open the returned path.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A picture-like gradient with some texture.
std::uint8_t Sample(int x, int y, int channel) {
  // The value wraps at 256: Sample(100, 50, 0) is 100 + 150 + (5000 >> 7 = 39) = 289, stored as
  // 33. The channel changes the slopes, so the three planes differ.
  return static_cast<std::uint8_t>((x * (channel + 1) + y * (3 - channel) + ((x * y) >> 7)) & 0xFF);
}

// An 18-byte header, then uncompressed 24-bit pixels, then the footer. The 16-bit sizes go low
// byte first: 1920 is 0x0780, written as 0x80 and 0x07.
Bytes TargaFile() {
  Bytes file(18, 0);
  file[2] = 2;
  file[12] = kWidth & 0xFF;
  file[13] = kWidth >> 8;
  file[14] = kHeight & 0xFF;
  file[15] = kHeight >> 8;
  file[16] = 24;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) file.push_back(Sample(x, y, c));
  // The TGA 2.0 footer, without which Qt's reader refuses the file.
  file.insert(file.end(), 8, 0);
  // The signature is 17 characters and the string_view leaves out the literal's terminator, so the
  // closing zero is added by hand. With the 8 zero bytes before it the footer comes to 26 bytes.
  for (const char c : std::string_view("TRUEVISION-XFILE.")) file.push_back(static_cast<std::uint8_t>(c));
  file.push_back(0);
  return file;
}

// Backgrounds have long runs: each row of each channel is 15 runs of 128.
constexpr int kRunsPerRow = kWidth / 128;
// In PackBits a header byte n above 128 repeats the next byte 257 - n times. Here n is 129, giving
// 128 copies, so a row packs into 15 pairs, or 30 bytes. Each run takes the sample of its first
// pixel.
Bytes PackedRow(int y, int channel) {
  Bytes row;
  for (int run = 0; run < kRunsPerRow; ++run) {
    row.push_back(static_cast<std::uint8_t>(257 - 128));
    row.push_back(Sample(run * 128, y, channel));
  }
  return row;
}

// Builds a 26-byte header, three empty sections of a 4-byte zero length each, a 2-byte compression
// code, the table of row lengths and then the rows. The row lengths therefore begin at byte 40, an
// offset BM_PhotoshopStream repeats; change both together.
Bytes PhotoshopFile() {
  Bytes file{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
  // Photoshop numbers are stored high byte first: 1080 becomes 0, 0, 4, 0x38.
  auto put32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<std::uint8_t>(v >> s));
  };
  put32(kHeight);
  put32(kWidth);
  file.insert(file.end(), {0, 8, 0, 3});
  put32(0);
  put32(0);
  put32(0);
  file.insert(file.end(), {0, 1});
  // The packed lengths of all rows of all channels come before any row data, two bytes each. Every
  // entry here is 30.
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kHeight; ++y) {
      const auto size = PackedRow(y, c).size();
      file.push_back(static_cast<std::uint8_t>(size >> 8));
      file.push_back(static_cast<std::uint8_t>(size));
    }
  // The data is planar: all rows of channel 0, then of channel 1, then of channel 2, in the order
  // of the length table.
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kHeight; ++y) {
      const Bytes row = PackedRow(y, c);
      file.insert(file.end(), row.begin(), row.end());
    }
  return file;
}

Bytes PngFile() {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) image.setPixel(x, y, qRgb(Sample(x, y, 0), Sample(x, y, 1), Sample(x, y, 2)));
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return Bytes(data.begin(), data.end());
}

// The measured side reads the file from disk, while Qt decodes the bytes already in memory. Each
// side has its own block, so destroying the image falls inside its timing.
void BM_TargaFile(benchmark::State& state) {
  const Bytes bytes = TargaFile();
  const std::u16string path = WriteFile("screen.tga", bytes).u16string();
  for (auto _ : state) {
    auto start = Clock::now();
    {
      CPictureImage picture;
      if (picture.LoadFromFile(path.c_str()) != S_OK) state.SkipWithError("Targa load failed");
      benchmark::DoNotOptimize(picture.Description().Scan0);
    }
    g_targa.measured += Seconds(Clock::now() - start);
    start = Clock::now();
    {
      // Naming the format makes Qt use its Targa reader instead of guessing from the content. A
      // null image then means that no such reader took the bytes.
      const QImage theirs = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "TGA");
      if (theirs.isNull()) state.SkipWithError("Qt's Targa reader is missing");
      benchmark::DoNotOptimize(theirs.constBits());
    }
    g_targa.baseline += Seconds(Clock::now() - start);
  }
}
BENCHMARK(BM_TargaFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows expanded with no stream and no checks, into 32-bit pixels.
void BareUnpack(const Bytes& file, std::size_t dataStart, std::vector<std::uint8_t>& planes,
                std::vector<std::uint32_t>& pixels) {
  // Skips the length table, 3 * 1080 * 2 = 6480 bytes. It isn't needed, since every row is known
  // to hold kRunsPerRow runs.
  const std::uint8_t* in = file.data() + dataStart + std::size_t{3} * kHeight * 2;
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kHeight; ++y) {
      // The first factor is widened to size_t so the whole offset is computed in that type.
      // Channel 1, row 0 starts at 1080 * 1920 = 2,073,600.
      std::uint8_t* out = planes.data() + (std::size_t{static_cast<unsigned>(c)} * kHeight + y) * kWidth;
      for (int run = 0; run < kRunsPerRow; ++run) {
        // Valid only for repeat headers, which are all that PackedRow writes: 257 - 129 = 128. A
        // literal run would be misread here.
        const unsigned count = 257u - in[0];
        std::memset(out, in[1], count);
        out += count;
        in += 2;
      }
    }
  // The three planes lie one after another, n bytes each, and are merged into opaque pixels of the
  // form 0xFFRRGGBB.
  const std::size_t n = std::size_t{kWidth} * kHeight;
  const std::uint8_t* r = planes.data();
  const std::uint8_t* g = r + n;
  const std::uint8_t* b = g + n;
  for (std::size_t i = 0; i < n; ++i)
    pixels[i] = 0xFF000000u | (std::uint32_t{r[i]} << 16) | (std::uint32_t{g[i]} << 8) | b[i];
}

void BM_PhotoshopStream(benchmark::State& state) {
  const Bytes bytes = PhotoshopFile();
  // Header, three section lengths and compression code: 40 bytes, the start of the row length
  // table.
  const std::size_t dataStart = 26 + 4 + 4 + 4 + 2;
  platform::ComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  for (auto _ : state) {
    LARGE_INTEGER zero{};
    // Writing, and each load after it, moves the stream position, so every round goes back to the
    // start. This is done before the clock is read.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    auto start = Clock::now();
    {
      CPictureImage picture;
      if (picture.LoadFromStream(u"image/psd", stream.Get()) != S_OK)
        state.SkipWithError("Photoshop load failed");
      benchmark::DoNotOptimize(picture.Description().Scan0);
    }
    g_photoshop.measured += Seconds(Clock::now() - start);
    start = Clock::now();
    {
      // Both buffers are allocated in each round, so the baseline pays for its memory as the
      // picture does.
      std::vector<std::uint8_t> planes(std::size_t{3} * kWidth * kHeight);
      std::vector<std::uint32_t> pixels(std::size_t{kWidth} * kHeight);
      BareUnpack(bytes, dataStart, planes, pixels);
      benchmark::DoNotOptimize(pixels.data());
    }  // freed inside the measurement, as the picture is
    g_photoshop.baseline += Seconds(Clock::now() - start);
  }
}
BENCHMARK(BM_PhotoshopStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngFile(benchmark::State& state) {
  const Bytes bytes = PngFile();
  const std::u16string path = WriteFile("screen.png", bytes).u16string();
  for (auto _ : state) {
    auto start = Clock::now();
    {
      CPictureImage picture;
      if (picture.LoadFromFile(path.c_str()) != S_OK) state.SkipWithError("PNG load failed");
      benchmark::DoNotOptimize(picture.Description().Width);
    }
    g_png.measured += Seconds(Clock::now() - start);
    start = Clock::now();
    {
      QImage theirs;
      theirs.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
      benchmark::DoNotOptimize(theirs.constBits());
    }
    g_png.baseline += Seconds(Clock::now() - start);
  }
}
BENCHMARK(BM_PngFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Must run before the folder is removed, because the benchmarks load their files from it. The
  // error_code overload keeps a failed removal from throwing, and the status is returned whatever
  // the cleanup did. If a filter left out both file benchmarks, Folder() creates the directory
  // here just to delete it.
  const int status = platform::bench::RunAndCheck(argc, argv, {&g_targa, &g_photoshop, &g_png}, 1.5);
  std::error_code ignored;
  std::filesystem::remove_all(Folder(), ignored);
  return status;
}
