// The proxy the internet client uses: chosen from the system's proxy list
// for the connection's own scheme, and the bypass list's match.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

// The proxy address for a connection whose scheme prefix is `schemePrefix`
// ("http://" or "ftp://"), or empty for none: the entry "<scheme>=..." for
// the connection's own scheme (any case), else an entry without "=", with
// its port kept and the scheme prefix in front unless it holds "://".
// DIRECT access or an empty list choose none.
std::u16string ChooseProxy(DWORD accessType, std::u16string_view list,
                           std::u16string_view schemePrefix);

// True when `host` matches an entry of the bypass list (";" or blank
// separated): "<local>" matches a host without a ".", any other entry is a
// pattern ("*" any run, "?" one character) matched against the whole host
// without regard to case.
bool BypassMatches(std::u16string_view bypass, std::u16string_view host);
