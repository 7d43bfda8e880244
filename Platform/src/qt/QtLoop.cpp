// Qt's event loop as the GUI thread's platform loop.
#include <fcntl.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <algorithm>
#include <cassert>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/KernelSupport.h"
#include "kernel/ThreadRecord.h"
#include "platform/messages.h"
#include "platform/qt_loop.h"
#include "platform/threads.h"
#include "window/WindowInternal.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How many queue entries one activation serves before Qt's own events get
// their turn; the notifier fires again while more remain.
constexpr int kBatch = 256;

std::atomic<DWORD> guiThreadId{0};

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
}

class QtLoop final : public ThreadLoop, public window::DispatchingWaiter {
 public:
  explicit QtLoop(std::shared_ptr<ThreadLoop> base) : base_(std::move(base)) {}

  void Start() {
    const int fd = MessageQueueFd();
    if (fd < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ServeBatch(); });
    // A loop that starts with a quit pending ends as soon as it would wait.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
      blockWatch_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                     [this] { EndLoopIfQuitPending(); });
    }
  }
  void Stop() {
    QObject::disconnect(blockWatch_);
    notifier_.reset();
    // The quit goes back to the queue for the thread's next loop.
    if (pendingQuit_) PostQuitMessage(*std::exchange(pendingQuit_, std::nullopt));
  }
  std::shared_ptr<ThreadLoop> Base() const { return base_; }

  bool post(std::function<void()> call) override { return base_->post(std::move(call)); }

  bool pump(Clock::time_point deadline) override {
    quitSeen_ = false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!quitSeen_ && !pendingQuit_ && deadline > Clock::now()) {
      QTimer wake;
      wake.setTimerType(Qt::PreciseTimer);
      wake.setSingleShot(true);
      wake.start(RemainingMs(deadline));
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return !quitSeen_ && !pendingQuit_;
  }

  bool isGui() const override { return true; }

  void SetThreadMessageHandler(std::function<void(const MSG&)> handler) {
    threadMessageHandler_ = std::move(handler);
  }

  DWORD WaitDispatching(DWORD count, const HANDLE* handles, DWORD milliseconds) noexcept override {
    try {
      return Wait(count, handles, milliseconds);
    } catch (const std::bad_alloc&) {
      return kernel::Fail(ERROR_NOT_ENOUGH_MEMORY, WAIT_FAILED);
    }
  }

 private:
  void ServeBatch() {
    for (int served = 0; served < kBatch; ++served) {
      MSG msg{};
      if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return;
      if (msg.message == WM_QUIT && !msg.hwnd) {
        // The GUI thread's own loop is Qt's. Before it runs (a dispatching
        // wait while starting up) exit() would do nothing, so the quit is
        // kept until a loop runs.
        quitSeen_ = true;
        pendingQuit_ = static_cast<int>(msg.wParam);
        EndLoopIfQuitPending();
        return;
      }
      TranslateMessage(&msg);
      if (!msg.hwnd && !(msg.message == WM_TIMER && msg.lParam) && threadMessageHandler_)
        threadMessageHandler_(msg);
      else
        DispatchMessageW(&msg);
    }
  }

  // Runs Qt's loop (which serves the platform queue through the notifier)
  // until a handle is signalled or the time is up. Each handle's descriptor
  // is watched through a duplicate, so that nested waits on the same handle
  // never share a notifier. A thread among the handles is waited for over
  // the whole wait, as the platform's own waits do: its work is not this
  // thread's hold, what this thread serves meanwhile is.
  DWORD Wait(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    std::vector<std::shared_ptr<KernelObject>> objects;
    if (!kernel::ReferenceKernelObjects(count, handles, objects)) return WAIT_FAILED;
    const kernel::AwaitedThreads awaited(objects);
    std::vector<kernel::UniqueFd> fds;
    std::vector<std::unique_ptr<QSocketNotifier>> watchers;
    for (const auto& object : objects) {
      kernel::UniqueFd fd(::fcntl(object->pollFd(), F_DUPFD_CLOEXEC, 0));
      if (!fd.valid()) return kernel::Fail(ERROR_NOT_ENOUGH_MEMORY, WAIT_FAILED);
      watchers.push_back(std::make_unique<QSocketNotifier>(fd.get(), QSocketNotifier::Read));
      fds.push_back(std::move(fd));
    }
    const bool bounded = milliseconds != INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? milliseconds : 0);
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    for (;;) {
      const DWORD result = WaitForMultipleObjects(count, handles, FALSE, 0);
      if (result != WAIT_TIMEOUT) return result;
      if (bounded) {
        const int left = RemainingMs(deadline);
        if (left <= 0) return WAIT_TIMEOUT;
        wake.start(left);
      }
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }

  void EndLoopIfQuitPending() {
    if (!pendingQuit_ || QThread::currentThread()->loopLevel() == 0) return;
    QCoreApplication::exit(*std::exchange(pendingQuit_, std::nullopt));
  }

  std::shared_ptr<ThreadLoop> base_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QMetaObject::Connection blockWatch_;
  std::optional<int> pendingQuit_;  // a WM_QUIT seen while no Qt loop ran
  bool quitSeen_ = false;
  std::function<void(const MSG&)> threadMessageHandler_;
};

std::mutex registrationMutex;
std::shared_ptr<QtLoop> registeredLoop;  // guarded by registrationMutex

}  // namespace

bool RegisterGuiThreadLoop() noexcept {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || app->thread() != QThread::currentThread()) return false;
  std::lock_guard lock(registrationMutex);
  if (registeredLoop) return guiThreadId.load() == GetCurrentThreadId();
  std::shared_ptr<ThreadLoop> base = CurrentThreadLoop();
  if (!base) return false;
  try {
    auto loop = std::make_shared<QtLoop>(std::move(base));
    loop->Start();
    InstallThreadLoop(loop);
    registeredLoop = std::move(loop);
  } catch (...) {
    return false;
  }
  guiThreadId.store(GetCurrentThreadId());
  return true;
}

void UnregisterGuiThreadLoop() noexcept {
  std::lock_guard lock(registrationMutex);
  if (!registeredLoop || guiThreadId.load() != GetCurrentThreadId()) return;
  registeredLoop->Stop();
  InstallThreadLoop(registeredLoop->Base());
  registeredLoop.reset();
  guiThreadId.store(0);
}

void SetGuiThreadMessageHandler(std::function<void(const MSG&)> handler) noexcept {
  std::lock_guard lock(registrationMutex);
  if (registeredLoop) registeredLoop->SetThreadMessageHandler(std::move(handler));
}

DWORD GuiThreadId() noexcept { return guiThreadId.load(); }

bool IsGuiThread() noexcept {
  const DWORD gui = guiThreadId.load();
  return gui != 0 && gui == GetCurrentThreadId();
}

}  // namespace platform
