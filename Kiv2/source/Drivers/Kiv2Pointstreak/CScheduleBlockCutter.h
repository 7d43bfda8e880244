// CScheduleBlockCutter: one league's receive buffer. The scoreboard arrives
// in pieces; the cutter keeps what is not yet a whole <schedule> block and
// hands out every block that is, its start tag without attributes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CScheduleBlockCutter {
 public:
  // The most text an unfinished block may hold: past it the buffer is
  // emptied, so a document that never closes its block cannot grow it
  // without bound (the feed is Windows-1252, one character per byte).
  static constexpr size_t kMaxPending = 4u * 1024u * 1024u;

  struct Cut {
    std::vector<std::u16string> blocks;  // in the order received
    size_t abandoned = 0;  // starts that never ended before the next start
    bool overflowed = false;  // the buffer went past kMaxPending and was emptied
  };

  // Appends `text` and takes every whole block out of the buffer.
  Cut Append(std::u16string_view text);

  const std::u16string& Pending() const noexcept { return buffer_; }
  void Clear();

 private:
  std::u16string buffer_;
  // Where the search for the end tag resumes while the buffer holds an
  // unfinished block from its first character: only new text (and the tail
  // an end tag could straddle) is searched again.
  size_t endScan_ = 0;
};
