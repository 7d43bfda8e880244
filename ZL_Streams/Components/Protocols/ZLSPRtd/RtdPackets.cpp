/*
 * Assembles RTD packets as bytes appended to a caller's vector. An Enhanced RTD builder first
 * checks that its numbers fit their fixed-width decimal fields, then computes the whole length and
 * has PacketWriter make that room and fill it with header, fields, an optional STX with data, and
 * a trailer holding the checksum. Because the checks come before the writer exists, a call refused
 * with E_INVALIDARG leaves the vector as it was. Standard RTD packets use a shorter header without
 * count or checksum and can be spread over several calls. PlanRtdPieces writes no packet; it works
 * out at which offset each piece of a long payload starts.
 */
#include "RtdPackets.h"

#include <cassert>
#include <cstring>

#include "Zls.h"
#include "platform/codepage.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Indexed by field width, so 7 is the widest field FitsDecimal can check; that is the width of the
// header's count.
constexpr std::int64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
// The largest number that fits the seven digits of the header's count field.
constexpr std::size_t kMaxCount = 9999999;
// Size of the playback block in a data request: sign 2, display mode 1, repeat count 5, drive 1,
// two long names, frame 4. It must equal 13 + 2 * RTD_LONG_NAME, or the computed packet length no
// longer matches what is written.
constexpr std::size_t kRequestBlockLength = 77;
constexpr std::size_t kReservedSpaces = 8;

// Negative values are refused because the fields have no place for a sign. For width 2 the
// accepted range is 0 to 99.
bool FitsDecimal(std::int64_t value, std::size_t width) {
  return value >= 0 && value < kPowersOfTen[width];
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whether any of four UTF-16 units is a surrogate (0xD800-0xDFFF).
bool HoldsSurrogate(const char16_t* units) {
  constexpr std::uint64_t kOnes = 0x0001000100010001ull;
  constexpr std::uint64_t kTops = 0x8000800080008000ull;
  std::uint64_t word;
  std::memcpy(&word, units, sizeof word);
  // Keeps the top five bits of every unit, which are 11011 for a surrogate and for nothing else,
  // and then cancels that pattern. A lane becomes zero exactly when its unit is a surrogate:
  // 0xDC12 masks to 0xD800 and ends as 0.
  const std::uint64_t x = (word & 0xF800F800F800F800ull) ^ 0xD800D800D800D800ull;
  // The usual test for a zero lane. Subtracting 1 from 0 borrows and sets the top bit, and `~x`
  // discards lanes whose top bit was already set. A borrow may also mark the lane above a zero
  // one, which does no harm because only "some lane is zero" is asked.
  return ((x - kOnes) & ~x & kTops) != 0;
}

// Bytes of `text` in the ANSI code page: one per character, a surrogate pair
// being one character the code page lacks. Pairs cannot overlap, so they are
// counted without skipping; text without surrogates is passed over four
// units at a time.
std::size_t AnsiLength(std::u16string_view text) {
  // This count sizes the packet, so it must agree byte for byte with what NarrowInto writes. "a",
  // a surrogate pair and "b" are 4 units with 1 pair, which gives 3 bytes; a lone surrogate still
  // counts as one.
  std::size_t i = 0;
  while (i + 4 <= text.size() && !HoldsSurrogate(text.data() + i)) i += 4;
  std::size_t pairs = 0;
  // Resumes one unit before the point where the fast scan stopped. That unit belongs to a block
  // without surrogates, so it cannot add a pair. Writing the bound as i + 1 < size also keeps an
  // empty text from wrapping below zero.
  for (i = i > 0 ? i - 1 : 0; i + 1 < text.size(); ++i)
    pairs += static_cast<std::size_t>(IsHighSurrogate(text[i]) && IsLowSurrogate(text[i + 1]));
  return text.size() - pairs;
}

// Four UTF-16 units below 0x80 packed into their four bytes; false when one
// of them is not.
bool PackAscii(const char16_t* units, std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, units, sizeof word);
  if (word & 0xFF80FF80FF80FF80ull) return false;
  // Each unit's low byte is shifted down next to its neighbour: bits 16-23 move to 8-15, bits
  // 32-39 to 16-23 and bits 48-55 to 24-31. The bytes keep the order of the units in memory on
  // machines of either byte order.
  const std::uint32_t packed = static_cast<std::uint32_t>(
      (word & 0xFF) | ((word >> 8) & 0xFF00) | ((word >> 16) & 0xFF0000) |
      ((word >> 24) & 0xFF000000));
  std::memcpy(bytes, &packed, sizeof packed);
  return true;
}

