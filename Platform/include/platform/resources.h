// Embedded resources: every module, program and test executable carries a
// table generated from its resource manifests, registered with the platform
// while the binary is loaded. Lookups always name the module, because shared
// code linked into a module must find that module's resources.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "platform/types.h"

namespace platform {

// One entry of a generated table. `type` is upper-case ASCII; for STRING
// entries `data` holds UTF-16 code units. A zero byte (a zero code unit for
// strings) follows the data and is not counted in `size`.
struct ResourceEntry {
  const char* type;
  std::uint16_t id;
  const void* data;
  std::size_t size;  // in bytes
};

// Called by the generated code when a binary loads and unloads.
void RegisterResourceTable(HMODULE module, const ResourceEntry* entries, std::size_t count) noexcept;
void UnregisterResourceTable(HMODULE module, const ResourceEntry* entries) noexcept;

// The bytes of resource (type, id) in `module`, exactly as embedded, or
// nothing. Type names compare without regard to ASCII case. The byte after
// the span is a zero that the size does not count.
std::optional<std::span<const BYTE>> FindResourceData(HMODULE module, std::string_view type,
                                                      unsigned id) noexcept;

// The text of string resource `id` in `module`, or nothing. An empty string
// is present and empty. The code unit after the view is a zero.
std::optional<std::u16string_view> FindStringResource(HMODULE module, unsigned id) noexcept;

}  // namespace platform
