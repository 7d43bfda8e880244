/*
 * Compares the local time with a configured minute of the day and keeps the last cleared date as
 * text under a lock: connecting seeds it, and Due moves it on.
 */
#include "CDailyClearRule.h"

#include <ctime>

#include "platform/clock.h"

namespace {

std::tm LocalNow() {
  std::tm now{};
  platform::LocalTime(platform::WallClockNow().tv_sec, now);
  return now;
}

std::string DateText(const std::tm& day) { return platform::FormatTime("%Y-%m-%d", day); }

bool AtOrAfter(const std::tm& now, int hour, int minute) {
  // Both sides are minutes since midnight: for 05:30 the limit is 330, so 05:29:59 is too early
  // and 05:30:00 counts.
  return now.tm_hour * 60 + now.tm_min >= hour * 60 + minute;
}

}  // namespace

void CDailyClearRule::RememberAtConnect(int hour, int minute) {
  std::tm now = LocalNow();
  std::string date;
  if (AtOrAfter(now, hour, minute)) {
    date = DateText(now);
  } else {
    now.tm_mday -= 1;
    // The day before may differ in daylight saving, so the flag is left for the conversion to work
    // out.
    now.tm_isdst = -1;
    std::tm yesterday{};
    platform::LocalTime(platform::MakeLocalTime(now), yesterday);
    date = DateText(yesterday);
  }
  std::lock_guard<std::mutex> guard(lock_);
  cleared_ = std::move(date);
}

bool CDailyClearRule::Due(int hour, int minute) {
  const std::tm now = LocalNow();
  if (!AtOrAfter(now, hour, minute)) return false;
  std::string today = DateText(now);
  std::lock_guard<std::mutex> guard(lock_);
  // Test and update share one lock, so two callers cannot both get true for the same day.
  if (cleared_ == today) return false;
  cleared_ = std::move(today);
  return true;
}

std::string CDailyClearRule::ClearedDate() {
  std::lock_guard<std::mutex> guard(lock_);
  return cleared_;
}

void CDailyClearRule::SetClearedDate(std::string date) {
  std::lock_guard<std::mutex> guard(lock_);
  cleared_ = std::move(date);
}
