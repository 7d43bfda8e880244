// CZLSStepLabel: one page title in a sheet's step list. It looks like a link
// (hand cursor and the title as tooltip over its text) but opens nothing: a
// click released inside its text, Enter or Space asks the list to select its
// step. Selected, it draws black bold text on the button face; otherwise
// white text on the list's colour.
#pragma once

#include <QLabel>

class CZLSStepLabel : public QLabel {
  Q_OBJECT
  Q_PROPERTY(bool selected READ IsSelected)

 public:
  CZLSStepLabel(const QString& title, QWidget* parent);

  void SetSelected(bool selected);
  bool IsSelected() const { return selected_; }
  // Where the title is drawn: left-aligned, one line, vertically centred.
  QRect TextRect() const;

 signals:
  // The label's control id.
  void selectRequested(int id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QFont TextFont() const;

  bool selected_ = false;
  bool pressed_ = false;
};