// A single name over the short width switches the whole packet to the long command and the long
// fields. A name of exactly RTD_SHORT_NAME units still fits the short form. Length is measured in
// UTF-16 units, not in converted bytes.
bool NeedsLongNames(std::initializer_list<std::u16string_view> texts) {
  for (std::u16string_view text : texts)
    if (text.size() > RTD_SHORT_NAME) return true;
  return false;
}

// Writes one packet into the room its caller reserved. The caller has
// checked every value, so the writer only places them; Finish checks that
// the packet ends exactly where its computed length says.
class PacketWriter {
 public:
  // Appends after whatever `out` already holds, so several packets can be built into one vector.
  // The writer keeps raw pointers into that storage: nothing else may resize `out` while it is in
  // use, and the input spans must not view `out` itself, since the resize can move it.
  PacketWriter(std::vector<std::uint8_t>& out, std::size_t length)
      : out_(out), start_(out.size()) {
    out.resize(start_ + length);
    at_ = out.data() + start_;
    end_ = out.data() + out.size();
  }

  void Byte(std::uint8_t byte) {
    assert(at_ < end_);
    *at_++ = byte;
  }

  // Writes the digits from right to left, which produces the leading zeros: 42 in width 5 becomes
  // "00042". Digits beyond the width would be dropped silently, hence the FitsDecimal checks in
  // the builders.
  void Decimal(std::int64_t value, std::size_t width) {
    assert(at_ + width <= end_);
    for (std::size_t i = width; i > 0; --i) {
      at_[i - 1] = static_cast<std::uint8_t>('0' + value % 10);
      value /= 10;
    }
    at_ += width;
  }

  // Left-justified, space-padded, cut after `width` bytes.
  void Text(std::u16string_view text, std::size_t width) {
    assert(at_ + width <= end_);
    std::uint8_t* const fieldEnd = at_ + width;
    // NarrowInto advances at_ by the bytes it wrote, so the padding loop fills only what is left
    // of the field. An empty text gives a field of spaces.
    NarrowInto(text, fieldEnd);
    while (at_ < fieldEnd) *at_++ = ' ';
  }

  // The whole text, whose length the caller counted with AnsiLength.
  void VariableText(std::u16string_view text) { NarrowInto(text, end_); }

  // A field of exactly one byte, used for drive letters and the window command. Only the first
  // character is taken, so "C:" gives "C", and an empty text gives a space to keep the later
  // fields in place.
  void Character(std::u16string_view text) {
    if (text.empty()) {
      Byte(' ');
      return;
    }
    std::uint8_t* const fieldEnd = at_ + 1;
    NarrowInto(text, fieldEnd);
  }

  void Spaces(std::size_t width) {
    assert(at_ + width <= end_);
    for (std::size_t i = 0; i < width; ++i) *at_++ = ' ';
  }

  void Bytes(std::span<const std::uint8_t> bytes) {
    assert(at_ + bytes.size() <= end_);
    if (!bytes.empty()) std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }

  // Writes 13 bytes: SYN, the response digit, seven count digits, SOH and three command digits.
  // Together with the 4 bytes of Trailer this is the 17 bytes of framing contained in each fixed
  // length below.
  void Header(std::int32_t response, std::size_t count, std::int32_t command) {
    Byte(RTD_SYN);
    Decimal(response, 1);
    Decimal(static_cast<std::int64_t>(count), 7);
    Byte(RTD_SOH);
    Decimal(command, 3);
  }

  // EOT, checksum and ETB; the packet is then complete.
  void Trailer() {
    Byte(RTD_EOT);
    // The sum starts after SYN, at the response digit, and includes the EOT just written; the
    // checksum digits and ETB are not part of it. EOT must therefore be written before the sum is
    // taken.
    const std::uint8_t* first = out_.data() + start_ + 1;
    const std::uint8_t sum = RtdChecksum(std::span<const std::uint8_t>(first, at_));
    // High digit first, in upper case: a sum of 0xA5 is sent as "A5".
    Byte(static_cast<std::uint8_t>(kHexDigits[sum >> 4]));
    Byte(static_cast<std::uint8_t>(kHexDigits[sum & 0x0F]));
    Byte(RTD_ETB);
    Finish();
  }

