#include "ModuleImages.h"

#include "platform/comptr.h"
#include "platform/olectl.h"
#include "platform/qt_picture.h"
#include "platform/winres.h"

namespace {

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
