// The desktop program. By default it opens its main dialog; with --headless
// it runs the controller without a window: questions are logged and
// answered with the answer that changes nothing. In both modes SIGINT or
// SIGTERM closes it through the controller's close sequence, asking nothing;
// with the window, every dialog or box it finds open ends first as its
// Cancel would.
// A start on a data root that a running program holds ends at once, saying
// so, and touches nothing of it.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "CRLMXApp.h"
#include "RlmxConfigRules.h"
#include "RlmxInstanceLock.h"
#include "RlmxController.h"
#include "RlmxControllerWindow.h"
#include "RlmxOpenFilesLimit.h"
#include "RlmxPlatformLog.h"
#include "RlmxPlatformUi.h"
#include "RlmxRuntimeFolder.h"
#include "ZanMdpFunctions.h"
#include "platform/com.h"
#include "platform/dataroot.h"
#include "platform/unicode.h"
#include "platform/messages.h"
#include "platform/qt_loop.h"
#include "platform/threads.h"
#include "platform/window.h"
#include "platform/winuser.h"
#include "ApplicationConstants.h"

namespace {

// The signals the program ends on, and the one that ends the signal thread
// itself when the program ends for another reason.
sigset_t ProgramSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  return signals;
}

// Where a signal goes: a message to a window, or to a thread's queue when
// there is no window.
struct SignalTarget {
  HWND window = nullptr;
  DWORD thread = 0;
  UINT message = 0;

  void Post() const {
    if (window)
      PostMessageW(window, message, 0, 0);
    else
      PostThreadMessageW(thread, message, 0, 0);
  }
};

// Takes the signals in one place and only asks the main thread to close:
// the close sequence runs there.
void WaitForSignals(SignalTarget target) {
  const sigset_t signals = ProgramSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0 || signal == SIGUSR1) return;
    target.Post();
  }
}

// Ends the signal thread however the program ends.
class SignalThread {
 public:
  explicit SignalThread(SignalTarget target) : thread_(WaitForSignals, target) {}
  ~SignalThread() {
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
  }

 private:
  std::thread thread_;
};

// The GUI thread's message that a signal came.
constexpr UINT kSignalMessage = WM_APP + 1;

// The main dialog, until it has ended; with a refusal, only that in a box.
int RunWindow(int& argc, char** argv, const std::string& refusal, const std::string& notice) {
  CRLMXApp app(argc, argv);
  // From here on a signal ends whatever window is open, the refusal's box
  // and a question of the start-up too; the close it asks for waits for
  // the start-up's end.
  platform::SetGuiThreadMessageHandler([&app](const MSG& msg) {
    if (msg.message == kSignalMessage) app.OnSignal();
  });
  struct HandlerRemoval {
    ~HandlerRemoval() { platform::SetGuiThreadMessageHandler(nullptr); }
  } handlerRemoval;
  SignalThread signalThread({nullptr, GetCurrentThreadId(), kSignalMessage});
  if (!refusal.empty()) {
    MessageBoxW(nullptr, platform::Utf8ToUtf16(refusal).c_str(), kRlmxCaption,
                MB_OK | MB_ICONEXCLAMATION);
    return RlmxInstanceLock::kRefusedExitCode;
  }
  // Before the dialog's start-up opens the outputs: an operator at the
  // window reads the application log, not a terminal.
  RlmxPlatformLog platformLog(app.Controller()->ApplicationLog());
  if (!app.Initialise()) {
    std::fprintf(stderr, "rlmx: the program's window could not be created\n");
    return 1;
  }
  if (!notice.empty())
    app.Controller()->ApplicationLog().WriteLine(platform::Utf8ToUtf16(notice).c_str(), 1);
  return app.Run();
}

int RunHeadless(const std::string& notice);

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
  }
  if (!headless && !CRLMXApp::DisplayAvailable()) {
    std::fputs(CRLMXApp::kNoDisplayLine, stderr);
    return CRLMXApp::kNoDisplayExitCode;
  }
  // Blocked before any thread starts, so every thread inherits the mask and
  // only the signal thread takes them.
  const sigset_t signals = ProgramSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // The terminal gets the program's warnings and errors only, never a
  // module's log lines, also once the application log has closed.
  RlmxPlatformLog::KeepInfoOffTheTerminal();
  // Ends the multidrop library however main ends, after the controller and
  // its outputs (every port closed) are gone: the end of the program in
  // both modes.
  struct MultidropShutdown {
    ~MultidropShutdown() { CallZanMdp(DefaultZanMdpFunctions().Shutdown); }
  } multidropShutdown;
  // Before anything of the data root is touched, held until the program
  // ends: a second program on it would open the same outputs and write the
  // same files.
  RlmxInstanceLock instance;
  std::string refusal;
  if (!instance.Acquire(platform::DataRoot())) {
    refusal = instance.Refusal();
    std::fprintf(stderr, "rlmx: %s\n", refusal.c_str());
    if (headless) return RlmxInstanceLock::kRefusedExitCode;
  } else if (!instance.Notice().empty()) {
    std::fprintf(stderr, "rlmx: %s\n", instance.Notice().c_str());
  }
  // Before any output opens: 32 of them need more than a desktop's default.
  rlmx::RaiseOpenFilesLimit();
  // Before Qt looks for the session's runtime folder.
  rlmx::EnsureRuntimeFolder();

  return headless ? RunHeadless(instance.Notice())
                  : RunWindow(argc, argv, refusal, instance.Notice());
}

namespace {

// The controller without a window.
int RunHeadless(const std::string& notice) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int exitCode = 0;
  {
    RlmxPlatformUi ui;
    RlmxController controller(ui);
    RlmxPlatformLog platformLog(controller.ApplicationLog());
    RlmxControllerWindow window(controller);
    if (!window.Create()) {
      std::fprintf(stderr, "rlmx: the program's window could not be created\n");
      return 1;
    }
    window.SetCloseHandler([] { PostQuitMessage(0); });

    std::printf("rlmx: running without a window; stop with Ctrl-C\n");
    std::fflush(stdout);
    const HRESULT started = controller.Start(window.Hwnd(), window.Hwnd());
    if (!notice.empty())
      controller.ApplicationLog().WriteLine(platform::Utf8ToUtf16(notice).c_str(), 1);
    // A signal that came during start-up waits, blocked, for this thread: it
    // closes the program once the close question is off.
    std::thread signalThread(WaitForSignals, SignalTarget{window.Hwnd(), 0, WM_CLOSE});
    if (started != S_OK) {
      const std::u16string why = controller.StartFailure().empty()
                                     ? rlmx::FailureCause(started)
                                     : controller.StartFailure();
      std::fprintf(stderr, "rlmx: the program could not start: %s\n",
                   platform::Utf16ToUtf8(why).c_str());
      exitCode = 1;
    } else if (!controller.AbortStartup) {
      if (!controller.Driver()) {
        std::printf("rlmx: %s\n", platform::Utf16ToUtf8(controller.NoDriverNotice()).c_str());
        std::fflush(stdout);
      }
      // Nobody is there to answer the close question.
      controller.ConfirmClose = false;
      MSG msg{};
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();
  }
  CoUninitialize();
  return exitCode;
}

}  // namespace
