// The drivers' thread timers: a live record runs its pass on the thread
// that set it, a killed one never runs again, also when the kill comes
// from another thread or from inside the pass itself. The download queue's
// stop, and the hold check on the caller's thread.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CDownloadQueue.h"
#include "CDriverTimerService.h"
#include "CHoldWatch.h"
#include "hold_bound.h"
#include "platform/messages.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
bool PumpUntil(F done) {
  auto loop = platform::CurrentThreadLoop();
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    loop->pump(Clock::now() + std::chrono::milliseconds(20));
  }
  return true;
}

void PumpFor(std::chrono::milliseconds span) {
  auto loop = platform::CurrentThreadLoop();
  const auto end = Clock::now() + span;
  while (Clock::now() < end) loop->pump(end);
}

TEST(DriverTimers, LiveRecordsRunTheirPassAndKilledOnesNever) {
  auto& service = CDriverTimerService::Instance();
  std::atomic<int> fast{0}, slow{0};
  std::vector<CDriverTimerService::RecordPtr> records = {
      service.Start(10, [&] { ++fast; }),
      service.Start(25, [&] { ++slow; }),
  };
  ASSERT_TRUE(records[0] && records[1]);
  EXPECT_EQ(service.LiveCount(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return fast >= 3 && slow >= 1; }));
  EXPECT_EQ(records[0]->Passes.load(), fast.load());
  EXPECT_EQ(records[1]->Passes.load(), slow.load());

  auto kept = records;
  service.Kill(records);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(service.LiveCount(), 0u);
  EXPECT_TRUE(kept[0]->Dead.load());
  const int fastAtKill = fast.load(), slowAtKill = slow.load();
  PumpFor(std::chrono::milliseconds(150));
  EXPECT_EQ(fast.load(), fastAtKill);
  EXPECT_EQ(slow.load(), slowAtKill);
}

TEST(DriverTimers, APassMayKillItsOwnTimer) {
  auto& service = CDriverTimerService::Instance();
  std::vector<CDriverTimerService::RecordPtr> records;
  std::atomic<int> passes{0};
  records.push_back(service.Start(10, [&] {
    ++passes;
    service.Kill(records);
  }));
  ASSERT_TRUE(PumpUntil([&] { return passes >= 1; }));
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(passes.load(), 1);
  EXPECT_EQ(service.LiveCount(), 0u);
}

TEST(DriverTimers, AKillFromAnotherThreadReachesTheSettingThreadsQueue) {
  auto& service = CDriverTimerService::Instance();
  std::mutex lock;
  std::condition_variable changed;
  std::vector<CDriverTimerService::RecordPtr> records;
  std::atomic<int> passes{0};
  bool killed = false;
  int afterKill = -1;
  std::thread host([&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      records.push_back(service.Start(10, [&] { ++passes; }));
    }
    changed.notify_all();
    auto loop = platform::CurrentThreadLoop();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::unique_lock<std::mutex> guard(lock);
    while (!killed && Clock::now() < deadline) {
      guard.unlock();
      loop->pump(Clock::now() + std::chrono::milliseconds(10));
      guard.lock();
    }
    guard.unlock();
    // The posted kill runs with the next pump; nothing runs after it.
    loop->pump(Clock::now() + std::chrono::milliseconds(10));
    const int atKill = passes.load();
    const auto end = Clock::now() + std::chrono::milliseconds(150);
    while (Clock::now() < end) loop->pump(end);
    afterKill = passes.load() - atKill;
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return !records.empty(); }));
  }
  // Let the timer run a few times first.
  {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (passes < 3 && Clock::now() < deadline) std::this_thread::yield();
  }
  std::vector<CDriverTimerService::RecordPtr> taken;
  {
    std::lock_guard<std::mutex> guard(lock);
    taken = records;
  }
  service.Kill(taken);
  EXPECT_EQ(service.LiveCount(), 0u);
  {
    std::lock_guard<std::mutex> guard(lock);
    killed = true;
  }
  host.join();
  EXPECT_GE(passes.load(), 3);
  EXPECT_EQ(afterKill, 0);
}

// The hold check: an entry point that holds its caller past the limit ends
// a test's process and names itself; a wait counts as held (a busy
// machine's run queue does not, and stretches the limit, far less than
// this).
TEST(HoldWatch, AHoldPastTheLimitEndsTheProcessNamingTheEntryPoint) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ZL_DRIVER_HOLD_LIMIT_MS", "20", 1);
        setenv("ZL_DRIVER_HOLD_ABORT", "1", 1);
        {
          CHoldWatch watch("Disconnect");
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        std::exit(0);
      },
      testing::KilledBySignal(SIGABRT), "Disconnect held the calling thread");
}

// What the entry point runs is not a hold, however long a busy machine
// draws it out: only blocking is.
TEST(HoldWatch, RunningIsNotAHold) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ZL_DRIVER_HOLD_LIMIT_MS", "20", 1);
        setenv("ZL_DRIVER_HOLD_ABORT", "1", 1);
        {
          CHoldWatch watch("Connect");
          platform::test::BurnProcessorTime(std::chrono::milliseconds(300));
        }
        std::fprintf(stderr, "went on\n");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "went on");
}

// Outside the tests a hold is reported, once, and the process goes on.
TEST(HoldWatch, WithoutTheTestsAbortAHoldIsReportedOnceAndTheProcessGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ZL_DRIVER_HOLD_LIMIT_MS", "20", 1);
        unsetenv("ZL_DRIVER_HOLD_ABORT");
        for (const char* what : {"AdviseQuery", "ExecuteCommand"}) {
          CHoldWatch watch(what);
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        std::fprintf(stderr, "went on\n");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "AdviseQuery held the calling thread[^\n]*\nwent on");
}

// Stop cancels the job under way (its armed transfer is aborted) and has
// joined the download thread when it returns: nothing of the queue runs on
// beside a Disconnect, nor past its module.
TEST(DownloadQueue, StopCancelsTheJobUnderWayAndJoinsItsThread) {
  CDownloadQueue queue;
  ASSERT_EQ(queue.Start(), S_OK);
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool aborted = false;
  std::atomic<bool> ended{false};
  ASSERT_TRUE(queue.Post("transfer", [&](CDownloadCancel& cancel) {
    {
      std::lock_guard<std::mutex> guard(lock);
      entered = true;
    }
    changed.notify_all();
    // A stand-in for a transfer to a host that does not answer, armed on
    // the cancel as one is.
    if (cancel.Arm([&] {
          {
            std::lock_guard<std::mutex> guard(lock);
            aborted = true;
          }
          changed.notify_all();
        })) {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait_for(guard, std::chrono::seconds(10), [&] { return aborted; });
    }
    cancel.Disarm();
    // The aborted transfer's own close takes a moment, well inside the
    // stop's bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = true;
  }));
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return entered; }));
  }
  EXPECT_EQ(queue.Stop(), S_OK);
  // The thread has run the job to its end and counted it.
  EXPECT_TRUE(ended);
  EXPECT_EQ(queue.Completed(), 1);
  EXPECT_FALSE(queue.Post("later", [](CDownloadCancel&) {}));
}

}  // namespace
