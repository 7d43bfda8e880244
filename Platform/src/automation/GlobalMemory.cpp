// Movable memory blocks. The handle is the block object, never its data, so
// a block can grow under a stream without the handle changing.
#include <atomic>
#include <memory>

#include "automation/GlobalBlock.h"

namespace platform::automation {

GlobalBlock* BlockFromHandle(HGLOBAL handle) noexcept {
  auto* block = static_cast<GlobalBlock*>(handle);
  if (!block || block->magic != GlobalBlock::kMagic) return nullptr;
  return block;
}

}  // namespace platform::automation

using platform::automation::BlockFromHandle;
using platform::automation::GlobalBlock;

namespace {

bool Resize(GlobalBlock& block, SIZE_T bytes) noexcept {
  try {
    block.bytes.resize(bytes);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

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
  if (!block || !Resize(*block, dwBytes)) return nullptr;
  return hMem;
}

LPVOID GlobalLock(HGLOBAL hMem) noexcept {
  GlobalBlock* block = BlockFromHandle(hMem);
  if (!block || block->bytes.empty()) return nullptr;
  std::atomic_ref<ULONG>(block->locks).fetch_add(1);
  return block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL hMem) noexcept {
  GlobalBlock* block = BlockFromHandle(hMem);
  if (!block) return FALSE;
  std::atomic_ref<ULONG> locks(block->locks);
  ULONG current = locks.load();
  do {
    if (current == 0) return FALSE;
  } while (!locks.compare_exchange_weak(current, current - 1));
  return current - 1 != 0 ? TRUE : FALSE;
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
  return block ? block->bytes.size() : 0;
}
