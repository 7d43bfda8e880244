// One thread's message queue: posted messages, posted loop calls and the
// thread's timers.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "kernel/KernelSupport.h"
#include "platform/messages.h"

namespace platform::kernel {

class MessageQueue {
 public:
  // Null when the descriptors cannot be made.
  static std::shared_ptr<MessageQueue> Create() noexcept;
  MessageQueue(UniqueFd eventFd, UniqueFd timerFd) noexcept;
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Any thread. Returns ERROR_SUCCESS or the error of a refused post; a
  // forced post ignores the quota.
  DWORD post(HWND target, UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter,
             bool forced) noexcept;
  bool postCall(std::function<void()> call) noexcept;
  // Refuses further posts and frees the payloads of messages never retrieved.
  void close() noexcept;

  // The owning thread only.
  bool front(MSG& msg) noexcept;
  bool pop(MSG& msg) noexcept;
  std::deque<std::function<void()>> takeCalls() noexcept;
  UINT_PTR setTimer(UINT_PTR id, UINT periodMs, TIMERPROC procedure) noexcept;
  bool killTimer(UINT_PTR id) noexcept;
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

  std::mutex mutex_;
  std::deque<Entry> messages_;
  std::deque<std::function<void()>> calls_;
  bool closed_ = false;
  bool signalled_ = false;
  bool callsSignalled_ = false;
  UniqueFd eventFd_;
  UniqueFd callsFd_;
  UniqueFd timerFd_;
  UniqueFd combinedFd_;
  std::vector<Timer> timers_;  // owning thread only
};

}  // namespace platform::kernel
