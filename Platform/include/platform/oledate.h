// OLE Automation dates: days since 1899-12-30 00:00 as a double. For negative
// values the fraction counts forward from the whole day: -1.25 is 1899-12-29
// 06:00. Valid dates run from 100-01-01 to 9999-12-31.
#pragma once

#include <ctime>

#include "platform/types.h"

namespace platform {

// A calendar date and time of day, the fields of a SYSTEMTIME.
struct CivilTime {
  int year = 0;
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
  int dayOfWeek = 0;  // 0 = Sunday; filled by DateToCivil
};

constexpr double kMinOleDate = -657434.0;          // 100-01-01
constexpr double kMaxOleDate = 2958465.99999999;   // 9999-12-31 23:59:59

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
long long DaysFromCivil(int year, int month, int day) noexcept;
// Days in a month, 0 for an invalid month.
int DaysInMonth(int year, int month) noexcept;

// Milliseconds are dropped. False for a field out of range or a year outside
// 100-9999.
bool CivilToDate(const CivilTime& civil, double& date) noexcept;
// Rounds to the nearest second; milliseconds are 0. False outside the range.
bool DateToCivil(double date, CivilTime& civil) noexcept;

// Seconds since 1970-01-01 (no zone applied) and back.
bool DateToUnixSeconds(double date, long long& seconds) noexcept;
double UnixSecondsToDate(long long seconds, int milliseconds = 0) noexcept;

// The broken-down time of a date (no zone applied), for the strftime-style
// texts; false outside the range.
bool DateToTm(double date, std::tm& tm) noexcept;

}  // namespace platform
