// The controller's user interface behind the main dialog: the start-up in
// the progress window, the output setup dialog owned by the main dialog,
// and everything else as the platform's form does it on the GUI thread.
#pragma once

#include <QPointer>

#include <memory>

#include "RlmxPlatformUi.h"

class CRLMXProgressDlg;
class QWidget;

class RlmxQtUi : public RlmxPlatformUi {
 public:
  RlmxQtUi();
  ~RlmxQtUi() override;

  // The window the output setup dialog belongs to.
  void SetOwner(QWidget* owner) { owner_ = owner; }

  void BeginProgress() override;
  void StepProgress() override;
  void EndProgress() override;
  // A box that is not modal, shown over the main dialog once the loop runs.
  void Tell(const std::u16string& text, const std::u16string& caption, UINT type) override;

  int RunOutputSetupDialog(IZLStream* stream, const std::u16string& driverName,
                           CommandMap* commands) override;

  // The progress window while the start-up shows it.
  CRLMXProgressDlg* Progress() const { return progress_.get(); }

 private:
  QPointer<QWidget> owner_;
  std::unique_ptr<CRLMXProgressDlg> progress_;
};
