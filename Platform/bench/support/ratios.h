// The figures a benchmark checks: each is the time of the system's path over
// the time of its baseline, summed over every round the benchmark library
// ran, and the program fails when one is above its figure.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <initializer_list>

namespace platform::bench {

struct Ratio {
  const char* name;
  double measured = 0;
  double baseline = 0;

  double Value() const { return measured / baseline; }
};

// The calling thread's processor time in seconds: the figures compare work,
// and the build machines are shared.
inline double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The thread's processor time `fn` took.
template <typename Fn>
double Seconds(Fn&& fn) {
  const double start = ThreadSeconds();
  fn();
  return ThreadSeconds() - start;
}

// Adds one benchmark run's times to `ratio` and shows the ratio so far.
inline void Report(benchmark::State& state, Ratio& ratio, double measured, double baseline) {
  ratio.measured += measured;
  ratio.baseline += baseline;
  state.counters["ratio"] = ratio.Value();
}

// Runs the registered benchmarks, then prints each ratio that ran.
// Returns main's exit status: 1 when a ratio is above `figure`.
inline int RunAndCheck(int argc, char** argv, std::initializer_list<const Ratio*> ratios,
                       double figure) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  int status = 0;
  for (const Ratio* ratio : ratios) {
    if (ratio->baseline <= 0) continue;
    std::printf("%s: %.2f (figure %.2f)\n", ratio->name, ratio->Value(), figure);
    if (ratio->Value() > figure) status = 1;
  }
  return status;
}

}  // namespace platform::bench