  void Finish() const { assert(at_ == end_); }

 private:
  // Narrows characters until the text or the room up to `limit` ends; runs
  // of ASCII go four characters at a time.
  void NarrowInto(std::u16string_view text, std::uint8_t* limit) {
    std::size_t i = 0;
    while (i < text.size() && at_ < limit) {
      // The fast path needs four units left in the text and four bytes left in the field. Near the
      // end of either one, or at a non-ASCII unit, the code below handles one character and the
      // loop then tries the fast path again.
      if (i + 4 <= text.size() && at_ + 4 <= limit && PackAscii(text.data() + i, at_)) {
        i += 4;
        at_ += 4;
        continue;
      }
      const char16_t unit = text[i++];
      if (unit < 0x80) {
        *at_++ = static_cast<std::uint8_t>(unit);
        continue;
      }
      // Steps over the low half so that a pair yields one "?" and not two, as AnsiLength assumed.
      if (IsHighSurrogate(unit) && i < text.size() && IsLowSurrogate(text[i])) ++i;
      // A negative result stands for a character the code page lacks, which is written as "?".
      // Each pass through here emits exactly one byte.
      const int byte = platform::WideToAnsiByte(unit);
      *at_++ = byte < 0 || IsHighSurrogate(unit) ? '?' : static_cast<std::uint8_t>(byte);
    }
  }

  std::vector<std::uint8_t>& out_;
  std::size_t start_;
  std::uint8_t* at_;
  std::uint8_t* end_;
};

// The builders with a fixed command pass 0 for `command`, so that only the response digit is
// really tested; those that receive the command from their caller pass it on.
bool ValidHeader(std::int32_t response, std::int32_t command) {
  return FitsDecimal(response, 1) && FitsDecimal(command, 3);
}

}  // namespace

// Sum of all bytes modulo 256; an empty span gives 0. The order of the bytes does not affect the
// result, so neither does the machine's byte order.
std::uint8_t RtdChecksum(std::span<const std::uint8_t> bytes) noexcept {
  // Eight bytes at a time in 16-bit lanes, which cannot overflow within a
  // block of 128 words (128 x 2 x 255 < 65536).
  constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFull;
  constexpr std::size_t kBlockWords = 128;
  std::uint64_t total = 0;
  std::size_t at = 0;
  while (bytes.size() - at >= 8) {
    std::uint64_t lanes = 0;
    for (std::size_t word = 0; word < kBlockWords && bytes.size() - at >= 8; ++word, at += 8) {
      std::uint64_t value;
      std::memcpy(&value, bytes.data() + at, sizeof value);
      // Adds the even and the odd bytes of the word separately, each into its own 16-bit lane, so
      // a lane grows by at most 510 per word.
      lanes += (value & kLanes) + ((value >> 8) & kLanes);
    }
    // Folds the four lanes into the total before the next block starts again from zero; without
    // this a longer run could carry from one lane into its neighbour.
    total += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
  }
  for (; at < bytes.size(); ++at) total += bytes[at];
  return static_cast<std::uint8_t>(total);
}

