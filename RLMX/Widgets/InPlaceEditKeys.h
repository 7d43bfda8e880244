// The keys that end an in-place editor of the grid.
#pragma once

#include <QKeyEvent>
#include <QWidget>

// Return and Enter end the edit, and so does Escape, which also marks it
// cancelled where the editor can cancel (`cancelled` given). The key is
// taken here so that none of them reaches the dialog's buttons, and the
// grid gets the focus back. True when the editor is to end now.
inline bool TakeEndingKey(QKeyEvent* event, QWidget* grid, bool* cancelled) {
  switch (event->key()) {
    case Qt::Key_Escape:
      if (cancelled != nullptr) *cancelled = true;
      [[fallthrough]];
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      if (grid != nullptr) grid->setFocus(Qt::OtherFocusReason);
      return true;
    default:
      return false;
  }
}
