/*
 * Allocate frees the old plane first and sets the size after success, so a failed call leaves a
 * null pointer and size 0.
 */
#include "CChannelBuffer.h"

#include <cstring>

#include "platform/com.h"

CChannelBuffer::~CChannelBuffer() { CoTaskMemFree(data_); }

bool CChannelBuffer::Allocate(std::size_t bytes) {
  CoTaskMemFree(data_);
  size_ = 0;
  data_ = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
  if (!data_) return false;
  size_ = bytes;
  return true;
}

void CChannelBuffer::ZeroFrom(std::size_t offset) noexcept {
  if (data_ && offset < size_) std::memset(data_ + offset, 0, size_ - offset);
}