HRESULT BuildBlankSign(std::int32_t response, std::int32_t sign, std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, 0) || !FitsDecimal(sign, 2)) return E_INVALIDARG;
  // 17 bytes of framing plus 2 for the sign. The length has to be changed along with the fields
  // written below.
  PacketWriter packet(out, 19);
  packet.Header(response, 0, ZLPC_ERTD_BLANKSIGN);
  packet.Decimal(sign, 2);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildSignDimming(std::int32_t response, std::int32_t sign, std::int32_t dimming,
                         std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, 0) || !FitsDecimal(sign, 2) || !FitsDecimal(dimming, 2))
    return E_INVALIDARG;
  PacketWriter packet(out, 21);
  packet.Header(response, 0, ZLPC_ERTD_SIGNDIM);
  packet.Decimal(sign, 2);
  packet.Decimal(dimming, 2);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildStartSequence(std::int32_t response, std::int32_t sign, std::int32_t displayMode,
                           std::int32_t numTimes, std::u16string_view drive,
                           std::u16string_view library, std::u16string_view sequence,
                           std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, 0) || !FitsDecimal(sign, 2) || !FitsDecimal(displayMode, 1) ||
      !FitsDecimal(numTimes, 5))
    return E_INVALIDARG;
  // The caller does not choose between the short and long command; the lengths of the names do.
  // Names longer than the long width are cut by Text and not refused.
  const bool isLong = NeedsLongNames({library, sequence});
  const std::size_t width = isLong ? RTD_LONG_NAME : RTD_SHORT_NAME;
  // The 9 covers sign 2, display mode 1, repeat count 5 and drive 1.
  PacketWriter packet(out, ERTD_MIN_LENGTH + 9 + 2 * width);
  packet.Header(response, 0, isLong ? ZLPC_ERTD_LSTARTSEQ : ZLPC_ERTD_STARTSEQ);
  packet.Decimal(sign, 2);
  packet.Decimal(displayMode, 1);
  packet.Decimal(numTimes, 5);
  packet.Character(drive);
  packet.Text(library, width);
  packet.Text(sequence, width);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildSelectFrame(std::int32_t response, std::int32_t sign, std::int32_t frame,
                         std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, 0) || !FitsDecimal(sign, 2) || !FitsDecimal(frame, 4))
    return E_INVALIDARG;
  PacketWriter packet(out, 23);
  packet.Header(response, 0, ZLPC_ERTD_SELFRM);
  packet.Decimal(sign, 2);
  packet.Decimal(frame, 4);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildDataPacket(std::int32_t command, std::int32_t response, std::int32_t bufDest,
                        std::int32_t updateMode, std::int32_t offset,
                        std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  if (command != ZLPC_ERTD_DATA && command != ZLPC_ERTD_UDATA && command != ZLPC_ERTD_TSD)
    return E_INVALIDARG;
  // Only the unicode command states its payload length in the header, in bytes; the other two
  // write a count of zero, and so only this one needs the payload checked against kMaxCount.
  const bool counted = command == ZLPC_ERTD_UDATA;
  if (!ValidHeader(response, command) || !FitsDecimal(bufDest, 1) ||
      !FitsDecimal(updateMode, 1) || !FitsDecimal(offset, 5) ||
      (counted && data.size() > kMaxCount))
    return E_INVALIDARG;
  // The 25 is the framing of 17, the seven digits of buffer, update mode and offset, and the STX.
  // STX is written even when `data` is empty.
  PacketWriter packet(out, 25 + data.size());
  packet.Header(response, counted ? data.size() : 0, command);
  packet.Decimal(bufDest, 1);
  packet.Decimal(updateMode, 1);
  packet.Decimal(offset, 5);
  packet.Byte(RTD_STX);
  packet.Bytes(data);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildTextDataPacket(std::int32_t command, std::int32_t response, std::int32_t bufDest,
                            std::int32_t updateMode, std::int32_t offset, std::u16string_view text,
                            std::vector<std::uint8_t>& out) {
  // The unicode command is refused here because the text is narrowed to the ANSI code page, one
  // byte per character.
  if ((command != ZLPC_ERTD_DATA && command != ZLPC_ERTD_TSD) || !ValidHeader(response, command) ||
      !FitsDecimal(bufDest, 1) || !FitsDecimal(updateMode, 1) || !FitsDecimal(offset, 5))
    return E_INVALIDARG;
  PacketWriter packet(out, 25 + AnsiLength(text));
  packet.Header(response, 0, command);
  packet.Decimal(bufDest, 1);
  packet.Decimal(updateMode, 1);
  packet.Decimal(offset, 5);
  packet.Byte(RTD_STX);
  packet.VariableText(text);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildCaptureRtd(std::int32_t response, std::int32_t sign, std::u16string_view srcDrive,
                        std::u16string_view srcLib, std::u16string_view srcSeq,
                        std::int32_t srcFrame, std::u16string_view destDrive,
                        std::u16string_view destLib, std::u16string_view destSeq,
                        std::int32_t destFrame, std::int32_t delExisting,
                        std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, 0) || !FitsDecimal(sign, 2) || !FitsDecimal(srcFrame, 4) ||
      !FitsDecimal(destFrame, 4) || !FitsDecimal(delExisting, 1))
    return E_INVALIDARG;
  const bool isLong = NeedsLongNames({srcLib, srcSeq, destLib, destSeq});
  const std::size_t width = isLong ? RTD_LONG_NAME : RTD_SHORT_NAME;
  // The 13 covers sign 2, two drives of 1, two frames of 4 and the delete flag 1; the four names
  // share one width.
  PacketWriter packet(out, ERTD_MIN_LENGTH + 13 + 4 * width);
  packet.Header(response, 0, isLong ? ZLPC_ERTD_LCAPRTD : ZLPC_ERTD_CAPRTD);
  packet.Decimal(sign, 2);
  packet.Character(srcDrive);
  packet.Text(srcLib, width);
  packet.Text(srcSeq, width);
  packet.Decimal(srcFrame, 4);
  packet.Character(destDrive);
  packet.Text(destLib, width);
  packet.Text(destSeq, width);
  packet.Decimal(destFrame, 4);
  packet.Decimal(delExisting, 1);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildStartSchedule(std::int32_t response, std::int32_t sign, std::u16string_view drive,
                           std::u16string_view library, std::u16string_view schedule,
                           std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, 0) || !FitsDecimal(sign, 2)) return E_INVALIDARG;
  const bool isLong = NeedsLongNames({library, schedule});
  const std::size_t width = isLong ? RTD_LONG_NAME : RTD_SHORT_NAME;
  PacketWriter packet(out, ERTD_MIN_LENGTH + 3 + 2 * width);
  packet.Header(response, 0, isLong ? ZLPC_ERTD_LSTARTSCHD : ZLPC_ERTD_STARTSCHD);
  packet.Decimal(sign, 2);
  packet.Character(drive);
  packet.Text(library, width);
  packet.Text(schedule, width);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildEndSchedule(std::int32_t response, std::int32_t sign, std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, 0) || !FitsDecimal(sign, 2)) return E_INVALIDARG;
  PacketWriter packet(out, 19);
  packet.Header(response, 0, ZLPC_ERTD_ENDSCHD);
  packet.Decimal(sign, 2);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildBlankData(std::int32_t response, std::int32_t bufDest, std::int32_t updateMode,
                       std::span<const std::int32_t> offsets, std::span<const std::int32_t> lengths,
                       std::vector<std::uint8_t>& out) {
  constexpr std::size_t kPairs = 10;
  // Lists shorter than ten, or of unequal length, are filled up with zeros. Offsets {100, 200}
  // with lengths {10} give the pairs 100/10 and 200/0 followed by eight pairs 0/0.
  const auto value = [](std::span<const std::int32_t> values, std::size_t i) {
    return i < values.size() ? values[i] : 0;
  };
  if (!ValidHeader(response, 0) || !FitsDecimal(bufDest, 1) || !FitsDecimal(updateMode, 1))
    return E_INVALIDARG;
  // All ten pairs are checked before the writer grows `out`, so a bad value late in the list
  // cannot leave half a packet behind.
  for (std::size_t i = 0; i < kPairs; ++i)
    if (!FitsDecimal(value(offsets, i), 5) || !FitsDecimal(value(lengths, i), 5))
      return E_INVALIDARG;
  PacketWriter packet(out, 119);
  packet.Header(response, 0, ZLPC_ERTD_BLANKRTD);
  packet.Decimal(bufDest, 1);
  packet.Decimal(updateMode, 1);
  for (std::size_t i = 0; i < kPairs; ++i) {
    packet.Decimal(value(offsets, i), 5);
    packet.Decimal(value(lengths, i), 5);
  }
  packet.Trailer();
  return S_OK;
}

