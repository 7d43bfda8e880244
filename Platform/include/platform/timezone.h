// Time zones: the Win32 zone calls over the system's tz database, and the
// tz database's zones as Windows zone records.
//
// A zone's change times are read from `SYSTEMTIME` fields as documented, with
// one widening: `wHour` is a signed 16-bit count of hours (-167 to 167) from
// midnight of the rule's day, because the tz database moves some changes to
// hours before or after that day (Jerusalem "M3.4.4/26", Nuuk "M3.5.0/-1").
// A registry "TZI" record never holds such values, so records read from a
// registry convert as they always did.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/oleauto.h"

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// The machine's zone, read afresh at every call: TZ as a POSIX rule, else the
// zone TZ, /etc/timezone or the /etc/localtime link names in the tz database
// (TZDIR, default /usr/share/zoneinfo). StandardName is the zone's Windows
// name where one is known, else the rule's standard abbreviation. Answers
// whether daylight time is in force now by the wall-clock source;
// TIME_ZONE_ID_UNKNOWN for a zone without daylight time (or none found),
// TIME_ZONE_ID_INVALID for a null pointer.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone) noexcept;

// `utc` as local time in `zone` (null: the machine's zone as the C runtime
// converts it). FALSE with ERROR_INVALID_PARAMETER for a null `utc` or
// `local` or a `utc` that is no valid date.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                     LPSYSTEMTIME local) noexcept;

namespace platform {

// A POSIX TZ rule ("EST5EDT,M3.2.0,M11.1.0", the footer of a tz-database
// file) as zone information; the names are the rule's abbreviations. Julian
// day rules and anything malformed: false (the output untouched).
bool TimeZoneFromPosixRule(std::string_view rule, TIME_ZONE_INFORMATION* zone) noexcept;

// The rule on the last line of a tz-database file ("TZif", version 2 or
// later, at most 1 MiB); empty when the file has none.
std::string PosixRuleOfZoneFile(const std::string& path);

// The tz database's directory: TZDIR, else /usr/share/zoneinfo.
std::string TimeZoneDirectory();

struct SystemTimeZone {
  std::u16string windowsName;  // "Eastern Standard Time"
  std::string zoneId;          // its golden zone, "America/New_York"
  TIME_ZONE_INFORMATION information{};
  // "(UTC-05:00) Eastern Standard Time (America/New_York)"
  std::u16string display;
};

// One record per Windows zone name the ICU mapping knows, in ordinal order
// of the names; a zone whose file is missing or whose rule does not convert
// is left out with a log line.
std::vector<SystemTimeZone> SystemTimeZones();

}  // namespace platform
