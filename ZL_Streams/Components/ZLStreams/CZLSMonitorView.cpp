#include "CZLSMonitorView.h"

#include <QKeyEvent>
#include <QTextCursor>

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
  if (current.size() + text.size() < kMonitorViewLimit) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
  } else {
    setPlainText(AppendWithinLimit(current, text, kMonitorViewLimit));
  }
  moveCursor(QTextCursor::End);
}

void CZLSMonitorView::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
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
