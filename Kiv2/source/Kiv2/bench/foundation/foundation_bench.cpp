// The two foundation paths between a driver's data change and the display:
// an event raised to a host thread and drained there, and the worker thread's
// timer tick. Each is measured against the raw Linux calls it stands on, in
// the same run. Run by hand: taskset -c 0,1 kiv2_foundation_bench
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "CZLEventNotifyImpl.h"
#include "CZLThread.h"
#include "platform/comptr.h"
#include "platform/messages.h"
#include "platform/object.h"
#include "platform/threads.h"
#include "raw_wakeups.h"

namespace {

using namespace platform::bench;
constexpr UINT kNotify = WM_APP + 1;

class Notifier : public platform::ComObjectRoot<Notifier>, public CZLEventNotifyImpl {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IZLEventNotifyEx2>()};
    return map;
  }
};

// Thread A raises to a thread sink of thread B; B drains and answers through
// a raw eventfd.
void BM_EventRoundTrip(benchmark::State& state) {
  const double raw = RawPingPong(20000);
  platform::ComPtr<IZLEventNotifyEx2> notify;
  platform::MakeComObject<Notifier>(&notify);
  const int answer = ::eventfd(0, EFD_NONBLOCK);
  ULONG cookie = 0;
  IZLEventNotifyEx2* registry = notify.Get();
  DWORD hostId = 0;
  HANDLE host = platform::StartThread(
      [registry, &cookie, answer] {
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0) > 0) {
          if (msg.message != kNotify) continue;
          UINT code = 0;
          while (registry->GetEventEx(cookie, &code, nullptr, nullptr) == S_OK) {
          }
          Write(answer);
        }
        return DWORD{0};
      },
      0, &hostId);
  while (!PostThreadMessage(hostId, WM_NULL, 0, 0)) std::this_thread::yield();
  notify->SetNotifyThreadEx(hostId, kNotify, 0, &cookie);

  VARIANT param;
  VariantInit(&param);
  param.vt = VT_I4;
  int64_t rounds = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    param.lVal = static_cast<LONG>(rounds);
    notify->RaiseEvent(0x09000001, &param, nullptr);
    WaitRead(answer);
    ++rounds;
  }
  auto elapsed = Clock::now() - start;
  PostThreadMessage(hostId, WM_QUIT, 0, 0);
  WaitForSingleObject(host, INFINITE);
  CloseHandle(host);
  ::close(answer);
  state.counters["raw_ns"] = raw;
  state.counters["ratio"] = NanosecondsPer(elapsed, rounds) / raw;
}
BENCHMARK(BM_EventRoundTrip)->UseRealTime();

constexpr int kTicks = 1000;
constexpr auto kPeriod = std::chrono::milliseconds(10);

double Lateness(Clock::time_point first, Clock::time_point now) {
  return TickLateness(first, now, kPeriod);
}

double RawTimerP99() {
  int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
  itimerspec every10ms{{0, 10000000}, {0, 10000000}};
  auto first = Clock::now() + kPeriod;
  ::timerfd_settime(fd, 0, &every10ms, nullptr);
  std::vector<double> lateness;
  lateness.reserve(kTicks);
  for (int i = 0; i < kTicks; ++i) {
    WaitRead(fd);
    lateness.push_back(Lateness(first, Clock::now()));
  }
  ::close(fd);
  return P99(std::move(lateness));
}

struct TickRecorder {
  Clock::time_point first;
  std::vector<double> lateness;
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  bool Tick() {
    const auto now = Clock::now();
    const int i = static_cast<int>(lateness.size());
    if (i < kTicks) lateness.push_back(Lateness(first, now));
    if (i + 1 == kTicks) SetEvent(done);
    return true;
  }
};

// 1000 ticks of a 10 ms timer entry on a worker thread against a bare
// timerfd and poll loop. The two run side by side, so a stall of the
// machine lands on both alike rather than on whichever ran at the time.
void BM_WorkerTickLateness(benchmark::State& state) {
  for (auto _ : state) {
    double raw = 0;
    std::thread bare([&raw] { raw = RawTimerP99(); });
    auto recorder = std::make_shared<TickRecorder>();
    recorder->lateness.reserve(kTicks);
    CZLThread thread;
    thread.Start();
    recorder->first = Clock::now() + kPeriod;
    thread.AddWaitTimer(recorder, &TickRecorder::Tick, 10, 10, FALSE);
    PostThreadMessage(thread.ThreadId(), ZL_WM_REBUILD_WAIT_LIST, 0, 0);
    WaitForSingleObject(recorder->done, INFINITE);
    thread.Stop();
    CloseHandle(recorder->done);
    bare.join();
    const double worker = P99(recorder->lateness);
    state.counters["raw_p99_us"] = raw;
    state.counters["p99_us"] = worker;
    state.counters["extra_p99_us"] = worker - raw;
  }
}
BENCHMARK(BM_WorkerTickLateness)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
