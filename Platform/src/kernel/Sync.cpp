// Critical sections, sleeping and the monotonic clocks.
#include "platform/sync.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/holdtime.h"
#include "platform/threads.h"

namespace {

// Implements critical sections as a std::recursive_mutex built inside the caller's own structure,
// and sleeping and tick counts on the system's monotonic clock. A section must be initialized
// before it is entered. Its holder keeps RecursionCount and OwningThread up to date under the
// mutex, and a blocked EnterCriticalSection reads the owner to name whose work it waits for. The
// tick functions and the performance counter share one clock reading, so setting the wall clock
// does not move them.
std::recursive_mutex& MutexOf(LPCRITICAL_SECTION section) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->Storage));
}

// 3 s and 5 ns give 3000000005; the cast comes before the multiplication so that it is done in 64
// bits.
ULONGLONG MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000000000ULL + static_cast<ULONGLONG>(now.tv_nsec);
}

void StoreQuad(LARGE_INTEGER* target, LONGLONG value) {
  std::memcpy(target, &value, sizeof value);  // the union's QuadPart
}

}  // namespace

// The spin count is ignored.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) noexcept {
  new (section->Storage) std::recursive_mutex();
  section->Initialized = 1;
  section->OwningThread = 0;
  section->RecursionCount = 0;
  return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) noexcept {
  InitializeCriticalSectionAndSpinCount(section, 0);
}

// Only the holder writes the count; others read the holder's id, never to
// decide anything but whose work a wait is.
static void Entered(LPCRITICAL_SECTION section) noexcept {
  // Only the outermost entry takes the count from 0 to 1 and stores the owner.
  if (section->RecursionCount++ == 0)
    __atomic_store_n(&section->OwningThread, GetCurrentThreadId(), __ATOMIC_RELAXED);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) noexcept {
  std::recursive_mutex& mutex = MutexOf(section);
  // Free sections and nested entries by the holder normally succeed here, without setting up a
  // measured wait.
  if (!mutex.try_lock()) {
    // The holder named as it is now; one that enters after it excuses
    // nothing more.
    const platform::OtherThreadsWait holdersWork{
        __atomic_load_n(&section->OwningThread, __ATOMIC_RELAXED)};
    mutex.lock();
  }
  Entered(section);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) noexcept {
  if (!MutexOf(section).try_lock()) return FALSE;
  Entered(section);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) noexcept {
  // Done before unlocking, because afterwards another thread may already be writing these fields.
  // After two entries, the first leave brings the count to 1 and keeps the owner.
  if (--section->RecursionCount == 0) __atomic_store_n(&section->OwningThread, 0, __ATOMIC_RELAXED);
  MutexOf(section).unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) noexcept {
  // Makes a repeated delete do nothing.
  if (!section->Initialized) return;
  MutexOf(section).~recursive_mutex();
  section->Initialized = 0;
}

void Sleep(DWORD milliseconds) noexcept {
  if (milliseconds == 0) {
    ::sched_yield();
    return;
  }
  // 1500 ms becomes 1 s and 500000000 ns.
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep writes the unslept time back to left, so signals do not restart the
  // full period.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) noexcept {
  if (!count) return FALSE;
  StoreQuad(count, static_cast<LONGLONG>(MonotonicNanoseconds()));
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) noexcept {
  if (!frequency) return FALSE;
  // Must match the unit of QueryPerformanceCounter, which counts nanoseconds.
  StoreQuad(frequency, 1000000000LL);
  return TRUE;
}

ULONGLONG GetTickCount64() noexcept { return platform::MonotonicMilliseconds(); }
// Wraps to 0 after 2^32 ms, about 49.7 days; unsigned differences stay right across one wrap.
DWORD GetTickCount() noexcept { return static_cast<DWORD>(platform::MonotonicMilliseconds()); }
DWORD timeGetTime() noexcept { return static_cast<DWORD>(platform::MonotonicMilliseconds()); }

// The system timer already has the resolution these ask for.
MMRESULT timeBeginPeriod(UINT) noexcept { return TIMERR_NOERROR; }
MMRESULT timeEndPeriod(UINT) noexcept { return TIMERR_NOERROR; }

MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size) noexcept {
  constexpr MMRESULT kTimerError = 97;  // TIMERR_NOCANDO
  if (!caps || size < sizeof(TIMECAPS)) return kTimerError;
  caps->wPeriodMin = 1;
  caps->wPeriodMax = 1000000;
  return TIMERR_NOERROR;
}

namespace platform {
ULONGLONG MonotonicMilliseconds() noexcept { return MonotonicNanoseconds() / 1000000ULL; }
}  // namespace platform
