// The measure of a call's hold: a wait for another thread's work counts the
// work and the wait, not the time a busy machine kept that thread from a
// core; a sleep or a wait for a thread that sleeps stays counted whole.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/holdtime.h"

namespace {

using namespace std::chrono_literals;

// Keeps the calling thread on one core.
void PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
}

// A core this process may use.
int FirstAllowedCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return 0;
}

// Runs on the calling thread until it has had `span` of processor time.
void Burn(std::chrono::milliseconds span) {
  timespec start{}, now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  volatile unsigned long sink = 0;
  do {
    for (int i = 0; i < 10000; ++i) sink = sink + static_cast<unsigned long>(i);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 <
           span.count());
}

// A worker whose job the test thread waits for, on one core with threads
// that never stop asking for it.
struct BusyCore {
  explicit BusyCore(int hogs) : cpu(FirstAllowedCpu()) {
    for (int i = 0; i < hogs; ++i)
      threads.emplace_back([this] {
        PinTo(cpu);
        while (!stop.load()) Burn(1ms);
      });
  }
  ~BusyCore() {
    stop = true;
    for (std::thread& thread : threads) thread.join();
  }
  int cpu;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
};

// Waits, as a caller waits for a worker's set-up, for `job` run on another
// thread of the process.
template <class Job>
void WaitForWorker(int cpu, Job job) {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::thread worker([&] {
    if (cpu >= 0) PinTo(cpu);
    job();
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    changed.notify_all();
  });
  {
    platform::OtherThreadsWait work;
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, 20s, [&] { return done; });
  }
  worker.join();
}

// The calling thread's cores, given back when the test ends.
struct KeptAffinity {
  KeptAffinity() { pthread_getaffinity_np(pthread_self(), sizeof set, &set); }
  ~KeptAffinity() { pthread_setaffinity_np(pthread_self(), sizeof set, &set); }
  cpu_set_t set{};
};

TEST(HoldTimer, AWorkersTimeInTheRunQueueIsNotTheCallersWait) {
  const KeptAffinity kept;
  BusyCore core(3);
  PinTo(core.cpu);
  const platform::HoldTimer timer;
  WaitForWorker(core.cpu, [] { Burn(40ms); });
  // Four threads share the core: the worker's 40 ms took far longer.
  EXPECT_GT(timer.Wall(), 100ms);
  EXPECT_LT(timer.Waited(), 80ms) << "in all " << timer.Wall().count() << " ms";
  EXPECT_LT(timer.Held(), 80ms) << "in all " << timer.Wall().count() << " ms";
}

TEST(HoldTimer, ASleepAndAWaitForASleepingWorkerAreWaitedWhole) {
  const platform::HoldTimer slept;
  std::this_thread::sleep_for(300ms);
  EXPECT_GE(slept.Waited(), 290ms);
  EXPECT_GE(slept.Held(), 290ms);

  const platform::HoldTimer waited;
  WaitForWorker(-1, [] { std::this_thread::sleep_for(300ms); });
  EXPECT_GE(waited.Waited(), 290ms);
  EXPECT_GE(waited.Held(), 290ms);
}

// What the calling thread ran is held, not waited.
TEST(HoldTimer, RunningIsHeldButNotWaited) {
  const platform::HoldTimer timer;
  Burn(150ms);
  EXPECT_GE(timer.Held(), 140ms);
  EXPECT_LT(timer.Waited(), 100ms) << "in all " << timer.Wall().count() << " ms";
}

}  // namespace
