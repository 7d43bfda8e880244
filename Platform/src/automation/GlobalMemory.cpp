// Movable memory blocks. The handle is the block object, never its data, so
// a block can grow under a stream without the handle changing.
#include <memory>

#include "automation/GlobalBlock.h"
#include "platform/stream.h"

namespace platform::automation {

GlobalBlock* BlockFromHandle(HGLOBAL handle) noexcept {
  auto* block = static_cast<GlobalBlock*>(handle);
  if (!block || block->magic != GlobalBlock::kMagic) return nullptr;
  return block;
}

HRESULT ResizeBlock(GlobalBlock& block, ULONGLONG size) noexcept {
  if (size > block.bytes.max_size()) return STG_E_MEDIUMFULL;
  // A pointer handed out by GlobalLock must stay good until its unlock:
  // while locked, only a size the present memory can hold is allowed.
  if (block.locks != 0 && size > block.bytes.capacity()) return STG_E_LOCKVIOLATION;
  try {
    block.bytes.resize(static_cast<std::size_t>(size));
    return S_OK;
  } catch (const std::exception&) {
    return STG_E_MEDIUMFULL;
  }
}

}  // namespace platform::automation

using platform::automation::BlockFromHandle;
using platform::automation::GlobalBlock;

// Every block is movable and zero-filled, whatever the flags ask.
HGLOBAL GlobalAlloc(UINT, SIZE_T dwBytes) noexcept {
  try {
    auto block = std::make_unique<GlobalBlock>();
    block->bytes.resize(dwBytes);
    return block.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT) noexcept {
  GlobalBlock* block = BlockFromHandle(hMem);
  if (!block) return nullptr;
  std::lock_guard guard(block->guard);
  if (FAILED(platform::automation::ResizeBlock(*block, dwBytes))) return nullptr;
  return hMem;
}

LPVOID GlobalLock(HGLOBAL hMem) noexcept {
  GlobalBlock* block = BlockFromHandle(hMem);
  if (!block) return nullptr;
  std::lock_guard guard(block->guard);
  if (block->bytes.empty()) return nullptr;
  ++block->locks;
  return block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL hMem) noexcept {
  GlobalBlock* block = BlockFromHandle(hMem);
  if (!block) return FALSE;
  std::lock_guard guard(block->guard);
  if (block->locks == 0) return FALSE;
  --block->locks;
  return block->locks != 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem) noexcept {
  if (!hMem) return nullptr;
  GlobalBlock* block = BlockFromHandle(hMem);
  if (!block) return hMem;
  block->magic = 0;
  std::unique_ptr<GlobalBlock> owned(block);
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL hMem) noexcept {
  GlobalBlock* block = BlockFromHandle(hMem);
  if (!block) return 0;
  std::lock_guard guard(block->guard);
  return block->bytes.size();
}
