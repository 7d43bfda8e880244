// Pictures decoded and drawn through Qt, and the image file dialog driven
// offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QSplitter>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CImageFileDialog.h"
#include "CPictureImage.h"
#include "CPreviewColumn.h"
#include "CPreviewPane.h"
#include "dialog_script.h"
#include "image_file_writer.h"
#include "platform/comptr.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/stream.h"
#include "platform/winres.h"
#include "registry_support.h"
#include "responders.h"
#include "test_support.h"

namespace kiv2::test {
namespace {

using platform::ComPtr;
using platform::test::DialogAction;
using platform::test::Do;
using platform::test::TempDir;
namespace fs = std::filesystem;

// Reads in binary mode so that no byte of a picture is translated. A missing fixture is not
// reported here: the stream stays closed, the iterators meet at once and the result is empty, so
// the failure shows in the load that follows.
Bytes ReadFixture(const char* name) {
  std::ifstream in(std::string(PICTURE_FIXTURES) + "/" + name, std::ios::binary);
  // The empty braces build the end-of-stream iterator that closes the range.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces a file of the same name. The stream is a temporary, so it is flushed and closed when
// the statement ends, and the file can be opened by the code under test as soon as this returns. A
// write error is not reported.
void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives empty bytes for a file that does not exist, just as for an empty one. The save tests
// compare with non-empty bytes, so a deleted file cannot pass for an untouched one.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Encodes in memory, where there is no file name to take an extension from, so the format has to
// be named. A failed save marks the test as failed but still returns whatever was written.
Bytes Encoded(const QImage& image, const char* format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return Bytes(data.begin(), data.end());
}

QImage Filled(int width, int height, Qt::GlobalColor colour) {
  // The constructor leaves the pixels uninitialised; the fill is what gives them defined values.
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// The result is a temporary in the callers, so a pointer from c_str() on it is good until the end
// of that full statement and must not be stored.
std::u16string Wide(const fs::path& path) { return path.u16string(); }

// A bottom-up 24-bit Targa image of 2 x 2 red pixels, as the readers take it.
Bytes RedTarga(std::uint16_t width = 2, std::uint16_t height = 2) {
  TgaHeader header;
  header.width = width;
  header.height = height;
  Bytes pixels;
  // Targa stores blue, green, red, so 00 00 FF is one red pixel. Rows have no padding: the default
  // 2 x 2 picture takes 2 * 2 * 3 = 12 bytes.
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {0x00, 0x00, 0xFF});
  return Tga(header, {}, pixels);
}

// Upright 3 x 2 Targa image of six colours.
Bytes SixColourTarga() {
  TgaHeader header;
  header.width = 3;
  header.height = 2;
  // Bit 0x20 puts the origin at the top, so the first three triples below are the upper row.
  // Without it the two rows would come out swapped.
  header.descriptor = 0x20;
  // Triples are blue, green, red: 0,0,255 is red, then green and blue fill the upper row; white,
  // black and 0,255,255, which is yellow, fill the lower one.
  return Tga(header, {}, Bytes{0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 255});
}
// Indexed [y][x], row first, in the same order as the pixels of SixColourTarga. The two tables
// have to be changed together.
const QRgb kSixColours[2][3] = {{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)},
                                {qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(255, 255, 0)}};

// The ASSERT lines leave just this helper, not the calling test, which goes on with its next
// statement. Emptiness and size are checked before the loop because Image() and pixel() need a
// picture of that size.
void ExpectSixColours(const CPictureImage& picture) {
  ASSERT_FALSE(picture.IsEmpty());
  const QImage& image = picture.Image()->ToQImage();
  ASSERT_EQ(image.size(), QSize(3, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(image.pixel(x, y), kSixColours[y][x]) << x << ", " << y;
}

// GoogleTest builds a new fixture for each test, so tests share neither folder nor picture. Within
// a test picture_ is loaded again and again on purpose: that is how the tests see what a failing
// load does to the picture held before.
class PictureFilesTest : public ::testing::Test {
 protected:
  fs::path Write(const char* name, const Bytes& bytes) {
    const fs::path path = folder_ / name;
    WriteFile(path, bytes);
    return path;
  }
  // The converted path lives until the call returns, which is as long as the pointer is needed
  // here.
  HRESULT Load(const fs::path& path) { return picture_.LoadFromFile(Wide(path).c_str()); }

  // Declared before picture_ and therefore destroyed after it, so the picture is gone by the time
  // the folder is.
  TempDir folder_;
  CPictureImage picture_;
};

// ---- The platform's formats -------------------------------------------------------------------
TEST_F(PictureFilesTest, PlatformFormatsLoadWithTheirDescription) {
  // The same bitmap bytes are loaded under two extensions, and PNG bytes under a .bmp name, to
  // show that the extension does not decide how a file is decoded.
  const Bytes bmp = ReadFixture("three_by_two.bmp");
  const std::pair<const char*, Bytes> files[] = {
      {"a.bmp", bmp},
      {"a.ca7", bmp},
      {"a.jpg", Encoded(Filled(8, 6, Qt::red), "JPEG")},
      {"a.gif", ReadFixture("two_frames.gif")},
      {"a.png", Encoded(Filled(40, 30, Qt::green), "PNG")},
      {"a.tif", ReadFixture("two_pages.tif")},
      {"png-bytes.bmp", Encoded(Filled(5, 7, Qt::blue), "PNG")},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    // ASSERT rather than EXPECT: the lines below dereference Image(), which needs a loaded
    // picture.
    ASSERT_EQ(Load(Write(name, bytes)), S_OK);
    const QImage& image = picture_.Image()->ToQImage();
    const BitmapDescription& d = picture_.Description();
    EXPECT_EQ(d.Width, static_cast<UINT>(image.width()));
    EXPECT_EQ(d.Height, static_cast<UINT>(image.height()));
    // The stride counts whole rows with their padding. QImage aligns rows to 4 bytes, so at 24
    // bits a row of 5 pixels would take 16 bytes, not 15.
    EXPECT_EQ(d.Stride, image.bytesPerLine());
    EXPECT_EQ(d.PixelFormat, picture_.Image()->Format());
    EXPECT_EQ(d.Scan0, nullptr) << "decoded by the platform: no pixel buffer of ours";
    EXPECT_GT(d.Width, 0u);
  }
  ASSERT_EQ(Load(Write("six.bmp", bmp)), S_OK);
  // The checked pixels are opposite corners of the 3 x 2 picture, bottom right and top left, so a
  // picture turned half round would fail both lines.
  EXPECT_EQ(picture_.Image()->ToQImage().pixel(2, 1), qRgb(255, 255, 255));
  EXPECT_EQ(picture_.Image()->ToQImage().pixel(0, 0), qRgb(255, 0, 0));

  // The reverse case of the PNG named .bmp: Targa bytes under a .png name are refused. The six.bmp
  // loaded just before must be gone as well, not left in place.
  EXPECT_EQ(Load(Write("targa-bytes.png", RedTarga())), E_FAIL) << "the content picks the decoder";
  EXPECT_TRUE(picture_.IsEmpty());
}

TEST_F(PictureFilesTest, MultiFrameImagesLoadWithTheirFirstFrameActive) {
  for (const char* name : {"two_frames.gif", "two_pages.tif"}) {
    SCOPED_TRACE(name);
    // Keeps the extension with its dot and drops the rest of the name, so two_pages.tif is written
    // as x.tif.
    const std::string file = std::string("x") + fs::path(name).extension().string();
    ASSERT_EQ(Load(Write(file.c_str(), ReadFixture(name))), S_OK);
    EXPECT_EQ(picture_.FrameCount(), 2u);
    EXPECT_EQ(picture_.ActiveFrame(), 0u);
    // QColor built from a QRgb ignores the alpha, so the colours alone are compared.
    EXPECT_EQ(QColor(picture_.Image()->ToQImage().pixel(1, 1)), QColor(Qt::red)) << "frame 0 is red";
  }
}

TEST_F(PictureFilesTest, FilesThatCannotBeReadLeaveThePictureEmpty) {
  // Loads a good picture first, so that IsEmpty() below shows that the failure cleared it and not
  // merely that nothing was ever loaded.
  ASSERT_EQ(Load(Write("good.tga", RedTarga())), S_OK);
  EXPECT_EQ(picture_.LoadFromFile(u""), E_INVALIDARG);
  EXPECT_TRUE(picture_.IsEmpty());
  EXPECT_EQ(picture_.LoadFromFile(nullptr), E_INVALIDARG);
  EXPECT_EQ(Load(folder_ / "missing.png"), E_FAIL);
  // A folder with a picture's name. The test asks for a failure but leaves open which code it is,
  // unlike the missing file above, where E_FAIL is expected.
  fs::create_directory(folder_ / "folder.png");
  EXPECT_TRUE(FAILED(Load(folder_ / "folder.png")));
  EXPECT_TRUE(picture_.IsEmpty());

  const fs::path held = Write("held.tga", RedTarga());
  // Share mode 0 refuses any other open of the file while this handle exists, which Load has to
  // report as E_ACCESSDENIED rather than the general E_FAIL.
  const HANDLE handle = CreateFileW(Wide(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Load(held), E_ACCESSDENIED);
  CloseHandle(handle);
  // The same file loads once the handle is closed, which proves that the handle and not the
  // content caused the refusal.
  EXPECT_EQ(Load(held), S_OK);
}

TEST_F(PictureFilesTest, AFileOverTheLimitIsRefusedBeforeItIsRead) {
  const fs::path large = folder_ / "video.png";
  // The file starts as a valid PNG, so the size is the sole reason left for refusing it.
  WriteFile(large, Encoded(Filled(4, 4, Qt::red), "PNG"));
  // Extends the file with zeros to 314,572,800 bytes. The distinct E_OUTOFMEMORY below tells this
  // refusal from a decoder's E_FAIL.
  fs::resize_file(large, std::uintmax_t{300} * 1024 * 1024);  // sparse
  EXPECT_EQ(Load(large), E_OUTOFMEMORY);
  EXPECT_TRUE(picture_.IsEmpty());
}

TEST_F(PictureFilesTest, AFailingLoadFreesTheReadersBuffer) {
  ASSERT_EQ(Load(Write("good.tga", SixColourTarga())), S_OK);
  // A Targa picture keeps its pixels in the reader's own buffer, so Scan0 is set here, while it is
  // null for the formats the platform decodes. This makes the null check after the failing load
  // meaningful.
  ASSERT_NE(picture_.Description().Scan0, nullptr);
  // Ten bytes are fewer than the 18 of a Targa header, so the reader has to fail before it reaches
  // any pixels.
  EXPECT_EQ(Load(Write("bad.tga", Bytes(10, 0))), E_FAIL);
  EXPECT_TRUE(picture_.IsEmpty());
  EXPECT_EQ(picture_.Description().Scan0, nullptr);  // the leak check sees the rest
}

// ---- Saving -------------------------------------------------------------------------------------
TEST_F(PictureFilesTest, SavedPicturesLoadAgainWithTheirPixels) {
  ASSERT_EQ(Load(Write("six.tga", SixColourTarga())), S_OK);
  // PNG is lossless, which allows an exact comparison of the pixels after the round trip.
  const fs::path saved = folder_ / "six.png";
  ASSERT_EQ(picture_.SaveToFile(Wide(saved).c_str()), S_OK);
  // A second picture object does the reading, so the pixels checked must come from the file and
  // not from what picture_ still holds.
  CPictureImage again;
  ASSERT_EQ(again.LoadFromFile(Wide(saved).c_str()), S_OK);
  ExpectSixColours(again);
}

TEST_F(PictureFilesTest, FailedSavesLeaveTheFileAsItWas) {
  const Bytes before{'o', 'l', 'd'};
  // The extension picks the outcome, and the three failing codes differ, so a caller can tell them
  // apart: E_NOTIMPL for .tga and .psd, E_FAIL for .gif, E_INVALIDARG for .xyz.
  const std::pair<const char*, HRESULT> saves[] = {
      {"out.tga", E_NOTIMPL}, {"out.psd", E_NOTIMPL}, {"out.gif", E_FAIL}, {"out.xyz", E_INVALIDARG}};
  ASSERT_EQ(Load(Write("six.tga", SixColourTarga())), S_OK);
  for (const auto& [name, expected] : saves) {
    SCOPED_TRACE(name);
    // The target exists with known content before the save. A save that opened or truncated it
    // before finding out that it cannot encode would fail the comparison below.
    const fs::path path = Write(name, before);
    EXPECT_EQ(picture_.SaveToFile(Wide(path).c_str()), expected);
    EXPECT_EQ(ReadFile(path), before);
  }
  EXPECT_EQ(picture_.SaveToFile(u""), E_INVALIDARG);
  CPictureImage empty;
  const fs::path path = Write("empty.png", before);
  // The name is a valid .png this time, so the empty picture is what causes E_UNEXPECTED.
  EXPECT_EQ(empty.SaveToFile(Wide(path).c_str()), E_UNEXPECTED);
  EXPECT_EQ(ReadFile(path), before);

  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(picture_.SaveToStream(u"IMAGE/PNG", stream.Get()), E_FAIL) << "the encoder's type is exact";
  // Same picture and same stream as the line above with just the case of the type changed, so the
  // refusal there came from the spelling.
  EXPECT_EQ(picture_.SaveToStream(u"image/png", stream.Get()), S_OK);
  EXPECT_EQ(picture_.SaveToStream(u"image/x-unknown", stream.Get()), E_INVALIDARG);
  EXPECT_EQ(picture_.SaveToStream(u"image/png", nullptr), E_INVALIDARG);
}

// ---- Drawing and resizing -------------------------------------------------------------------
TEST_F(PictureFilesTest, DrawsScaledIntoTheRectangle) {
  QImage target(40, 40, QImage::Format_RGB32);
  target.fill(Qt::white);
  QPainter painter(&target);
  // The painter is valid here and nothing has been loaded yet, so the missing picture is what is
  // reported.
  EXPECT_EQ(picture_.Draw(&painter, 0, 0, 10, 10), E_UNEXPECTED);
  ASSERT_EQ(Load(Write("red.tga", RedTarga())), S_OK);
  EXPECT_EQ(picture_.Draw(nullptr, 0, 0, 10, 10), E_INVALIDARG);
  EXPECT_EQ(picture_.DrawRect(&painter, nullptr), E_INVALIDARG);
  // Right and bottom are exclusive: 10 to 20 covers ten pixels, 10 through 19. The 2 x 2 picture
  // is therefore enlarged five times in both directions.
  const RECT rect{10, 10, 20, 20};
  ASSERT_EQ(picture_.DrawRect(&painter, &rect), S_OK);
  // Ends the painting before the pixels are read back.
  painter.end();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      // Checks all 1600 pixels, not just the inside: 400 have to be red and the rest still white,
      // so drawing one pixel too far is caught too.
      const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
      ASSERT_EQ(QColor(target.pixel(x, y)), QColor(inside ? Qt::red : Qt::white)) << x << ", " << y;
    }
  // This painter was never begun on a device. It is not null, so it passes the argument check and
  // fails later, with E_FAIL instead of E_INVALIDARG.
  QPainter inactive;
  EXPECT_EQ(picture_.DrawRect(&inactive, &rect), E_FAIL);
}

TEST_F(PictureFilesTest, ResizesWithinTheImage) {
  EXPECT_FALSE(picture_.Resize(1, 1)) << "empty";
  ASSERT_EQ(Load(Write("six.tga", SixColourTarga())), S_OK);
  // -1 stands for the present size in that direction, so this succeeds and must leave size and
  // pixels unchanged.
  EXPECT_TRUE(picture_.Resize(-1, -1));
  EXPECT_EQ(picture_.Description().Width, 3u);
  EXPECT_EQ(picture_.Description().Height, 2u);
  ExpectSixColours(picture_);
  // A refusal returns false and keeps the picture as it was, which the width check below confirms.
  EXPECT_FALSE(picture_.Resize(5, 5)) << "never enlarged";
  EXPECT_EQ(picture_.Description().Width, 3u);
  // Both sizes are taken as given, without keeping proportions: 3 x 2 becomes 2 x 1.
  EXPECT_TRUE(picture_.Resize(2, 1));
  EXPECT_EQ(picture_.Description().Width, 2u);
  EXPECT_EQ(picture_.Description().Height, 1u);
  EXPECT_EQ(picture_.Description().Scan0, nullptr) << "the reader's buffer is released";
  EXPECT_EQ(picture_.Image()->Width(), 2);
  EXPECT_FALSE(picture_.Resize(0, 1));
}

// ---- Bitmaps from memory and resources ---------------------------------------------------------
struct Dib {
  BITMAPINFO info{};
  // Room for exactly two rows of 8 bytes, the largest picture TwoByTwo describes.
  BYTE bits[16]{};
};

Dib TwoByTwo(bool topDown) {
  Dib dib;
  dib.info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  dib.info.bmiHeader.biWidth = 2;
  // A negative height marks rows stored from the top down; a positive one means the lowest row
  // comes first.
  dib.info.bmiHeader.biHeight = topDown ? -2 : 2;
  dib.info.bmiHeader.biPlanes = 1;
  dib.info.bmiHeader.biBitCount = 24;
  dib.info.bmiHeader.biCompression = BI_RGB;
  // Rows of 8 bytes (6 and padding), B G R: red green / blue white upright.
  const BYTE top[8] = {0, 0, 255, 0, 255, 0, 0, 0};
  const BYTE bottom[8] = {255, 0, 0, 255, 255, 255, 0, 0};
  // Swaps the stored rows to match the sign of the height, so both variants describe the same
  // upright picture. With topDown false the first 8 bytes are the blue and white row.
  std::memcpy(dib.bits, topDown ? top : bottom, 8);
  std::memcpy(dib.bits + 8, topDown ? bottom : top, 8);
  return dib;
}

TEST_F(PictureFilesTest, LoadsDeviceIndependentBitmapsUpright) {
  for (const bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    const Dib dib = TwoByTwo(topDown);
    ASSERT_EQ(picture_.LoadFromDib(&dib.info, dib.bits), S_OK);
    ASSERT_FALSE(picture_.IsEmpty());
    const QImage& image = picture_.Image()->ToQImage();
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(0, 1), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(1, 1), qRgb(255, 255, 255));
    EXPECT_EQ(picture_.Description().Scan0, nullptr);
  }
  // Starts from a valid bitmap and spoils one header field, so that field must be the cause.
  // LoadFromDib answers S_OK even when it declines, which means that a caller has to ask IsEmpty()
  // to learn the outcome.
  const auto refused = [&](auto change) {
    Dib dib = TwoByTwo(false);
    change(dib.info.bmiHeader);
    EXPECT_EQ(picture_.LoadFromDib(&dib.info, dib.bits), S_OK);
    EXPECT_TRUE(picture_.IsEmpty());
  };
  refused([](BITMAPINFOHEADER& h) { h.biBitCount = 7; });
  // Rows of 20000 pixels would take 60000 bytes while bits holds 16, so this has to be declined
  // from the header, before any pixel is read.
  refused([](BITMAPINFOHEADER& h) { h.biWidth = 20000; });
  // INT32_MIN has no positive counterpart in 32 bits; negating it to get the number of rows would
  // overflow.
  refused([](BITMAPINFOHEADER& h) { h.biHeight = INT32_MIN; });
  // 12 is smaller than the 40 bytes of BITMAPINFOHEADER, so the header claims not to contain the
  // fields read from it.
  refused([](BITMAPINFOHEADER& h) { h.biSize = 12; });
  refused([](BITMAPINFOHEADER& h) { h.biCompression = 1; });
  EXPECT_EQ(picture_.LoadFromDib(nullptr, nullptr), S_OK);
}

TEST_F(PictureFilesTest, LoadsBitmapResources) {
  // One resource under its two spellings: the number packed into the pointer itself, and the
  // string "#401" that names the same number.
  for (LPCWSTR name : {MAKEINTRESOURCEW(401), static_cast<LPCWSTR>(u"#401")}) {
    ASSERT_EQ(picture_.LoadFromResource(ThisModule(), name), S_OK);
    ASSERT_FALSE(picture_.IsEmpty());
    EXPECT_EQ(picture_.Description().Width, 3u);
    EXPECT_EQ(picture_.Image()->ToQImage().pixel(1, 1), qRgb(200, 100, 50));
  }
  // A missing resource follows the rule of LoadFromDib: S_OK with an empty picture. The earlier
  // loads filled picture_, so it must have been cleared.
  EXPECT_EQ(picture_.LoadFromResource(ThisModule(), MAKEINTRESOURCEW(999)), S_OK);
  EXPECT_TRUE(picture_.IsEmpty());
  EXPECT_EQ(picture_.LoadFromResource(ThisModule(), u"named"), S_OK);
  EXPECT_TRUE(picture_.IsEmpty());
}

// ---- Against Qt's own Targa reader ------------------------------------------------------------
TEST(TargaDifferentialTest, UncompressedPixelsMatchQtsReader) {
  // A fixed seed gives the same pixels on every run, so a mismatch can be reproduced.
  std::mt19937 random(20261214);
  int compared = 0;
  // The loops make 2 * 9 * 3 * 2 = 108 files. Widths 1 to 9 include rows whose length is not a
  // multiple of 4, where a wrong stride would shift the pixels.
  for (const std::uint8_t depth : {24, 32})
    for (std::uint16_t width = 1; width <= 9; ++width)
      for (std::uint16_t height = 1; height <= 3; ++height)
        for (const bool topDown : {false, true}) {
          TgaHeader header;
          header.width = width;
          header.height = height;
          header.depth = depth;
          // 32-bit files name their 8 alpha bits, so that Qt keeps the alpha too.
          header.descriptor = static_cast<std::uint8_t>((topDown ? 0x20 : 0) | (depth == 32 ? 8 : 0));
          // Rows are packed without padding: the largest file, 9 x 3 at 32 bits, has 108 bytes of
          // pixels.
          Bytes pixels(static_cast<std::size_t>(width) * height * (depth / 8));
          for (auto& b : pixels) b = static_cast<std::uint8_t>(random());
          // Qt's reader takes only files with the 2.0 footer.
          const Bytes file = Concat({Tga(header, {}, pixels), TgaFooter()});
          SCOPED_TRACE(testing::Message() << int(depth) << " bits, " << width << " x " << height
                                          << (topDown ? " top-down" : " bottom-up"));
          const QImage theirs = QImage::fromData(file.data(), static_cast<int>(file.size()), "TGA");
          // Files that Qt declines are skipped rather than failed; the count after the loops keeps
          // the test from passing with nothing compared.
          if (theirs.isNull()) continue;
          ComPtr<IStream> stream;
          ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
          ASSERT_EQ(stream->Write(file.data(), static_cast<ULONG>(file.size()), nullptr), S_OK);
          LARGE_INTEGER zero{};
          // Writing left the position at the end of the stream, and the picture is read from the
          // current position.
          ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
          CPictureImage picture;
          ASSERT_EQ(picture.LoadFromStream(u"image/tga", stream.Get()), S_OK);
          const QImage& ours = picture.Image()->ToQImage();
          ASSERT_EQ(ours.size(), theirs.size());
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) ASSERT_EQ(ours.pixel(x, y), theirs.pixel(x, y)) << x << ", " << y;
          ++compared;
        }
  EXPECT_GT(compared, 50) << "Qt's reader took too few of the files to compare";
}

// ---- The dialog -----------------------------------------------------------------------------------
constexpr int kPane = 1001;
// These numbers have to match the ids the dialog gives its controls, because the tests find the
// widgets by them.
constexpr int kActionList = 1002;
constexpr int kActionLabel = 1003;

class ImageFileDialogTest : public ::testing::Test {
 protected:
  // Creates exactly four entries: two pictures, a text file and a folder. OpenFolder waits for
  // that number, so an entry added here has to be counted there too.
  void SetUp() override {
    png_ = folder_ / "a.png";
    ASSERT_TRUE(Filled(40, 30, Qt::green).save(QString::fromStdString(png_.string()), "PNG"));
    text_ = folder_ / "notes.txt";
    WriteFile(text_, Bytes{'n', 'o', 't', 'e', 's'});
    sub_ = folder_ / "sub";
    fs::create_directory(sub_);
    gif_ = folder_ / "b.gif";
    WriteFile(gif_, ReadFixture("two_frames.gif"));
  }

