// CZLDropReport: when a full queue's dropped blocks are reported. A peer
// that floods makes a queue drop, take and drop again many times a second;
// reporting every run of drops cost hundreds of log lines and status events
// per flood. The first drop is reported at once, then at most one report per
// interval while drops go on, each with the number of blocks dropped since
// the report before it.
#pragma once

#include <mutex>

#include "platform/types.h"

class CZLDropReport {
 public:
  static constexpr ULONGLONG kDefaultInterval = 1000;

  explicit CZLDropReport(ULONGLONG intervalMilliseconds = kDefaultInterval) noexcept
      : interval_(intervalMilliseconds) {}
  CZLDropReport(const CZLDropReport&) = delete;
  CZLDropReport& operator=(const CZLDropReport&) = delete;

  // One block dropped at `now` (monotonic milliseconds). True when it is to
  // be reported now; `dropped` then holds the blocks dropped since the last
  // report, this one included.
  bool Dropped(ULONGLONG now, ULONGLONG* dropped) noexcept;

 private:
  std::mutex lock_;
  const ULONGLONG interval_;
  bool reported_ = false;
  ULONGLONG lastReport_ = 0;
  ULONGLONG held_ = 0;
};
