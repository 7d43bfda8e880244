// CHGlobalBuffer: owns one movable global memory block while a record is
// read or a stream is built over it. Destruction frees it like Free.
#pragma once

#include "platform/hglobal.h"

class CHGlobalBuffer {
 public:
  CHGlobalBuffer() = default;
  CHGlobalBuffer(const CHGlobalBuffer&) = delete;
  CHGlobalBuffer& operator=(const CHGlobalBuffer&) = delete;
  ~CHGlobalBuffer() { Free(); }

  // Replaces the held block (unlocking and freeing it) by a new, zeroed one
  // of `size` bytes; false when no memory is left.
  bool Allocate(SIZE_T size) noexcept;
  // The block's data; locking twice gives the same pointer. Null without a
  // block or for a zero-size block.
  void* Lock() noexcept;
  void Unlock() noexcept;
  // Unlocks a locked block, then frees it. False when the platform refuses,
  // the handle then kept; true otherwise (also without a block).
  bool Free() noexcept;

  HGLOBAL Handle() const noexcept { return handle_; }
  void* Data() const noexcept { return data_; }

 private:
  HGLOBAL handle_ = nullptr;
  void* data_ = nullptr;
};
