// Turns what a display driver would receive (a pseudo-terminal's master
// side, a TCP connection, datagrams) back into multidrop frames, checking
// every check byte on the way.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pty_pair.h"
#include "udp_receiver.h"

namespace zanmdp::test {

struct MdpFrame {
  int address = 0;
  int sequence = 0;  // the control byte's high nibble, 0..15
  int flags = 0;     // its low nibble
  std::string data;
  // The short frame's data, when the reader was told colour frames follow.
  std::optional<std::string> colors;
};

// Bytes that arrived within `wait` (possibly none).
using MdpByteSource = std::function<std::string(std::chrono::milliseconds wait)>;

class MdpFrameReader {
 public:
  explicit MdpFrameReader(bool colorFrames = false) : colorFrames_(colorFrames) {}

  // Adds bytes; they need not end on a frame boundary.
  void Feed(std::string_view bytes);
  // The next whole frame among the bytes fed so far. A frame whose check
  // fails is not returned: it is added to Errors() with its bytes in
  // hexadecimal and the reader goes on at the next 0x55 0xAA.
  std::optional<MdpFrame> Next();
  // Reads from `source` until `count` frames were decoded or `bound` passed.
  std::vector<MdpFrame> Read(const MdpByteSource& source, size_t count,
                             std::chrono::milliseconds bound = std::chrono::seconds(10));

  const std::vector<std::string>& Errors() const { return errors_; }
  // Bytes fed and not yet part of a frame or an error.
  size_t Pending() const { return buffer_.size(); }

 private:
  void Fail(const char* what, size_t length);
  bool SkipToSync();

  bool colorFrames_;
  std::string buffer_;
  std::vector<std::string> errors_;
};

// What a connected stream descriptor (a TCP connection the test accepted)
// receives within the wait; empty at end-of-stream too.
MdpByteSource StreamSource(int fd);
// The datagrams a receiver collected, each handed on whole and once, in
// order of arrival.
MdpByteSource DatagramSource(platform::test::UdpReceiver& receiver);
// What a pseudo-terminal's master side can read once bytes arrived or the
// wait passed.
MdpByteSource PtyMasterSource(platform::test::PtyPair& pty);

// The bytes as "55 AA 01 ...".
std::string Hex(std::string_view bytes);

}  // namespace zanmdp::test
