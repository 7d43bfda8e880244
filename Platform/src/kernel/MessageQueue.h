// One thread's message queue: posted messages, posted loop calls and the
// thread's timers.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "kernel/KernelSupport.h"
#include "platform/messages.h"

namespace platform::kernel {

class MessageQueue {
 public:
  // Null when the descriptors cannot be made. `owner` names the thread in
  // log lines.
  static std::shared_ptr<MessageQueue> Create(DWORD owner) noexcept;
  MessageQueue(DWORD owner, UniqueFd eventFd, UniqueFd timerFd) noexcept;
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Any thread. Returns ERROR_SUCCESS or the error of a refused post; a
  // forced post ignores the quota.
  DWORD post(HWND target, UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter,
             bool forced) noexcept;
  // False with the last error set: ERROR_NOT_ENOUGH_QUOTA when
  // MESSAGE_QUEUE_LIMIT calls wait already (logged once until the calls are
  // served), ERROR_INVALID_THREAD_ID once the queue is closed.
  bool postCall(std::function<void()> call) noexcept;
  // Refuses further posts and frees the payloads of messages never retrieved.
  void close() noexcept;
  // Takes the messages addressed to `target` out of the queue and frees their
  // payloads (a window that ended).
  void discardFor(HWND target) noexcept;

  // The owning thread only.
  bool front(MSG& msg) noexcept;
  // Removes the first message; its payload now belongs to the caller. The
  // deleter stays at hand for a DispatchMessage of that same message that
  // finds its window gone (takeRetrievedDeleter).
  bool pop(MSG& msg) noexcept;
  PayloadDeleter takeRetrievedDeleter(const MSG& msg) noexcept;
  // Runs the posted calls waiting now, each on its own: one that throws is
  // logged and the next one runs. True when any ran.
  bool runCalls() noexcept;
  UINT_PTR setTimer(UINT_PTR id, UINT periodMs, TIMERPROC procedure) noexcept;
  bool killTimer(UINT_PTR id) noexcept;
  // Whether `id` is a live timer of this queue with that procedure.
  bool hasTimer(UINT_PTR id, TIMERPROC procedure) const noexcept;
  // A WM_TIMER for the timer due first, if any is due. Removing it schedules
  // the timer's next tick one period from now, so missed ticks coalesce.
  bool dueTimer(MSG& msg, bool remove) noexcept;
  size_t pendingCount() noexcept;

  // Readable while messages or calls wait / while a timer is due.
  int eventFd() const noexcept { return eventFd_.get(); }
  int timerFd() const noexcept { return timerFd_.get(); }
  // Readable while loop calls wait (a caller blocked in a cross-thread call
  // serves these and leaves posted messages for its own loop).
  int callsFd() const noexcept { return callsFd_.get(); }
  // One descriptor readable when either of the two is (for event loops that
  // watch a single descriptor).
  int combinedFd() noexcept;

  // How often a wait of the owning thread woke for the queue.
  void countWakeup() noexcept { wakeups_.fetch_add(1, std::memory_order_relaxed); }
  size_t wakeups() const noexcept { return wakeups_.load(std::memory_order_relaxed); }

 private:
  struct Entry {
    MSG msg;
    PayloadDeleter deleter;
  };
  struct Timer {
    UINT_PTR id;
    Clock::duration period;
    TIMERPROC procedure;
    Clock::time_point due;
  };

  void updateSignalLocked() noexcept;
  void rearmTimerFd() noexcept;

  const DWORD owner_;
  std::mutex mutex_;
  std::deque<Entry> messages_;
  std::deque<std::function<void()>> calls_;
  Entry retrieved_{};        // the last message popped, with its deleter
  bool callsRefused_ = false;  // refusals logged since the calls were last served
  bool closed_ = false;
  bool signalled_ = false;
  bool callsSignalled_ = false;
  UniqueFd eventFd_;
  UniqueFd callsFd_;
  UniqueFd timerFd_;
  UniqueFd combinedFd_;
  std::vector<Timer> timers_;  // owning thread only
  std::atomic<size_t> wakeups_{0};
};

}  // namespace platform::kernel
