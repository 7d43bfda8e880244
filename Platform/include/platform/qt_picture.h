// Pictures for Qt code: the icon or pixmap of an IPicture, decoded from the
// bytes it carries. Code that never draws stays free of these calls.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

struct IPicture;

namespace platform {

// Every image of the picture (all sizes of an ICO); a null icon for an empty
// or undecodable picture.
QIcon QIconFromPicture(IPicture* picture);
// The picture's image at `size` (its own size when `size` is empty); a null
// pixmap for an empty or undecodable picture.
QPixmap QPixmapFromPicture(IPicture* picture, QSize size = QSize());

}  // namespace platform
