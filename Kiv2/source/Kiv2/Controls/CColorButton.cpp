/*
 * Draws the swatch with its drop arrow and runs the colour picker on a left press. Painting
 * records the drawn rectangle in drawn_, and the mouse handlers test against it, so a press before
 * the first paint does nothing. Press blocks inside the picker and afterwards stores the colour
 * and emits the signal.
 */
#include "CColorButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "CColorPickerPopup.h"
#include "DrawEdgeLines.h"
#include "platform/qt_dialogs.h"

namespace {

QColor SysColor(int index) { return platform::ToQColor(GetSysColor(index)); }

}  // namespace

CColorButton::CColorButton(int controlId, QWidget* parent) : QWidget(parent) {
  platform::SetControlId(this, controlId);
  setFocusPolicy(Qt::StrongFocus);
}

// Only stores and repaints; the picked signal is left to Press.
void CColorButton::SetColor(COLORREF color) {
  color_ = color;
  update();
}

void CColorButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool enabled = isEnabled();
  const QRect item = rect();
  painter.fillRect(item, SysColor(COLOR_BTNFACE));
  const QColor outline = SysColor(enabled ? COLOR_3DDKSHADOW : COLOR_BTNSHADOW);
  DrawEdgeLines(painter, item, outline, outline);
  drawn_ = item;

  const QRect inner = item.adjusted(2, 2, -2, -2);
  if (!enabled) {
    DrawEdgeLines(painter, inner, SysColor(COLOR_BTNSHADOW), SysColor(COLOR_BTNSHADOW));
  } else {
    painter.fillRect(inner, platform::ToQColor(color_));
    DrawEdgeLines(painter, inner, Qt::black, Qt::black);
    DrawEdgeLines(painter, inner, SysColor(COLOR_BTNSHADOW), SysColor(COLOR_BTNHIGHLIGHT));
  }

  // The drop box: the lower-right 9 x 9 pixels inside the outline.
  const QRect body = item.adjusted(1, 1, -1, -1);
  // For a 40 x 20 button the body is 38 x 18 at (1, 1), so the drop box starts at (30, 10).
  const QRect drop(body.x() + body.width() - 9, body.y() + body.height() - 9, 9, 9);
  painter.fillRect(drop, SysColor(COLOR_BTNFACE));
  const QColor highlight = SysColor(COLOR_BTNHIGHLIGHT);
  painter.fillRect(QRect(drop.x(), drop.y(), 1, 8), highlight);
  painter.fillRect(QRect(drop.x(), drop.y(), 8, 1), highlight);
  const QColor arrow = SysColor(enabled ? COLOR_BTNTEXT : COLOR_BTNSHADOW);
  // The centre of the nine pixels is offset 4; rows of 5, 3 and 1 pixels around it form the arrow.
  const int x = drop.x() + drop.width() / 2;
  const int y = drop.y() + drop.height() / 2;
  painter.fillRect(QRect(x - 2, y - 1, 5, 1), arrow);
  painter.fillRect(QRect(x - 1, y, 3, 1), arrow);
  painter.fillRect(QRect(x, y + 1, 1, 1), arrow);
}

void CColorButton::Press(const QPoint& at) {
  setFocus(Qt::MouseFocusReason);
  if (!drawn_.contains(at)) return;
  pressed_ = true;
  // Painted at once, so the pressed state is on screen before Pick starts its own loop.
  repaint();
  const QRect screenRect(mapToGlobal(drawn_.topLeft()), drawn_.size());
  bool chosen = false;
  QPointer<CColorButton> alive(this);
  const COLORREF picked = CColorPickerPopup::Pick(this, screenRect, color_, &chosen);
  // The picker's loop may have closed the dialog that held the button.
  if (!alive) return;
  // A cancelled picking returns the colour passed in, so this then changes nothing.
  color_ = picked;
  pressed_ = false;
  repaint();
  // `this->` is needed because the local `picked` hides the signal. Emitting comes last, so a slot
  // may delete the button.
  emit this->picked(chosen);
}

void CColorButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) Press(event->position().toPoint());
}

// Qt delivers the second press of a quick pair as a double click; without this it would be lost.
void CColorButton::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CColorButton::mouseMoveEvent(QMouseEvent* event) {
  if (pressed_ && !drawn_.contains(event->position().toPoint())) {
    pressed_ = false;
    repaint();
  }
}
