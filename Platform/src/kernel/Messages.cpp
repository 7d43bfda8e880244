// Thread message queues, thread timers, the platform loop and the waits that
// serve the caller's loop.
#include <poll.h>

#include <atomic>
#include <cerrno>

#include "kernel/MessageQueue.h"
#include "kernel/ThreadRecord.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "window/WindowInternal.h"

namespace platform::kernel {
namespace {

// Gives every thread that asks for one a message queue and serves it. The entry points reach the
// calling thread's queue through CurrentQueue, which makes it on first need together with a
// PlatformLoop and keeps both in the thread's record under the record's mutex; posts to another
// thread look up that record by id. Retrieval, peeking and the dispatching waits run on the
// queue's own thread and block through WaitWithQueue, which watches kernel objects and the queue's
// descriptors together. A WM_QUIT met while serving on behalf of a wait stays queued, so the
// thread's own loop still sees it.
std::atomic<TargetDispatchHook> targetDispatchHook{nullptr};

// Retrieval in the original's order: loop calls first (like sent messages),
// then posted messages, then a due timer.
bool Retrieve(MessageQueue& queue, MSG& msg, bool remove) {
  // Runs even when the caller only peeks, so a PeekMessageW without PM_REMOVE can still execute
  // calls. A message that such a call posts to this thread is already visible to the lines below.
  queue.runCalls();
  if (remove ? queue.pop(msg) : queue.front(msg)) return true;
  return queue.dueTimer(msg, remove);
}

// Quit takes precedence over Served: a pass that handled messages and then met a WM_QUIT reports
// Quit.
enum class ServeResult { Nothing, Served, Quit };

// Serves what is pending now, bounded so that handlers that keep posting to
// their own thread cannot hold the caller here. Stops before a WM_QUIT and
// leaves it queued.
ServeResult ServePending(MessageQueue& queue) {
  ServeResult result = ServeResult::Nothing;
  // With a pending count of 3 the loop makes at most 4 rounds. With 0 it still makes one, so calls
  // and a due timer get their turn when no message waits.
  size_t budget = queue.pendingCount() + 1;
  for (; budget > 0; --budget) {
    if (queue.runCalls()) result = ServeResult::Served;
    MSG msg{};
    if (queue.front(msg)) {
      // Looking with front before pop is what leaves the WM_QUIT in place.
      if (msg.message == WM_QUIT) return ServeResult::Quit;
      queue.pop(msg);
    } else if (!queue.dueTimer(msg, true)) {
      // Calls run earlier in this round are already recorded in the result, so leaving here still
      // reports them as Served.
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    result = ServeResult::Served;
  }
  return result;
}

// A result equal to the number of objects means the queue woke the wait, not an object: with two
// objects, 0 and 1 name them and 2 names the queue. With no objects the queue's value is 0. A null
// queue leaves only the objects and the timeout.
DWORD WaitWithQueue(const std::vector<std::shared_ptr<KernelObject>>& objects,
                    MessageQueue* queue, DWORD milliseconds) {
  if (!queue) return WaitOnObjects(objects, nullptr, 0, milliseconds);
  int fds[2] = {queue->eventFd(), queue->timerFd()};
  const DWORD result = WaitOnObjects(objects, fds, 2, milliseconds);
  if (result == objects.size()) queue->countWakeup();
  return result;
}

// Measures from a fixed start, so a wait resumed after serving messages does not begin its timeout
// anew. A negative poll timeout means no limit and has to become INFINITE explicitly.
DWORD Remaining(Clock::time_point start, DWORD milliseconds) {
  int left = RemainingPollTimeout(start, milliseconds);
  return left < 0 ? INFINITE : static_cast<DWORD>(left);
}

// Holds the queue weakly because the thread's record owns both: a loop that another thread got
// from ThreadLoopOf may outlive the queue without keeping it alive, and its post then fails.
class PlatformLoop final : public ThreadLoop {
 public:
  explicit PlatformLoop(std::weak_ptr<MessageQueue> queue) : queue_(std::move(queue)) {}

  bool post(std::function<void()> call) override {
    auto queue = queue_.lock();
    if (!queue) return Fail(ERROR_INVALID_THREAD_ID, false);
    return queue->postCall(std::move(call));
  }

  // Must run on the thread being served, since it takes the calling thread's queue and not queue_.
  // It waits only if the first pass found nothing, then serves once more whatever ended the wait.
  // False means a WM_QUIT is pending or there is no queue.
  bool pump(Clock::time_point deadline) override {
    auto queue = CurrentQueue(true);
    if (!queue) return false;
    ServeResult result = ServePending(*queue);
    if (result != ServeResult::Nothing) return result != ServeResult::Quit;
    auto now = Clock::now();
    // A deadline that has passed makes this a pure serving pass; WaitForMultipleObjectsDispatching
    // relies on that.
    if (deadline <= now) return true;
    // Rounded up, so 0.3 ms left waits 1 ms; rounding down would give 0 and return before the
    // deadline.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // The cap keeps a very distant deadline from turning into INFINITE, which would wait without
    // limit.
    WaitWithQueue({}, queue.get(), static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1)));
    return ServePending(*queue) != ServeResult::Quit;
  }

