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

  // The range the arrows keep the number in; the typed text is not checked.
  void SetRange(int minimum, int maximum);
  int Minimum() const { return minimum_; }
  int Maximum() const { return maximum_; }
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
