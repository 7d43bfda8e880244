// The desktop program with its window: the Qt application, COM for the
// thread, the controller behind the main dialog and the dialog itself.
// Initialise() and Run() are apart, so a test initialises the program in its
// own process and drives it while it pumps the loop.
#pragma once

#include <memory>

#include "RlmxConfigPaths.h"
#include "platform/types.h"

class CRLMXDlg;
class QApplication;
class RlmxController;
class RlmxQtUi;
namespace platform {
class ModalLoopsEnded;
}

class CRLMXApp {
 public:
  // What the program says when it cannot open a window, and its exit code.
  static constexpr char kNoDisplayLine[] =
      "rlmx: no display available; run with --headless, or set QT_QPA_PLATFORM=offscreen\n";
  static constexpr int kNoDisplayExitCode = 2;

  // Uses the running QApplication, or makes one from the arguments; when
  // Qt's platform plug-in cannot start, the program ends with the line
  // above instead of Qt's abort.
  CRLMXApp(int& argc, char** argv);
  // With the given user interface (a test's recording one) and paths.
  CRLMXApp(int& argc, char** argv, std::unique_ptr<RlmxQtUi> ui, RlmxConfigPaths paths);
  ~CRLMXApp();
  CRLMXApp(const CRLMXApp&) = delete;
  CRLMXApp& operator=(const CRLMXApp&) = delete;

  // Whether Qt can open a display here: a platform is named, or an X or
  // Wayland session is there. Checked before a QApplication is made, since
  // Qt aborts when it finds none.
  static bool DisplayAvailable();

  // Constructs the dialog, runs its start-up and shows it (unless the
  // start-up already ended the program). False when no window could be
  // made.
  bool Initialise();
  // Runs the loop until the dialog has ended; the program's exit code. A
  // signal's close left pending runs here, once the modal loops it ended
  // have returned.
  int Run();
  // What a signal does (on the GUI thread): the dialog's close without a
  // question, whatever window is open (CRLMXDlg::OnSignal); before there is
  // a dialog (a refused start's box), the end of every modal loop.
  void OnSignal();

  CRLMXDlg* Dialog() const { return dialog_.get(); }
  RlmxController* Controller() const { return controller_.get(); }
  RlmxQtUi* Ui() const { return ui_.get(); }

 private:
  std::unique_ptr<QApplication> ownApplication_;
  std::unique_ptr<RlmxQtUi> ui_;
  std::unique_ptr<RlmxController> controller_;
  std::unique_ptr<CRLMXDlg> dialog_;
  std::unique_ptr<platform::ModalLoopsEnded> loopsEnded_;
  bool comInitialised_ = false;
};
