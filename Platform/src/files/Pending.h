// Declarations this area needs from areas still being built elsewhere (the
// component core's last-error slot, the data root). Pending.cpp gives weak
// stand-ins that the owners' definitions replace; this file and Pending.cpp
// go away once those areas are merged.
#pragma once

#include <optional>
#include <string>

#include "platform/types.h"

DWORD GetLastError() noexcept;
void SetLastError(DWORD code) noexcept;

namespace platform {
std::string DataRoot();
}  // namespace platform
