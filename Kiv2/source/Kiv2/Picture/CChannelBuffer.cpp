#include "CChannelBuffer.h"

#include <cstring>

#include "platform/com.h"

CChannelBuffer::~CChannelBuffer() { CoTaskMemFree(data_); }

bool CChannelBuffer::Allocate(std::size_t bytes) {
  CoTaskMemFree(data_);
  size_ = 0;
  data_ = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
  if (!data_) return false;
  std::memset(data_, 0, bytes);
  size_ = bytes;
  return true;
}
