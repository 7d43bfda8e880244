// A scoped fake wall clock: while it lives, every wall-clock read of the
// platform (GetSystemTime, GetLocalTime, time, the time texts) sees the time
// it holds. On scope exit the previous source is put back.
#pragma once

#include <chrono>
#include <ctime>
#include <mutex>

#include "platform/clock.h"

namespace platform::test {

class ScopedFakeClock final : public platform::WallClockSource {
 public:
  // Starts at the given UTC time.
  ScopedFakeClock(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                  int milliseconds = 0);
  explicit ScopedFakeClock(std::timespec utc);
  ~ScopedFakeClock() override;
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  void Set(std::timespec utc);
  void SetUtc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
              int milliseconds = 0);
  void Advance(std::chrono::nanoseconds by);
  // Every read after this one moves the time on by `step` (zero: fixed time).
  void AdvanceOnEachRead(std::chrono::nanoseconds step);

  std::timespec Now() noexcept override;

 private:
  std::mutex mutex_;
  std::chrono::nanoseconds now_{};  // since 1970-01-01 UTC
  std::chrono::nanoseconds step_{};
  platform::WallClockSource* previous_ = nullptr;
};

}  // namespace platform::test
