// A scoped fake wall clock: while it lives, every wall-clock read of the
// platform (GetSystemTime, GetLocalTime, time, the time texts) sees the time
// it holds. On scope exit the previous source is put back.
//
// Files keep being stamped by the real clock, so while the fake clock lives a
// file's creation time is presented on the fake clock's time line: moved by
// the distance between the fake and the real time when the clock was set up.
// Code that compares a file's creation day with today (the logs' restarts)
// then sees a file made during the test as made on the fake day, whatever
// day the test runs on.
#pragma once

#include <chrono>
#include <ctime>
#include <mutex>

#include "platform/clock.h"
#include "platform/files.h"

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
  class FileBirths final : public platform::FileStatusSource {
   public:
    explicit FileBirths(std::chrono::nanoseconds shift);
    ~FileBirths() override;
    int Query(int dirFd, const char* path, bool emptyPath,
              platform::FileStatus& status) noexcept override;

   private:
    std::chrono::nanoseconds shift_;
    platform::FileStatusSource* previous_ = nullptr;
    platform::FileStatusSource* real_ = nullptr;
  };

  std::mutex mutex_;
  std::chrono::nanoseconds now_{};  // since 1970-01-01 UTC
  std::chrono::nanoseconds step_{};
  platform::WallClockSource* previous_ = nullptr;
  FileBirths births_;
};

}  // namespace platform::test
