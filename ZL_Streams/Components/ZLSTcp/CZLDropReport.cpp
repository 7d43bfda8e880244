#include "CZLDropReport.h"

bool CZLDropReport::Dropped(ULONGLONG now, ULONGLONG* dropped) noexcept {
  std::lock_guard guard(lock_);
  ++held_;
  // A clock that went back (it never should) reports rather than falls silent.
  if (reported_ && now >= lastReport_ && now - lastReport_ < interval_) return false;
  reported_ = true;
  lastReport_ = now;
  if (dropped) *dropped = held_;
  held_ = 0;
  return true;
}

