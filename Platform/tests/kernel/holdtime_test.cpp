// The measure of a call's hold: a wait for another thread's work counts the
// work and the wait, not the time a busy machine kept that thread from a
// core; a sleep or a wait for a thread that sleeps stays counted whole.
// The tests' meter (WaitsWithin) gives a call that really waits 2 s the
// same verdict on an idle machine, at four times its cores and beside busy
// threads of its own process: over its 1 s bound; and a call that waits for
// nothing passes in each.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "busy_processes.h"
#include "hold_bound.h"
#include "loopback_sockets.h"
#include "platform/handles.h"
#include "platform/holdtime.h"
#include "platform/sync.h"
#include "platform/threads.h"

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

using platform::test::BurnProcessorTime;

// A worker whose job the test thread waits for, on one core with threads
// that never stop asking for it.
struct BusyCore {
  explicit BusyCore(int hogs) : cpu(FirstAllowedCpu()) {
    for (int i = 0; i < hogs; ++i)
      threads.emplace_back([this] {
        PinTo(cpu);
        while (!stop.load()) BurnProcessorTime(1ms);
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

// A thread of the process that runs `first`, parks until released, then
// runs `job` and ends.
class ParkedWorker {
 public:
  ParkedWorker(int cpu, std::function<void()> first, std::function<void()> job)
      : first_(std::move(first)), job_(std::move(job)) {
    thread_ = std::thread([this, cpu] {
      if (cpu >= 0) PinTo(cpu);
      if (first_) first_();
      {
        std::unique_lock<std::mutex> guard(lock_);
        id_ = GetCurrentThreadId();
        changed_.notify_all();
        changed_.wait(guard, [this] { return released_; });
      }
      job_();
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
      changed_.notify_all();
    });
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return id_ != 0; });
  }
  ParkedWorker(int cpu, std::function<void()> job) : ParkedWorker(cpu, nullptr, std::move(job)) {}
  ~ParkedWorker() {
    Release();
    Join();
  }
  ParkedWorker(const ParkedWorker&) = delete;
  ParkedWorker& operator=(const ParkedWorker&) = delete;

  // The platform's id of the thread.
  DWORD Id() const { return id_; }
  void Release() {
    std::lock_guard<std::mutex> guard(lock_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits, as a caller waits for a worker's set-up, until the job has run.
  void WaitDone() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return done_; });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::function<void()> first_;
  std::function<void()> job_;
  std::mutex lock_;
  std::condition_variable changed_;
  DWORD id_ = 0;
  bool released_ = false;
  bool done_ = false;
  std::thread thread_;
};

// Runs `body` on a thread of the platform's and waits for its end through
// the platform's wait on its handle, as a close joins its threads.
void RunAndJoin(std::function<void()> body) {
  auto owned = new std::function<void()>(std::move(body));
  const HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID argument) -> DWORD {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(argument));
        (*run)();
        return 0;
      },
      owned, 0, nullptr);
  if (!thread) {
    delete owned;
    return;
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// Releases `worker` and waits for its job, the wait naming it.
void WaitFor(ParkedWorker& worker) {
  const platform::OtherThreadsWait work{worker.Id()};
  worker.Release();
  worker.WaitDone();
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
  ParkedWorker worker(core.cpu, [] { BurnProcessorTime(40ms); });
  const platform::HoldTimer timer;
  WaitFor(worker);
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

  ParkedWorker worker(-1, [] { std::this_thread::sleep_for(300ms); });
  const platform::HoldTimer waited;
  WaitFor(worker);
  EXPECT_GE(waited.Waited(), 290ms);
  EXPECT_GE(waited.Held(), 290ms);
}

// A thread whose end the caller waits on through the platform's waits is
// named to the caller's wait by that wait itself.
TEST(HoldTimer, AJoinedThreadsTimeInTheRunQueueIsNotTheCallersWait) {
  const KeptAffinity kept;
  BusyCore core(3);
  PinTo(core.cpu);
  const platform::HoldTimer timer;
  {
    const platform::OtherThreadsWait work;
    DWORD id = 0;
    const HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
          BurnProcessorTime(40ms);
          return 0;
        },
        nullptr, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_GT(timer.Wall(), 100ms);
  EXPECT_LT(timer.Waited(), 80ms) << "in all " << timer.Wall().count() << " ms";
}

// A thread named by its id before it has first been on a core (a stream
// waits for its new thread's start signal, not its end) counts its time in
// the run queue from its start.
TEST(HoldTimer, AThreadNamedBeforeItFirstRunsCountsItsTimeInTheRunQueue) {
  const KeptAffinity kept;
  BusyCore core(3);
  PinTo(core.cpu);
  const HANDLE started = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(started, nullptr);
  const platform::HoldTimer timer;
  DWORD id = 0;
  const HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID event) -> DWORD {
        BurnProcessorTime(40ms);
        SetEvent(static_cast<HANDLE>(event));
        return 0;
      },
      started, 0, &id);
  ASSERT_NE(thread, nullptr);
  {
    const platform::OtherThreadsWait startOf{id};
    EXPECT_EQ(WaitForSingleObject(started, 20000), WAIT_OBJECT_0);
  }
  EXPECT_GT(timer.Wall(), 100ms);
  EXPECT_LT(timer.Waited(), 80ms) << "in all " << timer.Wall().count() << " ms";
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(started);
}

