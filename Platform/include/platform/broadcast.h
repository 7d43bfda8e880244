// The IPv4 address "broadcast" means for every sender of the system: the
// REG_SZ value "BroadcastAddress" (a dotted quad) under
// HKLM\Software\Zanovar\Platform\Network, else 255.255.255.255. Tests point
// it at 127.0.0.1 so that nothing they send leaves the machine.
#pragma once

#include <netinet/in.h>

namespace platform {

// An unreadable value falls back to 255.255.255.255 and is logged once.
in_addr BroadcastAddress() noexcept;

}  // namespace platform
