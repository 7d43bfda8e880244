/*
 * Shows a push button over a grid's viewport and ends the cell edit when it is clicked, gets an
 * ending key or loses the focus. All three ways lead to End, which reports to the grid once,
 * without a text, and then has the widget delete itself.
 */
#include "CButtonIPE.h"

#include <QKeyEvent>
#include <QPainter>

#include "CZLGridListCtrl.h"
#include "InPlaceEditKeys.h"
#include "platform/qt_dialogs.h"

CButtonIPE::CButtonIPE(CZLGridListCtrl* grid, int row, int column, const QString& caption)
    : QPushButton(caption, grid->viewport()), grid_(grid), row_(row), column_(column) {
  setFont(grid->font());
  setAutoDefault(false);
  QObject::connect(this, &QPushButton::clicked, this, [this] {
    // If the button has the focus, this move already runs End through focusOutEvent, and the call
    // below then returns at once.
    if (grid_) grid_->setFocus(Qt::OtherFocusReason);
    End();
  });
}

void CButtonIPE::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect();
  painter.fillRect(r, platform::ToQColor(GetSysColor(COLOR_BTNFACE)));
  painter.setPen(platform::ToQColor(GetSysColor(COLOR_BTNSHADOW)));
  painter.drawRect(r.adjusted(0, 0, -1, -1));
  QRect textRect = r;
  if (isDown()) textRect.translate(1, 1);
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  if (!isEnabled()) {
    painter.setPen(platform::ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT)));
    painter.drawText(textRect.translated(1, 1), flags, text());
    painter.setPen(platform::ToQColor(GetSysColor(COLOR_BTNSHADOW)));
  } else {
    painter.setPen(platform::ToQColor(GetSysColor(COLOR_BTNTEXT)));
  }
  painter.drawText(textRect, flags, text());
}

void CButtonIPE::keyPressEvent(QKeyEvent* event) {
  if (TakeEndingKey(event, grid_, nullptr)) {
    End();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void CButtonIPE::focusOutEvent(QFocusEvent* event) {
  QPushButton::focusOutEvent(event);
  End();
}

void CButtonIPE::End() {
  if (ended_) return;
  // Set before the grid is called and the button hidden, because either can take the focus away
  // and enter End again.
  ended_ = true;
  if (grid_) grid_->EndCellEdit(row_, column_, std::nullopt, 0);
  hide();
  deleteLater();
}
