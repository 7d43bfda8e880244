// The system's default time-to-live of IP datagrams, answered as the
// read-only registry key HKLM\System\CurrentControlSet\Services\Tcpip\Parameters
// with the REG_DWORD "DefaultTTL" read from /proc/sys/net/ipv4/ip_default_ttl
// at every query. The key has no value when the file cannot be read, and a
// key written into the registry (an operator's or a test's) replaces this
// answer as a whole.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registryproviders.h"

namespace platform {
namespace {

std::vector<ProvidedRegistryValue> DefaultTtlValues() {
  std::vector<ProvidedRegistryValue> values;
  std::ifstream file("/proc/sys/net/ipv4/ip_default_ttl");
  long ttl = 0;
  if (!(file >> ttl) || ttl < 1 || ttl > 255) return values;
  const DWORD data = static_cast<DWORD>(ttl);
  ProvidedRegistryValue value{u"DefaultTTL", REG_DWORD, {}};
  value.data.resize(sizeof data);
  std::memcpy(value.data.data(), &data, sizeof data);
  values.push_back(std::move(value));
  return values;
}

// Registered when the library loads, so the key exists for every caller.
[[maybe_unused]] const bool kRegistered = [] {
  SetRegistryKeyProvider(HKEY_LOCAL_MACHINE,
                         u"System\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                         DefaultTtlValues);
  return true;
}();

}  // namespace
}  // namespace platform
