#include "platform/qt_picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "platform/olectl.h"

namespace platform {
namespace {

QByteArray BytesOf(IPicture* picture) {
  const auto source = PictureOf(picture);
  if (!source) return {};
  const auto bytes = source->Bytes();
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

QIcon QIconFromPicture(IPicture* picture) {
  QByteArray bytes = BytesOf(picture);
  if (bytes.isEmpty()) return {};
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  QIcon icon;
  do {
    const QImage image = reader.read();
    if (image.isNull()) break;
    icon.addPixmap(QPixmap::fromImage(image));
  } while (reader.jumpToNextImage());
  return icon;
}

QPixmap QPixmapFromPicture(IPicture* picture, QSize size) {
  const QByteArray bytes = BytesOf(picture);
  if (bytes.isEmpty()) return {};
  QPixmap pixmap;
  if (!pixmap.loadFromData(bytes)) return {};
  if (size.isEmpty() || pixmap.size() == size) return pixmap;
  return pixmap.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace platform
