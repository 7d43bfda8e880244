// The kernel paths every output tick, stream write and protocol hand-off goes
// through, each measured against the raw Linux calls it stands on in the same
// run. The "ratio" counter is platform time over raw time.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/threads.h"
#include "raw_wakeups.h"

namespace {

using namespace platform::bench;

void BM_MessageRoundTrip(benchmark::State& state) {
  const double raw = RawPingPong(20000);
  MSG msg;
  // Under Win32 rules a thread gets its message queue with its first message call. This makes sure
  // the queue exists before the echo thread posts to it.
  PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const DWORD self = GetCurrentThreadId();
  DWORD echoId = 0;
  HANDLE echo = platform::StartThread(
      [self] {
        MSG m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) PostThreadMessage(self, WM_USER + 1, m.wParam, 0);
        return DWORD{0};
      },
      0, &echoId);
  while (!PostThreadMessage(echoId, WM_NULL + 1, 0, 0)) std::this_thread::yield();
  // Takes the echo of the start-up message posted above. Left in the queue, it would satisfy the
  // first timed GetMessage, and every round would then receive the reply to the one before.
  GetMessage(&msg, nullptr, 0, 0);

  int64_t rounds = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    PostThreadMessage(echoId, WM_USER, 0, 0);
    GetMessage(&msg, nullptr, 0, 0);
    ++rounds;
  }
  auto elapsed = Clock::now() - start;
  // WM_QUIT makes GetMessage return 0, which ends the echo loop. The handle is closed only after
  // the thread has finished.
  PostThreadMessage(echoId, WM_QUIT, 0, 0);
  WaitForSingleObject(echo, INFINITE);
  CloseHandle(echo);
  state.counters["raw_ns"] = raw;
  state.counters["ratio"] = NanosecondsPer(elapsed, rounds) / raw;
}
BENCHMARK(BM_MessageRoundTrip)->UseRealTime();

double RawPollOverEight(int rounds) {
  std::array<pollfd, 8> fds{};
  for (auto& p : fds) p = {::eventfd(0, EFD_NONBLOCK), POLLIN, 0};
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    // The write comes before the poll, so the poll finds fds[5] ready and doesn't sleep. The read
    // then resets the counter, leaving all eight idle for the next round.
    Write(fds[5].fd);
    ::poll(fds.data(), fds.size(), -1);
    uint64_t value;
    (void)!::read(fds[5].fd, &value, sizeof value);
  }
  auto elapsed = Clock::now() - start;
  for (auto& p : fds) ::close(p.fd);
  return NanosecondsPer(elapsed, rounds);
}

void BM_WaitForEightEvents(benchmark::State& state) {
  const double raw = RawPollOverEight(200000);
  std::array<HANDLE, 8> events{};
  // These are auto-reset events, initially unsignalled. The successful wait resets event 5, which
  // matches the read in RawPollOverEight.
  for (auto& e : events) e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  int64_t rounds = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    SetEvent(events[5]);
    benchmark::DoNotOptimize(WaitForMultipleObjects(8, events.data(), FALSE, INFINITE));
    ++rounds;
  }
  auto elapsed = Clock::now() - start;
  for (HANDLE e : events) CloseHandle(e);
  state.counters["raw_ns"] = raw;
  state.counters["ratio"] = NanosecondsPer(elapsed, rounds) / raw;
}
BENCHMARK(BM_WaitForEightEvents);

// 1000 ticks of 10 ms make a run last about 10 s, which is why the benchmark is fixed at one
// iteration.
constexpr int kTicks = 1000;
constexpr auto kPeriod = std::chrono::milliseconds(10);

// 99th-percentile lateness in microseconds of waking for each tick against
// its schedule.
template <typename WaitTick>
double TickLatenessP99(WaitTick waitTick, Clock::time_point first) {
  std::vector<double> lateness;
  // Reserving up front keeps a reallocation from delaying a tick.
  lateness.reserve(kTicks);
  for (int i = 0; i < kTicks; ++i) {
    waitTick();
    lateness.push_back(TickLateness(first, Clock::now(), kPeriod));
  }
  return P99(std::move(lateness));
}

double RawTimerP99() {
  int fd = ::timerfd_create(CLOCK_MONOTONIC, 0);
  // First expiry and interval are both 10,000,000 ns, that is 10 ms, and must change together with
  // kPeriod.
  itimerspec timing{{0, 10000000}, {0, 10000000}};
  auto first = Clock::now() + kPeriod;
  ::timerfd_settime(fd, 0, &timing, nullptr);
  double p99 = TickLatenessP99(
      [fd] {
        // The descriptor is blocking, so the read sleeps until the next expiry.
        uint64_t count;
        (void)!::read(fd, &count, sizeof count);
      },
      first);
  ::close(fd);
  return p99;
}

void BM_TimerTickJitter(benchmark::State& state) {
  for (auto _ : state) {
    // Side by side, so a stall of the machine lands on both alike.
    double raw = 0;
    // The thread writes raw, so it may be read only after the join below.
    std::thread bare([&raw] { raw = RawTimerP99(); });
    HANDLE timer = CreateWaitableTimer(nullptr, FALSE, nullptr);
    // Due times count in units of 100 ns, and a negative one is relative: 100,000 units are 10 ms.
    // The period passed to SetWaitableTimer is in milliseconds, so both must follow kPeriod.
    alignas(8) LONGLONG due = -100000;  // one period, relative
    auto first = Clock::now() + kPeriod;
    SetWaitableTimer(timer, reinterpret_cast<const LARGE_INTEGER*>(&due), 10);
    double platform = TickLatenessP99([timer] { WaitForSingleObject(timer, INFINITE); }, first);
    CloseHandle(timer);
    bare.join();
    state.counters["raw_p99_us"] = raw;
    state.counters["p99_us"] = platform;
    state.counters["extra_p99_us"] = platform - raw;
  }
}
BENCHMARK(BM_TimerTickJitter)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
