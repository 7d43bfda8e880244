// CMLBRosterProgressDlg: the "Downloading Rosters" window the Rosters page
// shows while "Get All Rosters" runs. Modeless and owned by no window; made
// once and hidden between runs. Cancel (or Escape) asks the run to stop
// after the team being fetched and disables itself until the run has
// stopped; Enter only hides the window, the run goes on.
#pragma once

#include <QDialog>

#include <functional>

class QProgressBar;
class QPushButton;

constexpr int IDD_MLB_ROSTER_PROGRESS = 134;
constexpr int IDC_MLB_ROSTER_PROGRESS_BAR = 1003;
constexpr int IDC_MLB_ROSTER_PROGRESS_CANCEL = 2;

class CMLBRosterProgressDlg : public QDialog {
 public:
  explicit CMLBRosterProgressDlg(std::function<void()> cancel);

  // A run of `count` teams starts: the bar empty, Cancel enabled.
  void Begin(int count);
  void Step();
  // The run stopped: hidden, Cancel enabled again.
  void End();

  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelButton() const { return cancelButton_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  void OnCancel();

  std::function<void()> cancel_;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};
