#include "CHGlobalBuffer.h"

bool CHGlobalBuffer::Allocate(SIZE_T size) noexcept {
  // A block the platform will not free is let go rather than kept forever.
  if (!Free()) handle_ = nullptr;
  handle_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  return handle_ != nullptr;
}

void* CHGlobalBuffer::Lock() noexcept {
  if (!data_ && handle_) data_ = GlobalLock(handle_);
  return data_;
}

void CHGlobalBuffer::Unlock() noexcept {
  if (!data_) return;
  GlobalUnlock(handle_);
  data_ = nullptr;
}

bool CHGlobalBuffer::Free() noexcept {
  if (!handle_) return true;
  Unlock();
  if (GlobalFree(handle_) != nullptr) return false;
  handle_ = nullptr;
  return true;
}
