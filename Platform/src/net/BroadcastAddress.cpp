// The injectable broadcast address.
#include "platform/broadcast.h"

#include <arpa/inet.h>

#include <mutex>
#include <string>

#include "files/FileCommon.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace platform {

in_addr BroadcastAddress() noexcept {
  in_addr address{};
  address.s_addr = htonl(INADDR_BROADCAST);
  const auto text = files::PlatformSetting(u"Network", u"BroadcastAddress");
  if (!text) return address;
  try {
    const std::string narrow = Utf16ToUtf8(*text);
    in_addr parsed{};
    if (inet_pton(AF_INET, narrow.c_str(), &parsed) == 1) return parsed;
    // Logged once per bad value, not for every datagram sent with it.
    static std::mutex mutex;
    static std::string lastLogged;
    std::lock_guard lock(mutex);
    if (lastLogged != narrow) {
      lastLogged = narrow;
      PlatformLog(LogLevel::Warning,
                  "Network\\BroadcastAddress is not an IPv4 address; using 255.255.255.255");
    }
  } catch (...) {
  }
  return address;
}

}  // namespace platform
