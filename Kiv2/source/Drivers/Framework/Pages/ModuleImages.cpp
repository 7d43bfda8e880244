/*
 * Turns icons and bitmaps from a module's resources into Qt images and composes the driver's
 * heading picture. Both loaders take the same path: the resource handle goes into a PICTDESC,
 * PictureOf wraps it in an IPicture, and the platform helper converts that to a QIcon or QPixmap.
 * DriverPicture builds on LoadModuleIcon and paints the name beside the icon. A failed load gives
 * a null image, so callers test for that rather than for an error code.
 */
#include "ModuleImages.h"

#include <QFont>
#include <QPainter>

#include <algorithm>

#include "platform/comptr.h"
#include "platform/olectl.h"
#include "platform/qt_picture.h"
#include "platform/winres.h"

namespace {

// FALSE keeps ownership of the handle out of the picture object, so releasing the picture does not
// destroy it. This matters for icons: LoadIconW hands out a shared handle that must not be
// destroyed. A failure returns an empty pointer.
platform::ComPtr<IPicture> PictureOf(PICTDESC& description) {
  platform::ComPtr<IPicture> picture;
  if (FAILED(OleCreatePictureIndirect(&description, IID_IPicture, FALSE,
                                      picture.ReleaseAndGetVoidAddressOf())))
    picture.Reset();
  return picture;
}

}  // namespace

QIcon LoadModuleIcon(HMODULE module, UINT id) {
  HICON icon = LoadIconW(module, MAKEINTRESOURCEW(static_cast<WORD>(id)));
  if (!icon) return {};
  PICTDESC description{};
  description.cbSizeofstruct = sizeof description;
  description.picType = PICTYPE_ICON;
  description.icon.hicon = icon;
  auto picture = PictureOf(description);
  return picture ? platform::QIconFromPicture(picture.Get()) : QIcon();
}

QPixmap LoadModuleBitmap(HMODULE module, UINT id) {
  HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(static_cast<WORD>(id)));
  if (!bitmap) return {};
  PICTDESC description{};
  description.cbSizeofstruct = sizeof description;
  description.picType = PICTYPE_BITMAP;
  description.bmp.hbitmap = bitmap;
  auto picture = PictureOf(description);
  return picture ? platform::QPixmapFromPicture(picture.Get()) : QPixmap();
}

QPixmap DriverPicture(HMODULE module, const QString& name, const QSize& size, const QColor& ink) {
  QPixmap picture(size);
  picture.fill(Qt::transparent);
  const QIcon icon = LoadModuleIcon(module, kDriverIconId);
  // The pictogram keeps its hard pixel edges: a whole multiple of its size.
  constexpr int kIcon = 32;
  // Whole division picks the multiple: 100 x 70 gives 70 / 32 = 2, so side is 64. Below 32 pixels
  // the max keeps one full icon, which the pixmap's edge then clips.
  const int side = kIcon * std::max(1, std::min(size.height(), size.width()) / kIcon);
  QPainter painter(&picture);
  const int top = (size.height() - side) / 2;
  // The icon is fetched at 32 x 32 and enlarged by the painter, which does not smooth pixmaps
  // unless told to. The max keeps the icon's top edge visible when the place is lower than the
  // icon.
  if (!icon.isNull()) painter.drawPixmap(QRect(0, std::max(top, 0), side, side), icon.pixmap(kIcon, kIcon));
  // A quarter of the icon's side is the gap: side 64 puts the name at 80, and a place 80 wide or
  // narrower shows the icon alone.
  const int left = side + side / 4;
  if (name.isEmpty() || left >= size.width()) return picture;
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(std::max(8, side * 5 / 8));
  painter.setFont(font);
  painter.setPen(ink);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.drawText(QRect(left, 0, size.width() - left, size.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
  return picture;
}
