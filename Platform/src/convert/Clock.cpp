#include "platform/clock.h"

#include "kernel/SwappableSource.h"

namespace platform {
namespace {

class RealClock final : public WallClockSource {
 public:
  std::timespec Now() noexcept override {
    std::timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
  }
};

RealClock g_realClock;
// Swapped by tests; a fake clock going out of scope waits for the reads of
// it that other threads are making.
internal::SwappableSource<WallClockSource> g_source{&g_realClock};

}  // namespace

WallClockSource* SetWallClockSource(WallClockSource* source) noexcept {
  WallClockSource* previous = g_source.Swap(source ? source : &g_realClock);
  return previous == &g_realClock ? nullptr : previous;
}

std::timespec WallClockNow() noexcept {
  return g_source.Read([](WallClockSource* source) { return source->Now(); });
}

// tzset on every call: glibc's localtime_r reads TZ only once otherwise, and
// an operator (or a test) may change the zone while the process runs.
bool LocalTime(std::time_t t, std::tm& out) noexcept {
  tzset();
  return localtime_r(&t, &out) != nullptr;
}

bool UtcTime(std::time_t t, std::tm& out) noexcept { return gmtime_r(&t, &out) != nullptr; }

std::time_t MakeLocalTime(std::tm tm) noexcept {
  tzset();
  return mktime(&tm);
}

std::time_t CrtTime(std::time_t* out) noexcept {
  const std::time_t now = WallClockNow().tv_sec;
  if (out) *out = now;
  return now;
}

}  // namespace platform

void _ftime(_timeb* out) noexcept {
  if (!out) return;
  const std::timespec now = platform::WallClockNow();
  std::tm local{};
  platform::LocalTime(now.tv_sec, local);
  out->time = now.tv_sec;
  out->millitm = static_cast<unsigned short>(now.tv_nsec / 1000000);
  // The zone's standard offset: the current offset less an hour in summer.
  const long west = -(local.tm_gmtoff - (local.tm_isdst > 0 ? 3600 : 0)) / 60;
  out->timezone = static_cast<short>(west);
  out->dstflag = static_cast<short>(local.tm_isdst > 0 ? 1 : 0);
}