HRESULT BuildOpenWindow(std::int32_t response, std::int32_t sign, std::int32_t window,
                        char16_t windowCommand, std::int32_t row, std::int32_t column,
                        std::vector<std::uint8_t>& out) {
  // Row and column are checked and written only for 'M'. For other commands they may hold
  // anything, and the packet is 12 bytes shorter, 22 instead of 34.
  const bool moves = windowCommand == u'M';
  if (!ValidHeader(response, 0) || !FitsDecimal(sign, 2) || !FitsDecimal(window, 2) ||
      (moves && (!FitsDecimal(row, 6) || !FitsDecimal(column, 6))))
    return E_INVALIDARG;
  PacketWriter packet(out, moves ? 34 : 22);
  packet.Header(response, 0, ZLPC_ERTD_OPENWINDOW);
  packet.Decimal(sign, 2);
  packet.Decimal(window, 2);
  packet.Character(std::u16string_view(&windowCommand, 1));
  if (moves) {
    packet.Decimal(row, 6);
    packet.Decimal(column, 6);
  }
  packet.Trailer();
  return S_OK;
}

// `playback` may be null. Its block is then filled with the same number of spaces, so the offset,
// interface and format that follow stay at fixed positions either way.
HRESULT BuildRequestData(std::int32_t response, const RtdPlayback* playback,
                         std::int32_t rtdOffset, std::u16string_view interfaceName,
                         std::u16string_view format, bool append, std::u16string_view params,
                         std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, 0) || !FitsDecimal(rtdOffset, 5)) return E_INVALIDARG;
  if (playback && (!FitsDecimal(playback->sign, 2) || !FitsDecimal(playback->displayMode, 1) ||
                   !FitsDecimal(playback->numTimes, 5) || !FitsDecimal(playback->frame, 4)))
    return E_INVALIDARG;
  const std::size_t paramsLength = AnsiLength(params);
  PacketWriter packet(out, ERTD_MIN_LENGTH + kRequestBlockLength + 5 + 2 * RTD_LONG_NAME + 1 +
                               kReservedSpaces + 1 + paramsLength);
  packet.Header(response, 0, ZLPC_REQ_DATA);
  if (playback) {
    packet.Decimal(playback->sign, 2);
    packet.Decimal(playback->displayMode, 1);
    packet.Decimal(playback->numTimes, 5);
    packet.Character(playback->drive);
    packet.Text(playback->library, RTD_LONG_NAME);
    packet.Text(playback->sequence, RTD_LONG_NAME);
    packet.Decimal(playback->frame, 4);
  } else {
    packet.Spaces(kRequestBlockLength);
  }
  packet.Decimal(rtdOffset, 5);
  packet.Text(interfaceName, RTD_LONG_NAME);
  packet.Text(format, RTD_LONG_NAME);
  packet.Decimal(append ? 1 : 0, 1);
  packet.Spaces(kReservedSpaces);
  packet.Byte(RTD_STX);
  packet.VariableText(params);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildRequestInterfaceConfig(std::int32_t response, std::u16string_view interfaceName,
                                    std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, 0)) return E_INVALIDARG;
  PacketWriter packet(out, ERTD_MIN_LENGTH + RTD_LONG_NAME + kReservedSpaces);
  packet.Header(response, 0, ZLPC_REQ_INTCFG);
  packet.Text(interfaceName, RTD_LONG_NAME);
  packet.Spaces(kReservedSpaces);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildInterfaceConfig(std::int32_t response, std::u16string_view interfaceName,
                             std::u16string_view data, std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, 0)) return E_INVALIDARG;
  // The extra 1 is the STX, which is present even when `data` is empty.
  PacketWriter packet(out, ERTD_MIN_LENGTH + RTD_LONG_NAME + kReservedSpaces + 1 + AnsiLength(data));
  packet.Header(response, 0, ZLPC_INTCFG_DATA);
  packet.Text(interfaceName, RTD_LONG_NAME);
  packet.Spaces(kReservedSpaces);
  packet.Byte(RTD_STX);
  packet.VariableText(data);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildInterfaceSelection(std::int32_t response, std::u16string_view interfaceName,
                                std::u16string_view selName, std::u16string_view data,
                                std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, 0)) return E_INVALIDARG;
  PacketWriter packet(out, ERTD_MIN_LENGTH + 2 * RTD_LONG_NAME + kReservedSpaces + 1 +
                               AnsiLength(data));
  packet.Header(response, 0, ZLPC_INTSEL_DATA);
  packet.Text(interfaceName, RTD_LONG_NAME);
  packet.Text(selName, RTD_LONG_NAME);
  packet.Spaces(kReservedSpaces);
  packet.Byte(RTD_STX);
  packet.VariableText(data);
  packet.Trailer();
  return S_OK;
}

