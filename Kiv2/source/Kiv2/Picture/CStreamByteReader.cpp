/*
 * Serves small reads from a 64 KiB buffer that Fill reloads from the stream, while large reads go
 * straight to the caller's memory. The bytes from next_ up to end_ have been taken from the stream
 * but not yet handed out, so the stream's own position runs ahead of the reader's; Skip and
 * Remaining correct for that. Once a read fails, failed_ stays set and the stream is not read
 * again, though bytes already buffered are still delivered.
 */
#include "CStreamByteReader.h"

#include <algorithm>
#include <cstring>

#include "platform/oleauto.h"

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr ULONG kLargestRead = 16 * 1024 * 1024;
}  // namespace

CStreamByteReader::CStreamByteReader(IStream* stream) : stream_(stream), buffer_(kBufferSize) {}

bool CStreamByteReader::Fill() {
  next_ = end_ = 0;
  if (failed_ || !stream_) return false;
  ULONG read = 0;
  const HRESULT hr = stream_->Read(buffer_.data(), static_cast<ULONG>(buffer_.size()), &read);
  // Bytes that arrive together with a failure code are still used; it is the next Fill that gives
  // up.
  if (FAILED(hr)) failed_ = true;
  // Keeps end_ inside the buffer even if the stream reports more than it was asked for.
  end_ = std::min<std::size_t>(read, buffer_.size());
  return end_ > 0;
}

std::size_t CStreamByteReader::Read(void* out, std::size_t count) {
  auto* target = static_cast<BYTE*>(out);
  std::size_t done = 0;
  while (done < count) {
    if (next_ < end_) {
      const std::size_t take = std::min(count - done, end_ - next_);
      std::memcpy(target + done, buffer_.data() + next_, take);
      next_ += take;
      done += take;
    } else if (count - done >= buffer_.size()) {
      // Large reads bypass the buffer.
      if (failed_ || !stream_) break;
      // A request for 40 MiB goes out as reads of 16, 16 and 8 MiB if each is met in full; short
      // reads simply lead to another round.
      const ULONG ask = static_cast<ULONG>(std::min<std::size_t>(count - done, kLargestRead));
      ULONG read = 0;
      const HRESULT hr = stream_->Read(target + done, ask, &read);
      if (FAILED(hr)) failed_ = true;
      // A count above what was asked for cannot be true, so none of it is added.
      if (read == 0 || read > ask) break;
      done += read;
    } else if (!Fill()) {
      break;
    }
  }
  return done;
}

bool CStreamByteReader::ReadBigEndian16(std::uint16_t& value) {
  BYTE bytes[2];
  if (!ReadExact(bytes, sizeof bytes)) return false;
  value = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
  return true;
}

bool CStreamByteReader::ReadBigEndian32(std::uint32_t& value) {
  BYTE bytes[4];
  if (!ReadExact(bytes, sizeof bytes)) return false;
  // The bytes are widened to unsigned before shifting, because a byte of 0x80 or more shifted left
  // by 24 as an int would reach the sign bit.
  value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
          (std::uint32_t{bytes[2]} << 8) | bytes[3];
  return true;
}

bool CStreamByteReader::Skip(std::uint64_t count) {
  const std::size_t buffered = end_ - next_;
  if (count <= buffered) {
    next_ += static_cast<std::size_t>(count);
    return true;
  }
  // The stream already stands past the buffered bytes, so they come off the distance: skipping 250
  // with 100 buffered seeks by 150.
  count -= buffered;
  next_ = end_ = 0;
  if (failed_ || !stream_ || count > static_cast<std::uint64_t>(INT64_MAX)) return false;
  LARGE_INTEGER move{};
  move.QuadPart = static_cast<LONGLONG>(count);
  return SUCCEEDED(stream_->Seek(move, STREAM_SEEK_CUR, nullptr));
}

std::optional<std::uint64_t> CStreamByteReader::Remaining() {
  if (!stream_) return std::nullopt;
  STATSTG stat{};
  if (FAILED(stream_->Stat(&stat, STATFLAG_NONAME))) return std::nullopt;
  LARGE_INTEGER none{};
  ULARGE_INTEGER position{};
  if (FAILED(stream_->Seek(none, STREAM_SEEK_CUR, &position))) return std::nullopt;
  const std::uint64_t size = stat.cbSize.QuadPart;
  const std::uint64_t after = size > position.QuadPart ? size - position.QuadPart : 0;
  // With a size of 1000, a stream position of 600 and 100 bytes still buffered, 500 bytes remain
  // for the reader.
  return after + (end_ - next_);
}

bool CStreamByteReader::ReadToEnd(std::vector<BYTE>& bytes, std::uint64_t limit) {
  bytes.clear();
  // The reported size serves to refuse early and to allocate once. The loop below still reads to
  // the real end, so a stream that holds more than it said, or cannot tell its size, is also held
  // to the limit.
  if (const auto remaining = Remaining()) {
    if (*remaining > limit) return false;
    bytes.resize(static_cast<std::size_t>(*remaining));
    bytes.resize(Read(bytes.data(), bytes.size()));
  }
  BYTE chunk[16 * 1024];
  for (;;) {
    const std::size_t read = Read(chunk, sizeof chunk);
    if (read == 0) break;
    if (bytes.size() + read > limit) return false;
    bytes.insert(bytes.end(), chunk, chunk + read);
  }
  // Tells a true end of stream from a read failure; when the answer is false, `bytes` may hold
  // part of the data.
  return !failed_;
}