  bool isGui() const override { return false; }

 private:
  std::weak_ptr<MessageQueue> queue_;
};

// Returns an error code and leaves setting the last error to the callers. On both early returns
// the deleter is not called.
DWORD PostToThread(DWORD threadId, HWND target, UINT message, WPARAM wParam, LPARAM lParam,
                   PayloadDeleter deleter) {
  auto record = FindThreadRecord(threadId);
  if (!record) return ERROR_INVALID_THREAD_ID;
  std::shared_ptr<MessageQueue> queue;
  {
    // The lock covers only the copy of the pointer. The copy keeps the queue object alive if the
    // thread ends before the post below.
    std::lock_guard lock(record->mutex);
    queue = record->queue;
  }
  if (!queue) return ERROR_INVALID_THREAD_ID;
  return queue->post(target, message, wParam, lParam, deleter, false);
}

}  // namespace

std::shared_ptr<MessageQueue> CurrentQueue(bool create) noexcept {
  ThreadRecord& record = CurrentThreadRecord();
  std::lock_guard lock(record.mutex);
  // An ended thread gets null even when create is set, because EndCurrentThread has moved the
  // queue out of the record; code running late in the thread's exit thus cannot make a new one.
  if (record.queue || !create || record.ended) return record.queue;
  record.queue = MessageQueue::Create(record.id);
  if (!record.queue) return nullptr;
  try {
    record.loop = std::make_shared<PlatformLoop>(record.queue);
  } catch (const std::bad_alloc&) {
    // Queue and loop exist together or not at all; dropping the queue lets a later call try both
    // again.
    record.queue.reset();
  }
  return record.queue;
}

}  // namespace platform::kernel

using namespace platform::kernel;

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  DWORD error = PostToThread(threadId, nullptr, message, wParam, lParam, nullptr);
  return error == ERROR_SUCCESS ? TRUE : Fail(error, FALSE);
}

