#include "fake_clock.h"

#include "platform/oledate.h"

namespace platform::test {
namespace {

std::chrono::nanoseconds FromTimespec(std::timespec ts) {
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::chrono::nanoseconds FromCivil(int year, int month, int day, int hour, int minute, int second,
                                   int milliseconds) {
  const long long days = platform::DaysFromCivil(year, month, day);
  return std::chrono::seconds(days * 86400 + hour * 3600 + minute * 60 + second) +
         std::chrono::milliseconds(milliseconds);
}

std::chrono::nanoseconds RealNow() {
  std::timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec(ts);
}

std::timespec ToTimespec(std::chrono::nanoseconds time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  std::timespec ts{};
  ts.tv_sec = static_cast<std::time_t>(seconds.count());
  ts.tv_nsec = static_cast<long>((time - seconds).count());
  return ts;
}

}  // namespace

ScopedFakeClock::FileBirths::FileBirths(std::chrono::nanoseconds shift) : shift_(shift) {
  // A clock inside another one moves the real times, not the outer clock's.
  // Installed last: other threads may ask at once.
  platform::FileStatusSource& current = platform::CurrentFileStatusSource();
  if (auto* outer = dynamic_cast<FileBirths*>(&current)) real_ = outer->real_;
  else real_ = &current;
  previous_ = platform::SetFileStatusSource(this);
}

ScopedFakeClock::FileBirths::~FileBirths() { platform::SetFileStatusSource(previous_); }

int ScopedFakeClock::FileBirths::Query(int dirFd, const char* path, bool emptyPath,
                                       platform::FileStatus& status) noexcept {
  const int error = real_->Query(dirFd, path, emptyPath, status);
  if (error != 0) return error;
  // Without a birth time the last write stands for it, as it does unfaked.
  const std::timespec born = status.born ? *status.born : status.modified;
  status.born = ToTimespec(FromTimespec(born) + shift_);
  return 0;
}

ScopedFakeClock::ScopedFakeClock(int year, int month, int day, int hour, int minute, int second,
                                 int milliseconds)
    : now_(FromCivil(year, month, day, hour, minute, second, milliseconds)),
      births_(now_ - RealNow()) {
  previous_ = platform::SetWallClockSource(this);
}

ScopedFakeClock::ScopedFakeClock(std::timespec utc)
    : now_(FromTimespec(utc)), births_(now_ - RealNow()) {
  previous_ = platform::SetWallClockSource(this);
}

ScopedFakeClock::~ScopedFakeClock() { platform::SetWallClockSource(previous_); }

void ScopedFakeClock::Set(std::timespec utc) {
  std::lock_guard lock(mutex_);
  now_ = FromTimespec(utc);
}

void ScopedFakeClock::SetUtc(int year, int month, int day, int hour, int minute, int second,
                             int milliseconds) {
  std::lock_guard lock(mutex_);
  now_ = FromCivil(year, month, day, hour, minute, second, milliseconds);
}

void ScopedFakeClock::Advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  now_ += by;
}

void ScopedFakeClock::AdvanceOnEachRead(std::chrono::nanoseconds step) {
  std::lock_guard lock(mutex_);
  step_ = step;
}

std::timespec ScopedFakeClock::Now() noexcept {
  std::lock_guard lock(mutex_);
  const auto now = now_;
  now_ += step_;
  return ToTimespec(now);
}

}  // namespace platform::test
