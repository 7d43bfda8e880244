// Locks, interlocked operations, sleeping and monotonic clocks.
//
// Critical sections are re-entrant: objects call out of their own code while
// holding their lock and are called back on the same thread.
#pragma once

#include <cstring>
#include <new>
#include <mutex>

#include "platform/types.h"

union LARGE_INTEGER;

// ---- Critical sections --------------------------------------------------------
// The holder is known (OwningThread, the platform's thread id; 0 when
// none): a thread that waits to enter waits for the work the holder does
// under it, which is not that thread's hold where one is measured
// (platform::OtherThreadsWait).
struct CRITICAL_SECTION {
  alignas(std::recursive_mutex) unsigned char Storage[sizeof(std::recursive_mutex)];
  LONG Initialized;
  DWORD OwningThread;
  LONG RecursionCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

// Initialisation cannot fail here; the result type stays for callers that
// check it.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) noexcept;
void InitializeCriticalSection(LPCRITICAL_SECTION section) noexcept;
void EnterCriticalSection(LPCRITICAL_SECTION section) noexcept;
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) noexcept;
void LeaveCriticalSection(LPCRITICAL_SECTION section) noexcept;
void DeleteCriticalSection(LPCRITICAL_SECTION section) noexcept;

// ---- Interlocked operations on 32-bit values ------------------------------------
inline LONG InterlockedIncrement(LONG volatile* target) noexcept {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* target) noexcept {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) noexcept {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Returns the value before the addition.
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) noexcept {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
// Stores `exchange` when the target equals `comparand`; returns the value the
// target held before.
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) noexcept {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

// ---- Sleeping -------------------------------------------------------------------
// Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD milliseconds) noexcept;

// ---- Monotonic clocks -------------------------------------------------------------
// The performance counter counts nanoseconds.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count) noexcept;
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) noexcept;
DWORD GetTickCount() noexcept;  // wraps after about 49.7 days
ULONGLONG GetTickCount64() noexcept;
DWORD timeGetTime() noexcept;  // wraps after about 49.7 days

using MMRESULT = UINT;
constexpr MMRESULT TIMERR_NOERROR = 0;
struct TIMECAPS {
  UINT wPeriodMin;
  UINT wPeriodMax;
};
MMRESULT timeBeginPeriod(UINT period) noexcept;
MMRESULT timeEndPeriod(UINT period) noexcept;
MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size) noexcept;

namespace platform {

// Milliseconds of the monotonic clock, the base of every time-out here.
ULONGLONG MonotonicMilliseconds() noexcept;

// Owns a critical section for its lifetime.
class AutoCriticalSection {
 public:
  AutoCriticalSection() noexcept { InitializeCriticalSection(&section_); }
  ~AutoCriticalSection() { DeleteCriticalSection(&section_); }
  AutoCriticalSection(const AutoCriticalSection&) = delete;
  AutoCriticalSection& operator=(const AutoCriticalSection&) = delete;

  void Lock() noexcept { EnterCriticalSection(&section_); }
  void Unlock() noexcept { LeaveCriticalSection(&section_); }
  CRITICAL_SECTION* get() noexcept { return &section_; }

 private:
  CRITICAL_SECTION section_;
};

// Holds a critical section from construction on; may enter it again and
// leaves it exactly as many times as it entered.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION* section) noexcept : section_(section) { Lock(); }
  explicit CriticalSectionLock(AutoCriticalSection& section) noexcept
      : CriticalSectionLock(section.get()) {}
  virtual ~CriticalSectionLock() {
    while (count_ > 0) Unlock();
  }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  void Lock() noexcept {
    EnterCriticalSection(section_);
    ++count_;
  }
  void Unlock() noexcept {
    if (count_ == 0) return;
    --count_;
    LeaveCriticalSection(section_);
  }
  int Count() const noexcept { return count_; }

 private:
  CRITICAL_SECTION* section_;
  int count_ = 0;
};

}  // namespace platform
