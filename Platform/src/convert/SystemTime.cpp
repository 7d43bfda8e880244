/*
 * Provides the Win32 system time calls on top of the platform's clock and calendar functions.
 * FILETIME values are handled as one 64-bit count of 100-nanosecond ticks since 1601, and
 * SYSTEMTIME fields are filled from a std::tm. Null pointers are tested first, and a call that
 * fails leaves its output unwritten.
 */
#include "platform/systemtime.h"

#include "platform/clock.h"
#include "platform/oledate.h"

namespace platform {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr long long kFileTimeEpochSeconds = 11644473600LL;
constexpr long long kTicksPerSecond = 10000000LL;

// std::tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
// months from 1. Fractions of a millisecond are cut off, not rounded.
void FromTm(const std::tm& tm, long nanoseconds, SYSTEMTIME& st) {
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  st.wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

unsigned long long ToTicks(const FILETIME& ft) {
  // The cast must come before the shift, as the high half is only 32 bits wide.
  return static_cast<unsigned long long>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

void FromTicks(unsigned long long ticks, FILETIME& ft) {
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

}  // namespace
}  // namespace platform

void GetSystemTime(LPSYSTEMTIME time) noexcept {
  if (!time) return;
  // A single clock reading supplies both seconds and nanoseconds, so the milliseconds belong to
  // the same second.
  const std::timespec now = platform::WallClockNow();
  std::tm tm{};
  platform::UtcTime(now.tv_sec, tm);
  platform::FromTm(tm, now.tv_nsec, *time);
}

void GetLocalTime(LPSYSTEMTIME time) noexcept {
  if (!time) return;
  const std::timespec now = platform::WallClockNow();
  std::tm tm{};
  platform::LocalTime(now.tv_sec, tm);
  platform::FromTm(tm, now.tv_nsec, *time);
}

void GetSystemTimeAsFileTime(LPFILETIME time) noexcept {
  if (!time) return;
  const std::timespec now = platform::WallClockNow();
  const long long ticks = (now.tv_sec + platform::kFileTimeEpochSeconds) * platform::kTicksPerSecond +
                          now.tv_nsec / 100;
  platform::FromTicks(static_cast<unsigned long long>(ticks), *time);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME time) noexcept {
  if (!fileTime || !time) return FALSE;
  const unsigned long long ticks = platform::ToTicks(*fileTime);
  // Tick counts with the top bit set are refused, as on Windows.
  if (ticks >> 63) return FALSE;
  // The division is done on ticks since 1601, so the remainder used below is never negative, even
  // for times before 1970.
  const auto seconds = static_cast<long long>(ticks / platform::kTicksPerSecond) -
                       platform::kFileTimeEpochSeconds;
  std::tm tm{};
  if (!platform::UtcTime(static_cast<std::time_t>(seconds), tm)) return FALSE;
  platform::FromTm(tm, static_cast<long>(ticks % platform::kTicksPerSecond) * 100, *time);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, LPFILETIME fileTime) noexcept {
  if (!time || !fileTime) return FALSE;
  // The weekday field is neither checked nor used. The year limit also keeps the tick count below
  // within signed 64 bits.
  if (time->wYear < 1601 || time->wYear > 30827 || time->wMonth < 1 || time->wMonth > 12 ||
      time->wDay < 1 || time->wDay > platform::DaysInMonth(time->wYear, time->wMonth) ||
      time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59 || time->wMilliseconds > 999)
    return FALSE;
  const long long days = platform::DaysFromCivil(time->wYear, time->wMonth, time->wDay);
  const long long seconds = days * 86400 + time->wHour * 3600 + time->wMinute * 60 +
                            time->wSecond + platform::kFileTimeEpochSeconds;
  platform::FromTicks(static_cast<unsigned long long>(seconds * platform::kTicksPerSecond +
                                                      time->wMilliseconds * 10000LL),
                      *fileTime);
  return TRUE;
}

// Applies the UTC offset in force now, not the one at the given time. A summer time stamp
// converted in winter therefore gets the winter offset.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localTime) noexcept {
  if (!fileTime || !localTime) return FALSE;
  std::tm now{};
  if (!platform::LocalTime(platform::WallClockNow().tv_sec, now)) return FALSE;
  const long long ticks = static_cast<long long>(platform::ToTicks(*fileTime)) +
                          now.tm_gmtoff * platform::kTicksPerSecond;
  // West of Greenwich, a time shortly after the start of 1601 would fall before the first tick.
  if (ticks < 0) return FALSE;
  platform::FromTicks(static_cast<unsigned long long>(ticks), *localTime);
  return TRUE;
}
