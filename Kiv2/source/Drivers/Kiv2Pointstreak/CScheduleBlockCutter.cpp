#include "CScheduleBlockCutter.h"

#include <algorithm>

namespace {

constexpr std::u16string_view kStartTag = u"<schedule";
constexpr std::u16string_view kEndTag = u"</schedule>";

// The start of a block keeps its first nine characters ("<schedule") and
// loses everything up to its first ">": the provider's attributes.
void StripStartTag(std::u16string& block) {
  const size_t close = block.find(u'>');
  if (close != std::u16string::npos && close > kStartTag.size())
    block.erase(kStartTag.size(), close - kStartTag.size());
}

// How many of the last characters of `text` (from `from` on) could begin a
// start tag whose rest has not arrived yet.
size_t StartTagTail(std::u16string_view text, size_t from) {
  const size_t longest = std::min(kStartTag.size() - 1, text.size() - from);
  for (size_t length = longest; length > 0; --length)
    if (text.substr(text.size() - length) == kStartTag.substr(0, length)) return length;
  return 0;
}

}  // namespace

void CScheduleBlockCutter::Clear() {
  buffer_.clear();
  endScan_ = 0;
}

CScheduleBlockCutter::Cut CScheduleBlockCutter::Append(std::u16string_view text) {
  Cut cut;
  buffer_.append(text);
  size_t position = 0;
  for (;;) {
    size_t start = buffer_.find(kStartTag, position);
    if (start == std::u16string::npos) {
      // A start tag cut between two pieces is kept for the next one.
      const size_t tail = StartTagTail(buffer_, position);
      buffer_.erase(0, buffer_.size() - tail);
      endScan_ = 0;
      break;
    }
    size_t from = start + kStartTag.size();
    if (start == 0 && position == 0) from = std::max(from, endScan_);
    const size_t end = buffer_.find(kEndTag, from);
    if (end == std::u16string::npos) {
      buffer_.erase(0, start);
      endScan_ = buffer_.size() >= kEndTag.size() ? buffer_.size() - kEndTag.size() + 1 : 0;
      if (buffer_.size() > kMaxPending) {
        Clear();
        cut.overflowed = true;
      }
      break;
    }
    // Blocks do not nest: a start before this end that follows another start
    // means the earlier block never ended (a document cut off when its
    // stream was reopened).
    const size_t last = buffer_.rfind(kStartTag, end);
    if (last != std::u16string::npos && last > start) {
      ++cut.abandoned;
      start = last;
    }
    const size_t after = end + kEndTag.size();
    std::u16string block = buffer_.substr(start, after - start);
    StripStartTag(block);
    cut.blocks.push_back(std::move(block));
    position = after;
    endScan_ = 0;
  }
  return cut;
}
