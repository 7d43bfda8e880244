/*
 * Turns a button's state into a picture. Events set the hover flag, LookFor maps hover, press,
 * enabled state and the border option to a Look, and paintEvent draws from it: background first,
 * then border, then caption, so that each lies over the one before. State setters only call
 * update() and leave the drawing to the next paint. A derived class gives the button a face by
 * overriding DrawBackground, which draws nothing here.
 */
#include "CDrawnButton.h"

#include <QApplication>
#include <QPainter>

#include "platform/qt_dialogs.h"

CDrawnButton::Look CDrawnButton::LookFor(bool hovered, bool pressed, bool disabled,
                                         bool drawBorder) {
  // Press is tested before hover for the border, and disabled before both for the caption.
  // LookFor(true, true, false, true) gives the hover face, offset (1, 1), a sunken border and the
  // hover caption.
  Look look;
  look.face = hovered ? Face::Hover : Face::Normal;
  if (pressed && hovered) look.offset = QPoint(1, 1);
  if (drawBorder && pressed) {
    look.border = Border::Sunken;
  } else if (drawBorder && hovered) {
    look.border = Border::Raised;
  }
  look.caption = disabled                ? Caption::Embossed
                 : (hovered || pressed) ? Caption::Hover
                                        : Caption::Normal;
  return look;
}

CDrawnButton::CDrawnButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent),
      hoverBk_(GetSysColor(COLOR_BTNFACE)),
      hoverText_(GetSysColor(COLOR_BTNTEXT)),
      normalBk_(GetSysColor(COLOR_BTNFACE)),
      normalText_(GetSysColor(COLOR_BTNTEXT)) {
  setAttribute(Qt::WA_Hover);
}

void CDrawnButton::SetDrawBorder(bool enable) {
  drawBorder_ = enable;
  update();
}

void CDrawnButton::SetAlign(int align) {
  if (align >= 0 && align <= 2) align_ = align;
  update();
}

CDrawnButton::Look CDrawnButton::CurrentLook() const {
  return LookFor(hovered_, isDown(), !isEnabled(), drawBorder_);
}

void CDrawnButton::SetHovered(bool hovered) {
  // Several events can end the same hover, so an unchanged state returns without a repaint.
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  update();
}

bool CDrawnButton::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      if (flat_ && isEnabled() && QApplication::activeWindow() != nullptr) SetHovered(true);
      break;
    case QEvent::Leave:
    // Focus or activation can go while the pointer stays over the button; the hover then returns
    // only with the next Enter.
    case QEvent::FocusOut:
    case QEvent::WindowDeactivate:
      SetHovered(false);
      break;
    case QEvent::EnabledChange:
      // The button may be disabled under the pointer, with no Leave to end the hover.
      if (!isEnabled()) SetHovered(false);
      break;
    default:
      break;
  }
  return QPushButton::event(event);
}

void CDrawnButton::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CDrawnButton::DrawBackground(QPainter&, const QRect&) {}

void CDrawnButton::DrawBorder(QPainter& painter, const QRect& rect, bool sunken) {
  const QColor light = platform::ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT));
  const QColor dark = platform::ToQColor(GetSysColor(COLOR_BTNSHADOW));
  const QRect r = rect.adjusted(0, 0, -1, -1);
  painter.setPen(sunken ? dark : light);
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.topLeft(), r.bottomLeft());
  // The second pair of lines is drawn last and so owns the two corners it shares with the first,
  // bottom left and top right.
  painter.setPen(sunken ? light : dark);
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomRight());
}

void CDrawnButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect();
  const Look look = CurrentLook();
  DrawBackground(painter, r);
  if (look.border != Border::None) DrawBorder(painter, r, look.border == Border::Sunken);
  const int flags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
  QRect textRect = r;
  if (isDown()) textRect.translate(1, 1);
  switch (look.caption) {
    case Caption::Embossed:
      painter.setPen(platform::ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT)));
      // The light copy goes one pixel down and right first; the shadow-coloured caption drawn
      // after the switch must cover it to look engraved.
      painter.drawText(textRect.translated(1, 1), flags, text());
      painter.setPen(platform::ToQColor(GetSysColor(COLOR_BTNSHADOW)));
      break;
    case Caption::Hover:
      painter.setPen(platform::ToQColor(hoverText_));
      break;
    case Caption::Normal:
      painter.setPen(platform::ToQColor(normalText_));
      break;
  }
  painter.drawText(textRect, flags, text());
}
