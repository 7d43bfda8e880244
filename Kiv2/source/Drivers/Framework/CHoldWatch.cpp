#include "CHoldWatch.h"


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

}  // namespace

CHoldWatch::CHoldWatch(const char* what) noexcept : what_(what) {
  if (LimitMs() > 0) timer_.emplace();
}

CHoldWatch::~CHoldWatch() {
  const long limit = LimitMs();
  if (limit <= 0 || !timer_) return;
  // Blocking is the verdict: what the thread ran is the same work on any
  // machine, and takes longer only on a slower or busier one.
  const long long blocked = timer_->Waited().count();
  if (blocked <= limit) return;
  // An operator's process is never ended by the check, nor its error
  // output filled: the first hold is reported and the rest are not.
  static std::atomic<bool> reported{false};
  const bool aborts = Aborts();
  if (!aborts && reported.exchange(true)) return;
  std::fprintf(stderr,
               "driver hold check: %s held the calling thread %lld ms blocked (limit %ld ms; "
               "%lld ms with its own running, %lld ms in all)\n",
               what_, static_cast<long long>(blocked), limit,
               static_cast<long long>(timer_->Held().count()),
               static_cast<long long>(timer_->Wall().count()));
  std::fflush(stderr);
  if (aborts) std::abort();
}

long CHoldWatch::LimitMs() noexcept { return LimitFrom("ZL_DRIVER_HOLD_LIMIT_MS"); }

bool CHoldWatch::Aborts() noexcept {
  const char* text = std::getenv("ZL_DRIVER_HOLD_ABORT");
  return text && *text && std::string_view(text) != "0";
}
