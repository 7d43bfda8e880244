#include "RlmxQtUi.h"

#include "CRLMXOutputSetupDlg.h"
#include "CRLMXProgressDlg.h"

#include <QMessageBox>
#include <QTimer>

#include "platform/winuser.h"

RlmxQtUi::RlmxQtUi() = default;
RlmxQtUi::~RlmxQtUi() = default;

void RlmxQtUi::BeginProgress() {
  progress_ = std::make_unique<CRLMXProgressDlg>();
  progress_->SetRange(0, 100);
  progress_->SetStep(10);
  progress_->show();
}

void RlmxQtUi::StepProgress() {
  if (progress_) progress_->StepIt();
}

void RlmxQtUi::EndProgress() {
  if (!progress_) return;
  progress_->hide();
  progress_.reset();
}

void RlmxQtUi::Tell(const std::u16string& text, const std::u16string& caption, UINT type) {
  // Not modal: a box waiting for its OK would hold up the start-up it is
  // shown from, and a close the system asks for would wait behind it.
  const QMessageBox::Icon icon =
      (type & MB_ICONMASK) == MB_ICONINFORMATION ? QMessageBox::Information : QMessageBox::Warning;
  QTimer::singleShot(0, [owner = owner_, text, caption, icon] {
    // Owned by the dialog, which ends the program: with the dialog gone the
    // log holds the notice.
    if (!owner) return;
    auto* box = new QMessageBox(icon, QString::fromStdU16String(caption),
                                QString::fromStdU16String(text), QMessageBox::Ok, owner.data());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
  });
}

int RlmxQtUi::RunOutputSetupDialog(IZLStream* stream, const std::u16string& driverName,
                                   CommandMap* commands) {
  return RunOutputSetupDialogModal(owner_.data(), stream, driverName, commands);
}
