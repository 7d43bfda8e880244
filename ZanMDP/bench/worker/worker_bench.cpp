// From a change to the wire: zanmdpSetDigitString of 16 characters on an
// open serial port until the driver's frame is read at the pseudo-terminal's
// master, against the port's own SendFrame of the same 17 data bytes on a
// second port read the same way. The figure is the extra p99 latency
// (300 us): the worker's wake-up on top of the sender's, within the
// system's 5 ms from a feed change to bytes on the wire.
//
// A send pass: 32 changed 16-column drivers on a UDP port broadcasting to
// 127.0.0.1, from RefreshEvent until a draining receiver holds the 32
// datagrams, against 32 SendFrame calls of the same bytes on a second UDP
// port and the same wait. The figure is a ratio of at most 1.5: the pass
// adds only snapshots, comparisons and commits. Both sides are timed by the
// wall clock, since the pass runs on the worker's thread.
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

#include "CZanMdpOutput.h"
#include "CZanMdpPort.h"
#include "MdpFrames.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "pty_line.h"
#include "ratios.h"
#include "raw_wakeups.h"
#include "scoped_broadcast_address.h"
#include "udp_receiver.h"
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

constexpr int kPassDrivers = 32;
constexpr int kPasses = 2000;
constexpr double kSendPassFigure = 1.5;
Ratio gSendPass{"send pass / 32 SendFrame calls"};

double WallSeconds(Clock::time_point start) {
  return NanosecondsPer(Clock::now() - start, 1) * 1e-9;
}

void BM_SendPass(benchmark::State& state) {
  platform::test::ScopedBroadcastAddress loopback("127.0.0.1");
  platform::test::UdpReceiver passReceiver, rawReceiver;
  CZanMdpOutput output;
  // No periodic refresh cycle may add datagrams while a pass is timed.
  output.SetWaitPeriod(3600 * 1000);
  if (output.OpenUdp(passReceiver.Port()) != 1 ||
      output.AddDrivers(1, kPassDrivers, 16, 0) != MDP_OK) {
    state.SkipWithError("the multidrop UDP port did not open");
    return;
  }
  CZanMdpPort raw;
  if (raw.OpenUdp(rawReceiver.Port()) != 1) {
    state.SkipWithError("the baseline UDP port did not open");
    return;
  }
  // The first pass sends only the blank start frame.
  SetEvent(output.GetRefreshEvent());
  size_t passHeld = 1;
  if (!passReceiver.WaitFor(passHeld)) {
    state.SkipWithError("the start frame did not arrive");
    return;
  }
  const std::string texts[2] = {"0123456789ABCDEF", "FEDCBA9876543210"};
  std::vector<std::vector<BYTE>> frames(kPassDrivers);
  size_t rawHeld = 0;
  for (auto _ : state) {
    double measured = 0, baseline = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
      auto& shared = *output.GetShared();
      // The worker takes the lock for its whole pass, so it starts only once
      // every driver has changed.
      shared.Lock.Lock();
      for (int driver = 1; driver <= kPassDrivers; ++driver)
        output.SetDigitString(driver, 1, texts[(pass + driver) & 1]);
      auto start = Clock::now();
      SetEvent(output.GetRefreshEvent());
      shared.Lock.Unlock();
      passHeld += kPassDrivers;
      if (!passReceiver.WaitFor(passHeld)) {
        state.SkipWithError("a send pass did not arrive");
        return;
      }
      measured += WallSeconds(start);

      for (int index = 0; index < kPassDrivers; ++index) {
        const CZanMdpNode node = output.GetNodeSnapshot(index);
        auto& frame = frames[static_cast<size_t>(index)];
        frame.resize(static_cast<size_t>(node.GetColumns()) + 1);
        for (int p = 0; p <= node.GetColumns(); ++p)
          frame[static_cast<size_t>(p)] = node.GetSent(p);
      }
      start = Clock::now();
      for (int index = 0; index < kPassDrivers; ++index) {
        const auto& frame = frames[static_cast<size_t>(index)];
        raw.SendFrame(static_cast<BYTE>(index + 1), frame.data(), static_cast<int>(frame.size()));
      }
      rawHeld += kPassDrivers;
      if (!rawReceiver.WaitFor(rawHeld)) {
        state.SkipWithError("the baseline datagrams did not arrive");
        return;
      }
      baseline += WallSeconds(start);
    }
    Report(state, gSendPass, measured, baseline);
    state.counters["pass_us"] = measured / kPasses * 1e6;
    state.counters["raw_us"] = baseline / kPasses * 1e6;
  }
  raw.Close();
  output.CloseUdp();
}
BENCHMARK(BM_SendPass)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char home[] = "/tmp/zanmdp-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("ZANOVAR_HOME", home, 1);
  const int ratios = RunAndCheck(argc, argv, {&gSendPass}, kSendPassFigure);
  std::printf("extra p99 from a change to the wire: %.1f us (figure %.0f us)\n", gExtraP99,
              kExtraP99FigureUs);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return gExtraP99 > kExtraP99FigureUs || ratios != 0 ? 1 : 0;
}
