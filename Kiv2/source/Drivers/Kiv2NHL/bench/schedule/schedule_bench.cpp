// The NHL driver's schedule pass (copy, parse, rule "Schedule", store) over
// a schedule of 1,000 games and one of 10,000, each into emptied tables.
// The figure is the time per pass at 10,000 games over the time at 1,000:
// a pass that grows with its input alone stays near 10, and the program
// fails above 12. Run by hand:
//   taskset -c 0,1 kiv2nhl_schedule_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CNHLDriver.h"
#include "CSportsDBClient.h"
#include "connected_driver.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "ratios.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Seconds;

Ratio gGrowth{"ReadSchedule at 10,000 games over 1,000 games"};

// Teams of the seeds, so that the rule's lookup finds both sides.
constexpr const char* kCodes[] = {"N.J", "T.B", "BOS", "WPG", "L.A", "CHI"};

// A connected driver on a folder whose "schedule.xml" lists `games` games.
struct Setup : driverframework_bench::ConnectedDriver<CNHLDriver, INHLDriver> {
  explicit Setup(int games) : ConnectedDriver("nhl_schedule_bench", {SPORTSDB_MODULE, KIV2_MODULE}) {
    fs::copy_file(fs::path(NHL_FEED) / "trans_nhl.xml", home / "driver" / "trans_nhl.xml");
    CNHLDriver& nhl = *static_cast<CNHLDriver*>(driver.Get());
    if (nhl.Translator()->LoadTranslationRules(u"trans_nhl.xml") != S_OK) std::abort();
    ComPtr<IXMLDOMDocument> teams;
    if (FAILED(CSportsDBClient::Instance().SelectTeamsOfLeague(u"1", teams.ReleaseAndGetAddressOf())))
      std::abort();
    nhl.Translator()->SetTranslatorLookup(u"Teams", teams.Get());
    nhl.SetPeriodsForTest(600000, 600000, false);
    const fs::path receiver = home / "receiver";
    fs::create_directories(receiver);
    if (FAILED(driver->put_URL(Bstr(platform::Utf8ToUtf16(receiver.string())).Get()))) std::abort();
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
  CNHLDriver& nhl = *static_cast<CNHLDriver*>(setup.driver.Get());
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
