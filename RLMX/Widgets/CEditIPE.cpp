/*
 * Edits one grid cell in place and reports the outcome to the grid once. An ending key or lost
 * focus leads to End, which hands the grid the text, or no value after a cancel, and then closes
 * the editor and its companion.
 */
#include "CEditIPE.h"

#include <QKeyEvent>
#include <QPainter>

#include "CZLGridListCtrl.h"
#include "InPlaceEditKeys.h"
#include "platform/qt_dialogs.h"

CEditIPE::CEditIPE(CZLGridListCtrl* grid, int row, int column, const QString& text)
    : QLineEdit(grid->viewport()), grid_(grid), row_(row), column_(column) {
  setFrame(false);
  setTextMargins(3, 0, 3, 0);
  setFont(grid->font());
  setText(text);
  selectAll();
}

void CEditIPE::keyPressEvent(QKeyEvent* event) {
  if (TakeEndingKey(event, grid_, &cancelled_)) {
    End();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void CEditIPE::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The spin's arrows take no focus, and a context menu is the edit's own.
  if (event->reason() == Qt::PopupFocusReason) return;
  End();
}

void CEditIPE::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  QPainter painter(this);
  const QRect r = rect().adjusted(0, 0, -1, -1);
  painter.setPen(platform::ToQColor(GetSysColor(COLOR_BTNSHADOW)));
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.topLeft(), r.bottomLeft());
  painter.setPen(platform::ToQColor(GetSysColor(COLOR_BTNFACE)));
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomRight());
}

void CEditIPE::End() {
  // Hiding a focused editor can bring another focusOutEvent and so a second End; the flag is set
  // before any outside call to stop that.
  if (ended_) return;
  ended_ = true;
  const std::optional<QString> result =
      cancelled_ ? std::nullopt : std::optional<QString>(text());
  if (grid_) grid_->EndCellEdit(row_, column_, result, 0);
  if (companion_) {
    companion_->hide();
    companion_->deleteLater();
  }
  hide();
  // End runs inside the editor's own event handlers, so deletion must wait for the event loop.
  deleteLater();
}
