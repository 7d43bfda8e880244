#include "CHoldWatch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// The limit in milliseconds that `variable` names, 0 when none is set.
long LimitFrom(const char* variable) noexcept {
  const char* text = std::getenv(variable);
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end && *end == '\0' && value > 0 ? value : 0;
}

// Nanoseconds this thread has stood in the run queue, ready but not
// running; 0 where the kernel does not say.
long long QueuedNs() noexcept {
  std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
  if (!file) return 0;
  unsigned long long running = 0, queued = 0;
  const int read = std::fscanf(file, "%llu %llu", &running, &queued);
  std::fclose(file);
  return read == 2 ? static_cast<long long>(queued) : 0;
}

// How many times over the machine's cores are asked for (the last minute's
// load), at least 1.
double Oversubscription() noexcept {
  double load = 0;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  if (getloadavg(&load, 1) != 1 || cores <= 0) return 1;
  return std::max(1.0, load / static_cast<double>(cores));
}

}  // namespace

CHoldWatch::CHoldWatch(const char* what) noexcept
    : what_(what), start_(std::chrono::steady_clock::now()) {
  if (LimitMs() > 0) queuedAtStartNs_ = QueuedNs();
}

CHoldWatch::~CHoldWatch() {
  long limit = LimitMs();
  if (limit <= 0) return;
  const long long queuedMs = std::max(0LL, QueuedNs() - queuedAtStartNs_) / 1000000;
  const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count() -
                    queuedMs;
  if (held <= limit) return;
  limit = static_cast<long>(static_cast<double>(limit) * Oversubscription());
  if (held <= limit) return;
  // An operator's process is never ended by the check, nor its error
  // output filled: the first hold is reported and the rest are not.
  static std::atomic<bool> reported{false};
  const bool aborts = Aborts();
  if (!aborts && reported.exchange(true)) return;
  std::fprintf(stderr, "driver hold check: %s held the calling thread %lld ms (limit %ld ms)\n",
               what_, static_cast<long long>(held), limit);
  std::fflush(stderr);
  if (aborts) std::abort();
}

long CHoldWatch::LimitMs() noexcept { return LimitFrom("ZL_DRIVER_HOLD_LIMIT_MS"); }

bool CHoldWatch::Aborts() noexcept {
  const char* text = std::getenv("ZL_DRIVER_HOLD_ABORT");
  return text && *text && std::string_view(text) != "0";
}
