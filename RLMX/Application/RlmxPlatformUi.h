// The controller's user interface on the platform alone: message boxes
// through MessageBoxW (a responder answers them in tests; without a GUI
// thread a box is logged and gets the answer that changes nothing), notices
// on standard error (the controller has logged them already), no
// progress window, the wait cursor only where a Qt application runs, the
// platform's property frame and the driver wizard by its ProgID. The output
// setup dialog does not exist here: it answers IDCANCEL.
#pragma once

#include <memory>
#include <vector>

#include "RlmxUserInterface.h"

namespace platform {
class WaitCursor;
}

class RlmxPlatformUi : public RlmxUserInterface {
 public:
  RlmxPlatformUi();
  ~RlmxPlatformUi() override;
  RlmxPlatformUi(const RlmxPlatformUi&) = delete;
  RlmxPlatformUi& operator=(const RlmxPlatformUi&) = delete;

  int Ask(const std::u16string& text, const std::u16string& caption, UINT type) override;
  void Tell(const std::u16string& text, const std::u16string& caption, UINT type) override;

  void BeginProgress() override {}
  void StepProgress() override {}
  void EndProgress() override {}

  void BeginWait() override;
  void EndWait() override;

  HRESULT ShowPropertyFrame(HWND owner, UINT x, UINT y, const std::u16string& caption,
                            ULONG objectCount, IUnknown** objects, ULONG pageCount,
                            const CLSID* pages, LCID locale) override;
  HRESULT CreateDriverWizard(IKiv2Wizard** wizard) override;
  int RunOutputSetupDialog(IZLStream* stream, const std::u16string& driverName,
                           CommandMap* commands) override;

 private:
  // One entry per BeginWait; null where no cursor could be shown.
  std::vector<std::unique_ptr<platform::WaitCursor>> waits_;
};