HRESULT BuildResponse(std::int32_t response, std::int32_t code, std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, 0) || !FitsDecimal(code, 2)) return E_INVALIDARG;
  PacketWriter packet(out, 19);
  packet.Header(response, 0, ZLPC_ERTD_RESPONSE);
  packet.Decimal(code, 2);
  packet.Trailer();
  return S_OK;
}

// Frames parameters the caller has already formatted; they are copied unchanged, and the command
// is checked only for fitting three digits. Without data the STX is left out too, unlike in
// BuildDataPacket.
HRESULT BuildGenericPacket(std::int32_t command, std::int32_t response,
                           std::span<const std::uint8_t> params,
                           std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  if (!ValidHeader(response, command)) return E_INVALIDARG;
  PacketWriter packet(out, ERTD_MIN_LENGTH + params.size() + (data.empty() ? 0 : 1 + data.size()));
  packet.Header(response, 0, command);
  packet.Bytes(params);
  if (!data.empty()) {
    packet.Byte(RTD_STX);
    packet.Bytes(data);
  }
  packet.Trailer();
  return S_OK;
}

HRESULT BuildSRtdPacket(std::int32_t changeFlag, std::int32_t frame, std::int32_t dimming,
                        std::span<const std::uint8_t> text, bool morePiecesFollow,
                        std::vector<std::uint8_t>& out) {
  if (!FitsDecimal(changeFlag, 1) || !FitsDecimal(dimming, 1) || frame < 0) return E_INVALIDARG;
  PacketWriter packet(out, SRTD_HEADER_LENGTH + text.size() + (morePiecesFollow ? 0 : 1));
  packet.Byte(RTD_CR);
  packet.Decimal(changeFlag, 1);
  // The frame number is split, last two digits first and the hundreds after the dimming code.
  // Change flag 1, frame 257 and dimming 3 give CR, "15732" and two spaces. Only the last three
  // digits of the frame are sent.
  packet.Decimal(frame % 100, 2);
  packet.Decimal(dimming, 1);
  packet.Decimal(frame % 1000 / 100, 1);
  packet.Spaces(2);
  packet.Bytes(text);
  // When more pieces follow, the packet stays open: the caller appends them with
  // BuildSRtdContinuation and closes with BuildSRtdEnd, which supplies the EOT left out here.
  if (!morePiecesFollow) packet.Byte(RTD_EOT);
  packet.Finish();
  return S_OK;
}

