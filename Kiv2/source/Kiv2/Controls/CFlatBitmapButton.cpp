/*
 * Three flags drive the button: captured from press to release, pressed while it is to look
 * sunken, and hot while the mouse is over it. The mouse handlers change them and repaint, and
 * paintEvent picks the edge, fill and bitmap position from pressed and hot. Both SetBitmap
 * overloads store a copy whose background is already cleared, so painting needs no colour key.
 */
#include "CFlatBitmapButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "DrawEdgeLines.h"
#include "platform/image.h"
#include "platform/qt_dialogs.h"

CFlatBitmapButton::CFlatBitmapButton(int controlId, QWidget* parent)
    : QWidget(parent), controlId_(controlId), pattern_(8, 8, QImage::Format_RGB32) {
  platform::SetControlId(this, controlId);
  const QColor face = platform::ToQColor(GetSysColor(COLOR_BTNFACE));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) pattern_.setPixelColor(x, y, (x % 2 == y % 2) ? Qt::white : face);
  setMouseTracking(true);
}

bool CFlatBitmapButton::SetBitmap(HMODULE module, unsigned bitmapId) {
  // Cleared first, so a failed load leaves the button without a bitmap.
  bitmap_ = QImage();
  const auto image = platform::Image::FromBitmapResource(module, bitmapId);
  if (image) bitmap_ = Transparent(image->ToQImage());
  repaint();
  return image.has_value();
}

void CFlatBitmapButton::SetBitmap(const QImage& bitmap) {
  bitmap_ = Transparent(bitmap);
  repaint();
}

void CFlatBitmapButton::SetTooltipText(const QString& text) { setToolTip(text); }

void CFlatBitmapButton::Press() {
  // Qt grabs the mouse for the widget a button went down on.
  captured_ = true;
  pressed_ = true;
  repaint();
}

void CFlatBitmapButton::mousePressEvent(QMouseEvent* event) {
  Press();
  event->accept();
}

// Qt delivers the second press of a quick pair as a double click; without this handler that click
// would be lost.
void CFlatBitmapButton::mouseDoubleClickEvent(QMouseEvent* event) {
  Press();
  event->accept();
}

void CFlatBitmapButton::mouseMoveEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint())) {
    if (!hot_) {
      hot_ = true;
      repaint();
    }
    // While captured, the sunken look follows the pointer: dragging out raises the button,
    // dragging back in sinks it again.
    if (captured_ && !pressed_) {
      pressed_ = true;
      repaint();
    }
  } else if (captured_ && pressed_) {
    pressed_ = false;
    repaint();
  }
  event->accept();
}

void CFlatBitmapButton::mouseReleaseEvent(QMouseEvent* event) {
  if (!captured_) return;
  captured_ = false;
  if (rect().contains(event->position().toPoint())) {
    pressed_ = false;
    repaint();
    // Emitted after the flags are reset, so a receiver finds the button released.
    emit notifyClick(controlId_);
  } else {
    pressed_ = false;
    hot_ = false;
    repaint();
  }
  event->accept();
}

void CFlatBitmapButton::leaveEvent(QEvent* event) {
  hot_ = false;
  repaint();
  QWidget::leaveEvent(event);
}

void CFlatBitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = rect();
  const QColor shadow = platform::ToQColor(GetSysColor(COLOR_BTNSHADOW));
  const QColor highlight = platform::ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT));
  if (pressed_) {
    if (!hot_) painter.fillRect(area, QBrush(pattern_));
    DrawEdgeLines(painter, area, shadow, highlight);
  } else if (hot_) {
    DrawEdgeLines(painter, area, highlight, shadow);
  }
  if (bitmap_.isNull()) return;
  QPoint origin((area.width() - bitmap_.width()) / 2, (area.height() - bitmap_.height()) / 2);
  if (pressed_) origin += QPoint(1, 1);
  painter.drawImage(origin, bitmap_);
}

QImage CFlatBitmapButton::Transparent(const QImage& bitmap) {
  if (bitmap.isNull()) return bitmap;
  QImage shown = bitmap.convertToFormat(QImage::Format_ARGB32);
  // Alpha is forced to opaque here and in the comparison, so pixels match on colour alone. Matches
  // become 0, which is fully transparent.
  const QRgb key = shown.pixel(0, 0) | 0xFF000000u;
  for (int y = 0; y < shown.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(shown.scanLine(y));
    for (int x = 0; x < shown.width(); ++x)
      if ((row[x] | 0xFF000000u) == key) row[x] = 0;
  }
  return shown;
}
