/*
 * Turns the seven-segment bytes and flag bits of a scoreboard frame into characters at fixed text
 * positions. The entry point settles the kind and the frame length first, then wraps the pointers
 * in a TennisText and hands it to the conversion for that kind. Put checks no bounds, so each
 * group of writes relies on the Fits call before it.
 */
#include "MdpTennis.h"

#include "MdpCharacterTables.h"

namespace {

constexpr int kDone = 0;
constexpr int kTooSmall = 10;
constexpr int kUnknownKind = 20;

// The steps write in a fixed order and stop at the first one the buffer
// cannot hold, so a short buffer keeps what fitted.
class TennisText {
 public:
  TennisText(const std::uint8_t* frame, char* text, int size) noexcept
      : frame_(frame), text_(text), size_(size) {}

  // `minimum` is the highest position about to be written plus one; a negative size fails every
  // such test.
  bool Fits(int minimum) const noexcept { return size_ >= minimum; }
  void Put(int position, char character) noexcept { text_[position] = character; }
  // A pattern that matches no character puts a zero byte into the text, which ends it for code
  // that reads it as a C string.
  void Decode(int position, int frameByte) noexcept {
    Put(position, MdpDecodeSevenSegment(frame_[frameByte]));
  }
  void Text(int position, const char* characters) noexcept {
    for (; *characters; ++characters) Put(position++, *characters);
  }
  bool Bit(int frameByte, int bit) const noexcept { return (frame_[frameByte] >> bit & 1) != 0; }

 private:
  const std::uint8_t* frame_;
  char* text_;
  int size_;
};

// A player's serve marker: ">" and "SERVE", or spaces; the position
// between them is the caller's.
void Serve(TennisText& text, int position, bool serving) {
  // Writes `position` and `position + 2` to `position + 6`: at 200 that is 200 and 202 to 206,
  // hence the Fits(207) before it.
  text.Put(position, serving ? '>' : ' ');
  text.Text(position + 2, serving ? "SERVE" : "     ");
}

int ConvertCourt(TennisText& text) {
  if (!text.Fits(111)) return kTooSmall;
  text.Text(107, "  ");
  text.Decode(109, 5);
  text.Decode(110, 6);
  if (!text.Fits(115)) return kTooSmall;
  text.Text(111, "  ");
  text.Decode(113, 13);
  text.Decode(114, 14);
  if (!text.Fits(207)) return kTooSmall;
  Serve(text, 200, text.Bit(12, 0));
  if (!text.Fits(214)) return kTooSmall;
  Serve(text, 207, text.Bit(12, 1));
  if (!text.Fits(229)) return kTooSmall;
  text.Decode(227, 1);
  text.Decode(228, 2);
  if (!text.Fits(231)) return kTooSmall;
  text.Decode(229, 3);
  text.Decode(230, 4);
  // The two players' set scores, one pair of positions per set.
  for (int set = 0; set < 5; ++set) {
    // Set 0 writes 233 and 234 and needs 235 bytes; set 4 writes 241 and 242 and needs 243.
    if (!text.Fits(235 + 2 * set)) return kTooSmall;
    text.Put(233 + 2 * set, ' ');
    text.Decode(234 + 2 * set, 7 + set);
  }
  for (int set = 0; set < 5; ++set) {
    if (!text.Fits(249 + 2 * set)) return kTooSmall;
    text.Put(247 + 2 * set, ' ');
    text.Decode(248 + 2 * set, 15 + set);
  }
  if (!text.Fits(263)) return kTooSmall;
  text.Put(260, text.Bit(12, 4) ? '*' : ' ');
  text.Put(261, text.Bit(12, 5) ? '*' : ' ');
  text.Put(262, text.Bit(12, 7) ? '*' : ' ');
  return kDone;
}

int ConvertKind74(TennisText& text) {
  if (!text.Fits(229)) return kTooSmall;
  text.Decode(227, 5);
  text.Decode(228, 6);
  if (!text.Fits(231)) return kTooSmall;
  text.Decode(229, 7);
  text.Decode(230, 8);
  return kDone;
}

}  // namespace

char MdpDecodeSevenSegment(std::uint8_t segments) noexcept {
  // Drops the decimal point, so 0x86 is looked up as 0x06 and reads as "1".
  const std::uint8_t pattern = segments & 0x7F;
  for (int i = 0; i < MDP_SEVEN_SEGMENT_COUNT; ++i)
    if (kMdpSevenSegment[i] == pattern) return static_cast<char>(MDP_SEVEN_SEGMENT_FIRST + i);
  return 0;
}

int ConvertMdpToRtdTennis(const std::uint8_t* frame, std::size_t frameLength, char* text,
                          int textSize, int* court) noexcept {
  if (!frame || frameLength < 1) return kUnknownKind;
  const int kind = frame[0];
  const bool courtFrame = kind >= 11 && kind <= 18;
  if (!courtFrame && kind != 74) return kUnknownKind;
  // Lets the conversions index the frame unchecked: a court reads up to byte 19, kind 74 up to
  // byte 8.
  if (frameLength < (courtFrame ? MDP_TENNIS_COURT_FRAME : MDP_TENNIS_KIND74_FRAME))
    return kUnknownKind;
  // Past this test the court is stored before any text is tried, so it is set even when the text
  // turns out too small.
  if (!text || !court) return kTooSmall;
  *court = courtFrame ? kind - 11 : -1;
  TennisText converted(frame, text, textSize);
  return courtFrame ? ConvertCourt(converted) : ConvertKind74(converted);
}
