/*
 * Puts a drop-down list over a grid's viewport and hands the choice to the grid when the list
 * closes, an ending key arrives or the focus leaves. End does this once, whichever comes first,
 * and the widget then deletes itself.
 */
#include "CComboBoxIPE.h"

#include <QKeyEvent>

#include "CZLGridListCtrl.h"
#include "InPlaceEditKeys.h"

CComboBoxIPE::CComboBoxIPE(CZLGridListCtrl* grid, int row, int column, bool editable)
    : QComboBox(grid->viewport()), grid_(grid), row_(row), column_(column) {
  setEditable(editable);
  setFont(grid->font());
  setFrame(false);
}

void CComboBoxIPE::showPopup() {
  popupOpen_ = true;
  QComboBox::showPopup();
}

void CComboBoxIPE::hidePopup() {
  QComboBox::hidePopup();
  // Qt may call this with no list open; that must not end the edit.
  if (!popupOpen_) return;
  popupOpen_ = false;
  End();
}

void CComboBoxIPE::keyPressEvent(QKeyEvent* event) {
  if (TakeEndingKey(event, grid_, &cancelled_)) {
    End();
    return;
  }
  QComboBox::keyPressEvent(event);
}

void CComboBoxIPE::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  // Its own list opening takes the focus for a while.
  if (event->reason() == Qt::PopupFocusReason || popupOpen_) return;
  End();
}

void CComboBoxIPE::End() {
  if (ended_) return;
  ended_ = true;
  std::optional<QString> result;
  const int selected = currentIndex();
  // Index -1 falls back to the text shown; a cancelled edit reports no text.
  if (!cancelled_) result = selected >= 0 ? itemText(selected) : currentText();
  if (grid_) grid_->EndCellEdit(row_, column_, result, selected);
  hide();
  deleteLater();
}
