// The two costs every multidrop frame pays, each against its baseline in the
// same run:
// - building a 129-byte frame (the largest the output worker sends) into a
//   reused buffer, against a memcpy of the data plus one 8-bit sum over it;
//   the figure is the time ratio (2);
// - a 40-byte frame posted on an open serial port until it is read at the
//   pseudo-terminal's master, against an overlapped WriteFile of the same
//   bytes on a second pair read the same way; the figure is the extra p99
//   latency (200 us), the price of never blocking a sender on the line.
// Run by hand: taskset -c 0,1 build/dev/bin/zanmdp_ports_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CZanMdpPort.h"
#include "MdpFrames.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/unicode.h"
#include "ratios.h"
#include "pty_line.h"
#include "raw_wakeups.h"

namespace {

using namespace platform::bench;

constexpr size_t kWorkerFrameData = 129;
constexpr int kFrames = 20000;
constexpr size_t kFrame = 40;
constexpr size_t kFrameData = kFrame - MDP_FRAME_OVERHEAD;
constexpr double kBuildFigure = 2.0;
constexpr double kExtraP99FigureUs = 200;

Ratio gBuild{"129-byte frame built, over memcpy plus an 8-bit sum"};
double gExtraP99 = 0;

void BM_BuildFrame(benchmark::State& state) {
  std::vector<std::uint8_t> data(kWorkerFrameData);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> frame, copy(kWorkerFrameData + MDP_FRAME_OVERHEAD);
  constexpr int kRounds = 100000;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      benchmark::DoNotOptimize(data.data());
      std::memcpy(copy.data() + 6, data.data(), data.size());
      std::uint8_t sum = 0;
      for (size_t k = 0; k < data.size(); ++k) sum = static_cast<std::uint8_t>(sum + copy[6 + k]);
      copy[6 + data.size()] = sum;
      benchmark::DoNotOptimize(copy.data());
    }
    gBuild.baseline += std::chrono::duration<double>(Clock::now() - start).count();

    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      benchmark::DoNotOptimize(data.data());
      BuildMdpFrame(1, 0x13, data.data(), data.size(), frame);
      benchmark::DoNotOptimize(frame.data());
    }
    gBuild.measured += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["ratio"] = gBuild.Value();
}
BENCHMARK(BM_BuildFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_PostPath(benchmark::State& state) {
  Pty portPty, rawPty;
  if (!MapCom(5, portPty.path)) {
    state.SkipWithError("cannot map COM5");
    return;
  }
  CZanMdpPort port;
  if (!port.OpenSerial(5, 19200, 8, u"N")) {
    state.SkipWithError("cannot open COM5");
    return;
  }
  const std::u16string rawName = u"\\\\.\\" + platform::Utf8ToUtf16(rawPty.path);
  HANDLE raw = CreateFileW(rawName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const std::string data(kFrameData, 'F');
  const std::string frame(kFrame, 'F');
  char drain[kFrame];
  for (auto _ : state) {
    std::vector<double> baseline, ours;
    baseline.reserve(kFrames);
    ours.reserve(kFrames);
    // Alternating frame by frame, so a stall of the machine lands on both.
    for (int i = 0; i < kFrames; ++i) {
      OVERLAPPED ov{};
      ov.hEvent = event;
      auto start = Clock::now();
      WriteFile(raw, frame.data(), kFrame, nullptr, &ov);
      WaitForSingleObject(event, INFINITE);
      ReadExactly(rawPty.master, drain, kFrame);
      baseline.push_back(NanosecondsPer(Clock::now() - start, 1) / 1000);

      start = Clock::now();
      port.SendFrame(1, reinterpret_cast<const BYTE*>(data.data()), static_cast<int>(kFrameData));
      ReadExactly(portPty.master, drain, kFrame);
      ours.push_back(NanosecondsPer(Clock::now() - start, 1) / 1000);
    }
    const double rawP99 = P99(baseline), p99 = P99(ours);
    state.counters["raw_p99_us"] = rawP99;
    state.counters["p99_us"] = p99;
    state.counters["extra_p99_us"] = p99 - rawP99;
    gExtraP99 = p99 - rawP99;
  }
  port.Close();
  CloseHandle(event);
  CloseHandle(raw);
}
BENCHMARK(BM_PostPath)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A registry of its own, so the benchmark maps COM5 without touching the
  // user's.
  char home[] = "/tmp/zanmdp-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("ZANOVAR_HOME", home, 1);
  int status = RunAndCheck(argc, argv, {&gBuild}, kBuildFigure);
  std::printf("extra p99 of a 40-byte frame: %.1f us (figure %.0f us)\n", gExtraP99,
              kExtraP99FigureUs);
  if (gExtraP99 > kExtraP99FigureUs) status = 1;
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
