#include "platform/image.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include "platform/log.h"
#include "platform/resources.h"
#include "platform/stream.h"
#include "platform/winres.h"

namespace platform {
namespace {

constexpr ULONG kReadChunk = 64 * 1024;

bool WithinLimits(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel) {
  if (width <= 0 || height <= 0) return false;
  if (width > Image::kMaxSide || height > Image::kMaxSide) return false;
  return width * height * bytesPerPixel <= Image::kMaxBytes;
}

QByteArray View(const std::string& bytes) {
  return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool RefuseOversized(std::int64_t width, std::int64_t height) {
  if (WithinLimits(width, height, 4)) return false;
  PlatformLog(LogLevel::Warning, "An image of " + std::to_string(width) + " x " +
                                     std::to_string(height) +
                                     " pixels is over the size limit and was refused");
  return true;
}

// Reads frame `index`, checking the size the header claims before Qt
// allocates anything: our own header reader for PNG, BMP and ICO (Qt's BMP
// reader tells no size), Qt's for the others.
std::optional<QImage> ReadFrame(const std::string& bytes, UINT index, UINT* frameCount) {
  LONG headerWidth = 0, headerHeight = 0;
  if (ReadImageSize(std::span(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()),
                    headerWidth, headerHeight) &&
      RefuseOversized(headerWidth, headerHeight))
    return std::nullopt;
  QByteArray data = View(bytes);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(static_cast<int>(Image::kMaxBytes / (1024 * 1024)));
  if (!reader.canRead()) return std::nullopt;
  if (frameCount) {
    const int count = reader.imageCount();
    *frameCount = count > 1 ? static_cast<UINT>(count) : 1;
  }
  if (index > 0 && !reader.jumpToImage(static_cast<int>(index))) {
    // Animations are read frame by frame.
    for (UINT i = 0; i < index; ++i) {
      const QSize claimed = reader.size();
      if (claimed.isValid() && RefuseOversized(claimed.width(), claimed.height())) return std::nullopt;
      if (reader.read().isNull()) return std::nullopt;
    }
  }
  const QSize claimed = reader.size();
  if (claimed.isValid() && RefuseOversized(claimed.width(), claimed.height())) return std::nullopt;
  QImage image = reader.read();
  if (image.isNull() || !WithinLimits(image.width(), image.height(), 4)) return std::nullopt;
  return image;
}

QImage::Format QtFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat16bppRGB555: return QImage::Format_RGB555;
    case PixelFormat24bppRGB: return QImage::Format_BGR888;
    case PixelFormat32bppRGB: return QImage::Format_RGB32;
    case PixelFormat32bppARGB: return QImage::Format_ARGB32;
    default: return QImage::Format_Invalid;
  }
}

int BytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat16bppRGB555: return 2;
    case PixelFormat24bppRGB: return 3;
    default: return 4;
  }
}

const char* WriterFormat(std::string_view mimeType) {
  if (mimeType == "image/bmp") return "bmp";
  if (mimeType == "image/jpeg") return "jpeg";
  if (mimeType == "image/png") return "png";
  if (mimeType == "image/tiff") return "tiff";
  return nullptr;  // image/gif included: Qt carries no GIF writer
}

}  // namespace

std::optional<Image> Image::Decode(std::shared_ptr<const std::string> bytes) {
  UINT frames = 1;
  auto first = ReadFrame(*bytes, 0, &frames);
  if (!first) return std::nullopt;
  Image image;
  image.image_ = std::move(*first);
  image.frameCount_ = frames;
  if (frames > 1) image.encoded_ = std::move(bytes);
  return image;
}

std::optional<Image> Image::FromBytes(std::span<const BYTE> bytes) {
  if (bytes.empty()) return std::nullopt;
  return Decode(std::make_shared<const std::string>(reinterpret_cast<const char*>(bytes.data()),
                                                    bytes.size()));
}

std::optional<Image> Image::FromFile(const std::u16string& path) {
  QFile file(QString::fromStdU16String(path));
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes) return std::nullopt;
  const QByteArray data = file.readAll();
  return Decode(std::make_shared<const std::string>(data.constData(), static_cast<size_t>(data.size())));
}

std::optional<Image> Image::FromStream(IStream* stream) {
  if (!stream) return std::nullopt;
  auto bytes = std::make_shared<std::string>();
  for (;;) {
    const size_t had = bytes->size();
    if (static_cast<std::int64_t>(had) >= kMaxBytes) return std::nullopt;
    bytes->resize(had + kReadChunk);
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes->data() + had, kReadChunk, &read);
    bytes->resize(had + read);
    if (FAILED(hr)) return std::nullopt;
    if (read == 0) break;
  }
  if (bytes->empty()) return std::nullopt;
  return Decode(std::move(bytes));
}

