// The in-place drop-down list; the list closing ends the edit.
#pragma once

#include <QComboBox>
#include <QPointer>

class CZLGridListCtrl;

class CComboBoxIPE : public QComboBox {
  Q_OBJECT

 public:
  CComboBoxIPE(CZLGridListCtrl* grid, int row, int column, bool editable);

  void showPopup() override;
  void hidePopup() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void End();

  // Turns null when the grid is destroyed, so it is tested before each report.
  QPointer<CZLGridListCtrl> grid_;
  int row_;
  int column_;
  bool cancelled_ = false;
  bool ended_ = false;
  // True from showPopup until hidePopup; a focus loss in between does not end the edit.
  bool popupOpen_ = false;
};
