// A drawn button whose face is a generated brushed-metal texture, lighter
// under the pointer.
#pragma once

#include <QImage>

#include "CDibBuffer.h"
#include "CDrawnButton.h"

class CShadedButton : public CDrawnButton {
  Q_OBJECT

 public:
  static constexpr int kShadeMetal = 8;

  using CDrawnButton::CDrawnButton;

  // Builds both textures for the button's current size. Only the metal shade
  // type is made; any other builds none, as does a size of 0.
  void SetShade(int shadeType, int granularity, int highlight, int coloring, COLORREF color);

  const CDibBuffer& NormalTexture() const { return normal_; }
  const CDibBuffer& HoverTexture() const { return hover_; }

 protected:
  void DrawBackground(QPainter& painter, const QRect& rect) override;

 private:
  CDibBuffer normal_;
  CDibBuffer hover_;
  QImage normalImage_;
  QImage hoverImage_;
};
