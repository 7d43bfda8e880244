// One colour channel of a Photoshop image: a plane of one byte per pixel in
// task memory, zero-filled, freed with the buffer.
#pragma once

#include <cstddef>

#include "platform/types.h"

class CChannelBuffer {
 public:
  CChannelBuffer() = default;
  ~CChannelBuffer();
  CChannelBuffer(const CChannelBuffer&) = delete;
  CChannelBuffer& operator=(const CChannelBuffer&) = delete;

  bool Allocate(std::size_t bytes);
  BYTE* Data() const noexcept { return data_; }
  std::size_t Size() const noexcept { return size_; }

 private:
  BYTE* data_ = nullptr;
  std::size_t size_ = 0;
};
