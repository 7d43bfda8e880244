/*
 * Shows text that grows at its end up to a limit, and turns printable keys into the typed signal
 * instead of edits. The caption is a child label lying over a strip that SetCaption reserves as a
 * viewport margin. PlaceCaption fits the label into that strip, then and after every resize.
 */
#include "CZLSMonitorView.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTextCursor>

#include <algorithm>

#include "MonitorText.h"
#include "platform/qt_dialogs.h"

namespace {

constexpr int kFontPixelHeight = 18;

}  // namespace

CZLSMonitorView::CZLSMonitorView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  QFont font = platform::MapFont(QStringLiteral("Courier New"), 0, platform::FW_BOLD);
  font.setPixelSize(kFontPixelHeight);
  setFont(font);
  QPalette colours = palette();
  colours.setColor(QPalette::Text, QColor(0, 0, 128));
  colours.setColor(QPalette::Base, QColor(255, 255, 255));
  setPalette(colours);
  SetHex(false);
}

void CZLSMonitorView::SetHex(bool hex) {
  setWordWrapMode(hex ? QTextOption::WordWrap : QTextOption::WrapAnywhere);
}

void CZLSMonitorView::Append(const QString& text) {
  const QString current = toPlainText();
  // Reaching the limit exactly already takes the trimming branch, which replaces the whole
  // document. Below it, a separate cursor inserts at the end, so text the operator has selected is
  // not overwritten.
  if (current.size() + text.size() < kMonitorViewLimit) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
  } else {
    setPlainText(AppendWithinLimit(current, text, kMonitorViewLimit));
  }
  moveCursor(QTextCursor::End);
}

void CZLSMonitorView::SetCaption(const QString& caption) {
  if (!caption_) {
    caption_ = new QLabel(this);
    if (parentWidget()) caption_->setFont(parentWidget()->font());
  }
  caption_->setText(caption);
  setViewportMargins(0, caption_->sizeHint().height(), 0, 0);
  PlaceCaption();
}

void CZLSMonitorView::PlaceCaption() {
  if (!caption_) return;
  const QRect inside = contentsRect();
  const QSize size = caption_->sizeHint();
  // Keeps a long caption inside the frame: a hint of 150 in a width of 100 is cut to 98, after the
  // 2 pixel indent.
  caption_->setGeometry(inside.left() + 2, inside.top(), std::min(size.width(), inside.width() - 2),
                        size.height());
}

void CZLSMonitorView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  PlaceCaption();
}

void CZLSMonitorView::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  // Control characters, such as Ctrl+C (0x03), and Delete (0x7F) go on to the base class, so
  // copying and caret movement keep working.
  if (!text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7F) {
    event->accept();
    emit typed(text.at(0).unicode());
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void CZLSMonitorView::focusInEvent(QFocusEvent* event) {
  QTextCursor cursor = textCursor();
  cursor.clearSelection();
  setTextCursor(cursor);
  ensureCursorVisible();
  QPlainTextEdit::focusInEvent(event);
}
