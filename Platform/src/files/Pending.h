// Declarations this area needs from an area still being built elsewhere (the
// data root of the registry's area). Pending.cpp gives a weak stand-in that
// the owner's definition replaces; this file and Pending.cpp go away once
// that area is merged.
#pragma once

#include <optional>
#include <string>

#include "platform/types.h"

namespace platform {
std::string DataRoot();
}  // namespace platform
