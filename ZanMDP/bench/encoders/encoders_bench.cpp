// A full page of the baseball board the multidrop scores writers draw, as
// the encoders build it, against the same final bytes stored one by one
// through the nodes (same node locks) and as many refresh signals. The
// figure is the time ratio (2): the encoders' own lookups, measuring,
// placing and flowing must stay small beside the byte stores, because the
// writers run them under the desktop output's lock at every tick.
// Run by hand: taskset -c 0,1 build/dev/bin/zanmdp_encoders_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "CZanMdpOutput.h"
#include "ratios.h"

namespace {

using namespace platform::bench;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 16;
constexpr double kFigure = 2.0;
constexpr int kSignalsPerRow = 5 * 2 + 1 + 2 + 2 + 2;

Ratio gPage{"baseball page through the encoders, over its bytes stored directly"};

// Row r: a 16-column seven-segment driver r + 1 (innings, runs, hits,
// errors) and a 64-column matrix driver 101 + r for the team's two texts.
void DeclareBoard(CZanMdpOutput& output) {
  for (int row = 0; row < kRows; ++row) {
    output.AddDrivers(row + 1, 1, 16, 1);
    output.AddDrivers(101 + row, 1, 64, 1);
  }
}

void DrawPage(CZanMdpOutput& output, int tick) {
  static const char* const kLines[] = {"012345678 10", "1 2 0 0 3 11"};
  for (int row = 0; row < kRows; ++row) {
    const int digits = row + 1;
    const int matrix = 101 + row;
    for (int pair = 0; pair < 5; ++pair) {
      output.SetSegment(digits, 2 * pair + 1, 7, (tick + pair) & 1);
      output.SetSegment(digits, 2 * pair + 2, 7, (tick + pair + 1) & 1);
    }
    output.SetDigitString(digits, 1, kLines[(tick + row) & 1] + std::string("1234"));
    output.SetColumnSegments(digits, 14, static_cast<BYTE>(0x3A + tick));
    output.SetColumnSegments(digits, 15, static_cast<BYTE>(0x40 | row));
    output.SetSegment(digits, 16, 7, tick & 1);
    output.SetSegment(digits, 13, 7, 1);
    output.SetMatrixString(matrix, 1, 3, "TOR Blue Jay", 'L');
    output.SetMatrixString(matrix, 64, 3, tick & 1 ? "12 runs, 4 h" : "8 hits 1 err", 'R');
  }
}

void BM_BaseballPage(benchmark::State& state) {
  CZanMdpOutput output, page, direct;
  DeclareBoard(output);
  DeclareBoard(page);
  DeclareBoard(direct);
  // The precomputed pages of both ticks.
  std::vector<std::vector<BYTE>> bytes[2];
  for (int tick = 0; tick < 2; ++tick) {
    DrawPage(page, tick);
    for (int i = 0; i < page.GetNodeCount(); ++i) {
      const CZanMdpNode node = page.GetNodeSnapshot(i);
      std::vector<BYTE> column(static_cast<size_t>(node.GetColumns()) + 1);
      for (int p = 0; p <= node.GetColumns(); ++p) column[static_cast<size_t>(p)] = node.GetPending(p);
      bytes[tick].push_back(std::move(column));
    }
  }
  constexpr int kPages = 200;
  const auto& shared = direct.GetShared();
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kPages; ++i) {
      const auto& next = bytes[i & 1];
      for (size_t n = 0; n < next.size(); ++n)
        for (size_t p = 0; p < next[n].size(); ++p)
          shared->Nodes[n]->SetPending(static_cast<int>(p), next[n][p]);
      for (int s = 0; s < kRows * kSignalsPerRow; ++s) SetEvent(shared->RefreshEvent);
    }
    gPage.baseline += std::chrono::duration<double>(Clock::now() - start).count();

    start = Clock::now();
    for (int i = 0; i < kPages; ++i) DrawPage(output, i);
    gPage.measured += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["ratio"] = gPage.Value();
}
BENCHMARK(BM_BaseballPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunAndCheck(argc, argv, {&gPage}, kFigure); }
