/*
 * Decodes a byte stream into checked multidrop frames. A source function delivers whatever bytes
 * have arrived, Read feeds them into one buffer, and Next takes frames off its front. The front of
 * the buffer is moved to a sync pair before anything is decoded, and an incomplete frame stays
 * there until more bytes come. Damaged stretches are recorded as errors and skipped, so one bad
 * frame does not hide those after it.
 */
#include "mdp_frame_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>

namespace zanmdp::test {
namespace {

// Plain char may be signed, and 0xAA would then compare as a negative number.
std::uint8_t At(const std::string& bytes, size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

// Adds modulo 256. A run that includes its check byte must give 0: 55 AA 01 05 00 sums to 05, so
// its check byte is FB.
std::uint8_t Sum(const std::string& bytes, size_t from, size_t count) {
  std::uint8_t sum = 0;
  for (size_t i = from; i < from + count; ++i) sum = static_cast<std::uint8_t>(sum + At(bytes, i));
  return sum;
}

}  // namespace

std::string Hex(std::string_view bytes) {
  std::string text;
  char digits[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X",
                  static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])));
    text += digits;
  }
  return text;
}

void MdpFrameReader::Feed(std::string_view bytes) { buffer_.append(bytes); }

// Only records the bytes; the caller must erase some itself, or Next would meet the same error
// again.
void MdpFrameReader::Fail(const char* what, size_t length) {
  errors_.push_back(std::string(what) + ": " + Hex(std::string_view(buffer_).substr(0, length)));
}

// Drops bytes up to the next 0x55 0xAA; false when none is there yet (a
// lone 0x55 at the end is kept, its 0xAA may still come).
bool MdpFrameReader::SkipToSync() {
  for (size_t i = 0; i + 1 < buffer_.size(); ++i) {
    if (At(buffer_, i) == 0x55 && At(buffer_, i + 1) == 0xAA) {
      buffer_.erase(0, i);
      return true;
    }
  }
  const bool lastIsFirstSync = !buffer_.empty() && At(buffer_, buffer_.size() - 1) == 0x55;
  buffer_.erase(0, lastIsFirstSync ? buffer_.size() - 1 : buffer_.size());
  return false;
}

std::optional<MdpFrame> MdpFrameReader::Next() {
  for (;;) {
    if (!SkipToSync() || buffer_.size() < 6) return std::nullopt;
    if (Sum(buffer_, 0, 6) != 0) {
      Fail("header check", 6);
      buffer_.erase(0, 1);  // the next sync may lie inside what looked like a header
      continue;
    }
    const size_t length = At(buffer_, 3);
    // Six header bytes, the data and one check byte: a length of 5 makes 12 bytes.
    const size_t frameSize = length + 7;
    if (buffer_.size() < frameSize) return std::nullopt;
    if (Sum(buffer_, 6, length + 1) != 0) {
      // The header was sound, so its length is: go on after the whole frame.
      Fail("data check", frameSize);
      buffer_.erase(0, frameSize);
      continue;
    }
    MdpFrame frame;
    frame.address = At(buffer_, 2);
    frame.sequence = At(buffer_, 4) >> 4;
    frame.flags = At(buffer_, 4) & 0x0F;
    frame.data = buffer_.substr(6, length);
    size_t consumed = frameSize;
    if (colorFrames_) {
      // Nothing has been erased yet, so the main frame is simply decoded again once the short
      // frame is complete.
      if (buffer_.size() < frameSize + 2) return std::nullopt;
      const size_t shortLength = At(buffer_, frameSize);
      if (shortLength == 0 || At(buffer_, frameSize + 1) != 0) {
        Fail("short frame head", frameSize + 2);
        buffer_.erase(0, 1);
        continue;
      }
      // A short length of 4 means 6 bytes in all: a two-byte head, 3 data bytes and the check.
      const size_t shortSize = shortLength + 2;  // the length counts the check byte
      if (buffer_.size() < frameSize + shortSize) return std::nullopt;
      if (Sum(buffer_, frameSize, shortSize) != 0) {
        Fail("short frame check", frameSize + shortSize);
        buffer_.erase(0, frameSize + shortSize);
        continue;
      }
      frame.colors = buffer_.substr(frameSize + 2, shortLength - 1);
      consumed += shortSize;
    }
    buffer_.erase(0, consumed);
    return frame;
  }
}

std::vector<MdpFrame> MdpFrameReader::Read(const MdpByteSource& source, size_t count,
                                           std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + bound;
  std::vector<MdpFrame> frames;
  for (;;) {
    // Decodes before asking the source, so frames left over from an earlier call come first.
    // Surplus bytes stay buffered for the next one.
    while (frames.size() < count) {
      auto frame = Next();
      if (!frame) break;
      frames.push_back(std::move(*frame));
    }
    const auto now = Clock::now();
    if (frames.size() >= count || now >= end) return frames;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    // Slices of at most 100 ms let the deadline be checked between waits.
    Feed(source(std::min(left, std::chrono::milliseconds(100))));
  }
}

MdpByteSource StreamSource(int fd) {
  return [fd](std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::string();
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  };
}

MdpByteSource PtyMasterSource(platform::test::PtyPair& pty) {
  return [&pty](std::chrono::milliseconds wait) {
    pollfd p{pty.MasterFd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(wait.count()));
    return pty.ReadMasterAvailable();
  };
}

MdpByteSource DatagramSource(platform::test::UdpReceiver& receiver) {
  // Copies of a std::function copy its captures; the shared counter makes them continue from one
  // position.
  auto handedOn = std::make_shared<size_t>(0);
  return [&receiver, handedOn](std::chrono::milliseconds wait) {
    // Waits for one datagram beyond those handed on. After a timeout the loop below finds nothing
    // new and the result is empty.
    receiver.WaitFor(*handedOn + 1, wait);
    const std::vector<platform::test::UdpReceiver::Datagram> all = receiver.Datagrams();
    std::string bytes;
    for (; *handedOn < all.size(); ++*handedOn) bytes += all[*handedOn].bytes;
    return bytes;
  };
}

}  // namespace zanmdp::test
