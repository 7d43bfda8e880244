#include "EchoText.h"

#include "OutputConstants.h"
#include "platform/format.h"

using platform::FormatWide;

namespace {

// One block of the text. Fields are read against the end of the whole text,
// so a last short block gives shortened or empty fields.
class Block {
 public:
  Block(std::u16string_view text, size_t offset) : text_(text), offset_(offset) {}

  std::u16string_view Field(size_t offset, size_t length) const {
    const size_t start = offset_ + offset;
    // An empty field still points at text: a null one prints as "(null)".
    if (start >= text_.size()) return u"";
    return text_.substr(start, std::min(length, text_.size() - start));
  }
  // The first character of a field, a NUL for an empty one (printed as
  // nothing, as %c of a terminating zero would).
  char16_t First(size_t offset) const {
    const std::u16string_view field = Field(offset, 1);
    return field.empty() ? u'\0' : field.front();
  }

 private:
  std::u16string_view text_;
  size_t offset_;
};

std::u16string_view TrimRight(std::u16string_view text) {
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t' || text.back() == u'\r' ||
                           text.back() == u'\n' || text.back() == u'\v' || text.back() == u'\f'))
    text.remove_suffix(1);
  return text;
}

std::u16string Character(char16_t c) {
  return c == u'\0' ? std::u16string() : std::u16string(1, c);
}

std::u16string ScoresLine(const Block& b) {
  return FormatWide(u"%-*.*s  %*.*s    %-*.*s  %*.*s      %*.*s%s  %s%c%c", 20, 20, b.Field(25, 20),
                    3, 3, b.Field(72, 3), 20, 20, b.Field(50, 20), 3, 3, b.Field(75, 3), 2, 2,
                    b.Field(70, 2), b.Field(144, 1), b.Field(139, 5), u'\r', u'\n');
}

std::u16string FootballScoresLine(const Block& b, size_t clock) {
  return FormatWide(u"%-*.*s%-*.*s  %*.*s    %-*.*s%-*.*s  %*.*s      %*.*s  %s%c%c", 1, 1,
                    b.Field(42, 1), 20, 20, b.Field(20, 20), 3, 3, b.Field(40, 2), 1, 1,
                    b.Field(70, 1), 20, 20, b.Field(48, 20), 3, 3, b.Field(68, 2), 2, 2,
                    b.Field(71, 2), b.Field(clock, 5), u'\r', u'\n');
}

std::u16string ExpandedScoresLine(const Block& b) {
  return FormatWide(u"%-*.*s  %*.*s    %-*.*s  %*.*s      %*.*s%s  %s%c%c", 20, 20, b.Field(25, 20),
                    3, 3, b.Field(70, 3), 20, 20, b.Field(50, 20), 3, 3, b.Field(76, 3), 2, 2,
                    b.Field(99, 2), b.Field(178, 1), b.Field(189, 5), u'\r', u'\n');
}

// The fantasy-football blocks: a block without a name (a space where the
// name starts) is an empty slot of the page.
bool EmptyLeader(const Block& b) { return b.Field(15, 1) == u" "; }

std::u16string KickerLine(const Block& b) {
  if (EmptyLeader(b)) return u"\r\n";
  return FormatWide(u"%s. %s %s - %s/%s FG   %s/%s PAT   %s Points%c%c", Character(b.First(0)),
                    b.Field(15, 20), b.Field(55, 5), b.Field(62, 2), b.Field(64, 2), b.Field(66, 2),
                    b.Field(68, 2), b.Field(60, 2), u'\r', u'\n');
}

std::u16string PasserLine(const Block& b) {
  if (EmptyLeader(b)) return u"\r\n";
  // 69:2 (the passer's attempts) is in the block but not on the line.
  return FormatWide(u"%s. %s %s - %s/%s %s Yards,  %s TD, %s INT,  %s%c%c", Character(b.First(0)),
                    b.Field(15, 20), b.Field(55, 5), b.Field(60, 2), b.Field(62, 2), b.Field(64, 3),
                    b.Field(67, 1), b.Field(68, 1), b.Field(71, 5), u'\r', u'\n');
}

std::u16string CatchesLine(const Block& b, bool rushers) {
  if (EmptyLeader(b)) return u"\r\n";
  const std::u16string format = rushers
                                    ? u"%s. %s %s - %s Rushes   %s Yards   %s TD  Long:%s%c%c"
                                    : u"%s. %s %s - %s Rec   %s Yards    %s TD  Long:%s%c%c";
  return FormatWide(platform::RuntimeFormat<char16_t>{format}, Character(b.First(0)),
                    b.Field(15, 20), b.Field(55, 5), b.Field(60, 2), b.Field(62, 3),
                    b.Field(65, 1), b.Field(66, 2), u'\r', u'\n');
}

std::u16string BaseballLeaderLine(const Block& b) {
  const std::u16string_view number = TrimRight(b.Field(79, 2));
  const std::u16string_view player = TrimRight(b.Field(81, 20));
  const std::u16string_view team = TrimRight(b.Field(101, 5));
  const std::u16string name =
      team.empty() ? std::u16string(player) : FormatWide(u"%s (%s)", player, team);
  return FormatWide(u"%*.*s %-*.*s %-*.*s%c%c", 2, 2, number, 28, 28, name, 50, 50,
                    b.Field(126, 50), u'\r', u'\n');
}

template <class Line>
std::u16string Blocks(std::u16string_view text, size_t length, Line line) {
  std::u16string out;
  for (size_t offset = 0; offset < text.size(); offset += length) out += line(Block(text, offset));
  return out;
}

}  // namespace

std::u16string FormatEchoText(UINT message, std::u16string_view text) {
  switch (message) {
    case WM_OUTPUT_MDP_TEXT:
    case WM_OUTPUT_GAME_NOTE_TEXT:
      return std::u16string(text);
    case WM_OUTPUT_SCORES_TEXT:
      return Blocks(text, 301, ScoresLine);
    case WM_OUTPUT_NFL_SCORES_TEXT:
      return Blocks(text, 364, [](const Block& b) { return FootballScoresLine(b, 82); });
    case WM_OUTPUT_EXPANDED_NFL_TEXT:
      return Blocks(text, 1000, [](const Block& b) { return FootballScoresLine(b, 120); });
    case WM_OUTPUT_EXPANDED_SCORES_TEXT:
      return Blocks(text, 1000, ExpandedScoresLine);
    case WM_OUTPUT_FANTASY_KICKERS_TEXT:
      return Blocks(text, 70, KickerLine);
    case WM_OUTPUT_FANTASY_PASSERS_TEXT:
      return Blocks(text, 76, PasserLine);
    case WM_OUTPUT_FANTASY_RECEIVERS_TEXT:
      return Blocks(text, 68, [](const Block& b) { return CatchesLine(b, false); });
    case WM_OUTPUT_FANTASY_RUSHERS_TEXT:
      return Blocks(text, 68, [](const Block& b) { return CatchesLine(b, true); });
    case WM_OUTPUT_FANTASY_BASEBALL_TEXT:
      return Blocks(text, 200, BaseballLeaderLine);
    default:
      return {};
  }
}
