// The number editor's up-down arrows: each step reads the partner edit's
// text as a whole number, moves it by one within the range and writes it back.
#pragma once

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QToolButton;

class CSpinnerIPE : public QWidget {
  Q_OBJECT

 public:
  CSpinnerIPE(QWidget* parent, QLineEdit* partner, int minimum, int maximum);

  void StepUp() { Step(+1); }
  void StepDown() { Step(-1); }
  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Step(int delta);

  QPointer<QLineEdit> partner_;
  int minimum_;
  int maximum_;
  QToolButton* up_;
  QToolButton* down_;
};
