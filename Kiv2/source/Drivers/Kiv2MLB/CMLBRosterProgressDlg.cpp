/*
 * Shows the progress of a roster run and passes the operator's wish to stop to a callback. Begin,
 * one Step per team and End frame each run, and the window is reused for the next. The Cancel
 * button's enabled state doubles as the flag that a stop has not yet been asked for.
 */
#include "CMLBRosterProgressDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <utility>

#include "ConfigPageHelpers.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"

using page_helpers::DialogRect;

CMLBRosterProgressDlg::CMLBRosterProgressDlg(std::function<void()> cancel)
    : QDialog(nullptr), cancel_(std::move(cancel)) {
  setWindowTitle(QStringLiteral("Downloading Rosters"));
  setModal(false);
  setFixedSize(platform::DialogUnitsToPixelsX(199), platform::DialogUnitsToPixelsY(94));
  auto* text = new QLabel(QStringLiteral("Downloading all rosters for this league.  This may take "
                                         "a few minutes.\n\nPlease wait..."),
                          this);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  text->setGeometry(DialogRect(12, 11, 176, 26));
  bar_ = new QProgressBar(this);
  platform::SetControlId(bar_, IDC_MLB_ROSTER_PROGRESS_BAR);
  bar_->setTextVisible(false);
  bar_->setGeometry(DialogRect(7, 42, 185, 11));
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  platform::SetControlId(cancelButton_, IDC_MLB_ROSTER_PROGRESS_CANCEL);
  cancelButton_->setGeometry(DialogRect(75, 71, 50, 16));
  // Enter is the dialog's OK, never the Cancel button.
  cancelButton_->setAutoDefault(false);
  connect(cancelButton_, &QPushButton::clicked, this, [this] { OnCancel(); });
}

void CMLBRosterProgressDlg::Begin(int count) {
  // With a count of 0 the range is 0 to 0, which Qt draws as a busy indicator, and Step then does
  // nothing.
  bar_->setRange(0, count);
  bar_->setValue(0);
  cancelButton_->setEnabled(true);
  show();
}

void CMLBRosterProgressDlg::Step() {
  if (bar_->value() < bar_->maximum()) bar_->setValue(bar_->value() + 1);
}

void CMLBRosterProgressDlg::End() {
  hide();
  cancelButton_->setEnabled(true);
}

void CMLBRosterProgressDlg::keyPressEvent(QKeyEvent* event) {
  // Caught before QDialog sees it, since the base class would treat Enter as a press of the
  // default button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    hide();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Escape is Cancel: the window stays until the run has stopped.
void CMLBRosterProgressDlg::reject() { OnCancel(); }

void CMLBRosterProgressDlg::OnCancel() {
  if (!cancelButton_->isEnabled()) return;
  // Disabled before the callback runs, so a second click or Escape returns above and the run is
  // asked only once.
  cancelButton_->setEnabled(false);
  if (cancel_) cancel_();
}
