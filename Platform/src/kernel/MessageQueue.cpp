/*
 * Holds one thread's posted messages, posted calls and timers, and turns their state into
 * descriptors that a poll can wait on. Messages and calls change under mutex_, and each change
 * ends in updateSignalLocked, which keeps the eventfds in step with the deques. Timers belong to
 * the owning thread, and each change to them rearms one timerfd for the earliest due time. Payload
 * deleters and posted calls run after the lock is released, since they may post again.
 */
#include "kernel/MessageQueue.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "platform/sync.h"

namespace platform::kernel {
namespace {

// Shared by all queues, so ids differ between threads; starting at 1 keeps 0 free as setTimer's
// failure result.
std::atomic<UINT_PTR> nextTimerId{1};

}  // namespace

std::shared_ptr<MessageQueue> MessageQueue::Create(DWORD owner) noexcept {
  UniqueFd eventFd = MakeEventFd(false);
  UniqueFd timerFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!eventFd.valid() || !timerFd.valid()) return nullptr;
  try {
    return std::make_shared<MessageQueue>(owner, std::move(eventFd), std::move(timerFd));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

MessageQueue::MessageQueue(DWORD owner, UniqueFd eventFd, UniqueFd timerFd) noexcept
    : owner_(owner),
      eventFd_(std::move(eventFd)),
      callsFd_(MakeEventFd(false)),
      timerFd_(std::move(timerFd)) {}

MessageQueue::~MessageQueue() { close(); }

// On a refusal the deleter is not called, so the payload stays with the caller.
DWORD MessageQueue::post(HWND target, UINT message, WPARAM wParam, LPARAM lParam,
                         PayloadDeleter deleter, bool forced) noexcept {
  MSG msg{target, message, wParam, lParam, GetTickCount(), POINT{0, 0}};
  std::lock_guard lock(mutex_);
  if (closed_) return ERROR_INVALID_THREAD_ID;
  if (!forced && messages_.size() >= MESSAGE_QUEUE_LIMIT) return ERROR_NOT_ENOUGH_QUOTA;
  try {
    messages_.push_back(Entry{msg, deleter});
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  updateSignalLocked();
  return ERROR_SUCCESS;
}

bool MessageQueue::postCall(std::function<void()> call) noexcept {
  bool logRefusal = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !call) return Fail(ERROR_INVALID_THREAD_ID, false);
    if (calls_.size() < MESSAGE_QUEUE_LIMIT) {
      try {
        calls_.push_back(std::move(call));
      } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, false);
      }
      updateSignalLocked();
      return true;
    }
    // A thread that stopped serving its loop must not gather calls without
    // bound; one line per burst of refusals.
    logRefusal = !std::exchange(callsRefused_, true);
  }
  if (logRefusal)
    LogLine("thread " + std::to_string(owner_) + ": posted calls refused, " +
            std::to_string(MESSAGE_QUEUE_LIMIT) + " are waiting");
  return Fail(ERROR_NOT_ENOUGH_QUOTA, false);
}

// The destructor calls this again after an explicit close, and then finds both deques empty. Calls
// still waiting are destroyed without being run, also after the lock is released.
void MessageQueue::close() noexcept {
  std::deque<Entry> orphans;
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    orphans.swap(messages_);
    calls.swap(calls_);
    updateSignalLocked();
  }
  // Outside the lock: a deleter or a captured object may post elsewhere.
  for (const Entry& entry : orphans) {
    if (entry.deleter) entry.deleter(entry.msg.message, entry.msg.wParam, entry.msg.lParam);
  }
}

void MessageQueue::discardFor(HWND target) noexcept {
  std::vector<Entry> orphans;
  {
    std::lock_guard lock(mutex_);
    for (auto it = messages_.begin(); it != messages_.end();) {
      if (it->msg.hwnd != target) {
        ++it;
        continue;
      }
      if (it->deleter) {
        try {
          orphans.push_back(*it);
        } catch (const std::bad_alloc&) {
          // Left queued: the dispatch to the dead window frees it.
          ++it;
          continue;
        }
      }
      it = messages_.erase(it);
    }
    updateSignalLocked();
  }
  for (const Entry& entry : orphans)
    entry.deleter(entry.msg.message, entry.msg.wParam, entry.msg.lParam);
}

bool MessageQueue::front(MSG& msg) noexcept {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return false;
  msg = messages_.front().msg;
  return true;
}

bool MessageQueue::pop(MSG& msg) noexcept {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return false;
  // The retriever owns the payload from here on.
  retrieved_ = messages_.front();
  msg = retrieved_.msg;
  messages_.pop_front();
  updateSignalLocked();
  return true;
}

// Only the last popped message is remembered, so this matches just that one, by window, message
// and both parameters. Handing the deleter out clears it, so a second request for the same message
// gets null and cannot free the payload again.
PayloadDeleter MessageQueue::takeRetrievedDeleter(const MSG& msg) noexcept {
  std::lock_guard lock(mutex_);
  const MSG& last = retrieved_.msg;
  if (!retrieved_.deleter || last.hwnd != msg.hwnd || last.message != msg.message ||
      last.wParam != msg.wParam || last.lParam != msg.lParam)
    return nullptr;
  return std::exchange(retrieved_.deleter, nullptr);
}

