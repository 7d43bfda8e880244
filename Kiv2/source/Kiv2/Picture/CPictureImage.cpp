/*
 * Holds one decoded picture and moves it between files, streams, device-independent bitmaps,
 * resources and a painter. A file is read whole into a memory stream, and a codec looked up by
 * path and then MIME type decodes it; saving encodes into memory before the file is written. A
 * device-independent bitmap is first rebuilt as a BMP file in memory for the platform's decoder.
 * The image, its description and the frame numbers must change together. description_.Scan0 may be
 * memory the image reads, so the image has to go before that memory is freed.
 */
#include "CPictureImage.h"

#include <QPainter>
#include <QRect>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ImageCodecTable.h"
#include "platform/atomicfile.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/hglobal.h"
#include "platform/unicode.h"
#include "platform/winres.h"

namespace {

constexpr unsigned kSavedFileMode = 0644;
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kLargestInfoHeader = 124;  // the version 5 header

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Turns the last error of a failed open into a result. It must run before another call can change
// that error.
HRESULT OpenFailure() {
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return E_ACCESSDENIED;
    default:
      return E_FAIL;
  }
}

// The whole file in a memory stream that frees its block on release.
HRESULT ReadFileIntoStream(HANDLE file, IStream** stream) {
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  // 0xFFFFFFFF is also a possible low half of a real size, so the last error decides whether the
  // call failed.
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) return E_FAIL;
  const std::uint64_t size = (std::uint64_t{high} << 32) | low;
  // No picture within the limits comes from a larger file.
  if (size > static_cast<std::uint64_t>(platform::Image::kMaxBytes)) return E_OUTOFMEMORY;
  // An empty file gets a stream with a block of its own, which leaves size above zero for the code
  // below.
  if (size == 0) return CreateStreamOnHGlobal(nullptr, TRUE, stream);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
  if (!block) return E_OUTOFMEMORY;
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  std::uint64_t done = 0;
  // ReadFile may return fewer bytes than asked, so reading goes on until the size is reached. A
  // failed lock skips the loop, leaves done at 0 and so ends in the failure branch below.
  while (bytes && done < size) {
    DWORD read = 0;
    if (!ReadFile(file, bytes + done, static_cast<DWORD>(size - done), &read, nullptr) || read == 0) break;
    done += read;
  }
  GlobalUnlock(block);
  if (done != size) {
    GlobalFree(block);
    return E_FAIL;
  }
  const HRESULT hr = CreateStreamOnHGlobal(block, TRUE, stream);
  // The stream owns the block only once it has been created; until then it must be freed here.
  if (FAILED(hr)) GlobalFree(block);
  return hr;
}

// A BMP file in memory from a device-independent bitmap: file header, info
// header, colours or masks, rows. Nothing for a header outside what the
// decoder takes or a size over the limits.
std::optional<std::vector<BYTE>> BitmapFile(const BITMAPINFO& info, const void* bits) {
  const BITMAPINFOHEADER& header = info.bmiHeader;
  // biSize is bounded at both ends because it sets how many bytes are copied from info further
  // down.
  if (!bits || header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > kLargestInfoHeader ||
      header.biPlanes != 1)
    return std::nullopt;
  const unsigned depth = header.biBitCount;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
    return std::nullopt;
  if (header.biCompression != BI_RGB &&
      !(header.biCompression == BI_BITFIELDS && (depth == 16 || depth == 32)))
    return std::nullopt;
  const std::int64_t width = header.biWidth;
  // A negative height marks rows stored from the top down. It is widened before the sign change,
  // since the lowest 32-bit value has no positive counterpart.
  const std::int64_t height = header.biHeight < 0 ? -std::int64_t{header.biHeight} : header.biHeight;
  if (width <= 0 || height <= 0 || width > platform::Image::kMaxSide ||
      height > platform::Image::kMaxSide)
    return std::nullopt;
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 is 4, so the
  // row takes 16 bytes.
  const std::int64_t stride = ((width * depth + 31) / 32) * 4;
  const std::int64_t pixelBytes = stride * height;
  // The second test bounds the picture at 32 bits per pixel: at depth 1, 32 pixels take 4 bytes
  // here but 128 in that form.
  if (pixelBytes > platform::Image::kMaxBytes || width * height * 4 > platform::Image::kMaxBytes)
    return std::nullopt;
  std::int64_t colourBytes = 0;
  if (depth <= 8) {
    const std::int64_t most = std::int64_t{1} << depth;
    // Zero stands for a full table, so depth 4 gives 16 entries and 64 bytes.
    const std::int64_t used = header.biClrUsed == 0 ? most : header.biClrUsed;
    if (used > most) return std::nullopt;
    colourBytes = used * static_cast<std::int64_t>(sizeof(RGBQUAD));
  } else if (header.biCompression == BI_BITFIELDS && header.biSize == sizeof(BITMAPINFOHEADER)) {
    colourBytes = 3 * sizeof(DWORD);  // the masks follow the short header
  }
  // With a 40-byte header, a full 8-bit table puts the pixels at 14 + 40 + 1024 = 1078, and three
  // masks put them at 14 + 40 + 12 = 66.
  const std::int64_t offset = static_cast<std::int64_t>(kFileHeaderBytes) + header.biSize + colourBytes;
  const std::int64_t total = offset + pixelBytes;
  std::vector<BYTE> file(static_cast<std::size_t>(total));
  BYTE* p = file.data();
  // BMP numbers are little-endian. The header bytes not written here stay zero from the vector's
  // construction.
  auto put32 = [](BYTE* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
  };
  p[0] = 'B';
  p[1] = 'M';
  put32(p + 2, static_cast<std::uint32_t>(total));
  put32(p + 10, static_cast<std::uint32_t>(offset));
  std::memcpy(p + kFileHeaderBytes, &info, header.biSize + static_cast<std::size_t>(colourBytes));
  if (depth > 8) {
    // Colours listed for a true-colour bitmap are only a hint and are not copied.
    BITMAPINFOHEADER copy;
    // The header starts at byte 14, which is not aligned for its fields, so it is edited in a
    // local copy.
    std::memcpy(&copy, p + kFileHeaderBytes, sizeof copy);
    copy.biClrUsed = 0;
    std::memcpy(p + kFileHeaderBytes, &copy, sizeof copy);
  }
  // The caller must supply at least stride * height bytes at bits; their number cannot be checked
  // here. The rows keep their order, as the copied header keeps the sign of the height.
  std::memcpy(p + offset, bits, static_cast<std::size_t>(pixelBytes));
  return file;
}

}  // namespace