// Adds the bytes with no framing of their own, since they continue the text of an open packet.
// `piece` must not view `out`, whose storage the insertion may move.
void BuildSRtdContinuation(std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), piece.begin(), piece.end());
}

void BuildSRtdEnd(std::vector<std::uint8_t>& out) { out.push_back(RTD_EOT); }

HRESULT PlanRtdPieces(std::int32_t command, std::int32_t firstOffset,
                      std::span<const std::size_t> pieceBytes, std::vector<RtdPiece>& out) {
  if (command != ZLPC_ERTD_DATA && command != ZLPC_ERTD_UDATA && command != ZLPC_ERTD_TSD)
    return E_INVALIDARG;
  // Planned in a local vector, so `out` keeps its old contents if a later piece is refused. On
  // success `out` is replaced, not appended to as the packet builders do.
  std::vector<RtdPiece> plan;
  plan.reserve(pieceBytes.size());
  std::int64_t offset = firstOffset;
  for (std::size_t bytes : pieceBytes) {
    // Tests where a piece starts, not where it ends, so the last piece may reach beyond
    // RTD_MAX_OFFSET. The 64-bit offset cannot overflow before the test sees it.
    if (offset < 0 || offset > RTD_MAX_OFFSET || bytes > RTD_PIECE_BYTES) return E_INVALIDARG;
    plan.push_back({static_cast<std::int32_t>(offset), bytes});
    // For the unicode command the offset counts two-byte units and not bytes: after a piece of
    // 1000 bytes the next one starts 500 further on, while for the other commands it starts 1000
    // further on.
    offset += static_cast<std::int64_t>(command == ZLPC_ERTD_UDATA ? bytes / 2 : bytes);
  }
  out = std::move(plan);
  return S_OK;
}

HRESULT PlanRtdPieces(std::int32_t command, std::int32_t firstOffset, std::size_t totalBytes,
                      std::vector<RtdPiece>& out) {
  std::vector<std::size_t> pieces;
  // Cuts full pieces and leaves the remainder for the last: a total of 2 * RTD_PIECE_BYTES + 5
  // gives three pieces, the last of 5 bytes. A total of zero gives an empty plan and still
  // succeeds for a valid command.
  for (std::size_t left = totalBytes; left > 0;) {
    const std::size_t bytes = left < RTD_PIECE_BYTES ? left : RTD_PIECE_BYTES;
    pieces.push_back(bytes);
    left -= bytes;
  }
  return PlanRtdPieces(command, firstOffset, pieces, out);
}
