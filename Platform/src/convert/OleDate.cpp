/*
 * Converts OLE dates to and from calendar fields and Unix seconds, and fills std::tm from them.
 * The common form is a count of seconds since 1899-12-30 that runs evenly through time. OLE dates
 * do not: before day 0 the whole part is negative while the fraction still counts forward, so
 * -1.25 is 06:00 on 1899-12-29. DateToOleSeconds and OleSecondsToDate are the two places that deal
 * with this, and the rest is integer arithmetic.
 */
#include "platform/oledate.h"

#include <cmath>

namespace platform {
namespace {

constexpr long long kSecondsPerDay = 86400;
// 1899-12-30, day 0 of OLE dates, counted from 1970-01-01.
constexpr long long kOleEpochDays = -25569;

// Rounds down where plain division rounds toward zero: one second before day 0 belongs to day -1,
// not day 0.
long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Takes days since 1970-01-01 and undoes DaysFromCivil. The shift moves the origin to 0000-03-01,
// as years that start in March have the leap day at their end. Eras are 400 years, or 146097 days.
void CivilFromDays(long long z, int& year, int& month, int& day) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// A date's whole day and time of day, both counted forward, as seconds since
// 1899-12-30, rounded to the nearest second.
bool DateToOleSeconds(double date, long long& seconds) {
  // The negated test also rejects a NaN.
  if (!(date >= kMinOleDate && date < kMaxOleDate + 1e-8)) return false;
  const double whole = std::trunc(date);
  const double fraction = std::fabs(date - whole);
  // Rounding can reach a full 86400 seconds, which carries into the next day.
  seconds = static_cast<long long>(whole) * kSecondsPerDay +
            std::llround(fraction * static_cast<double>(kSecondsPerDay));
  return true;
}

double OleSecondsToDate(long long seconds, int milliseconds) {
  const long long days = FloorDiv(seconds, kSecondsPerDay);
  const double time =
      (static_cast<double>(seconds - days * kSecondsPerDay) + milliseconds / 1000.0) /
      static_cast<double>(kSecondsPerDay);
  // Before day 0 the time is subtracted: -21600 seconds is day -1 at 18:00, written as -1.75.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

}  // namespace

long long DaysFromCivil(int year, int month, int day) noexcept {
  const long long y = year - (month <= 2 ? 1 : 0);
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // Months are renumbered from March as 0, and the 153/5 term gives the days before each month.
  const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DaysInMonth(int year, int month) noexcept {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool CivilToDate(const CivilTime& c, double& date) noexcept {
  // The month needs no test of its own: DaysInMonth returns 0 for a bad one, so any day is too
  // large.
  if (c.year < 100 || c.year > 9999 || c.day < 1 || c.day > DaysInMonth(c.year, c.month) ||
      c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 || c.second < 0 ||
      c.second > 59)
    return false;
  const long long days = DaysFromCivil(c.year, c.month, c.day) - kOleEpochDays;
  date = OleSecondsToDate(days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second, 0);
  return true;
}

bool DateToCivil(double date, CivilTime& c) noexcept {
  long long seconds = 0;
  if (!DateToOleSeconds(date, seconds)) return false;
  const long long days = FloorDiv(seconds, kSecondsPerDay);
  const long long ofDay = seconds - days * kSecondsPerDay;
  CivilTime r;
  CivilFromDays(days + kOleEpochDays, r.year, r.month, r.day);
  // Rounding up in the last second of 9999 can carry into the year 10000.
  if (r.year > 9999) return false;
  r.hour = static_cast<int>(ofDay / 3600);
  r.minute = static_cast<int>(ofDay / 60 % 60);
  r.second = static_cast<int>(ofDay % 60);
  // 1970-01-01 was a Thursday, hence the 4 with Sunday as 0. The second step brings negative
  // remainders into 0 to 6.
  r.dayOfWeek = static_cast<int>(((days + kOleEpochDays + 4) % 7 + 7) % 7);
  c = r;
  return true;
}

bool DateToUnixSeconds(double date, long long& seconds) noexcept {
  long long ole = 0;
  if (!DateToOleSeconds(date, ole)) return false;
  seconds = ole + kOleEpochDays * kSecondsPerDay;
  return true;
}

double UnixSecondsToDate(long long seconds, int milliseconds) noexcept {
  return OleSecondsToDate(seconds - kOleEpochDays * kSecondsPerDay, milliseconds);
}

bool DateToTm(double date, std::tm& tm) noexcept {
  CivilTime c;
  if (!DateToCivil(date, c)) return false;
  tm = std::tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_wday = c.dayOfWeek;
  // Days since 1 January of the same year, so that day itself is 0.
  tm.tm_yday = static_cast<int>(DaysFromCivil(c.year, c.month, c.day) - DaysFromCivil(c.year, 1, 1));
  return true;
}

}  // namespace platform
