// Waitable timers over timerfd (CLOCK_MONOTONIC).
//
// A readable timerfd is a signalled timer. An auto-reset timer is consumed by
// the waiter that reads the expiry count, so expiries before a wait make one
// signal. A manual-reset timer is never read by a wait and stays signalled
// until it is set again (arming a timerfd clears its count). A timerfd with a
// zero time is disarmed, so "signal now" arms it 1 ns ahead.
#include <sys/timerfd.h>
#include <time.h>

#include <cstring>
#include <mutex>

#include "kernel/KernelSupport.h"

namespace platform::kernel {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr LONGLONG kFileTimeUnixEpoch = 116444736000000000LL;

timespec FromNanoseconds(LONGLONG ns) {
  return timespec{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

LONGLONG RealtimeNow100ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<LONGLONG>(now.tv_sec) * 10000000LL + now.tv_nsec / 100 + kFileTimeUnixEpoch;
}

// Nanoseconds from now until the due time (at least 1, so the timer fires).
LONGLONG DelayFromDueTime(LONGLONG due) {
  LONGLONG delay100ns = due < 0 ? -due : due - RealtimeNow100ns();
  if (delay100ns <= 0) return 1;
  if (delay100ns > (INT64_MAX / 100)) return INT64_MAX / 100 * 100;
  return delay100ns * 100;
}

class TimerObject final : public KernelObject {
 public:
  TimerObject(UniqueFd fd, bool manualReset) : fd_(std::move(fd)), manualReset_(manualReset) {}

  Kind kind() const noexcept override { return Kind::WaitableTimer; }
  int pollFd() const noexcept override { return fd_.get(); }
  bool acquire() noexcept override { return manualReset_ || DrainEventFd(fd_.get()); }

  bool set(LONGLONG due, LONG periodMs) noexcept {
    itimerspec timing{};
    timing.it_value = FromNanoseconds(DelayFromDueTime(due));
    timing.it_interval = FromNanoseconds(static_cast<LONGLONG>(periodMs) * 1000000LL);
    std::lock_guard lock(mutex_);
    return ::timerfd_settime(fd_.get(), 0, &timing, nullptr) == 0;
  }

  // Stops the timer and keeps the state it had: a pending expiry is re-armed
  // as a single immediate one.
  bool cancel() noexcept {
    std::lock_guard lock(mutex_);
    itimerspec timing{};
    if (PollsReadable(fd_.get())) timing.it_value = FromNanoseconds(1);
    return ::timerfd_settime(fd_.get(), 0, &timing, nullptr) == 0;
  }

 private:
  UniqueFd fd_;
  bool manualReset_;
  std::mutex mutex_;
};

std::shared_ptr<TimerObject> FindTimer(HANDLE handle) {
  auto object = ReferenceKernelObject(handle);
  if (!object || object->kind() != KernelObject::Kind::WaitableTimer) return nullptr;
  return std::static_pointer_cast<TimerObject>(object);
}

}  // namespace
}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCWSTR) noexcept {
  UniqueFd fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!fd.valid()) return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{});
  try {
    return platform::InsertKernelObject(
        std::make_shared<TimerObject>(std::move(fd), manualReset != FALSE));
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{});
  }
}

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs,
                      PTIMERAPCROUTINE completion, LPVOID, BOOL) noexcept {
  auto object = FindTimer(timer);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!dueTime || periodMs < 0 || completion) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  LONGLONG due = 0;
  std::memcpy(&due, dueTime, sizeof due);  // the union's QuadPart
  if (!object->set(due, periodMs)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer) noexcept {
  auto object = FindTimer(timer);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return object->cancel() ? TRUE : FALSE;
}
