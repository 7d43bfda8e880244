// Buffered reading of a stream's bytes for the image readers, which take
// their input a few bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/stream.h"

class CStreamByteReader {
 public:
  explicit CStreamByteReader(IStream* stream);
  CStreamByteReader(const CStreamByteReader&) = delete;
  CStreamByteReader& operator=(const CStreamByteReader&) = delete;

  // Copies up to `count` bytes and answers how many: fewer at the end of
  // the stream or when a read fails.
  std::size_t Read(void* out, std::size_t count);
  bool ReadExact(void* out, std::size_t count) { return Read(out, count) == count; }
  // The next byte, or nothing at the end.
  std::optional<BYTE> ReadByte() {
    if (next_ == end_ && !Fill()) return std::nullopt;
    return buffer_[next_++];
  }
  bool ReadBigEndian16(std::uint16_t& value);
  bool ReadBigEndian32(std::uint32_t& value);
  // Moves on by `count` bytes (a relative seek past the buffered ones).
  bool Skip(std::uint64_t count);
  // The bytes the stream still holds after those read so far, from its size
  // and position; nothing when the stream cannot tell.
  std::optional<std::uint64_t> Remaining();
  // All that is left, when it is at most `limit` bytes.
  bool ReadToEnd(std::vector<BYTE>& bytes, std::uint64_t limit);

 private:
  bool Fill();

  IStream* stream_;
  std::vector<BYTE> buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
};