  // Returns null when the dialog has no such view or the view uses another model. The object name
  // "listView" belongs to Qt's own file dialog widget, so this relies on that dialog being shown.
  static QFileSystemModel* Model(QDialog& dialog) {
    auto* view = dialog.findChild<QListView*>("listView");
    return view ? qobject_cast<QFileSystemModel*>(view->model()) : nullptr;
  }

  // Shows the folder and waits, bounded, until its four entries are listed.
  DialogAction OpenFolder() {
    // Builds an action that runs later, inside the dialog. It captures the fixture by pointer,
    // which holds because the scripts run within the test body.
    return Do([this](QDialog& dialog) {
      auto* fileDialog = qobject_cast<QFileDialog*>(&dialog);
      ASSERT_NE(fileDialog, nullptr);
      const QString folder = QString::fromStdString(folder_.path().string());
      fileDialog->setDirectory(folder);
      QFileSystemModel* model = Model(dialog);
      ASSERT_NE(model, nullptr);
      QElapsedTimer timer;
      timer.start();
      // QFileSystemModel lists folders in the background and delivers the entries through the
      // event loop, so events have to be processed while waiting; sleeping would never fill it.
      // The wait gives up after 5 seconds.
      while (model->rowCount(model->index(folder)) < 4 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      ASSERT_EQ(model->rowCount(model->index(folder)), 4) << "the folder was not listed in time";
    });
  }

  // Makes the entry the current item of the file list, as a click does.
  static DialogAction Select(const fs::path& path) {
    // The path is captured by value because the action runs after Select has returned.
    return Do([path](QDialog& dialog) {
      auto* view = dialog.findChild<QListView*>("listView");
      ASSERT_NE(view, nullptr);
      // The index is meant to be asked for after OpenFolder has listed the folder, which is why
      // the scripts put that action first.
      const QModelIndex index = Model(dialog)->index(QString::fromStdString(path.string()));
      ASSERT_TRUE(index.isValid());
      view->setCurrentIndex(index);
    });
  }

  static CPreviewPane* Pane(QDialog& dialog) {
    return platform::test::Control<CPreviewPane>(&dialog, kPane);
  }

  // Paints the pane now and answers what it showed.
  static std::pair<std::u16string, bool> Painted(QDialog& dialog) {
    CPreviewPane* pane = Pane(dialog);
    if (!pane) return {u"(no pane)", false};
    // Renders the pane immediately instead of waiting for a paint event, so the two values read
    // next describe the current selection.
    pane->grab();
    return {pane->PaintedCaption(), pane->PaintedNotAvailable()};
  }

  TempDir folder_;
  fs::path png_, text_, sub_, gif_;
  platform::test::ScopedFileDialogResponder real_{nullptr};
};

TEST_F(ImageFileDialogTest, PreviewShowsTheSelectedPictureAndItsSize) {
  CImageFileDialog dialog(nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
  // Starts with -1 so that a size of 0 read later must have been written by the call.
  SIZE size{-1, -1};
  const INT_PTR result = platform::test::RunWithDialog(
      [&] { return dialog.Run(); },
      {OpenFolder(), Select(png_), Do([&](QDialog& d) {
         EXPECT_EQ(dialog.GetImageSize(&size), S_OK);
         EXPECT_EQ(size.cx, 40);
         EXPECT_EQ(size.cy, 30);
         const auto [caption, notAvailable] = Painted(d);
         EXPECT_EQ(caption, u"40 x 30");
         EXPECT_FALSE(notAvailable);
         EXPECT_EQ(dialog.SelectedPath(), Wide(png_));
       }),
       Select(text_), Do([&](QDialog& d) {
         // A file that is no picture is not an error for GetImageSize: it answers S_OK with 0 x 0,
         // which also shows that the 40 x 30 of the selection before was dropped.
         EXPECT_EQ(dialog.GetImageSize(&size), S_OK);
         EXPECT_EQ(size.cx, 0);
         EXPECT_EQ(size.cy, 0);
         const auto [caption, notAvailable] = Painted(d);
         EXPECT_EQ(caption, u"");
         EXPECT_TRUE(notAvailable) << "Preview Not Available.";
       }),
       Select(sub_), Do([&](QDialog& d) {
         EXPECT_EQ(dialog.GetImageSize(&size), S_OK);
         EXPECT_EQ(size.cx, 0);
         const auto [caption, notAvailable] = Painted(d);
         EXPECT_EQ(caption, u"");
         EXPECT_TRUE(notAvailable);
       }),
       Select(gif_), Do([&](QDialog&) {
         EXPECT_EQ(dialog.GetImageSize(&size), S_OK);
         EXPECT_EQ(size.cx, 4);
         EXPECT_EQ(size.cy, 3);
         EXPECT_EQ(dialog.PreviewPicture().FrameCount(), 2u);
         EXPECT_EQ(dialog.PreviewPicture().ActiveFrame(), 0u);
       }),
       platform::test::Reject()});
  // 2 is what Run returns when the dialog is rejected; accepting it gives 1.
  EXPECT_EQ(result, 2);
  EXPECT_EQ(dialog.GetImageSize(nullptr), E_INVALIDARG);
  // size still holds 4 x 3 from the last selection, so the zeros checked below were written by
  // this call.
  EXPECT_EQ(dialog.GetMinPreviewSize(&size), S_OK);
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(size.cy, 0);
}

TEST_F(ImageFileDialogTest, AcceptAnswersOneWithTheFullPath) {
  CImageFileDialog dialog(nullptr, OFN_HIDEREADONLY);
  const INT_PTR result = platform::test::RunWithDialog(
      [&] { return dialog.Run(); }, {OpenFolder(), Select(png_), platform::test::Accept()});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(dialog.FileName(), Wide(png_));
  EXPECT_EQ(dialog.ChosenAction(), -1);

  // Runs the same object a second time, to show that the accepted first run does not leak into the
  // result of the second.
  const INT_PTR cancelled =
      platform::test::RunWithDialog([&] { return dialog.Run(); }, {platform::test::Reject()});
  EXPECT_EQ(cancelled, 2);
}

TEST_F(ImageFileDialogTest, WithoutActionsThePaneTakesTheWholeColumn) {
  CImageFileDialog dialog(nullptr, OFN_HIDEREADONLY);
  const INT_PTR result = platform::test::RunWithDialog(
      [&] { return dialog.Run(); },
      {OpenFolder(), Do([&](QDialog& d) {
         auto* label = platform::test::Control<QLabel>(&d, kActionLabel);
         auto* list = platform::test::Control<QComboBox>(&d, kActionList);
         // An ASSERT in an action leaves just that lambda; the rest of the script still runs, so
         // the dialog gets closed.
         ASSERT_TRUE(label && list);
         EXPECT_FALSE(label->isVisible());
         EXPECT_FALSE(list->isVisible());
         CPreviewPane* pane = Pane(d);
         ASSERT_NE(pane, nullptr);
         // With the list and its label hidden, no strip may be left free below the pane.
         EXPECT_EQ(pane->height(), pane->parentWidget()->height());
       }),
       Select(png_), platform::test::Accept()});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(dialog.ChosenAction(), -1);
}

TEST_F(ImageFileDialogTest, TheChosenActionIsReadBackAfterClosing) {
  CImageFileDialog dialog(nullptr, OFN_HIDEREADONLY);
  // Semicolons separate the entries and the empty one between the two is dropped, so the indexes
  // are Replace 0, Tile 1 and Center 2.
  dialog.SetActionList(u"Replace;;Tile;Center");
  const INT_PTR accepted = platform::test::RunWithDialog(
      [&] { return dialog.Run(); },
      {OpenFolder(), Do([&](QDialog& d) {
         auto* label = platform::test::Control<QLabel>(&d, kActionLabel);
         auto* list = platform::test::Control<QComboBox>(&d, kActionList);
         ASSERT_TRUE(label && list);
         EXPECT_TRUE(label->isVisible());
         EXPECT_TRUE(list->isVisible());
         EXPECT_TRUE(list->isEnabled());
         ASSERT_EQ(list->count(), 3) << "the empty entry is left out";
         EXPECT_EQ(list->itemText(1), "Tile");
         EXPECT_EQ(list->currentIndex(), 0);
         CPreviewPane* pane = Pane(d);
         ASSERT_NE(pane, nullptr);
         // QRect::bottom() is the last row inside the pane, so any value up to the label's top
         // means that the two do not overlap.
         EXPECT_LE(pane->geometry().bottom(), label->geometry().top()) << "the list goes under the pane";
       }),
       platform::test::SelectItem(platform::test::ById<QComboBox>(kActionList), 2), Select(png_),
       platform::test::Accept()});
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(dialog.ChosenAction(), 2);

  // Picks index 1 this time; the 2 left from the accepted run could otherwise pass for a value
  // read after Cancel.
  const INT_PTR cancelled = platform::test::RunWithDialog(
      [&] { return dialog.Run(); },
      {platform::test::SelectItem(platform::test::ById<QComboBox>(kActionList), 1),
       platform::test::Reject()});
  EXPECT_EQ(cancelled, 2);
  EXPECT_EQ(dialog.ChosenAction(), 1) << "kept after Cancel too";
}

TEST_F(ImageFileDialogTest, TheInitialFileNameServesOneRun) {
  CImageFileDialog dialog(nullptr, OFN_HIDEREADONLY);
  dialog.SetInitialFileName(Wide(png_).c_str());
  const QString expected = QString::fromStdString(png_.string());
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first run" : "second run");
    platform::test::RunWithDialog([&] { return dialog.Run(); },
                                  {Do([&](QDialog& d) {
                                     auto* fileDialog = qobject_cast<QFileDialog*>(&d);
                                     ASSERT_NE(fileDialog, nullptr);
                                     // The name has to be selected in the first run and absent in
                                     // the second, so one comparison with the flag covers both.
                                     EXPECT_EQ(fileDialog->selectedFiles().contains(expected), first);
                                   }),
                                   platform::test::Reject()});
  }
}

TEST_F(ImageFileDialogTest, TheFileViewAndThePaneShareTheWidth) {
  CImageFileDialog dialog(nullptr, OFN_HIDEREADONLY);
  int narrow = 0;
  auto widthsAt = [&](int dialogWidth, int* paneWidth) {
    // Copies the width and the pointer, since the action outlives the call that made it. narrow
    // and wide are locals of the test and outlive the dialog run.
    return Do([=](QDialog& d) {
      d.resize(dialogWidth, 500);
      auto* splitter = d.findChild<QSplitter*>("splitter");
      ASSERT_NE(splitter, nullptr);
      ASSERT_EQ(splitter->count(), 3);
      CPreviewPane* pane = Pane(d);
      ASSERT_NE(pane, nullptr);
      // Index 1 is the file view among the splitter's three parts, and its width is compared with
      // the pane's.
      QWidget* fileView = splitter->widget(1);
      QElapsedTimer timer;
      timer.start();
      // Events are processed at least once before the widths are compared, as the resize takes
      // effect through them. The loop ends when they are within 8 pixels or after 3 seconds.
      do QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      while (std::abs(pane->width() - fileView->width()) > 8 && timer.elapsed() < 3000);
      EXPECT_LE(std::abs(pane->width() - fileView->width()), 8)
          << "pane " << pane->width() << ", file view " << fileView->width();
      *paneWidth = pane->width();
    });
  };
  int wide = 0;
  platform::test::RunWithDialog([&] { return dialog.Run(); },
                                {widthsAt(800, &narrow), widthsAt(1200, &wide), platform::test::Reject()});
  // The dialog grows by 400 pixels. Shared evenly that is up to 200 for the pane, so 100 leaves a
  // margin for the remaining part of the splitter.
  EXPECT_GT(wide, narrow + 100);
}

class CountingDialog final : public CImageFileDialog {
 public:
  using CImageFileDialog::CImageFileDialog;
  void OnInitDone(HWND window) override {
    ++initDone;
    // Adds the loads counted so far in this run. The test sets loads to 0 before each run, so the
    // sum stays 0 exactly when no preview was loaded before this call.
    loadsBeforeInit += loads;
    if (!window) ++withoutWindow;
  }
  void LoadPreview(HWND window, LPCWSTR path) override {
    ++loads;
    // Counts first and then hands on to the base class, so the dialog still shows its preview.
    CImageFileDialog::LoadPreview(window, path);
  }
  int initDone = 0;
  int loads = 0;
  int loadsBeforeInit = 0;
  int withoutWindow = 0;
};

TEST_F(ImageFileDialogTest, InitDoneComesOncePerRunBeforeTheFirstSelection) {
  CountingDialog dialog(nullptr, OFN_HIDEREADONLY);
  for (int run = 1; run <= 2; ++run) {
    dialog.loads = 0;
    platform::test::RunWithDialog([&] { return dialog.Run(); },
                                  {OpenFolder(), Select(png_), Select(text_), platform::test::Reject()});
    EXPECT_EQ(dialog.initDone, run);
    // A lower bound, because the two selections account for two loads while the dialog may ask for
    // more. initDone on the other hand has to match the run number exactly.
    EXPECT_GE(dialog.loads, 2);
  }
  EXPECT_EQ(dialog.loadsBeforeInit, 0);
  EXPECT_EQ(dialog.withoutWindow, 0);
}

TEST_F(ImageFileDialogTest, TwoDialogsKeepTheirOwnPreview) {
  CImageFileDialog first(nullptr, OFN_HIDEREADONLY);
  CImageFileDialog second(nullptr, OFN_HIDEREADONLY);
  platform::test::RunWithDialog([&] { return first.Run(); },
                                {OpenFolder(), Select(png_), platform::test::Reject()});
  platform::test::RunWithDialog([&] { return second.Run(); },
                                {OpenFolder(), Select(gif_), platform::test::Reject()});
  // Both sizes are read after both dialogs have closed. State shared between the objects would
  // make the first answer 4, the width of the picture chosen last.
  SIZE size{};
  first.GetImageSize(&size);
  EXPECT_EQ(size.cx, 40);
  second.GetImageSize(&size);
  EXPECT_EQ(size.cx, 4);
}

TEST_F(ImageFileDialogTest, DrawingCallsCheckTheirArguments) {
  CImageFileDialog dialog(nullptr, 0);
  QImage target(100, 20, QImage::Format_RGB32);
  target.fill(Qt::white);
  QPainter painter(&target);
  const RECT rect{0, 0, 100, 20};
  EXPECT_EQ(dialog.DrawPreview(nullptr, &rect), E_INVALIDARG);
  // Both arguments are valid here, so E_FAIL comes from the missing picture. The dialog has never
  // been run.
  EXPECT_EQ(dialog.DrawPreview(&painter, &rect), E_FAIL) << "nothing loaded";
  EXPECT_EQ(dialog.DrawNotAvailable(nullptr, nullptr, &rect), E_INVALIDARG);
  // A missing rectangle gives E_FAIL, unlike the missing painter above, which gives E_INVALIDARG.
  EXPECT_EQ(dialog.DrawNotAvailable(nullptr, &painter, nullptr), E_FAIL);
  EXPECT_EQ(dialog.DrawNotAvailable(nullptr, &painter, &rect), S_OK);
  painter.end();
  // Looks for any pixel that is no longer white and stops at the first. The exact glyphs depend on
  // the font, so nothing more precise is compared.
  bool drew = false;
  for (int y = 0; y < 20 && !drew; ++y)
    for (int x = 0; x < 100 && !drew; ++x) drew = target.pixel(x, y) != qRgb(255, 255, 255);
  EXPECT_TRUE(drew) << "the text was drawn";
}

TEST_F(ImageFileDialogTest, OffTheGuiThreadRunAnswersCancel) {
  CImageFileDialog dialog(nullptr, OFN_HIDEREADONLY);
  platform::test::LogCapture log;
  // Counted before the thread starts, so that a window opened and left behind by Run would show as
  // a difference.
  const auto windowsBefore = QApplication::topLevelWidgets().size();
  INT_PTR result = 0;
  std::thread worker([&] { result = dialog.Run(); });
  // The join has to come before result is read: it makes the worker's write visible here and keeps
  // the captured locals alive long enough.
  worker.join();
  EXPECT_EQ(result, 2);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
}

}  // namespace
}  // namespace kiv2::test
