// The object behind an HGLOBAL, shared with the memory streams that work
// over it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/hglobal.h"

namespace platform::automation {

struct GlobalBlock {
  // Tells our blocks from stray handles.
  static constexpr std::uint32_t kMagic = 0x424C4B47;  // "GKLB"
  std::uint32_t magic = kMagic;
  ULONG locks = 0;
  // size() is the block's size; capacity beyond it is invisible.
  std::vector<std::byte> bytes;
};

// The block of a handle this library made, or null.
GlobalBlock* BlockFromHandle(HGLOBAL handle) noexcept;

}  // namespace platform::automation