CPictureImage::CPictureImage() = default;

CPictureImage::~CPictureImage() { Clear(); }

void CPictureImage::Clear() noexcept {
  // The image may still read the pixel memory: it goes first.
  image_.reset();
  // Scan0 is null for an image the platform decoded, and CoTaskMemFree accepts null.
  CoTaskMemFree(description_.Scan0);
  description_ = BitmapDescription{};
  frameCount_ = 0;
  activeFrame_ = 0;
}

// The image comes by value, so Clear can drop the old picture without touching the new one. A null
// Scan0 records that there is no separate pixel memory to free.
void CPictureImage::TakePlatformImage(platform::Image image) {
  Clear();
  image_ = std::move(image);
  description_.Width = static_cast<UINT>(image_->Width());
  description_.Height = static_cast<UINT>(image_->Height());
  description_.Stride = image_->Stride();
  description_.PixelFormat = image_->Format();
  description_.Scan0 = nullptr;
  description_.Reserved = 0;
  image_->SelectFrame(0);
  frameCount_ = image_->FrameCount();
  activeFrame_ = 0;
}

HRESULT CPictureImage::SaveToFile(LPCWSTR path) {
  if (!path || !*path) return E_INVALIDARG;
  try {
    // The path picks the format; without an entry, a null MIME type goes on to the lookup in
    // SaveToStream.
    const ImageCodecEntry* entry = FindImageCodecByPath(path);
    platform::ComPtr<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    hr = SaveToStream(entry ? entry->mimeType : nullptr, stream.Get());
    if (FAILED(hr)) return hr;
    HGLOBAL block = nullptr;
    if (FAILED(GetHGlobalFromStream(stream.Get(), &block))) return E_FAIL;
    const SIZE_T size = GlobalSize(block);
    const void* bytes = GlobalLock(block);
    // A save that fails part-way leaves the file that was there as it was.
    hr = platform::WriteFileAtomically(platform::Utf16ToUtf8(path), bytes, size, kSavedFileMode);
    if (bytes) GlobalUnlock(block);
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CPictureImage::SaveToStream(LPCWSTR mimeType, IStream* stream) {
  if (IsEmpty()) return E_UNEXPECTED;
  const ImageCodecEntry* entry = FindImageCodecByMimeType(mimeType);
  if (!entry) return E_INVALIDARG;
  CImageCodec* codec = nullptr;
  const HRESULT created = entry->create(&codec);
  if (FAILED(created)) return created;
  HRESULT hr = E_FAIL;
  try {
    hr = codec->Save(mimeType, stream, &*image_);
  } catch (...) {
    hr = E_FAIL;
  }
  // Release stands after the catch so that the codec's reference is dropped whether Save returned
  // or threw.
  codec->Release();
  return hr;
}

HRESULT CPictureImage::LoadFromFile(LPCWSTR path) {
  Clear();
  if (!path || !*path) return E_INVALIDARG;
  platform::ComPtr<IStream> stream;
  {
    // The inner scope closes the file before decoding starts, as the stream already holds all its
    // bytes.
    FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) return OpenFailure();
    const HRESULT hr = ReadFileIntoStream(file.Get(), stream.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
  }
  const ImageCodecEntry* entry = FindImageCodecByPath(path);
  return LoadFromStream(entry ? entry->mimeType : nullptr, stream.Get());
}

HRESULT CPictureImage::LoadFromStream(LPCWSTR mimeType, IStream* stream) {
  Clear();
  const ImageCodecEntry* entry = FindImageCodecByMimeType(mimeType);
  if (!entry) return E_INVALIDARG;
  CImageCodec* codec = nullptr;
  const HRESULT created = entry->create(&codec);
  if (FAILED(created)) return created;
  BitmapDescription description{};
  std::optional<platform::Image> image;
  try {
    image = codec->Load(stream, &description);
  } catch (...) {
    image.reset();
  }
  codec->Release();
  if (!image) {
    // A codec may have set Scan0 before failing or throwing. The description started zeroed, so
    // this frees either that memory or null.
    CoTaskMemFree(description.Scan0);
    return E_FAIL;
  }
  image_ = std::move(image);
  // From here the picture owns the pixel memory behind Scan0, and Clear or Resize frees it.
  description_ = description;
  image_->SelectFrame(0);
  frameCount_ = image_->FrameCount();
  activeFrame_ = 0;
  return S_OK;
}

HRESULT CPictureImage::LoadFromDib(const BITMAPINFO* info, const void* bits) {
  Clear();
  if (!info) return S_OK;
  try {
    const auto file = BitmapFile(*info, bits);
    if (!file) return S_OK;
    if (auto image = platform::Image::FromBytes(*file)) TakePlatformImage(std::move(*image));
  } catch (...) {
    Clear();
  }
  return S_OK;
}

HRESULT CPictureImage::LoadFromResource(HINSTANCE module, LPCWSTR name) {
  Clear();
  if (!name) return S_OK;
  unsigned id = 0;
  // The name is either a number carried in the pointer itself or text such as "#123"; other names
  // leave the picture empty.
  if (IS_INTRESOURCE(name)) {
    id = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name));
  } else if (name[0] == u'#' && name[1]) {
    for (const WCHAR* p = name + 1; *p; ++p) {
      // Testing id before multiplying keeps it from overflowing: "#655360" stops at its last digit
      // with id at 65536, while "#65536" runs out of digits and is caught after the loop.
      if (*p < u'0' || *p > u'9' || id > 0xFFFF) return S_OK;
      id = id * 10 + static_cast<unsigned>(*p - u'0');
    }
    if (id > 0xFFFF) return S_OK;
  } else {
    return S_OK;
  }
  try {
    if (auto image = platform::Image::FromBitmapResource(module, id)) TakePlatformImage(std::move(*image));
  } catch (...) {
    Clear();
  }
  return S_OK;
}

