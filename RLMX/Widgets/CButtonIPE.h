// The small in-place button at a cell's right edge; a click gives the focus
// back to the grid and ends the edit without a text.
#pragma once

#include <QPointer>
#include <QPushButton>

class CZLGridListCtrl;

class CButtonIPE : public QPushButton {
  Q_OBJECT

 public:
  CButtonIPE(CZLGridListCtrl* grid, int row, int column, const QString& caption);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void End();

  QPointer<CZLGridListCtrl> grid_;
  int row_;
  int column_;
  bool ended_ = false;
};
