// The proxy bypass rule of the TCP transport: whether an address is one the
// operator listed as reached without the proxy.
//
// Entries are separated by blanks and ";". An entry without "*" names one
// address (compared ignoring case). An entry with "*" is compared label by
// label from the left: "*" on either side agrees with any label, other
// labels compare ignoring case; it matches when both run out together or
// when the last pair compared involved a "*". So "192.168.*" takes
// 192.168.4.17 and "*.5" takes 10.5, but "*.5" does not take 10.1.1.5:
// configurations rely on this left-to-right reading.
#pragma once

#include <string_view>

namespace zls_tcp {

bool MatchesBypassList(std::u16string_view address, std::u16string_view list);

}  // namespace zls_tcp
