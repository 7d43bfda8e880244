/*
 * Draws a step title and turns clicks and keys on it into selectRequested. The label never selects
 * itself: it emits its control id, and its look changes only when SetSelected is called from
 * outside. Painting, hit testing, cursor and tooltip share TextFont and TextRect, so the active
 * area follows the drawn text.
 */
#include "CZLSStepLabel.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

CZLSStepLabel::CZLSStepLabel(const QString& title, QWidget* parent) : QLabel(title, parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt sends move events only while a button is held, and the hand cursor would
  // not appear on plain hovering.
  setMouseTracking(true);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CZLSStepLabel::SetSelected(bool selected) {
  selected_ = selected;
  update();
}

// Bold is usually wider, so selecting a label can also widen the area that TextRect reports as
// clickable.
QFont CZLSStepLabel::TextFont() const {
  QFont font = parentWidget() ? parentWidget()->font() : this->font();
  if (selected_) font.setWeight(QFont::Bold);
  return font;
}

// With a height of 24 and a font height of 16, the top is (24 - 16) / 2 = 4. A title wider than
// the label is cut to the label's width.
QRect CZLSStepLabel::TextRect() const {
  const QFontMetrics metrics(TextFont());
  const int width = std::min(metrics.horizontalAdvance(text()), this->width());
  return QRect(0, (height() - metrics.height()) / 2, width, metrics.height());
}

// QLabel's own painting is not called, so markup in a title shows as literal characters.
void CZLSStepLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor background =
      selected_ ? platform::ToQColor(GetSysColor(COLOR_BTNFACE))
                : (parentWidget() ? parentWidget()->palette().color(QPalette::Highlight)
                                  : palette().color(QPalette::Highlight));
  painter.fillRect(rect(), background);
  painter.setFont(TextFont());
  painter.setPen(selected_ ? QColor(0, 0, 0) : QColor(255, 255, 255));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void CZLSStepLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !TextRect().contains(event->position().toPoint())) {
    QLabel::mousePressEvent(event);
    return;
  }
  pressed_ = true;
  setFocus(Qt::MouseFocusReason);
  event->accept();
}

void CZLSStepLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Any release ends the press, whichever button it was and wherever it happened, so a stale press
  // cannot complete a later click.
  const bool wasPressed = std::exchange(pressed_, false);
  if (event->button() == Qt::LeftButton && wasPressed &&
      TextRect().contains(event->position().toPoint())) {
    event->accept();
    emit selectRequested(platform::ControlId(this));
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

// The base call comes last on both paths, so QLabel still sees moves over the text.
void CZLSStepLabel::mouseMoveEvent(QMouseEvent* event) {
  if (TextRect().contains(event->position().toPoint()))
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  QLabel::mouseMoveEvent(event);
}

void CZLSStepLabel::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      event->accept();
      emit selectRequested(platform::ControlId(this));
      return;
    default:
      QLabel::keyPressEvent(event);
  }
}

bool CZLSStepLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (TextRect().contains(help->pos()))
      QToolTip::showText(help->globalPos(), text(), this);
    else
      QToolTip::hideText();
    // Returning true ends the handling here, so QLabel shows no tooltip of its own over the blank
    // part.
    return true;
  }
  return QLabel::event(event);
}

void CZLSStepLabel::focusInEvent(QFocusEvent* event) {
  QLabel::focusInEvent(event);
  update();
}

void CZLSStepLabel::focusOutEvent(QFocusEvent* event) {
  QLabel::focusOutEvent(event);
  update();
}
