// The platform's proxy list as the TCP transport reads it: the proxies that
// carry HTTP, in the order the list names them.
//
// Entries are separated by ";" and blanks. An entry "http=host:port" or
// "https=host:port" (scheme ignoring case) and a plain "host:port" are kept,
// entries for other schemes ("ftp=...") are skipped. The host ends at the
// first ":"; an entry without a port uses 80, and one whose port is not a
// number from 1 to 65535 is skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zls_tcp {

struct ProxyEntry {
  std::u16string host;
  int port = 80;
  bool operator==(const ProxyEntry&) const = default;
};

std::vector<ProxyEntry> HttpProxyEntries(std::u16string_view list);

}  // namespace zls_tcp
