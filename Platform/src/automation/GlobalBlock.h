// The object behind an HGLOBAL, shared with the memory streams that work
// over it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/hglobal.h"
#include "platform/types.h"

namespace platform::automation {

struct GlobalBlock {
  // Tells our blocks from stray handles.
  static constexpr std::uint32_t kMagic = 0x424C4B47;  // "GKLB"
  std::uint32_t magic = kMagic;
  // Guards the lock count and the bytes (their size and their place), for
  // the Global* calls and for every memory stream over the block alike.
  std::mutex guard;
  ULONG locks = 0;
  // size() is the block's size; capacity beyond it is invisible.
  std::vector<std::byte> bytes;
};

// The block of a handle this library made, or null.
GlobalBlock* BlockFromHandle(HGLOBAL handle) noexcept;

// Resizes the block's bytes, zero-filling growth; the caller holds `guard`.
// STG_E_LOCKVIOLATION when the block is locked and the new size would move
// its bytes, STG_E_MEDIUMFULL when memory runs out; the block is then
// unchanged.
HRESULT ResizeBlock(GlobalBlock& block, ULONGLONG size) noexcept;

}  // namespace platform::automation
