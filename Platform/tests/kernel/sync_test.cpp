/*
 * Checks the locking, interlocked and clock calls that the platform supplies under their Win32
 * names. The lock tests enter a section on this thread, then have a short-lived std::thread try
 * it, because a try on the owning thread would succeed by reentrancy and prove nothing. Each
 * helper thread is joined before its result is read, so plain variables can carry it back.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/threads.h"

namespace {

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  platform::AutoCriticalSection section;
  section.Lock();
  section.Lock();
  section.Lock();

  BOOL enteredElsewhere = TRUE;
  std::thread([&] { enteredElsewhere = TryEnterCriticalSection(section.get()); }).join();
  EXPECT_FALSE(enteredElsewhere);

  // The holder is known until its last entry is left, and the entry
  // another thread tried left it so.
  EXPECT_EQ(section.get()->OwningThread, GetCurrentThreadId());
  // Two of the three entries are left here, so one remains and the owner must still be recorded;
  // the third Unlock clears it to 0.
  section.Unlock();
  section.Unlock();
  EXPECT_EQ(section.get()->OwningThread, GetCurrentThreadId());
  section.Unlock();
  EXPECT_EQ(section.get()->OwningThread, 0u);
  std::thread([&] {
    enteredElsewhere = TryEnterCriticalSection(section.get());
    if (enteredElsewhere) LeaveCriticalSection(section.get());
  }).join();
  EXPECT_TRUE(enteredElsewhere);
}

TEST(CriticalSection, ScopedLockLeavesEveryEntry) {
  platform::AutoCriticalSection section;
  {
    platform::CriticalSectionLock lock(section);
    lock.Lock();
    lock.Lock();
    // The constructor enters once and the two Lock calls twice more, so the destructor has three
    // entries to leave or the try below fails.
    EXPECT_EQ(lock.Count(), 3);
  }
  BOOL entered = FALSE;
  std::thread([&] {
    entered = TryEnterCriticalSection(section.get());
    if (entered) LeaveCriticalSection(section.get());
  }).join();
  EXPECT_TRUE(entered);
}

TEST(Interlocked, ConcurrentIncrementsGiveTheExactSum) {
  LONG volatile counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // A plain ++ could lose updates when two threads read the same old value; 8 threads of
      // 100000 increments must give exactly 800000.
      for (int i = 0; i < 100000; ++i) InterlockedIncrement(&counter);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 800000);
}

TEST(Interlocked, OperationsReturnTheDocumentedValues) {
  LONG volatile value = 5;
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 5);
  EXPECT_EQ(InterlockedDecrement(&value), 7);
  EXPECT_EQ(InterlockedExchange(&value, 1), 7);
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 2), 1);  // no match: unchanged
  EXPECT_EQ(value, 1);
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 1), 1);
  EXPECT_EQ(value, 9);
}

TEST(Clocks, AreMonotonicAndAgree) {
  alignas(8) LONGLONG frequency = 0, first = 0, second = 0;
  ASSERT_TRUE(QueryPerformanceFrequency(reinterpret_cast<LARGE_INTEGER*>(&frequency)));
  EXPECT_EQ(frequency, 1000000000);
  ULONGLONG ticks = GetTickCount64();
  ASSERT_TRUE(QueryPerformanceCounter(reinterpret_cast<LARGE_INTEGER*>(&first)));
  Sleep(0);
  ASSERT_TRUE(QueryPerformanceCounter(reinterpret_cast<LARGE_INTEGER*>(&second)));
  EXPECT_LE(first, second);
  EXPECT_LE(ticks, GetTickCount64());
  TIMECAPS caps{};
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(caps.wPeriodMax, 1000000u);
}

}  // namespace
