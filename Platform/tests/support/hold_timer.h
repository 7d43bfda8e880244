// How long a call held the thread that made it, counted as the drivers' hold
// check counts (Kiv2/source/Drivers/Framework/CHoldWatch.h): the time the
// thread only stood ready in the run queue of a busy machine is left out,
// and a bound grows by how many times over the machine's cores are asked
// for, so that only a real wait fails a test among many.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace platform::test {

// What a call a window makes may hold its thread: a tenth of a second, a
// second in the sanitizer build (whose tests share few cores).
#if defined(ZL_SANITIZED)
inline constexpr std::chrono::milliseconds kCallHoldBound{1000};
#else
inline constexpr std::chrono::milliseconds kCallHoldBound{100};
#endif

class HoldTimer {
 public:
  HoldTimer() : start_(std::chrono::steady_clock::now()), queuedAtStartNs_(QueuedNs()) {}

  // Milliseconds held since the timer was made, less the time queued.
  long long HeldMs() const {
    const long long queuedMs = std::max(0LL, QueuedNs() - queuedAtStartNs_) / 1000000;
    const long long wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    return std::max(0LL, wall - queuedMs);
  }
  // Whether the hold so far is within `bound`, grown with the machine's load.
  bool Within(std::chrono::milliseconds bound) const {
    return static_cast<double>(HeldMs()) <= static_cast<double>(bound.count()) * Oversubscription();
  }

 private:
  static long long QueuedNs() {
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file) return 0;
    unsigned long long running = 0, queued = 0;
    const int read = std::fscanf(file, "%llu %llu", &running, &queued);
    std::fclose(file);
    return read == 2 ? static_cast<long long>(queued) : 0;
  }
  static double Oversubscription() {
    double load = 0;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (getloadavg(&load, 1) != 1 || cores <= 0) return 1;
    return std::max(1.0, load / static_cast<double>(cores));
  }

  std::chrono::steady_clock::time_point start_;
  long long queuedAtStartNs_;
};

}  // namespace platform::test