// What the calling thread ran is held, not waited.
TEST(HoldTimer, RunningIsHeldButNotWaited) {
  const platform::HoldTimer timer;
  BurnProcessorTime(150ms);
  EXPECT_GE(timer.Held(), 140ms);
  EXPECT_LT(timer.Waited(), 100ms) << "in all " << timer.Wall().count() << " ms";
}

// Without a measure of the calling thread (no hold limit set, no test's
// meter) a wait for other threads reads nothing and excuses nothing, however
// long they queue; with one it excuses the time they queued.
TEST(HoldTimer, AWaitForOtherThreadsIsMeasuredOnlyUnderATimer) {
  const KeptAffinity kept;
  BusyCore core(3);
  PinTo(core.cpu);
  const long long before = platform::ExcusedWaitNs();
  {
    ParkedWorker worker(core.cpu, [] { BurnProcessorTime(40ms); });
    WaitFor(worker);
  }
  EXPECT_EQ(platform::ExcusedWaitNs(), before);
  {
    ParkedWorker worker(core.cpu, [] { BurnProcessorTime(40ms); });
    const platform::HoldTimer timer;
    WaitFor(worker);
  }
  EXPECT_GT(platform::ExcusedWaitNs(), before + 40 * 1000000LL);
}

// ---- The tests' meter ----------------------------------------------------------------

// What the machine does beside the calls the meter measures.
enum class Load { Idle, FourTimesTheCores, ThreeBusyThreadsHere };

// A call under WaitsWithin(1 s): whether it really waits 2 s, and the
// verdict.
struct MeteredCall {
  const char* what;
  bool waits;
  std::function<::testing::AssertionResult()> run;
};

constexpr auto kBound = 1s;

// The platform's critical section as a lockable.
class CriticalSectionMutex {
 public:
  void lock() noexcept { section_.Lock(); }
  void unlock() noexcept { section_.Unlock(); }

 private:
  platform::AutoCriticalSection section_;
};

// Takes a lock that another thread holds while it runs `job`, under the
// bound; the holder is named to the wait only where `nameHolder` says so.
template <class Mutex>
::testing::AssertionResult TakeALockHeldWhile(std::function<void()> job, bool nameHolder) {
  Mutex held;
  ParkedWorker holder(
      -1, [&] { held.lock(); },
      [&] {
        job();
        held.unlock();
      });
  const auto take = [&] {
    holder.Release();
    const std::lock_guard<Mutex> guard(held);
  };
  return nameHolder ? platform::test::WaitsWithin(kBound, {holder.Id()}, take)
                    : platform::test::WaitsWithin(kBound, take);
}

