// Everything the controller shows to the operator or asks of them. The
// headless program and the tests use the platform's form (RlmxPlatformUi);
// the main dialog puts its own progress window and dialogs behind the same
// members. Called on the controller's home thread only.
#pragma once

#include <string>

#include "Kiv2.h"
#include "Zls.h"
#include "platform/types.h"

class CommandMap;

class RlmxUserInterface {
 public:
  virtual ~RlmxUserInterface() = default;

  // A message box: IDOK ... IDNO as the box's buttons answer.
  virtual int Ask(const std::u16string& text, const std::u16string& caption, UINT type) = 0;
  // A notice the operator reads and need not answer: the program goes on
  // while it is shown, so that neither the start-up nor a close waits for
  // someone who may not be there.
  virtual void Tell(const std::u16string& text, const std::u16string& caption, UINT type) = 0;

  // The start-up progress: range 0 to 100, each step 10.
  virtual void BeginProgress() = 0;
  virtual void StepProgress() = 0;
  virtual void EndProgress() = 0;

  // The wait cursor around one operation; calls nest.
  virtual void BeginWait() = 0;
  virtual void EndWait() = 0;

  // The standard property frame on the objects, modal.
  virtual HRESULT ShowPropertyFrame(HWND owner, UINT x, UINT y, const std::u16string& caption,
                                    ULONG objectCount, IUnknown** objects, ULONG pageCount,
                                    const CLSID* pages, LCID locale) = 0;
  // The wizard in which the operator chooses a data driver.
  virtual HRESULT CreateDriverWizard(IKiv2Wizard** wizard) = 0;
  // The output setup dialog on an output's stream; its result (IDOK when
  // the settings were written).
  virtual int RunOutputSetupDialog(IZLStream* stream, const std::u16string& driverName,
                                   CommandMap* commands) = 0;
};
