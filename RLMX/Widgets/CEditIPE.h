// The in-place text editor (also the number editor's edit, with a spin).
#pragma once

#include <QLineEdit>
#include <QPointer>

class CZLGridListCtrl;

class CEditIPE : public QLineEdit {
  Q_OBJECT

 public:
  CEditIPE(CZLGridListCtrl* grid, int row, int column, const QString& text);

  int Row() const { return row_; }
  int Column() const { return column_; }
  // A widget opened with the editor and closed with it (the number editor's spin).
  void SetCompanion(QWidget* companion) { companion_ = companion; }
  QWidget* Companion() const { return companion_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void End();

  QPointer<CZLGridListCtrl> grid_;
  int row_;
  int column_;
  bool cancelled_ = false;
  bool ended_ = false;
  QPointer<QWidget> companion_;
};
