// The STATS driver on the two paths every refresh of every output takes: a
// query command answered by ExecuteCommand, and a change in the database
// reaching the host as the driver's value events. Each is measured against
// the plain work of the sports database in the same run. Run by hand:
//   taskset -c 0,1 kiv2stats_driver_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CSTATSDriver.h"
#include "DriverHelpers.h"
#include "connected_driver.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

Ratio gExecute{"ExecuteCommand, 300 games of one league"};
Ratio gEvents{"Change to host events, median"};

std::string N(long value) { return std::to_string(value); }

const char16_t kScoreByLeague[] =
    u"SELECT C.COMPID, C.LGID, C.VSCORE, C.HSCORE, C.PERIOD, C.GAMESTATUS, V.SHORTNAME AS VNAME, "
    u"H.SHORTNAME AS HNAME FROM BB_COMPETITIONS C LEFT JOIN TEAMS V ON V.TMID = C.VTMID "
    u"LEFT JOIN TEAMS H ON H.TMID = C.HTMID WHERE C.LGID = 1 ORDER BY C.COMPID";

// One connected driver over 30 teams and 300 live games of league 1.
struct Setup : driverframework_bench::ConnectedDriver<CSTATSDriver, ISTATSDriver> {
  Setup()
      : ConnectedDriver("stats_bench", {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE,
                                        ZLSTCP_MODULE}) {
    std::string doc = "<Records>";
    for (int team = 1; team <= 30; ++team)
      doc += "<Record Table=\"TEAMS\"><TMID>" + N(team) + "</TMID><LGID>1</LGID><SHORTNAME>Team " +
             N(team) + "</SHORTNAME></Record>";
    for (int game = 1; game <= 300; ++game)
      doc += "<Record Table=\"BB_COMPETITIONS\"><COMPID>" + N(game) + "</COMPID><LGID>1</LGID>"
             "<VTMID>" + N(1 + game % 30) + "</VTMID><HTMID>" + N(1 + (game * 7) % 30) +
             "</HTMID><VSCORE>" + N(game % 120) + "</VSCORE><HSCORE>0</HSCORE><PERIOD>1</PERIOD>"
             "<GAMESTATUS>Live</GAMESTATUS></Record>";
    doc += "</Records>";
    if (db->Apply(Bstr(platform::Utf8ToUtf16(doc)).Get()) != S_OK) std::abort();
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_ExecuteCommand(benchmark::State& state) {
  Setup& setup = TheSetup();
  ComPtr<IZLCACommand> command;
  CreateTextCommand(kScoreByLeague, command.ReleaseAndGetAddressOf());
  const Bstr sql(kScoreByLeague);
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      Bstr mime;
      platform::Variant result;
      setup.driver->ExecuteCommand(command.Get(), mime.Out(), result.Out());
      benchmark::DoNotOptimize(result.bstrVal);
    });
    baseline += Seconds([&] {
      Bstr answer;
      setup.db->Query(sql.Get(), answer.Out());
      benchmark::DoNotOptimize(answer.Get());
    });
  }
  Report(state, gExecute, measured, baseline);
}
BENCHMARK(BM_ExecuteCommand)->Unit(benchmark::kMillisecond);

double Percentile(std::vector<double> samples, double share) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<size_t>(share * static_cast<double>(samples.size() - 1))];
}

HRESULT ApplyScore(IZanSportsDB* db, long score) {
  const std::string doc = "<Records><Record Table=\"BB_COMPETITIONS\"><COMPID>1</COMPID><LGID>1</LGID>"
                          "<HSCORE>" + N(score) + "</HSCORE></Record></Records>";
  return db->Apply(Bstr(platform::Utf8ToUtf16(doc)).Get());
}

// Waits for `code` on the Ex sink and drains it; the time it took.
bool Drain(IZLEventNotifyEx* notify, ULONG cookie, HANDLE event, UINT code, int count) {
  int seen = 0;
  while (seen < count) {
    if (WaitForSingleObject(event, 10000) != WAIT_OBJECT_0) return false;
    ResetEvent(event);
    UINT got = 0;
    platform::Variant param;
    void* info = nullptr;
    while (notify->GetEventEx(cookie, &got, param.Out(), &info) == S_OK) {
      notify->FreeEventInfo(got, info);
      if (got == code) ++seen;
    }
  }
  return true;
}

void BM_ChangeToHostEvents(benchmark::State& state) {
  Setup& setup = TheSetup();
  using Clock = std::chrono::steady_clock;
  ComPtr<IZLCACommand> command;
  CreateTextCommand(kScoreByLeague, command.ReleaseAndGetAddressOf());
  LONG advised = 0;
  if (FAILED(setup.driver->AdviseQuery(command.Get(), &advised))) std::abort();
  ComPtr<IZLEventNotifyEx> driverNotify;
  setup.driver->QueryInterface(IID_IZLEventNotifyEx, driverNotify.ReleaseAndGetVoidAddressOf());
  HANDLE hostEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ULONG hostCookie = 0;
  driverNotify->SetNotifyEventEx(hostEvent, &hostCookie);

  std::vector<double> measured, baseline;
  long score = 1;
  for (auto _ : state) {
    const auto start = Clock::now();
    ApplyScore(setup.db.Get(), ++score);
    if (!Drain(driverNotify.Get(), hostCookie, hostEvent, ZL_EVENT_VALUE, 2)) std::abort();
    measured.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  driverNotify->ClearNotifyEx(hostCookie);
  setup.driver->UnadviseQuery(advised);

  // The baseline: the same change until a thread waiting on the database's
  // own Ex sink has the change event of its own watch.
  ComPtr<IZLEventNotifyEx> dbNotify;
  setup.db->QueryInterface(IID_IZLEventNotifyEx, dbNotify.ReleaseAndGetVoidAddressOf());
  ULONG dbCookie = 0;
  dbNotify->SetNotifyEventEx(hostEvent, &dbCookie);
  LONG watch = 0;
  setup.db->Watch(command.Get(), &watch);
  for (size_t i = 0; i < measured.size(); ++i) {
    const auto start = Clock::now();
    ApplyScore(setup.db.Get(), ++score);
    if (!Drain(dbNotify.Get(), dbCookie, hostEvent, ZL_SPORTSDB_EVENT_CHANGED, 1)) std::abort();
    baseline.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  setup.db->Unwatch(watch);
  dbNotify->ClearNotifyEx(dbCookie);
  CloseHandle(hostEvent);

  const double measuredMedian = Percentile(measured, 0.5), baselineMedian = Percentile(baseline, 0.5);
  gEvents.measured = measuredMedian;
  gEvents.baseline = baselineMedian;
  state.counters["median_ms"] = measuredMedian * 1e3;
  state.counters["p99_ms"] = Percentile(measured, 0.99) * 1e3;
  state.counters["base_median_ms"] = baselineMedian * 1e3;
  state.counters["base_p99_ms"] = Percentile(baseline, 0.99) * 1e3;
  state.counters["ratio"] = gEvents.Value();
}
BENCHMARK(BM_ChangeToHostEvents)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
  const int status = platform::bench::RunAndCheck(argc, argv, {&gExecute}, 1.3);
  std::printf("%s: %.2f (figure %.2f)\n", gEvents.name, gEvents.Value(), 1.5);
  return status != 0 || gEvents.Value() > 1.5 ? 1 : 0;
}
