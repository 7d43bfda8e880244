/*
 * Prepares the button's two faces ahead of time, so that painting is no more than a choice between
 * two images. SetShade builds the palette texture, copies it, lightens the copy for the pointer
 * and converts both; DrawBackground then draws the one that the current look asks for.
 */
#include "CShadedButton.h"

#include <QPainter>

#include "platform/crt.h"

void CShadedButton::SetShade(int shadeType, int granularity, int highlight, int coloring,
                             COLORREF color) {
  // Cleared up front, so that another shade type or a failed build leaves the button with no face
  // instead of the previous one.
  normal_.Create(0, 0, 0);
  hover_.Create(0, 0, 0);
  normalImage_ = QImage();
  hoverImage_ = QImage();
  if (shadeType != kShadeMetal) return;
  if (!BuildShadeTexture(normal_, width(), height(), GetSysColor(COLOR_BTNSHADOW),
                         GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNHIGHLIGHT),
                         granularity, coloring, color, [] { return platform::Rand(); })) {
    return;
  }
  hover_.CopyFrom(normal_);
  hover_.BlendPalette(GetSysColor(COLOR_BTNHIGHLIGHT), highlight);
  normalImage_ = normal_.ToQImage();
  hoverImage_ = hover_.ToQImage();
  update();
}

void CShadedButton::DrawBackground(QPainter& painter, const QRect&) {
  const Look look = CurrentLook();
  const QImage& image = look.face == Face::Hover ? hoverImage_ : normalImage_;
  if (image.isNull()) return;  // no texture: no face
  painter.drawImage(look.offset, image);
}
