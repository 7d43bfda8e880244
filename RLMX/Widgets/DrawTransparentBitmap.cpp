/*
 * Draws an image with one colour keyed out; the bitmap loader hands back a null image on failure,
 * which the drawing function takes as nothing to draw.
 */
#include "DrawTransparentBitmap.h"

#include <QPainter>

#include "platform/qt_dialogs.h"
#include "platform/winres.h"

void DrawTransparentImage(QPainter& painter, int x, int y, const QImage& image,
                          COLORREF transparent) {
  if (image.isNull()) return;
  QImage masked = image.convertToFormat(QImage::Format_ARGB32);
  // The alpha byte is masked off on both sides, so only red, green and blue are compared, and the
  // match is exact: a near-white pixel stays when white is left out.
  const QRgb key = platform::ToQColor(transparent).rgb() & 0x00FFFFFFu;
  for (int row = 0; row < masked.height(); ++row) {
    auto* line = reinterpret_cast<QRgb*>(masked.scanLine(row));
    for (int column = 0; column < masked.width(); ++column) {
      if ((line[column] & 0x00FFFFFFu) == key) line[column] = 0;
    }
  }
  // One image pixel per device pixel, whatever the painter's scale.
  masked.setDevicePixelRatio(painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
  // The position is divided as well: on a device of ratio 1.5, x = 30 becomes 20 logical units,
  // which is device pixel 30 again.
  painter.drawImage(QPointF(x / masked.devicePixelRatio(), y / masked.devicePixelRatio()), masked);
}

QImage LoadProgramBitmap(unsigned bitmapId) {
  const HBITMAP bitmap = LoadBitmapW(nullptr, MAKEINTRESOURCEW(static_cast<WORD>(bitmapId)));
  if (!bitmap) return {};
  const std::shared_ptr<platform::Picture> picture = platform::PictureFromHandle(bitmap);
  if (!picture) return {};
  const std::span<const BYTE> bytes = picture->Bytes();
  QImage image;
  if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) return {};
  return image;
}

void DrawTransparentBitmap(QPainter& painter, int x, int y, unsigned bitmapId,
                           COLORREF transparent) {
  DrawTransparentImage(painter, x, y, LoadProgramBitmap(bitmapId), transparent);
}