std::optional<Image> Image::FromBitmapResource(HMODULE module, unsigned id) {
  const auto bytes = FindResourceData(module, "BITMAP", id);
  if (!bytes) return std::nullopt;
  return FromBytes(*bytes);
}

std::optional<Image> Image::Wrap(int width, int height, int stride, PixelFormat format,
                                 BYTE* scan0) {
  const QImage::Format qtFormat = QtFormat(format);
  if (!scan0 || qtFormat == QImage::Format_Invalid) return std::nullopt;
  if (!WithinLimits(width, height, BytesPerPixel(format))) return std::nullopt;
  if (static_cast<std::int64_t>(stride) < std::int64_t{width} * BytesPerPixel(format)) return std::nullopt;
  if (std::int64_t{stride} * height > kMaxBytes) return std::nullopt;
  Image image;
  image.image_ = QImage(scan0, width, height, stride, qtFormat);
  if (image.image_.isNull()) return std::nullopt;
  return image;
}

std::optional<Image> Image::FromIndexed8(int width, int height, int stride, const BYTE* scan0,
                                         std::span<const COLORREF> palette) {
  if (!scan0 || palette.empty() || palette.size() > 256 || !WithinLimits(width, height, 1) ||
      stride < width)
    return std::nullopt;
  QImage copy(width, height, QImage::Format_Indexed8);
  if (copy.isNull()) return std::nullopt;
  QList<QRgb> colours;
  for (COLORREF colour : palette) colours.push_back(qRgb(GetRValue(colour), GetGValue(colour), GetBValue(colour)));
  copy.setColorTable(colours);
  for (int y = 0; y < height; ++y) {
    const BYTE* row = scan0 + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      if (row[x] >= palette.size()) return std::nullopt;
    }
    std::copy(row, row + width, copy.scanLine(y));
  }
  Image image;
  image.image_ = std::move(copy);
  return image;
}

PixelFormat Image::Format() const noexcept {
  switch (image_.format()) {
    case QImage::Format_RGB555: return PixelFormat16bppRGB555;
    case QImage::Format_BGR888: return PixelFormat24bppRGB;
    case QImage::Format_RGB32: return PixelFormat32bppRGB;
    case QImage::Format_ARGB32: return PixelFormat32bppARGB;
    case QImage::Format_Indexed8: return PixelFormat8bppIndexed;
    default: return PixelFormatUndefined;
  }
}

bool Image::SelectFrame(UINT index) {
  if (index >= frameCount_) return false;
  if (index == activeFrame_) return true;
  if (!encoded_) return false;
  auto frame = ReadFrame(*encoded_, index, nullptr);
  if (!frame) return false;
  image_ = std::move(*frame);
  activeFrame_ = index;
  return true;
}

HRESULT Image::Save(IStream* stream, std::string_view mimeType) const {
  if (!stream) return E_POINTER;
  const char* format = WriterFormat(mimeType);
  if (!format || image_.isNull()) return E_FAIL;
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(image_)) return E_FAIL;
  ULONG written = 0;
  const HRESULT hr = stream->Write(data.constData(), static_cast<ULONG>(data.size()), &written);
  if (FAILED(hr)) return hr;
  return written == static_cast<ULONG>(data.size()) ? S_OK : STG_E_MEDIUMFULL;
}

Image Image::Clone() const {
  Image copy;
  copy.image_ = image_.copy();
  copy.encoded_ = encoded_;
  copy.frameCount_ = frameCount_;
  copy.activeFrame_ = activeFrame_;
  return copy;
}

std::optional<Image> Image::Clone(const QRect& area) const {
  if (area.isEmpty() || !image_.rect().contains(area)) return std::nullopt;
  Image copy;
  copy.image_ = image_.copy(area);
  return copy;
}

bool Image::DrawFrom(const Image& source) {
  if (image_.isNull() || image_.depth() <= 8) return false;  // palette rows
  QPainter painter;
  if (!painter.begin(&image_)) return false;
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(image_.rect(), source.image_);
  return painter.end();
}

void Image::DrawScaled(QPainter& painter, const QRect& target) const {
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(target, image_);
  painter.restore();
}

void Image::DrawTransparent(QPainter& painter, const QPoint& origin) const {
  if (image_.isNull()) return;
  QImage keyed = image_.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = keyed.pixel(0, 0) & RGB_MASK;
  for (int y = 0; y < keyed.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(keyed.scanLine(y));
    for (int x = 0; x < keyed.width(); ++x) {
      if ((row[x] & RGB_MASK) == key) row[x] = 0;
    }
  }
  painter.drawImage(origin, keyed);
}

}  // namespace platform