// The window and the message range take no part in the choice. A WM_QUIT is returned with TRUE
// like other messages.
BOOL PeekMessageW(LPMSG msg, HWND, UINT, UINT, UINT remove) noexcept {
  if (!msg) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto queue = CurrentQueue(true);
  if (!queue) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  return Retrieve(*queue, *msg, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(LPMSG msg, HWND, UINT, UINT) noexcept {
  if (!msg) return Fail(ERROR_INVALID_PARAMETER, -1);
  auto queue = CurrentQueue(true);
  if (!queue) return Fail(ERROR_NOT_ENOUGH_MEMORY, -1);
  // A wakeup need not bring a message: it may have been for a call, which Retrieve runs before
  // finding nothing, so the wait repeats.
  while (!Retrieve(*queue, *msg, true)) {
    if (WaitWithQueue({}, queue.get(), INFINITE) == WAIT_FAILED) return -1;
  }
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) noexcept {
  if (!msg) return 0;
  if (!msg->hwnd) {
    if (msg->message == WM_TIMER && msg->lParam) {
      // Only a tick of a live timer of this thread names code to run; any
      // other WM_TIMER (one posted by PostThreadMessage) is just a message.
      auto procedure = reinterpret_cast<TIMERPROC>(msg->lParam);
      // Does not create a queue, since a thread without one has no timers to match.
      auto queue = CurrentQueue(false);
      if (queue && queue->hasTimer(msg->wParam, procedure))
        procedure(nullptr, WM_TIMER, msg->wParam, GetTickCount());
    }
    return 0;  // other thread messages go nowhere
  }
  // Loaded once, so a hook replaced by another thread between the test and the call cannot turn
  // into a null call.
  auto hook = targetDispatchHook.load();
  return hook ? hook(*msg) : 0;
}

BOOL TranslateMessage(const MSG*) noexcept { return FALSE; }

// The exit code travels in wParam, where the loop finds it after GetMessageW returns FALSE.
void PostQuitMessage(int exitCode) noexcept {
  auto queue = CurrentQueue(true);
  if (queue) queue->post(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, nullptr, true);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) noexcept {
  if (waitAll) return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  std::vector<std::shared_ptr<platform::KernelObject>> objects;
  if (!ReferenceKernelObjects(count, handles, objects)) return WAIT_FAILED;
  auto queue = CurrentQueue(true);
  if (!queue) return Fail(ERROR_NOT_ENOUGH_MEMORY, WAIT_FAILED);
  // The mask is only tested for zero: a nonzero mask lets either queue descriptor end the wait.
  // Nothing is retrieved here; that is left to the caller.
  return WaitWithQueue(objects, wakeMask ? queue.get() : nullptr, milliseconds);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT periodMs, TIMERPROC procedure) noexcept {
  if (window) return platform::window::SetWindowTimer(window, id, periodMs, procedure);
  auto queue = CurrentQueue(true);
  if (!queue) return Fail(ERROR_NOT_ENOUGH_MEMORY, UINT_PTR{0});
  UINT_PTR timerId = queue->setTimer(id, periodMs, procedure);
  return timerId ? timerId : Fail(ERROR_NOT_ENOUGH_MEMORY, UINT_PTR{0});
}

BOOL KillTimer(HWND window, UINT_PTR id) noexcept {
  if (window) return platform::window::KillWindowTimer(window, id);
  auto queue = CurrentQueue(false);
  if (window || !queue || !queue->killTimer(id)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return TRUE;
}

namespace platform {

BOOL PostThreadMessageOwned(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam,
                            PayloadDeleter deleter) noexcept {
  return PostToThreadQueue(threadId, nullptr, message, wParam, lParam, deleter);
}

BOOL PostToThreadQueue(DWORD threadId, HWND target, UINT message, WPARAM wParam, LPARAM lParam,
                       PayloadDeleter deleter) noexcept {
  DWORD error = PostToThread(threadId, target, message, wParam, lParam, deleter);
  return error == ERROR_SUCCESS ? TRUE : Fail(error, FALSE);
}

void EnsureMessageQueue() noexcept { CurrentQueue(true); }

int MessageQueueFd() noexcept {
  auto queue = CurrentQueue(true);
  // A negative descriptor is one that poll ignores.
  return queue ? queue->combinedFd() : -1;
}

size_t QueueWakeupsForTesting() noexcept {
  auto queue = CurrentQueue(false);
  return queue ? queue->wakeups() : 0;
}

TargetDispatchHook SetTargetDispatchHook(TargetDispatchHook hook) noexcept {
  return targetDispatchHook.exchange(hook);
}

std::shared_ptr<ThreadLoop> CurrentThreadLoop() noexcept {
  // Comes before the lock because CurrentQueue takes the same mutex, which is not recursive.
  if (!CurrentQueue(true)) return nullptr;
  ThreadRecord& record = CurrentThreadRecord();
  std::lock_guard lock(record.mutex);
  return record.loop;
}

// Creates nothing: a thread that has not yet needed a queue, or has ended, yields null.
std::shared_ptr<ThreadLoop> ThreadLoopOf(DWORD threadId) noexcept {
  auto record = FindThreadRecord(threadId);
  if (!record) return nullptr;
  std::lock_guard lock(record->mutex);
  return record->loop;
}

void InstallThreadLoop(std::shared_ptr<ThreadLoop> loop) noexcept {
  // The queue has to exist first; created later, it would bring its own PlatformLoop and overwrite
  // the installed loop.
  if (!CurrentQueue(true) || !loop) return;
  ThreadRecord& record = CurrentThreadRecord();
  std::lock_guard lock(record.mutex);
  record.loop = std::move(loop);
}

DWORD WaitForSingleObjectDispatching(HANDLE handle, DWORD milliseconds) noexcept {
  return WaitForMultipleObjectsDispatching(1, &handle, milliseconds);
}

DWORD WaitForMultipleObjectsDispatching(DWORD count, const HANDLE* handles,
                                        DWORD milliseconds) noexcept {
  if (count == 0) return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  // What is served here has nothing to do with a registry batch the waiting
  // code has open.
  const RegistryBatchSuspension registryBatchAside;
  std::vector<std::shared_ptr<KernelObject>> objects;
  if (!ReferenceKernelObjects(count, handles, objects)) return WAIT_FAILED;
  auto queue = CurrentQueue(true);
  // These shared pointers keep queue and loop alive while handlers run, even if one installs
  // another loop; this wait goes on with the loop it started with.
  auto loop = CurrentThreadLoop();
  if (!queue || !loop) return Fail(ERROR_NOT_ENOUGH_MEMORY, WAIT_FAILED);
  // Qt's loop serves its own events while it waits.
  if (auto* waiter = dynamic_cast<window::DispatchingWaiter*>(loop.get()))
    return waiter->WaitDispatching(count, handles, milliseconds);

  const auto start = Clock::now();
  bool quitPending = false;
  for (;;) {
    if (quitPending) {
      // The queue stays non-empty behind the WM_QUIT, left for the thread's
      // own loop with the other messages and the timers; calls addressed to
      // the thread are still served, so a thread that calls home ends.
      const int callsFd = queue->callsFd();
      DWORD result = WaitOnObjects(objects, &callsFd, 1, Remaining(start, milliseconds));
      if (result != count) return result;
      queue->runCalls();
      continue;
    }
    DWORD result = WaitWithQueue(objects, queue.get(), Remaining(start, milliseconds));
    // An object, a timeout or a failure ends the wait; only the value count, the queue's, goes on
    // to serving.
    if (result != count) return result;
    // Once set, the flag stays set for the rest of this wait.
    if (!loop->pump(Clock::now())) quitPending = true;
  }
}

}  // namespace platform
