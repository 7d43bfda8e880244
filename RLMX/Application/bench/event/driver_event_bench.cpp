// The path of every feed change to the displays: the STATS driver names a
// changed command, the controller's window takes the notification, the
// drain executes the command, loads its answer into the command's document
// and refreshes every open output. Against the same execution, load and four
// refreshes made directly, in the same run. Run by hand:
//   taskset -c 0,1 rlmx_driver_event_bench
#include <benchmark/benchmark.h>

#include "CRLMXOutputCore.h"
#include "CZLEventNotifyImpl.h"
#include "controller_bench.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;
using rlmx_bench::Require;

Ratio gEvent{"driver event to four refreshed outputs"};

constexpr int kGames = 42;
constexpr LONG kOutputs = 4;

struct Setup {
  rlmx_bench::ControllerBench bench;
  LONG scores = 0;
  ComPtr<IZLCACommand> scoresCommand;

  Setup() {
    bench.Import(rlmx_bench::GameRows(kGames));
    // Ten advised commands; the event names the first.
    scores = bench.AddCommand(rlmx_bench::TextCommand(
        u"Scores", u"SELECT * FROM BB_COMPETITIONS WHERE LGID = 1 ORDER BY COMPID"));
    for (int i = 1; i < 10; ++i)
      bench.AddCommand(rlmx_bench::TextCommand(
          u"Teams" + platform::Utf8ToUtf16(std::to_string(i)),
          u"SELECT * FROM TEAMS WHERE TMID >= " + platform::Utf8ToUtf16(std::to_string(100 + i))));
    Require(bench.controller->Commands().size() == 10, "ten commands");
    scoresCommand = bench.controller->Commands().Find(scores)->Command;
    for (LONG i = 0; i < kOutputs; ++i) {
      bench.MakeKitOutput(i, u"Scores");
      Require(bench.controller->Output(i)->OpenPort(), "OpenPort");
    }
    Require(bench.controller->RefreshCommandData(-1) == S_OK, "the first refresh");
    // Whatever the import and the refresh left queued is handled now.
    rlmx_bench::PumpPending();
    for (LONG i = 0; i < kOutputs; ++i) CheckOutput(i);
  }

  void CheckOutput(LONG index) {
    CRLMXOutputCore& core = bench.controller->Output(index)->Core();
    platform::CriticalSectionLock lock(core.Lock);
    size_t games = 0;
    for (const CommandRecordSet& set : core.CommandRecords) games += set.Games.size();
    Require(games == kGames, "every game in every open output");
  }

  // The driver names the command as its watch does, and the window's
  // notification is handled: the drain has ended when the dispatch returns.
  void RaiseAndDrain() {
    const long before = bench.window->driverEvents;
    Variant parameter(static_cast<IDispatch*>(scoresCommand.Get()));
    Require(bench.notify->RaiseEvent(ZL_EVENT_VALUE, &parameter, nullptr) == S_OK, "RaiseEvent");
    MSG msg{};
    while (bench.window->driverEvents == before) {
      if (PeekMessageW(&msg, bench.window->Hwnd(), WM_DRIVER_EVENT, WM_DRIVER_EVENT, PM_REMOVE))
        DispatchMessageW(&msg);
      else
        rlmx_bench::PumpUntil([&] {
          return PeekMessageW(&msg, bench.window->Hwnd(), WM_DRIVER_EVENT, WM_DRIVER_EVENT,
                              PM_NOREMOVE) != 0;
        });
    }
  }

  // The same work called directly.
  void Direct() {
    CommandMapEntry* entry = bench.controller->Commands().Find(scores);
    Bstr mime;
    Variant answer;
    Require(bench.driver->ExecuteCommand(entry->Command.Get(), mime.Out(), answer.Out()) == S_OK &&
                answer.vt == VT_BSTR,
            "ExecuteCommand");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    Require(entry->ResultDocument->loadXML(answer.bstrVal, &loaded) == S_OK && loaded, "loadXML");
    for (LONG i = 0; i < kOutputs; ++i) bench.controller->Output(i)->RefreshData(scores);
  }
};

// Made by the first run and ended before the program returns, while the
// platform's modules are still there.
std::unique_ptr<Setup> gSetup;

void BM_DriverEvent(benchmark::State& state) {
  if (!gSetup) gSetup = std::make_unique<Setup>();
  Setup& setup = *gSetup;
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] { setup.RaiseAndDrain(); });
    // What the outputs posted meanwhile is no part of either side.
    rlmx_bench::PumpPending();
    baseline += Seconds([&] { setup.Direct(); });
    rlmx_bench::PumpPending();
  }
  for (LONG i = 0; i < kOutputs; ++i) setup.CheckOutput(i);
  Report(state, gEvent, measured, baseline);
}
BENCHMARK(BM_DriverEvent)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int status = platform::bench::RunAndCheck(argc, argv, {&gEvent}, 1.5);
  gSetup.reset();
  return status;
}
