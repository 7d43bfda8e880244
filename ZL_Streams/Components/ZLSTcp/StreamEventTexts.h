// The texts a stream's events carry: the status text of OnStatus and the
// time stamp of OnMonitor.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

// "<context> : 0x<hr> : " (lower-case hexadecimal padded with blanks to
// eight digits), then the system's message text of `hr` (at most 1000
// characters) without its line end; nothing appended when there is none.
std::u16string StreamStatusText(HRESULT hr, std::u16string_view context);

// The local time of day with milliseconds, "Dec 12 18:40:05.123", from the
// platform's wall clock.
std::u16string StreamMonitorTimeStamp();
