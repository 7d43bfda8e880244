#include "GameNoteText.h"

#include <algorithm>
#include <array>

#include "platform/format.h"
#include "platform/wstring.h"

namespace {

bool Contains(std::u16string_view text, std::u16string_view key) {
  return text.find(key) != std::u16string_view::npos;
}

// Grows the line by a blank at each end per pass until it is `chars` wide;
// the one surplus blank of an odd difference goes from the end (the last
// line) or from the start (every other line).
std::u16string CentreLine(std::u16string_view text, size_t chars, bool dropFromEnd) {
  std::u16string line(text);
  size_t added = 0;
  while (line.size() + 2 * added < chars) ++added;
  line.insert(0, added, u' ');
  line.append(added, u' ');
  if (line.size() > chars) {
    if (dropFromEnd)
      line.resize(chars);
    else
      line.erase(0, line.size() - chars);
  }
  return line;
}

// Blanks only: the note's leading tabs and line ends are part of its text.
std::u16string_view TrimLeadingBlanks(std::u16string_view text) {
  const size_t first = text.find_first_not_of(u' ');
  return first == std::u16string_view::npos ? std::u16string_view() : text.substr(first);
}

// A key's leading and trailing blanks are part of it.
constexpr std::array<std::u16string_view, 9> kTsnKeys = {
    u" ENTERS THE GAME", u" ENTERED THE GAME", u" STARTS THE INNING", u" HOMERUN", u" HOME RUN",
    u" HOME-RUN",        u" GRAND SLAM",        u" SCORE",             u" SCORING ",
};

constexpr std::array<std::u16string_view, 14> kMlbKeys = {
    u"GAME CALLED ",       u"GAME IS DELAYED", u" EJECTED ",     u"FINAL SCORE ",
    u"GAME OVER ",         u" HOME RUN ",      u" INJURED ",     u"RELIEVES",
    u" POSTPONED ",        u"GAME IS RESUMING ", u" SCORE ",     u" STEALS HOME ",
    u"GAME SUSPENDED ",    u"TRIPLE PLAY",
};

template <size_t N>
bool ContainsAny(std::u16string_view text, const std::array<std::u16string_view, N>& keys) {
  for (std::u16string_view key : keys)
    if (Contains(text, key)) return true;
  return false;
}

// The Basic level's rules; false rejects the note. The cut point is the
// first one anywhere in the text, team names included.
bool ApplyBasicRules(GameNoteStyle style, std::u16string& text) {
  if (style == GameNoteStyle::TSN) {
    if (ContainsAny(text, kTsnKeys)) {
      const size_t stop = text.find(u". ");
      if (stop != std::u16string::npos) text.resize(stop + 1);
      return true;
    }
    return Contains(text, u"NOTE: ");
  }
  if (!ContainsAny(text, kMlbKeys)) return false;
  const size_t dashes = text.find(u" -- ");
  if (dashes != std::u16string::npos) text.resize(dashes + 1);
  return true;
}

}  // namespace

std::u16string FormatMatrixText(std::u16string_view text, LONG lines, LONG chars) {
  if (lines < 1 || chars < 1) return {};
  const size_t width = static_cast<size_t>(chars);
  const size_t needed = text.size() / width + 1;
  if (needed > static_cast<size_t>(lines)) return {};
  const LONG top = std::max<LONG>(0, lines / 2 - static_cast<LONG>(needed / 2) - 1);

  std::u16string block(static_cast<size_t>(top) * width, u' ');
  LONG counted = 0;
  size_t start = 0;
  size_t end = width;
  while (end < text.size()) {
    size_t blank = end;
    while (blank > start && text[blank] != u' ') --blank;
    if (blank == start) return {};  // a word longer than a line
    block += CentreLine(text.substr(start, blank - start), width, false);
    ++counted;
    start = blank;
    end = blank + width;
  }
  block += CentreLine(text.substr(start), width, true);

  const LONG used = top + counted;
  if (used <= lines) block.append(static_cast<size_t>(lines - used + 1) * width, u' ');
  return block;
}

std::u16string FormatGameNote(GameNoteStyle style, const GameRecord& game, LONG lines,
                              LONG chars, LONG level) {
  std::u16string_view stored = game.GAMENOTE;
  const bool keepsLead =
      style == GameNoteStyle::MLB &&
      (stored.starts_with(u"Final score") || stored.starts_with(u"Game over"));

  std::u16string note(stored);
  if (style == GameNoteStyle::TSN) {
    const size_t marker = note.find(u"** CONFIRMED **");
    if (marker != std::u16string::npos) note.erase(marker, 15);
  }
  note = std::u16string(TrimLeadingBlanks(note));
  if (note.empty()) return {};
  if (style == GameNoteStyle::MLB && !keepsLead) {
    const size_t colon = note.find(u':');
    if (colon != std::u16string::npos) note.erase(0, colon + 1);
  }

  std::u16string display = platform::ToUpper(
      platform::FormatWide(u"%s AT %s: ", game.VTEAMINFO_VNAME, game.HTEAMINFO_HNAME) + note);
  if (level == 1) {
    if (!ApplyBasicRules(style, display)) return {};
  } else if (level != 2) {
    return {};
  }
  return FormatMatrixText(display, lines, chars);
}

std::u16string BreakNoteLines(std::u16string_view block, LONG chars) {
  std::u16string text(block);
  if (chars < 1) return text;
  const size_t width = static_cast<size_t>(chars);
  for (size_t at = width; at < text.size(); at += width + 2) text.insert(at, u"\r\n");
  return text;
}
