// The NHL driver's schedule pass (copy, parse, rule "Schedule", store) over
// a schedule of 1,000 games and one of 10,000, each into emptied tables.
// The figure is the time per pass at 10,000 games over the time at 1,000:
// a pass that grows with its input alone stays near 10, and the program
// fails above 12. Run by hand:
//   taskset -c 0,1 kiv2nhl_schedule_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "CNHLDriver.h"
#include "CSportsDBClient.h"
#include "ratios.h"
#include "receiving_driver.h"

namespace {

using platform::bench::Ratio;
using platform::bench::Seconds;

Ratio gGrowth{"ReadSchedule at 10,000 games over 1,000 games"};

constexpr const char* kCodes[] = {"N.J", "T.B", "BOS", "WPG", "L.A", "CHI"};

// A driver whose receiver's "schedule.xml" lists `games` games, between the
// teams of the seeds.
struct Setup : kiv2nhl_bench::ReceivingDriver {
  explicit Setup(int games) : ReceivingDriver("nhl_schedule_bench") {
    std::ofstream schedule(receiver / "schedule.xml", std::ios::binary);
    schedule << "<?xml version=\"1.0\" encoding=\"us-ascii\"?>\n<schedule season=\"20122013\">\n";
    for (int game = 0; game < games; ++game)
      schedule << "  <game id=\"" << 2012020000 + game << "\" datetime=\"2013-02-03 19:00\" visitor=\""
               << kCodes[game % 6] << "\" home=\"" << kCodes[(game + 1) % 6]
               << "\" status=\"Scheduled\"/>\n";
    schedule << "</schedule>\n";
  }
};

void BM_SchedulePass(benchmark::State& state) {
  const int games = static_cast<int>(state.range(0));
  Setup setup(games);
  CNHLDriver& nhl = setup.Nhl();
  double seconds = 0;
  int passes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (FAILED(CSportsDBClient::Instance().ClearHockeyTables())) std::abort();
    state.ResumeTiming();
    seconds += Seconds([&] {
      if (nhl.ReadSchedule() != S_OK) std::abort();
    });
    ++passes;
  }
  const double perPass = seconds / passes;
  (games >= 10000 ? gGrowth.measured : gGrowth.baseline) = perPass;
  state.counters["games"] = games;
}
BENCHMARK(BM_SchedulePass)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gGrowth}, 12.0);
}
