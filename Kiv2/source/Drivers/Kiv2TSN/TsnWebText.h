// The texts of the TSN driver's web downloads, without a stream behind
// them: the configured web host, the reduction of a team's roster page to
// its roster table, the escape of bare ampersands and the once-a-day rule
// of the team list.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

// The team list's path on the web host.
constexpr const char16_t* kTeamListPath = u"/teams3.asp";

// The first `start` mark and the first `end` mark after it, from the first
// character of `start` through the last of `end`: E_POINTER for a missing
// mark, E_FAIL when either does not occur.
HRESULT ExtractBetween(std::u16string_view text, const char16_t* start, const char16_t* end,
                       std::u16string& between);

// Every "&" that does not begin an entity ("&name;", "&#n;", "&#xh;")
// written as "&amp;", so a name reaches the rules with one escape.
std::u16string EscapeBareAmpersands(std::u16string_view text);

// A roster page reduced to its roster table: tags lower-cased, header cells
// with attributes removed, table tags without attributes, the first table
// (the nested one when it holds another), bare ampersands escaped. E_FAIL
// when the page has no table.
HRESULT ReduceRosterPage(std::u16string_view page, std::u16string& table);

// The configured web host: S_OK for "host" or "host:port", S_FALSE when
// none is set, E_INVALIDARG when it is malformed.
HRESULT CheckWebHost(std::u16string_view host);

// Whether the team list is due at `hour` of day `dayOfYear` after the list
// of `lastDay` (-1: none yet) was stored: once a day, from 09:00.
bool IsTeamListDue(int dayOfYear, int hour, int lastDay);

// A team id as the roster download takes it: decimal digits only.
bool IsTeamId(std::u16string_view id);

// Whether `address` is an "http://" address with a host.
bool IsHttpAddress(std::u16string_view address);
