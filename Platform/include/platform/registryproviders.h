// Read-only registry keys answered by code instead of the store: keys an
// operating system would own (the serial-port list, later time zones and
// MIME types). A provider is consulted only where the store has no such key,
// so a real key written into the registry always wins. Provided keys open,
// query and enumerate their values; writes to them fail with
// ERROR_ACCESS_DENIED. The keys leading to a provided key open as empty
// keys, so the path may be opened one name at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform {

struct ProvidedRegistryValue {
  std::u16string name;
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

// A REG_SZ value with its terminator, as RegSetValueEx would store it.
ProvidedRegistryValue ProvidedStringValue(std::u16string name, std::u16string_view text);

// Answers the values of the key at the time of the call, in enumeration
// order. Called without any registry lock held; must be thread-safe.
using RegistryKeyProvider = std::function<std::vector<ProvidedRegistryValue>()>;

// Registers `provider` for `path` (names separated by "\", compared without
// regard to case) below one of the three roots; a null provider removes it.
void SetRegistryKeyProvider(HKEY root, std::u16string_view path, RegistryKeyProvider provider);

}  // namespace platform
