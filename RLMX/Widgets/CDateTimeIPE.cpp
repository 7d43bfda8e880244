/*
 * Edits a date over a grid's viewport, with a calendar that pops up. The constructor watches the
 * calendar's window, so its closing, like an ending key or a real loss of focus, leads to End. End
 * reports the text and a packed month and year to the grid once, then the widget deletes itself.
 */
#include "CDateTimeIPE.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QKeyEvent>

#include "CZLGridListCtrl.h"
#include "InPlaceEditKeys.h"

CDateTimeIPE::CDateTimeIPE(CZLGridListCtrl* grid, int row, int column, const QDateTime& value,
                           const QString& windowsFormat)
    : QDateTimeEdit(value, grid->viewport()), grid_(grid), row_(row), column_(column) {
  setFont(grid->font());
  setFrame(false);
  setCalendarPopup(true);
  if (!windowsFormat.isEmpty()) setDisplayFormat(TranslateFormat(windowsFormat));
  // The calendar's pop-up window shows and hides around the calendar widget.
  calendarWidget()->window()->installEventFilter(this);
}

// Works on runs of the same character: "dd/MM/yyy tt" becomes "dd/MM/yy AP". Letters outside the
// notation are quoted so that Qt shows them as they are.
QString CDateTimeIPE::TranslateFormat(const QString& windowsFormat) {
  QString out;
  const int n = static_cast<int>(windowsFormat.size());
  for (int i = 0; i < n;) {
    const QChar c = windowsFormat[i];
    if (c == u'\'') {
      const int close = static_cast<int>(windowsFormat.indexOf(u'\'', i + 1));
      // A quote that is never closed runs to the end of the text.
      const int end = close < 0 ? n : close;
      out += u'\'' + windowsFormat.mid(i + 1, end - i - 1) + u'\'';
      i = end + 1;
      continue;
    }
    int run = 1;
    while (i + run < n && windowsFormat[i + run] == c) ++run;
    const QString token = windowsFormat.mid(i, run);
    if (c == u't') {
      out += run == 1 ? QStringLiteral("A") : QStringLiteral("AP");
    } else if (c == u'y' && run < 4) {
      out += run == 1 ? QStringLiteral("yy") : token.left(2);
    } else if (QStringLiteral("dMyhHms").contains(c)) {
      out += token;
    } else if (c.isLetter()) {
      out += u'\'' + token + u'\'';
    } else {
      out += token;
    }
    i += run;
  }
  return out;
}

bool CDateTimeIPE::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    update();
  } else if (event->type() == QEvent::Hide) {
    if (grid_) grid_->setFocus(Qt::OtherFocusReason);
    End();
  }
  return QDateTimeEdit::eventFilter(watched, event);
}

void CDateTimeIPE::keyPressEvent(QKeyEvent* event) {
  if (TakeEndingKey(event, grid_, &cancelled_)) {
    End();
    return;
  }
  QDateTimeEdit::keyPressEvent(event);
}

void CDateTimeIPE::focusOutEvent(QFocusEvent* event) {
  QDateTimeEdit::focusOutEvent(event);
  if (event->reason() == Qt::PopupFocusReason) return;
  const QWidget* now = QApplication::focusWidget();
  // Focus inside the calendar window still belongs to this edit.
  if (now != nullptr && calendarWidget()->window()->isAncestorOf(now)) return;
  End();
}

void CDateTimeIPE::End() {
  if (ended_) return;
  ended_ = true;
  // From here on the calendar's hiding must not move the focus or come back to End.
  calendarWidget()->window()->removeEventFilter(this);
  const QDate date = this->date();
  // Month in the high word, year in the low one: March 2024 gives 3 * 65536 + 2024 = 198632.
  const LPARAM value = static_cast<LPARAM>(
      (static_cast<DWORD>(date.month()) << 16) | (static_cast<DWORD>(date.year()) & 0xFFFF));
  std::optional<QString> result;
  if (!cancelled_) result = text();
  if (grid_) grid_->EndCellEdit(row_, column_, result, value);
  hide();
  deleteLater();
}
