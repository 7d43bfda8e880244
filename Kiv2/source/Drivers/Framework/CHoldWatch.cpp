#include "CHoldWatch.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The limit in milliseconds that `variable` names, 0 when none is set.
long LimitFrom(const char* variable) noexcept {
  const char* text = std::getenv(variable);
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end && *end == '\0' && value > 0 ? value : 0;
}

}  // namespace

CHoldWatch::CHoldWatch(const char* what) noexcept
    : what_(what), start_(std::chrono::steady_clock::now()) {}

CHoldWatch::~CHoldWatch() {
  const long limit = LimitMs();
  if (limit <= 0) return;
  const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
  if (held <= limit) return;
  std::fprintf(stderr, "driver hold check: %s held the calling thread %lld ms (limit %ld ms)\n",
               what_, static_cast<long long>(held), limit);
  std::fflush(stderr);
  std::abort();
}

long CHoldWatch::LimitMs() noexcept { return LimitFrom("ZL_DRIVER_HOLD_LIMIT_MS"); }