HRESULT CPictureImage::DrawRect(QPainter* painter, const RECT* rect) {
  if (!rect) return E_INVALIDARG;
  // The right and bottom edges are exclusive, so a rectangle from 10 to 30 is 20 wide.
  return Draw(painter, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
}

HRESULT CPictureImage::Draw(QPainter* painter, int x, int y, int width, int height) {
  if (!painter) return E_INVALIDARG;
  if (IsEmpty()) return E_UNEXPECTED;
  if (!painter->isActive()) return E_FAIL;
  image_->DrawScaled(*painter, QRect(x, y, width, height));
  return S_OK;
}

bool CPictureImage::Resize(int width, int height) {
  if (IsEmpty()) return false;
  if (width < 0) width = image_->Width();
  if (height < 0) height = image_->Height();
  try {
    // The copy is made and drawn before any member changes, so a failure up to there leaves the
    // old picture in place.
    auto copy = image_->Clone(QRect(0, 0, width, height));
    if (!copy) return false;
    copy->DrawFrom(*image_);
    // The pointer is kept aside because the old pixels are the source for DrawFrom and can be
    // freed only after the old image is replaced.
    void* pixels = description_.Scan0;
    image_ = std::move(*copy);  // the old image, which may read the pixels, goes first
    CoTaskMemFree(pixels);
    description_.Width = static_cast<UINT>(image_->Width());
    description_.Height = static_cast<UINT>(image_->Height());
    description_.Stride = image_->Stride();
    description_.PixelFormat = image_->Format();
    // The new image has no pixel memory in Scan0; a stale pointer here would be freed again by
    // Clear.
    description_.Scan0 = nullptr;
    frameCount_ = image_->FrameCount();
    activeFrame_ = 0;
    return true;
  } catch (...) {
    return false;
  }
}
