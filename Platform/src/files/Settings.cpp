// Deployment settings of the file layer, read from the registry.
#include "files/FileCommon.h"

namespace platform::files {

// The registry lands with its own area; until then every setting has its
// default.
std::optional<std::u16string> PlatformSetting(std::u16string_view, std::u16string_view) noexcept {
  return std::nullopt;
}

}  // namespace platform::files
