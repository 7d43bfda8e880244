/*
 * Lays out received bytes as blank-padded text in two independent ways. The text-mode path fills
 * one buffer and remembers where the current line began in it, so tab stops and padding are both
 * measured from that point. The tab-separated path copies a field only when its control byte
 * arrives, because that byte decides how the spare columns are shared.
 */
#include "RtdTextLayout.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kVerticalTab = 0x0B;
constexpr std::uint8_t kShiftOut = 0x0E;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;

void PadLine(std::vector<std::uint8_t>& out, std::size_t lineStart, long lineLength) {
  const std::size_t used = out.size() - lineStart;
  // The sign is tested first because a negative length cast to size_t would become a huge one.
  if (lineLength > 0 && used < static_cast<std::size_t>(lineLength))
    out.insert(out.end(), static_cast<std::size_t>(lineLength) - used, ' ');
}

}  // namespace

std::vector<std::uint8_t> RtdTextModeLines(std::span<const std::uint8_t> chunk, long tabLength,
                                           long lineLength) {
  std::vector<std::uint8_t> out;
  if (chunk.empty()) return out;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const std::uint8_t byte = chunk[i];
    if (byte == kCr || byte == kLf) {
      // A CR LF or LF CR pair is one line end.
      if (i + 1 < chunk.size() && (chunk[i + 1] == kCr || chunk[i + 1] == kLf) &&
          chunk[i + 1] != byte)
        ++i;
      PadLine(out, lineStart, lineLength);
      lineStart = out.size();
      continue;
    }
    if (byte == kTab) {
      const std::size_t column = out.size() - lineStart;
      const std::size_t stop = tabLength > 0 ? static_cast<std::size_t>(tabLength) : 1;
      // At column 5 with a tabLength of 4 this adds 4 - 1 = 3 blanks and reaches column 8; at
      // column 8 it adds a full 4.
      out.insert(out.end(), stop - column % stop, ' ');
      continue;
    }
    out.push_back(byte);
  }
  // The line after the last line end is padded too, empty or not.
  PadLine(out, lineStart, lineLength);
  return out;
}

std::vector<char16_t> RtdTabSeparatedFields(std::span<const std::uint8_t> data) {
  std::vector<char16_t> out;
  std::size_t fieldStart = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint8_t byte = data[i];
    if (byte != kTab && byte != kVerticalTab && byte != kShiftOut) continue;
    const std::size_t length = std::min(i - fieldStart, kRtdFieldWidth);
    const std::size_t spare = kRtdFieldWidth - length;
    std::size_t before = 0;
    if (byte == kVerticalTab) before = spare;
    // Five characters leave 35 columns spare: 17 go before the text and 18 after it.
    if (byte == kShiftOut) before = spare / 2;
    out.insert(out.end(), before, u' ');
    for (std::size_t k = 0; k < length; ++k) out.push_back(data[fieldStart + k]);
    out.insert(out.end(), spare - before, u' ');
    fieldStart = i + 1;
  }
  return out;
}