std::vector<MeteredCall> MeteredCalls() {
  using platform::test::WaitsWithin;
  return {
      {"a 2 s sleep", true,
       [] { return WaitsWithin(kBound, [] { std::this_thread::sleep_for(2s); }); }},
      {"a lock another thread holds 2 s", true,
       [] { return TakeALockHeldWhile<std::mutex>([] { std::this_thread::sleep_for(2s); }, true); }},
      // A lock that knows its holder names it to the wait: what the
      // holder waits on under it is the waiter's hold, its work is not.
      {"a critical section whose holder sleeps 2 s in it", true,
       [] {
         return TakeALockHeldWhile<CriticalSectionMutex>([] { std::this_thread::sleep_for(2s); },
                                                         false);
       }},
      {"a loopback socket answered after 2 s", true,
       [] {
         std::uint16_t port = 0;
         const int listener = platform::test::ListenLoopback(port);
         const int client = platform::test::ConnectLoopback(port);
         const int server = client >= 0 ? ::accept(listener, nullptr, nullptr) : -1;
         ::testing::AssertionResult result = ::testing::AssertionFailure() << "no loopback pair";
         if (client >= 0 && server >= 0) {
           ParkedWorker answerer(-1, [&] {
             std::this_thread::sleep_for(2s);
             static_cast<void>(::send(server, "x", 1, MSG_NOSIGNAL));
           });
           result = WaitsWithin(kBound, {answerer.Id()}, [&] {
             answerer.Release();
             char byte = 0;
             static_cast<void>(::recv(client, &byte, 1, 0));
           });
         }
         for (const int fd : {server, client, listener})
           if (fd >= 0) ::close(fd);
         return result;
       }},
      {"a join of a worker that sleeps 2 s", true,
       [] {
         ParkedWorker worker(-1, [] { std::this_thread::sleep_for(2s); });
         return WaitsWithin(kBound, {worker.Id()}, [&] {
           worker.Release();
           worker.Join();
         });
       }},
      // Each of the six stands in the run queue behind the other five about
      // as long as they all burn: the longest of those times is the wait's
      // excuse, not their sum, which would cover the sleep too.
      {"a join of six workers queued on one core, then sleeping 2 s", true,
       [] {
         const int cpu = FirstAllowedCpu();
         std::array<std::unique_ptr<ParkedWorker>, 6> workers;
         for (auto& worker : workers)
           worker = std::make_unique<ParkedWorker>(cpu, [] {
             BurnProcessorTime(120ms);
             std::this_thread::sleep_for(2s);
           });
         return WaitsWithin(kBound,
                            {workers[0]->Id(), workers[1]->Id(), workers[2]->Id(),
                             workers[3]->Id(), workers[4]->Id(), workers[5]->Id()},
                            [&] {
                              for (auto& worker : workers) worker->Release();
                              for (auto& worker : workers) worker->Join();
                            });
       }},
      // A worker that joins a thread of its own is at work while that
      // thread works, and waiting on what that thread waits on.
      {"a join of a worker that joins a thread sleeping 2 s", true,
       [] {
         ParkedWorker worker(-1, [] { RunAndJoin([] { std::this_thread::sleep_for(2s); }); });
         return WaitsWithin(kBound, {worker.Id()}, [&] {
           worker.Release();
           worker.Join();
         });
       }},
      {"a call that returns at once", false, [] { return WaitsWithin(kBound, [] {}); }},
      {"a join of a worker that joins a thread burning 1.5 s", false,
       [] {
         ParkedWorker worker(-1, [] { RunAndJoin([] { BurnProcessorTime(1500ms); }); });
         return WaitsWithin(kBound, {worker.Id()}, [&] {
           worker.Release();
           worker.Join();
         });
       }},
      {"a critical section whose holder burns 1.5 s in it", false,
       [] { return TakeALockHeldWhile<CriticalSectionMutex>([] { BurnProcessorTime(1500ms); }, false); }},
      // The worker's own work, however long the machine draws it out, is
      // not the caller's hold: only what the worker waits on is.
      {"a join of a worker that burns 1.5 s", false,
       [] {
         ParkedWorker worker(-1, [] { BurnProcessorTime(1500ms); });
         return WaitsWithin(kBound, {worker.Id()}, [&] {
           worker.Release();
           worker.Join();
         });
       }},
  };
}

class HoldMeterUnderLoad : public ::testing::TestWithParam<Load> {
 protected:
  void SetUp() override {
    if (::access("/proc/thread-self/schedstat", R_OK) != 0)
      GTEST_SKIP() << "the kernel keeps no scheduler record of threads";
    if (GetParam() == Load::FourTimesTheCores) {
      processes_.emplace(4);
      ASSERT_GT(processes_->Count(), 0);
    }
    if (GetParam() == Load::ThreeBusyThreadsHere) {
      // The calls, their workers and the busy threads on one core.
      threads_.emplace(3);
      PinTo(threads_->cpu);
    }
  }

  const KeptAffinity kept_;
  std::optional<platform::test::BusyProcesses> processes_;
  std::optional<BusyCore> threads_;
};

// A wait of 2 s fails the 1 s bound, whatever the load and however long the
// threads it did not wait for stand in the run queue; a call that waits for
// nothing passes. The calls run side by side, each on a thread of its own.
TEST_P(HoldMeterUnderLoad, RealWaitsFailTheBoundAndPromptCallsPass) {
  const std::vector<MeteredCall> calls = MeteredCalls();
  std::vector<std::optional<::testing::AssertionResult>> verdicts(calls.size());
  {
    std::vector<std::thread> callers;
    for (size_t i = 0; i < calls.size(); ++i)
      callers.emplace_back([&, i] { verdicts[i].emplace(calls[i].run()); });
    for (std::thread& caller : callers) caller.join();
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].what);
    ASSERT_TRUE(verdicts[i].has_value());
    const ::testing::AssertionResult& verdict = *verdicts[i];
    if (calls[i].waits) {
      EXPECT_FALSE(verdict) << "counted within the bound";
      std::printf("%s: %s\n", calls[i].what, verdict.message());
    } else {
      EXPECT_TRUE(verdict);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, HoldMeterUnderLoad,
                         ::testing::Values(Load::Idle, Load::FourTimesTheCores,
                                           Load::ThreeBusyThreadsHere),
                         [](const ::testing::TestParamInfo<Load>& info) -> std::string {
                           switch (info.param) {
                             case Load::Idle: return "Idle";
                             case Load::FourTimesTheCores: return "FourTimesTheCores";
                             case Load::ThreeBusyThreadsHere: return "ThreeBusyThreadsHere";
                           }
                           return "Unknown";
                         });

}  // namespace