bool MessageQueue::runCalls() noexcept {
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    // Calls posted while these run land in the emptied calls_ and wait for the next round, so a
    // call that posts itself again cannot keep this loop going forever.
    calls.swap(calls_);
    callsRefused_ = false;
    updateSignalLocked();
  }
  for (auto& call : calls) {
    try {
      call();
    } catch (const std::exception& e) {
      LogLine("thread " + std::to_string(owner_) + ": a posted call ended by an exception: " +
              e.what());
    } catch (...) {
      LogLine("thread " + std::to_string(owner_) + ": a posted call ended by an exception");
    }
  }
  return !calls.empty();
}

size_t MessageQueue::pendingCount() noexcept {
  std::lock_guard lock(mutex_);
  return messages_.size() + calls_.size() + timers_.size();
}

// The caller holds mutex_. Writes or drains only when a state flips, so each counter stays at 0 or
// 1. With a message and a call waiting, both descriptors are readable; once runCalls takes the
// call, callsFd_ goes quiet while eventFd_ stays readable for the message.
void MessageQueue::updateSignalLocked() noexcept {
  const bool calls = !calls_.empty();
  if (calls != callsSignalled_ && callsFd_.valid()) {
    if (calls) SignalEventFd(callsFd_.get());
    else DrainEventFd(callsFd_.get());
    callsSignalled_ = calls;
  }
  bool pending = !messages_.empty() || !calls_.empty();
  if (pending == signalled_) return;
  if (pending) SignalEventFd(eventFd_.get());
  else DrainEventFd(eventFd_.get());
  signalled_ = pending;
}

// Replaces a live timer only when id is nonzero and known here; otherwise the id passed in is
// dropped for a fresh one, so callers must keep the returned value.
UINT_PTR MessageQueue::setTimer(UINT_PTR id, UINT periodMs, TIMERPROC procedure) noexcept {
  // As on the original, a shorter period is raised to 10 ms.
  auto period = std::chrono::milliseconds(std::max<UINT>(periodMs, 10));
  auto existing = std::find_if(timers_.begin(), timers_.end(),
                               [id](const Timer& t) { return id != 0 && t.id == id; });
  try {
    if (existing == timers_.end()) {
      id = nextTimerId.fetch_add(1);
      timers_.push_back(Timer{id, period, procedure, Clock::now() + period});
    } else {
      *existing = Timer{id, period, procedure, Clock::now() + period};
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  rearmTimerFd();
  return id;
}

bool MessageQueue::killTimer(UINT_PTR id) noexcept {
  auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  rearmTimerFd();
  return true;
}

bool MessageQueue::hasTimer(UINT_PTR id, TIMERPROC procedure) const noexcept {
  return std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) {
    return t.id == id && t.procedure == procedure;
  });
}

bool MessageQueue::dueTimer(MSG& msg, bool remove) noexcept {
  auto now = Clock::now();
  auto first = std::min_element(timers_.begin(), timers_.end(),
                                [](const Timer& a, const Timer& b) { return a.due < b.due; });
  if (first == timers_.end() || first->due > now) return false;
  msg = MSG{nullptr, WM_TIMER, first->id, reinterpret_cast<LPARAM>(first->procedure),
            GetTickCount(), POINT{0, 0}};
  if (remove) {
    // Counted from now, not from the old due time: with a 10 ms period, due at 100 and served at
    // 135, the next tick is at 145, and those for 110, 120 and 130 are dropped.
    first->due = now + first->period;
    rearmTimerFd();
  }
  return true;
}

// With no timers the zeroed timing disarms the descriptor. Otherwise the absolute due time is set,
// so one already past makes it readable at once. Setting it also clears an earlier expiry, so the
// timerfd needs no read to go quiet.
void MessageQueue::rearmTimerFd() noexcept {
  itimerspec timing{};
  auto first = std::min_element(timers_.begin(), timers_.end(),
                                [](const Timer& a, const Timer& b) { return a.due < b.due; });
  if (first != timers_.end()) {
    // steady_clock is CLOCK_MONOTONIC, the timerfd's clock.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(first->due.time_since_epoch())
                  .count();
    // An all-zero it_value would disarm the timer instead of firing it.
    if (ns <= 0) ns = 1;
    timing.it_value = timespec{static_cast<time_t>(ns / 1000000000LL),
                             static_cast<long>(ns % 1000000000LL)};
  }
  ::timerfd_settime(timerFd_.get(), TFD_TIMER_ABSTIME, &timing, nullptr);
}

// Made on first use and kept. A failure returns -1 and stores nothing, so a later call tries
// again. callsFd_ is left out because eventFd_ is readable for calls too.
int MessageQueue::combinedFd() noexcept {
  std::lock_guard lock(mutex_);
  if (combinedFd_.valid()) return combinedFd_.get();
  UniqueFd fd(::epoll_create1(EPOLL_CLOEXEC));
  if (!fd.valid()) return -1;
  for (int member : {eventFd_.get(), timerFd_.get()}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = member;
    if (::epoll_ctl(fd.get(), EPOLL_CTL_ADD, member, &event) != 0) return -1;
  }
  combinedFd_ = std::move(fd);
  return combinedFd_.get();
}

}  // namespace platform::kernel
