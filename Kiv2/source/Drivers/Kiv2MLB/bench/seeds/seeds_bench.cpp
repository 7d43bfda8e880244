// The teams seed every Connect stores (361 records) through the driver
// module's client on an open "MLBSports", against the sports database's own
// Apply of the same document text in the same run. Run by hand:
//   taskset -c 0,1 kiv2mlb_seeds_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CMLBDriver.h"
#include "XmlHelpers.h"
#include "connected_driver.h"
#include "platform/bstr.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

Ratio gSeed{"PersistDocument of the teams seed"};

// One connected driver and the teams seed as a document and as its text.
struct Setup : driverframework_bench::ConnectedDriver<CMLBDriver, IMLBDriver> {
  ComPtr<IXMLDOMDocument> teams;
  Bstr text;

  Setup() : ConnectedDriver("mlb_bench", {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE}) {
    if (FAILED(LoadXmlResource(216, "XML", teams.ReleaseAndGetAddressOf())) || !teams) std::abort();
    if (FAILED(teams->get_xml(text.Out()))) std::abort();
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_PersistTeamsSeed(benchmark::State& state) {
  Setup& setup = TheSetup();
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      benchmark::DoNotOptimize(CSportsDBClient::Instance().PersistDocument(setup.teams.Get()));
    });
    baseline += Seconds([&] { benchmark::DoNotOptimize(setup.db->Apply(setup.text.Get())); });
  }
  Report(state, gSeed, measured, baseline);
}
BENCHMARK(BM_PersistTeamsSeed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return platform::bench::RunAndCheck(argc, argv, {&gSeed}, 1.3); }
