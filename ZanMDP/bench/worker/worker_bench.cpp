// From a change to the wire: zanmdpSetDigitString of 16 characters on an
// open serial port until the driver's frame is read at the pseudo-terminal's
// master, against the port's own SendFrame of the same 17 data bytes on a
// second port read the same way. The figure is the extra p99 latency
// (300 us): the worker's wake-up on top of the sender's, within the
// system's 5 ms from a feed change to bytes on the wire.
// Run by hand: taskset -c 0,1 build/dev/bin/zanmdp_worker_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CZanMdpPort.h"
#include "MdpFrames.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "pty_line.h"
#include "raw_wakeups.h"
#include "zanmdp.h"

namespace {

using namespace platform::bench;

constexpr int kChanges = 5000;
constexpr size_t kFrame = 17 + MDP_FRAME_OVERHEAD;
constexpr double kExtraP99FigureUs = 300;
double gExtraP99 = 0;

void BM_ChangeToWire(benchmark::State& state) {
  Pty outputLine, rawLine;
  if (!MapCom(5, outputLine.path) || !MapCom(6, rawLine.path)) {
    state.SkipWithError("COM ports not mapped");
    return;
  }
  if (zanmdpOpenComm(5) != ZANMDP_OK || zanmdpAddDrivers(5, 1, 1, 16, 0) != ZANMDP_OK) {
    state.SkipWithError("the multidrop port did not open");
    return;
  }
  CZanMdpPort raw;
  raw.OpenSerial(6, 19200, 8, u"N");
  char frame[512];
  // The blank start frame of the first pass.
  ReadExactly(outputLine.master, frame, 129 + MDP_FRAME_OVERHEAD);
  const std::string texts[2] = {"0123456789ABCDEF", "FEDCBA9876543210"};
  BYTE data[17] = {0x22};
  for (auto _ : state) {
    std::vector<double> baseline, ours;
    for (int i = 0; i < kChanges; ++i) {
      auto start = Clock::now();
      raw.SendFrame(1, data, 17);
      ReadExactly(rawLine.master, frame, kFrame);
      baseline.push_back(NanosecondsPer(Clock::now() - start, 1) / 1000);

      start = Clock::now();
      zanmdpSetDigitString(5, 1, 1, texts[i & 1].c_str());
      ReadExactly(outputLine.master, frame, kFrame);
      ours.push_back(NanosecondsPer(Clock::now() - start, 1) / 1000);
    }
    const double rawP99 = P99(baseline), p99 = P99(ours);
    state.counters["raw_p99_us"] = rawP99;
    state.counters["p99_us"] = p99;
    state.counters["extra_p99_us"] = p99 - rawP99;
    gExtraP99 = p99 - rawP99;
  }
  raw.Close();
  zanmdpShutdown();
}
BENCHMARK(BM_ChangeToWire)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char home[] = "/tmp/zanmdp-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("ZANOVAR_HOME", home, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("extra p99 from a change to the wire: %.1f us (figure %.0f us)\n", gExtraP99,
              kExtraP99FigureUs);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return gExtraP99 > kExtraP99FigureUs ? 1 : 0;
}
