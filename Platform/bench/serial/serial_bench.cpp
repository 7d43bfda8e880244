// The serial path every multidrop frame and serial RTD packet takes, against
// the raw termios calls on a second pseudo-terminal in the same run:
// - a 40-byte frame written overlapped until its event is signalled, against
//   write() plus poll(); the figure is the extra p99 latency (200 us);
// - 1 MiB through WriteFile/ReadFile in 4 KiB pieces, against write/read;
//   the figure is the time ratio (1.5).
// Run by hand: taskset -c 0,1 build/dev/bin/platform_serial_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/unicode.h"
#include "pty_line.h"
#include "ratios.h"
#include "raw_wakeups.h"

namespace {

using namespace platform::bench;

constexpr int kFrames = 20000;
constexpr size_t kFrame = 40;
constexpr size_t kPiece = 4096;
constexpr size_t kTotal = 1 << 20;
constexpr double kExtraP99FigureUs = 200;
constexpr double kThroughputFigure = 1.5;

Ratio gThroughput{"1 MiB in 4 KiB pieces, WriteFile/ReadFile over write/read"};
double gExtraP99 = 0;

void WriteAll(int fd, const char* data, size_t count) {
  size_t put = 0;
  while (put < count) {
    const ssize_t n = write(fd, data + put, count - put);
    if (n > 0) {
      put += static_cast<size_t>(n);
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 1000);
  }
}

HANDLE OpenPort(const Pty& pty) {
  const std::u16string name = u"\\\\.\\" + platform::Utf8ToUtf16(pty.path);
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

void BM_FrameWriteLatency(benchmark::State& state) {
  Pty platformPty, rawPty;
  HANDLE port = OpenPort(platformPty);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const std::string frame(kFrame, 'F');
  char drain[kFrame];
  for (auto _ : state) {
    std::vector<double> raw, ours;
    raw.reserve(kFrames);
    ours.reserve(kFrames);
    // Alternating frame by frame, so a stall of the machine lands on both.
    for (int i = 0; i < kFrames; ++i) {
      auto start = Clock::now();
      (void)!write(rawPty.slave, frame.data(), kFrame);
      pollfd p{rawPty.slave, POLLOUT, 0};
      poll(&p, 1, 1000);
      raw.push_back(NanosecondsPer(Clock::now() - start, 1) / 1000);
      ReadExactly(rawPty.master, drain, kFrame);

      OVERLAPPED ov{};
      ov.hEvent = event;
      start = Clock::now();
      // Completed at once or later, the record's event ends the frame.
      WriteFile(port, frame.data(), kFrame, nullptr, &ov);
      WaitForSingleObject(event, INFINITE);
      ours.push_back(NanosecondsPer(Clock::now() - start, 1) / 1000);
      ReadExactly(platformPty.master, drain, kFrame);
    }
    const double rawP99 = P99(raw), p99 = P99(ours);
    state.counters["raw_p99_us"] = rawP99;
    state.counters["p99_us"] = p99;
    state.counters["extra_p99_us"] = p99 - rawP99;
    gExtraP99 = p99 - rawP99;
  }
  CloseHandle(event);
  CloseHandle(port);
}
BENCHMARK(BM_FrameWriteLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MebibyteInPieces(benchmark::State& state) {
  Pty platformPty, rawPty;
  HANDLE port = OpenPort(platformPty);
  COMMTIMEOUTS none{};
  SetCommTimeouts(port, &none);
  std::vector<char> out(kPiece, 'x'), in(kPiece);
  for (auto _ : state) {
    auto start = Clock::now();
    for (size_t done = 0; done < kTotal; done += kPiece) {
      WriteAll(rawPty.slave, out.data(), kPiece);
      ReadExactly(rawPty.master, in.data(), kPiece);
      WriteAll(rawPty.master, out.data(), kPiece);
      ReadExactly(rawPty.slave, in.data(), kPiece);
    }
    gThroughput.baseline += std::chrono::duration<double>(Clock::now() - start).count();

    start = Clock::now();
    for (size_t done = 0; done < kTotal; done += kPiece) {
      DWORD count = 0;
      WriteFile(port, out.data(), kPiece, &count, nullptr);
      ReadExactly(platformPty.master, in.data(), kPiece);
      WriteAll(platformPty.master, out.data(), kPiece);
      ReadFile(port, in.data(), kPiece, &count, nullptr);
    }
    gThroughput.measured += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["ratio"] = gThroughput.Value();
  CloseHandle(port);
}
BENCHMARK(BM_MebibyteInPieces)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  int status = RunAndCheck(argc, argv, {&gThroughput}, kThroughputFigure);
  std::printf("extra p99 of a 40-byte frame: %.1f us (figure %.0f us)\n", gExtraP99,
              kExtraP99FigureUs);
  if (gExtraP99 > kExtraP99FigureUs) status = 1;
  return status;
}
