// One colour channel of a Photoshop image: a plane of one byte per pixel in
// task memory, freed with the buffer. The reader writes every byte once
// (what the file does not give is zeroed with ZeroFrom), so that a
// screen-sized plane is not written twice.
#pragma once

#include <cstddef>

#include "platform/types.h"

class CChannelBuffer {
 public:
  CChannelBuffer() = default;
  ~CChannelBuffer();
  CChannelBuffer(const CChannelBuffer&) = delete;
  CChannelBuffer& operator=(const CChannelBuffer&) = delete;

  // Uninitialised.
  bool Allocate(std::size_t bytes);
  // Zeroes the bytes from `offset` to the end.
  void ZeroFrom(std::size_t offset) noexcept;
  BYTE* Data() const noexcept { return data_; }
  std::size_t Size() const noexcept { return size_; }

 private:
  BYTE* data_ = nullptr;
  std::size_t size_ = 0;
};
