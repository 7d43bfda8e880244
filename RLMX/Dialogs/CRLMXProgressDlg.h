// The start-up window (dialog 156): a caption, one line and a smooth
// progress bar 1072 from 0 to 100 in steps of 10, white on black, centred on
// the screen, with no window-menu buttons. Modeless: the start-up runs on
// the same thread while it is shown.
#pragma once

#include <QDialog>

class QProgressBar;

class CRLMXProgressDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr unsigned kDialogId = 156;
  static constexpr int kProgressId = 1072;

  CRLMXProgressDlg();

  void SetRange(int minimum, int maximum);
  void SetStep(int step) { step_ = step; }
  // Advances the bar by one step, and lets the screen show it.
  void StepIt();
  int Position() const;

 private:
  QProgressBar* bar_ = nullptr;
  int step_ = 10;
};
