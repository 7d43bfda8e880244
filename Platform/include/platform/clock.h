// The wall clock. Every wall-clock read in the platform goes through one
// process-wide source, so tests can fix or advance the time the system sees
// (monotonic clocks are not affected). The local zone is the process's (TZ,
// /etc/localtime).
//
// The C-runtime time functions whose names glibc owns (time, localtime,
// gmtime, ctime, asctime, strftime) are provided here as platform::CrtTime,
// LocalTime, UtcTime, CTime, AscTime and FormatTime: they read the clock
// source and give the Windows runtime's texts.
#pragma once

#include <ctime>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

// A source of UTC wall-clock time (seconds and nanoseconds since 1970).
class WallClockSource {
 public:
  virtual ~WallClockSource() = default;
  virtual std::timespec Now() noexcept = 0;
};

// Installs `source` (null: the real clock) and returns the one it replaces.
// The caller keeps `source` alive while it is installed.
WallClockSource* SetWallClockSource(WallClockSource* source) noexcept;

// The current UTC time from the installed source.
std::timespec WallClockNow() noexcept;

// Broken-down time; false when the time cannot be represented.
bool LocalTime(std::time_t t, std::tm& out) noexcept;
bool UtcTime(std::time_t t, std::tm& out) noexcept;
// The inverse of LocalTime (mktime of the process zone); -1 on failure.
std::time_t MakeLocalTime(std::tm tm) noexcept;

std::time_t CrtTime(std::time_t* out = nullptr) noexcept;  // time()

// "Www Mmm dd hh:mm:ss yyyy\n" with English names and the day padded with a
// zero, as the Windows runtime writes it.
std::string AscTime(const std::tm& tm);
std::string CTime(std::time_t t);  // local time; "" when out of range

// strftime in the C locale, with the Windows runtime's forms where glibc
// differs: %x is "%m/%d/%y" and %c is "%m/%d/%y %H:%M:%S". Supports
// %a %A %b %B %c %d %H %I %j %m %M %p %S %U %w %W %x %X %y %Y %z %Z %%;
// "#" after "%" drops leading zeros, as on Windows.
std::string FormatTime(std::string_view format, const std::tm& tm);
std::u16string FormatTime(std::u16string_view format, const std::tm& tm);

}  // namespace platform

// Wide strftime; returns 0 (and an empty buffer) when the text does not fit.
std::size_t wcsftime(char16_t* buffer, std::size_t count, const char16_t* format,
                     const std::tm* tm) noexcept;

// The current local date "mm/dd/yy" and time "hh:mm:ss"; buffers of 9.
char* _strdate(char* buffer) noexcept;
char16_t* _wstrdate(char16_t* buffer) noexcept;
char* _strtime(char* buffer) noexcept;
char16_t* _wstrtime(char16_t* buffer) noexcept;

struct _timeb {
  std::time_t time;
  unsigned short millitm;
  short timezone;  // minutes west of UTC, without daylight saving
  short dstflag;
};
void _ftime(_timeb* out) noexcept;
