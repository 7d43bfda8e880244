// The Win32 wall-clock and file-time functions, read through the platform's
// wall-clock source (platform/clock.h).
#pragma once

#include "platform/oleauto.h"

void GetSystemTime(LPSYSTEMTIME time) noexcept;  // UTC
void GetLocalTime(LPSYSTEMTIME time) noexcept;
// 100-nanosecond units since 1601-01-01 UTC.
void GetSystemTimeAsFileTime(LPFILETIME time) noexcept;
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME time) noexcept;
BOOL SystemTimeToFileTime(const SYSTEMTIME* time, LPFILETIME fileTime) noexcept;
// Applies the zone's current offset, as documented, not the one in force at
// the given time.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localTime) noexcept;
