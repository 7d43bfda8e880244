// Saving the configuration as the close sequence and Backup do: the two
// collections refilled from the driver, twenty commands and thirty-two bound
// output streams, and both files written atomically. Against writing the
// same two collections, already filled, to the same two paths in the same
// run. Run by hand:
//   taskset -c 0,1 rlmx_save_config_bench
#include <benchmark/benchmark.h>

#include "XmlFiles.h"
#include "controller_bench.h"
#include "ratios.h"

namespace {

using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;
using rlmx_bench::Require;

Ratio gSave{"SaveConfiguration, 20 commands and 32 output streams"};

constexpr int kCommands = 20;

struct Setup {
  rlmx_bench::ControllerBench bench;
  std::u16string mainPath;
  std::u16string driverPath;

  Setup() {
    bench.Import(rlmx_bench::GameRows(2));
    for (int i = 0; i < kCommands; ++i) {
      const std::u16string n = platform::Utf8ToUtf16(std::to_string(i));
      bench.AddCommand(rlmx_bench::TextCommand(
          u"Command" + n, u"SELECT * FROM BB_COMPETITIONS WHERE COMPID >= " + n));
    }
    Require(bench.controller->Commands().size() == kCommands, "twenty commands");
    for (LONG i = 0; i < static_cast<LONG>(bench.controller->OutputCount()); ++i)
      bench.MakeKitOutput(i, u"Command" + platform::Utf8ToUtf16(std::to_string(i % kCommands)));
    mainPath = bench.controller->Paths().MainFile();
    std::u16string backup;
    Require(bench.controller->GetDriverConfigPaths(driverPath, backup) == S_OK &&
                !driverPath.empty(),
            "the driver's file");
    rlmx_bench::PumpPending();
    // The first save creates the files: the rounds measure rewriting them.
    Save();
  }

  void Save() {
    Require(bench.controller->SaveConfiguration(mainPath, driverPath) == S_OK, "SaveConfiguration");
  }

  // The collections as the last save left them, written again.
  void Baseline() {
    Require(SaveObjectToXmlFile(bench.controller->MainStreams(), mainPath.c_str(), u"Streams", TRUE,
                                FALSE) == S_OK &&
                SaveObjectToXmlFile(bench.controller->DriverStreams(), driverPath.c_str(),
                                    u"Streams", TRUE, FALSE) == S_OK,
            "SaveObjectToXmlFile");
  }
};

// Made by the first run and ended before the program returns, while the
// platform's modules are still there.
std::unique_ptr<Setup> gSetup;

void BM_SaveConfiguration(benchmark::State& state) {
  if (!gSetup) gSetup = std::make_unique<Setup>();
  Setup& setup = *gSetup;
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] { setup.Save(); });
    baseline += Seconds([&] { setup.Baseline(); });
  }
  LONG streams = 0;
  Require(setup.bench.controller->DriverStreams()->get_Count(&streams) == S_OK &&
              streams == static_cast<LONG>(setup.bench.controller->OutputCount()),
          "every output's stream in the driver's file");
  state.counters["streams"] = static_cast<double>(streams);
  Report(state, gSave, measured, baseline);
}
BENCHMARK(BM_SaveConfiguration)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int status = platform::bench::RunAndCheck(argc, argv, {&gSave}, 1.5);
  gSetup.reset();
  return status;
}
