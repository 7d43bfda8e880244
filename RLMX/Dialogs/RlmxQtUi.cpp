#include "RlmxQtUi.h"

#include "CRLMXOutputSetupDlg.h"
#include "CRLMXProgressDlg.h"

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

int RlmxQtUi::RunOutputSetupDialog(IZLStream* stream, const std::u16string& driverName,
                                   CommandMap* commands) {
  return RunOutputSetupDialogModal(owner_.data(), stream, driverName, commands);
}
