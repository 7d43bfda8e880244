// What a host pays on every clock tick for every clock field: the zone
// conversion against the C runtime's own under the same zone, and a time
// query against the reads every answer needs anyway (the command's text and
// its zone parameter). Run by hand: taskset -c 0,1 kiv2_clock_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include "CSysClockDriver.h"
#include "CTimeZoneList.h"
#include "CXCommand.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/timezone.h"
#include "platform/variant.h"
#include "ratios.h"

namespace {

using namespace platform::bench;

// Kept at namespace scope because the benchmark function reports into it and main passes its
// address to RunAndCheck.
Ratio conversion{"SystemTimeToTzSpecificLocalTime / localtime_r"};
Ratio query{"ExecuteCommand / CommandText + ParamValue"};

constexpr std::time_t kYearStart = 1704067200;  // 2024-01-01 00:00 UTC
constexpr int kInstants = 8760;                 // every hour of the year

// Both paths convert the same hourly instants, which run from January to late December and so meet
// standard time and daylight time alike.
void BM_ZoneConversion(benchmark::State& state) {
  const CTimeZoneEntry* eastern =
      CTimeZoneList::Global().FindByStandardName(u"Eastern Standard Time");
  if (!eastern) {
    state.SkipWithError("no Eastern Standard Time zone");
    return;
  }
  // localtime_r need not reread TZ by itself, so tzset has to follow the change. The setting holds
  // for the whole process and stays in force after this benchmark.
  setenv("TZ", ":America/New_York", 1);
  tzset();
  std::vector<SYSTEMTIME> instants(kInstants);
  for (int i = 0; i < kInstants; ++i) {
    const std::time_t t = kYearStart + i * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Filled before the timed part, so that gmtime_r costs neither side anything. tm counts years
    // from 1900 and months from 0: February 2024 arrives as 124 and 1 and is stored as 2024 and 2.
    // The third member, the day of the week, is left at 0.
    instants[static_cast<std::size_t>(i)] = SYSTEMTIME{
        static_cast<WORD>(tm.tm_year + 1900), static_cast<WORD>(tm.tm_mon + 1), 0,
        static_cast<WORD>(tm.tm_mday), static_cast<WORD>(tm.tm_hour), 0, 0, 0};
  }
  for (auto _ : state) {
    const double measured = Seconds([&] {
      for (const auto& utc : instants) {
        SYSTEMTIME local{};
        SystemTimeToTzSpecificLocalTime(&eastern->Information(), &utc, &local);
        // Without this the compiler could drop a conversion whose result nobody reads.
        benchmark::DoNotOptimize(local);
      }
    });
    const double baseline = Seconds([&] {
      for (int i = 0; i < kInstants; ++i) {
        const std::time_t t = kYearStart + i * 3600;
        std::tm tm{};
        localtime_r(&t, &tm);
        benchmark::DoNotOptimize(tm);
      }
    });
    Report(state, conversion, measured, baseline);
  }
}
BENCHMARK(BM_ZoneConversion);

// The clock and the command are created and filled once outside the timed part, so only the
// repeated calls are compared.
void BM_TimeQuery(benchmark::State& state) {
  platform::ComPtr<IKiv2ClockDriver> clock;
  platform::ComPtr<IZLCACommand> command;
  if (FAILED(platform::MakeComObject<CSysClockDriver>(&clock)) ||
      FAILED(platform::MakeComObject<CXCommand>(&command))) {
    state.SkipWithError("cannot create the clock or the command");
    return;
  }
  command->put_CommandText(platform::Bstr(u"Time").Get());
  const platform::Bstr zoneName(u"@TimeZone");
  command->put_ParamValue(0, zoneName.Get(),
                          platform::Variant{std::u16string_view(u"Eastern Standard Time")});
  constexpr int kQueries = 1000;
  for (auto _ : state) {
    const double measured = Seconds([&] {
      for (int i = 0; i < kQueries; ++i) {
        platform::Variant result;
        BSTR mime = nullptr;
        clock->ExecuteCommand(command.Get(), &mime, result.Out());
        benchmark::DoNotOptimize(result.date);
      }
    });
    // Runs in the same iteration as the measured part, so a change in machine speed tends to touch
    // both. The text and the zone are locals of the loop body, which puts their release into the
    // time as well.
    const double baseline = Seconds([&] {
      for (int i = 0; i < kQueries; ++i) {
        platform::Bstr text;
        command->get_CommandText(text.Out());
        platform::Variant zone;
        command->get_ParamValue(0, zoneName.Get(), zone.Out());
        benchmark::DoNotOptimize(zone.bstrVal);
      }
    });
    Report(state, query, measured, baseline);
  }
}
BENCHMARK(BM_TimeQuery);

}  // namespace

int main(int argc, char** argv) { return RunAndCheck(argc, argv, {&conversion, &query}, 3.0); }
