// The registry API's side of the read-only key providers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "registry/RegistryTree.h"

namespace platform::registry {

// The provided key at `upperPath` below `root` (its values, or for a key on
// the way to a provided key its subkey names), or null when no provider
// answers for that path.
std::shared_ptr<const Key> ProvidedKey(Root root, const std::vector<std::u16string>& upperPath);

// Whether ProvidedKey would answer for the path, without asking the provider.
bool ProvidedKeyExists(Root root, const std::vector<std::u16string>& upperPath);

}  // namespace platform::registry
