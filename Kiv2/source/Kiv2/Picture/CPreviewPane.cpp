/*
 * Paints the preview: the face colour first, then either the owner's picture with a size caption
 * or the owner's "not available" text. The geometry is worked out afresh from the contents
 * rectangle, the font height and the image size the owner reports, so nothing about the picture is
 * cached here. Each painting also records what it drew for the two Painted accessors.
 */
#include "CPreviewPane.h"

#include <QPainter>

#include "CImageFileDialog.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"

namespace {
constexpr COLORREF kCaptionColour = 8;
}  // namespace

CPreviewPane::CPreviewPane(CImageFileDialog* owner, QWidget* parent) : QFrame(parent), owner_(owner) {
  setObjectName(QStringLiteral("1001"));
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
}

PreviewPaneGeometry CPreviewPane::CurrentGeometry() const {
  const QRect inside = contentsRect();
  // RECT edges are exclusive, whereas QRect::right() is left + width - 1. With left 1 and width
  // 100 the edge must be 101, so it is computed from the width.
  const RECT client{inside.left(), inside.top(), inside.left() + inside.width(),
                    inside.top() + inside.height()};
  SIZE image{0, 0};
  // A failed call may have left something in the size, so it is reset to 0 x 0, which the geometry
  // takes as no picture.
  if (owner_ && FAILED(owner_->GetImageSize(&image))) image = SIZE{0, 0};
  return ComputePreviewPaneGeometry(client, fontMetrics().height(), image);
}

void CPreviewPane::paintEvent(QPaintEvent* event) {
  {
    // The inner block ends this painter before QFrame::paintEvent paints on the same widget; two
    // painters must not be active on one device at once.
    QPainter painter(this);
    painter.fillRect(contentsRect(), platform::ToQColor(GetSysColor(COLOR_BTNFACE)));
    const PreviewPaneGeometry geometry = CurrentGeometry();
    const HWND window = platform::HwndFromWidget(this);
    paintedNotAvailable_ = false;
    paintedCaption_.clear();
    if (geometry.hasPicture) {
      // If drawing the picture fails, the text takes its place in the same rectangle, and the size
      // caption is still drawn below.
      if (FAILED(owner_->DrawPreview(&painter, &geometry.picture)))
        paintedNotAvailable_ = SUCCEEDED(owner_->DrawNotAvailable(window, &painter, &geometry.picture));
      painter.setPen(platform::ToQColor(kCaptionColour));
      painter.drawText(QRect(geometry.captionOrigin.x, geometry.captionOrigin.y,
                             contentsRect().right() - geometry.captionOrigin.x,
                             fontMetrics().height()),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       QString::fromStdU16String(geometry.caption));
      paintedCaption_ = geometry.caption;
    } else {
      paintedNotAvailable_ = SUCCEEDED(owner_->DrawNotAvailable(window, &painter, &geometry.picture));
    }
  }
  QFrame::paintEvent(event);  // the sunken edge over the filled client
}
