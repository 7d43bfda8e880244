/*
 * Exercises events, waitable timers and folder change notifications through the waits they share.
 * A test signals or arms an object and then waits on it, often with a zero timeout, which reads
 * the state at once. On an auto-reset object a successful wait also takes the signal away, so each
 * wait changes what the next one sees and the order of the lines matters. Waits meant to succeed
 * carry an upper limit, so a lost signal fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "platform/handles.h"
#include "platform/threads.h"
#include "test_support.h"

using platform::test::DueTime;
using platform::test::kSoonMs;
using platform::test::RelativeMs;
using platform::test::ScopedHandle;

namespace {

// ---- Events -----------------------------------------------------------------------

TEST(Event, AutoResetCollapsesSignalsAndIsConsumedByOneWait) {
  // The two flags are manual reset and initial state: here auto-reset and not signalled.
  ScopedHandle event(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(event.get());
  ASSERT_TRUE(SetEvent(event.get()));
  // The event is already signalled, so this adds nothing. There is no count: the first wait below
  // takes the one signal and the second finds none.
  ASSERT_TRUE(SetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  ScopedHandle event(CreateEvent(nullptr, TRUE, TRUE, nullptr));
  // A successful wait leaves a manual-reset event signalled, so every pass sees it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Event, AutoResetReleasesExactlyOneOfTwoWaiters) {
  ScopedHandle event(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  ScopedHandle ready(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  // Shared by both waiters and the test thread without a lock, hence atomic.
  std::atomic<int> released{0}, waiting{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      ++waiting;
      // Bounded: the test lets the second waiter go by a second SetEvent.
      if (WaitForSingleObject(event.get(), kSoonMs) == WAIT_OBJECT_0) ++released;
    });
  // This may run before either thread has reached its wait. The signal stays until one wait takes
  // it, so the start order does not matter.
  SetEvent(event.get());
  // Once one waiter is released the other must still be blocked.
  auto start = std::chrono::steady_clock::now();
  // Ends when a waiter has counted itself or the time is up, so a lost signal shows as a failed
  // check below and not as an endless loop.
  while (released.load() == 0 && platform::test::ElapsedSince(start).count() < kSoonMs)
    std::this_thread::yield();
  EXPECT_EQ(released.load(), 1);
  // The other waiter is still waiting: a short bounded wait on a never-set
  // event gives it time to (wrongly) return.
  ScopedHandle never(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  WaitForSingleObject(never.get(), 100);
  EXPECT_EQ(released.load(), 1);
  // Frees the remaining waiter, so the joins need not sit out its timeout, and the final count of
  // two shows that it was really waiting.
  SetEvent(event.get());
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 2);
}

// ---- Waits over several handles ------------------------------------------------------

TEST(Wait, LowestIndexWinsAndOnlyItsSignalIsTaken) {
  // Both events start signalled, so the wait has to choose between them.
  ScopedHandle a(CreateEvent(nullptr, FALSE, TRUE, nullptr));
  ScopedHandle b(CreateEvent(nullptr, FALSE, TRUE, nullptr));
  HANDLE both[] = {a.get(), b.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  // Still signalled: the wait over both consumed the signal of `a` alone.
  EXPECT_EQ(WaitForSingleObject(b.get(), 0), WAIT_OBJECT_0);
}

TEST(Wait, OutputEventOrderPicksRefreshOverHorn) {
  // Stop, refresh, refresh-all, horn: with refresh and horn signalled the
  // refresh is served first.
  ScopedHandle stop(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  // Auto-reset and signalled from the start, so the first wait over the list takes its signal and
  // leaves the horn for the second.
  ScopedHandle refresh(CreateEvent(nullptr, FALSE, TRUE, nullptr));
  ScopedHandle refreshAll(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  ScopedHandle horn(CreateWaitableTimer(nullptr, FALSE, nullptr));
  DueTime now(0);
  ASSERT_TRUE(SetWaitableTimer(horn.get(), now.get(), 0));
  // Takes the first expiry, which shows that the timer fires. It is then armed again so that a
  // signal is there for the ordered waits.
  ASSERT_EQ(WaitForSingleObject(horn.get(), kSoonMs), WAIT_OBJECT_0);
  ASSERT_TRUE(SetWaitableTimer(horn.get(), now.get(), 0));
  HANDLE order[] = {stop.get(), refresh.get(), refreshAll.get(), horn.get()};
  EXPECT_EQ(WaitForMultipleObjects(4, order, FALSE, kSoonMs), WAIT_OBJECT_0 + 1);
  // The refresh signal is gone, so the wait reaches index 3. Its time limit also covers a horn
  // that has not expired yet.
  EXPECT_EQ(WaitForMultipleObjects(4, order, FALSE, kSoonMs), WAIT_OBJECT_0 + 3);
}

TEST(Wait, FailsOnClosedStaleOrInvalidHandles) {
  HANDLE closed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  // Created straight after the close, when a reused handle value would be most likely to show.
  ScopedHandle fresh(CreateEvent(nullptr, TRUE, TRUE, nullptr));
  EXPECT_NE(fresh.get(), closed);  // values are never reused

  struct Case {
    const char* what;
    HANDLE handle;
  } cases[] = {{"closed", closed}, {"null", nullptr}, {"invalid", INVALID_HANDLE_VALUE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The valid event comes first and is signalled, yet the wait must fail: one bad handle spoils
    // the whole list, even behind an entry that could satisfy the wait.
    HANDLE list[] = {fresh.get(), c.handle};
    // Clears the error so that the code read afterwards comes from this call and not from an
    // earlier case.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(c.handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_FALSE(CloseHandle(closed));
}

TEST(Wait, RefusesWaitAll) {
  ScopedHandle event(CreateEvent(nullptr, TRUE, TRUE, nullptr));
  // The event is signalled, so the failure can only come from asking for all handles.
  HANDLE list[] = {event.get()};
  EXPECT_EQ(WaitForMultipleObjects(1, list, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Wait, TakesMoreThanSixtyFourHandles) {
  std::vector<ScopedHandle> events;
  std::vector<HANDLE> list;
  // Windows itself stops at 64 handles per wait; 100 goes well past that.
  for (int i = 0; i < 100; ++i) {
    events.emplace_back(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    // The list borrows the raw values, and `events` keeps ownership, so it must outlive the waits.
    list.push_back(events.back().get());
  }
  EXPECT_EQ(WaitForMultipleObjects(100, list.data(), FALSE, 0), WAIT_TIMEOUT);
  // Signals the last entry, so the result has to carry index 99 and the wait must have looked at
  // the whole list.
  SetEvent(list[99]);
  EXPECT_EQ(WaitForMultipleObjects(100, list.data(), FALSE, kSoonMs), WAIT_OBJECT_0 + 99);
}

TEST(Wait, WakesWhenAnotherThreadSignals) {
  ScopedHandle event(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  // The signal may come before or after the wait begins. Both orders must end in success, because
  // an unconsumed signal is kept.
  std::thread signaller([&event] { SetEvent(event.get()); });
  EXPECT_EQ(WaitForSingleObject(event.get(), kSoonMs), WAIT_OBJECT_0);
  signaller.join();
}

// ---- Waitable timers ---------------------------------------------------------------

TEST(WaitableTimer, DueZeroWithFirstSignalTakenTicksOnePeriodLater) {
  // A long period keeps the check of "no second signal yet" clear of
  // scheduling delays on a loaded machine.
  constexpr LONG kPeriodMs = 200;
  ScopedHandle timer(CreateWaitableTimer(nullptr, FALSE, nullptr));
  DueTime now(0);
  // Read before the timer is armed, so the measured time is never shorter than the real time since
  // arming.
  auto armed = std::chrono::steady_clock::now();
  ASSERT_TRUE(SetWaitableTimer(timer.get(), now.get(), kPeriodMs));
  ASSERT_EQ(WaitForSingleObject(timer.get(), kSoonMs), WAIT_OBJECT_0);  // taken away
  // The check runs only while less than 180 ms have passed. On a slow machine the second tick
  // could already be due, and a signal then would be correct.
  if (platform::test::ElapsedSince(armed).count() < kPeriodMs - 20) {
    EXPECT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_TIMEOUT);
  }
  ASSERT_EQ(WaitForSingleObject(timer.get(), kSoonMs), WAIT_OBJECT_0);
  // Allows 1 ms for rounding: the second signal must come no earlier than 199 ms after arming.
  EXPECT_GE(platform::test::ElapsedSince(armed).count(), kPeriodMs - 1);
  CancelWaitableTimer(timer.get());
}

TEST(WaitableTimer, PeriodZeroSignalsOnce) {
  ScopedHandle timer(CreateWaitableTimer(nullptr, FALSE, nullptr));
  DueTime now(0);
  ASSERT_TRUE(SetWaitableTimer(timer.get(), now.get(), 0));
  EXPECT_EQ(WaitForSingleObject(timer.get(), kSoonMs), WAIT_OBJECT_0);
  // Waits 200 ms rather than polling, to give a wrongly repeated expiry time to appear.
  EXPECT_EQ(WaitForSingleObject(timer.get(), 200), WAIT_TIMEOUT);
}

TEST(WaitableTimer, ArmedAheadThenCancelledIsNotSignalled) {
  ScopedHandle timer(CreateWaitableTimer(nullptr, TRUE, nullptr));
  DueTime tenSeconds(RelativeMs(10000));
  ASSERT_TRUE(SetWaitableTimer(timer.get(), tenSeconds.get(), 0));
  ASSERT_TRUE(CancelWaitableTimer(timer.get()));
  EXPECT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_TIMEOUT);
}

// Lets an expiry of `timer`, armed with due 0 before this call, land without
// consuming it: a timer armed later for "now" expires after it.
void LetImmediateExpiryLand() {
  // A separate timer is waited on, so the signal of the timer under test stays untouched. A failed
  // ASSERT here leaves only this helper, and the calling test goes on.
  ScopedHandle spare(CreateWaitableTimer(nullptr, TRUE, nullptr));
  DueTime now(0);
  ASSERT_TRUE(SetWaitableTimer(spare.get(), now.get(), 0));
  ASSERT_EQ(WaitForSingleObject(spare.get(), kSoonMs), WAIT_OBJECT_0);
}

TEST(WaitableTimer, CancelKeepsAnExpirySetClearsIt) {
  for (BOOL manual : {FALSE, TRUE}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    ScopedHandle timer(CreateWaitableTimer(nullptr, manual, nullptr));
    DueTime now(0), later(RelativeMs(10000));
    ASSERT_TRUE(SetWaitableTimer(timer.get(), now.get(), 0));
    LetImmediateExpiryLand();
    // The expiry has already landed, so cancelling stops the timer but must leave the signal for
    // the wait below.
    ASSERT_TRUE(CancelWaitableTimer(timer.get()));
    EXPECT_EQ(WaitForSingleObject(timer.get(), kSoonMs), WAIT_OBJECT_0);

    if (manual) {
      // A manual-reset timer is still signalled after the wait above, so the next arming has a
      // signal to clear. The auto-reset one was already emptied by that wait.
      ASSERT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_OBJECT_0);
    }
    // Due in ten seconds, so a signal seen right afterwards could only be the old one.
    ASSERT_TRUE(SetWaitableTimer(timer.get(), later.get(), 0));
    EXPECT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_TIMEOUT);
    CancelWaitableTimer(timer.get());
  }
}

TEST(WaitableTimer, ManualResetPeriodicStaysSignalledAcrossWaits) {
  ScopedHandle timer(CreateWaitableTimer(nullptr, TRUE, nullptr));
  DueTime now(0);
  ASSERT_TRUE(SetWaitableTimer(timer.get(), now.get(), 20));
  ASSERT_EQ(WaitForSingleObject(timer.get(), kSoonMs), WAIT_OBJECT_0);
  // Polls back to back, mostly between the 20 ms ticks, so success rests on the signal staying and
  // not on a new expiry.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(timer.get(), 0), WAIT_OBJECT_0);
}

TEST(WaitableTimer, PastAbsoluteTimeSignalsAtOnce) {
  ScopedHandle timer(CreateWaitableTimer(nullptr, FALSE, nullptr));
  DueTime year2000(125911584000000000LL);  // 2000-01-01 as a file time
  // A positive due time is an absolute date, counted in 100 ns units from 1601; a negative one is
  // relative to now.
  ASSERT_TRUE(SetWaitableTimer(timer.get(), year2000.get(), 0));
  EXPECT_EQ(WaitForSingleObject(timer.get(), kSoonMs), WAIT_OBJECT_0);
}

TEST(WaitableTimer, RefusesWrongHandleKinds) {
  ScopedHandle event(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  DueTime now(0);
  // The handle is valid but names an event, and the error is the same as for a closed handle. The
  // SetEvent below tries the reverse mix.
  EXPECT_FALSE(SetWaitableTimer(event.get(), now.get(), 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ScopedHandle timer(CreateWaitableTimer(nullptr, TRUE, nullptr));
  EXPECT_FALSE(SetEvent(timer.get()));
}

// ---- Change notifications ------------------------------------------------------------

TEST(ChangeNotification, SignalsOnWriteUntilNextThenStaysQuiet) {
  platform::test::TempDir folder;
  auto file = folder / "watched.txt";
  // Written before the watch begins, so it must not signal. The temporary stream closes at the end
  // of the statement, which puts the data in the file before the next line runs.
  std::ofstream(file) << "first";
  std::u16string path = u"";
  // Widens the path one char at a time, which is correct for ASCII paths.
  for (char c : folder.path().string()) path += static_cast<char16_t>(c);

  HANDLE change = FindFirstChangeNotification(path.c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE);
  ASSERT_NE(change, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_TIMEOUT);

  std::ofstream(file, std::ios::app) << "second";
  // Allows a second for the change to be reported, since the notice may come a little after the
  // write.
  ASSERT_EQ(WaitForSingleObject(change, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_OBJECT_0);  // stays signalled

  ASSERT_TRUE(FindNextChangeNotification(change));
  // The write already reported must not signal again after the re-arm; 100 ms gives a late repeat
  // time to show.
  EXPECT_EQ(WaitForSingleObject(change, 100), WAIT_TIMEOUT);

  std::ofstream(file, std::ios::app) << "third";
  EXPECT_EQ(WaitForSingleObject(change, 1000), WAIT_OBJECT_0);
  EXPECT_TRUE(FindCloseChangeNotification(change));
  EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_FAILED);
}

// A change made while the caller handles the signal (before the re-arm) is
// not thrown away with the changes it is handling.
TEST(ChangeNotification, AChangeBetweenSignalAndRearmSignalsAgainAtOnce) {
  platform::test::TempDir folder;
  std::u16string path;
  for (char c : folder.path().string()) path += static_cast<char16_t>(c);
  // Watches names only, so creating a file counts while writing its contents does not.
  HANDLE change = FindFirstChangeNotification(path.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(change, INVALID_HANDLE_VALUE);

  std::ofstream(folder / "first.txt") << "1";
  ASSERT_EQ(WaitForSingleObject(change, 1000), WAIT_OBJECT_0);
  std::ofstream(folder / "second.txt") << "2";
  EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_OBJECT_0);  // still the first signal
  // Ends the first signal and goes on to what came in since, here the second file.
  ASSERT_TRUE(FindNextChangeNotification(change));
  EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_OBJECT_0);  // the second file's

  // Re-armed after the second signal was taken, with nothing new: quiet.
  ASSERT_TRUE(FindNextChangeNotification(change));
  EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(FindCloseChangeNotification(change));
}

TEST(ChangeNotification, RefusesSubtreesAndMissingFolders) {
  platform::test::TempDir folder;
  std::u16string path;
  for (char c : folder.path().string()) path += static_cast<char16_t>(c);
  // The folder exists, so the refusal comes from the subtree flag alone.
  EXPECT_EQ(FindFirstChangeNotification(path.c_str(), TRUE, FILE_NOTIFY_CHANGE_LAST_WRITE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  std::u16string missing = path + u"/missing";
  EXPECT_EQ(FindFirstChangeNotification(missing.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(ChangeNotification, NameFilterSeesDeletions) {
  platform::test::TempDir folder;
  auto file = folder / "gone.txt";
  std::ofstream(file) << "x";
  std::u16string path;
  for (char c : folder.path().string()) path += static_cast<char16_t>(c);
  HANDLE change = FindFirstChangeNotification(path.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(change, INVALID_HANDLE_VALUE);
  // The file was there before the watch, so its removal is the only name change to report.
  std::filesystem::remove(file);
  EXPECT_EQ(WaitForSingleObject(change, 1000), WAIT_OBJECT_0);
  FindCloseChangeNotification(change);
}

}  // namespace
