/*
 * Lays out fantasy leaders as lines of fixed-width columns without separators, so a field is known
 * only by its place in the line. A football line starts with the shared identity columns, to which
 * the formatter of its list adds the statistics. The page function pairs each of four lists with
 * its formatter and width by index, and gathers the ranks of all four in one string. A baseball
 * line takes two steps: the batter or pitcher statistics are worded first, then passed in with the
 * leader to be set among the game and player columns.
 */
#include "FantasyLines.h"

#include <string_view>

#include "RecordText.h"
#include "platform/format.h"

namespace {

// The characters of a game's status code; "T" and "B" of the half-inning
// are not among them.
constexpr std::u16string_view kStatusCharacters = u"FPDRCS1234567890";

void Left(std::u16string& line, std::u16string_view text, size_t width) {
  line += FixedWidth(text, width, FieldAlign::Left);
}
void Right(std::u16string& line, std::u16string_view text, size_t width) {
  line += FixedWidth(text, width, FieldAlign::Right);
}

// The columns take 15 + 20 + 20 + 5 = 60 characters. `width` is that of the caller's whole line,
// reserved here so that adding the statistics needs no new allocation.
std::u16string Identity(const FantasyFootballLeader& leader, size_t width) {
  std::u16string line;
  line.reserve(width);
  Left(line, leader.FIRST_NAME, 15);
  Left(line, leader.LAST_NAME, 20);
  Left(line, leader.LONGNAME, 20);
  Left(line, leader.SHORTNAME, 5);
  return line;
}

// ", HR" for exactly one, ", 3 HR" above one, nothing else.
void AppendCount(std::u16string& text, LONG count, std::u16string_view item) {
  if (count == 1)
    text += u", " + std::u16string(item);
  else if (count > 1)
    text += platform::FormatWide(u", %d ", count) + std::u16string(item);
}

}  // namespace

// Ten characters of statistics follow the 60 of the identity. A changed column must be matched in
// kFantasyKickerLineWidth, which the page function uses for this list; the same holds for the
// other three formatters and their widths.
std::u16string FantasyKickerLine(const FantasyFootballLeader& leader) {
  std::u16string line = Identity(leader, kFantasyKickerLineWidth);
  Right(line, leader.POINTS, 2);
  Right(line, leader.FG_CONV, 2);
  Right(line, leader.FG_ATT, 2);
  Right(line, leader.PA_CONV, 2);
  Right(line, leader.PA_ATT, 2);
  return line;
}

std::u16string FantasyPasserLine(const FantasyFootballLeader& leader) {
  std::u16string line = Identity(leader, kFantasyPasserLineWidth);
  Right(line, leader.PASS_COMP, 2);
  Right(line, leader.PASS_ATT, 2);
  Right(line, leader.PASS_YDS, 3);
  Right(line, leader.PASS_TD, 1);
  Right(line, leader.PASS_INT, 1);
  Right(line, leader.PASS_LONG, 2);
  Right(line, leader.PASS_RATING, 5);
  return line;
}

std::u16string FantasyReceiverLine(const FantasyFootballLeader& leader) {
  std::u16string line = Identity(leader, kFantasyReceiverLineWidth);
  Right(line, leader.REC, 2);
  Right(line, leader.REC_YDS, 3);
  Right(line, leader.REC_TD, 1);
  Right(line, leader.REC_LONG, 2);
  return line;
}

std::u16string FantasyRusherLine(const FantasyFootballLeader& leader) {
  std::u16string line = Identity(leader, kFantasyRusherLineWidth);
  Right(line, leader.RUSH_ATT, 2);
  Right(line, leader.RUSH_YDS, 3);
  Right(line, leader.RUSH_TD, 1);
  Right(line, leader.RUSH_LONG, 2);
  return line;
}

// Hits and at-bats are given even when zero, the rest only when above zero: 2 hits in 4 at-bats
// with one home run and 3 runs batted in read "2-4, HR, 3 RBI".
std::u16string FantasyBatterStatistics(const FantasyBaseballLeader& leader) {
  std::u16string text = platform::FormatWide(u"%d-%d", leader.B_HITS, leader.B_AB);
  AppendCount(text, leader.B_HR, u"HR");
  AppendCount(text, leader.B_DOUBLES, u"2B");
  AppendCount(text, leader.B_TRIPLES, u"3B");
  AppendCount(text, leader.B_BB, u"BB");
  AppendCount(text, leader.B_RBI, u"RBI");
  AppendCount(text, leader.B_RUNS, u"R");
  AppendCount(text, leader.B_SB, u"SB");
  return text;
}

std::u16string FantasyPitcherStatistics(const FantasyBaseballLeader& leader) {
  std::u16string text;
  // The loss before the save: a pitcher credited with both lost the game.
  if (leader.P_W > 0)
    text = u"W, ";
  else if (leader.P_L > 0)
    text = u"L, ";
  else if (leader.P_S > 0)
    text = u"S, ";
  // P_IP counts thirds of an inning, so 20 gives "6.2 IP". Hits and earned runs are written even
  // at zero, unlike the walks and strikeouts after them.
  text += platform::FormatWide(u"%d.%d IP", leader.P_IP / 3, leader.P_IP % 3);
  text += platform::FormatWide(u", %d H", leader.P_HA);
  text += platform::FormatWide(u", %d ER", leader.P_ER);
  AppendCount(text, leader.P_BB, u"BB");
  AppendCount(text, leader.P_K, u"K");
  return text;
}

std::u16string FantasyBaseballLine(FantasyBaseballLeader& leader,
                                   const std::u16string& statistics) {
  // Changes the caller's record, which is why the leader isn't const: with the inning at "F", the
  // half-inning column and both marks below come out blank.
  if (leader.COMP_INNING == u"F") leader.COMP_TOP_BOTTOM.clear();
  std::u16string line;
  line.reserve(kFantasyBaseballLineWidth);
  Left(line, leader.LEAGUE_LGNAME, 20);
  Left(line, leader.VTEAM_VNAME, 5);
  Left(line, leader.VTEAM_VLONGNAME, 20);
  Left(line, leader.HTEAM_HNAME, 5);
  Left(line, leader.HTEAM_HLONGNAME, 20);
  Left(line, leader.COMP_VSCORE, 2);
  Left(line, leader.COMP_HSCORE, 2);
  Left(line, StatusCode(leader.COMP_INNING, kStatusCharacters), 2);
  Left(line, leader.COMP_TOP_BOTTOM, 1);
  // Two mark columns, one for each half: "T" gives "* ", "B" gives " *", anything else two blanks.
  line += leader.COMP_TOP_BOTTOM == u"T" ? u'*' : u' ';
  line += leader.COMP_TOP_BOTTOM == u"B" ? u'*' : u' ';
  Left(line, leader.PLR_PLAYERNUM, 2);
  Left(line, leader.PLR_PLAYERNAME, 20);
  Left(line, leader.PLRTEAM_TMSHORTNAME, 5);
  Left(line, leader.PLRTEAM_TMLONGNAME, 20);
  Left(line, statistics, kFantasyStatisticsWidth);
  // The columns before the statistics take 126 characters. Together with the statistics they must
  // not exceed the line width: the subtraction is unsigned and would wrap to a huge count.
  line.append(kFantasyBaseballLineWidth - line.size(), u' ');
  return line;
}

FantasyFootballPages FormatFantasyFootballPages(
    const std::array<std::vector<FantasyFootballLeader>*, 4>& lists,
    const std::array<LONG*, 4>& positions, LONG lines, LONG topLeaders) {
  using Format = std::u16string (*)(const FantasyFootballLeader&);
  // The order here, in kWidths and in the caller's `lists` and `positions` must be the same:
  // kickers, passers, receivers, rushers. Only the index ties them together.
  static constexpr std::array<Format, 4> kFormats = {FantasyKickerLine, FantasyPasserLine,
                                                     FantasyReceiverLine, FantasyRusherLine};
  static constexpr std::array<size_t, 4> kWidths = {
      kFantasyKickerLineWidth, kFantasyPasserLineWidth, kFantasyReceiverLineWidth,
      kFantasyRusherLineWidth};
  // Must come before the reserve below, where a negative count cast to size_t would ask for an
  // enormous buffer.
  lines = std::clamp<LONG>(lines, 0, kFantasyAreaLines);
  FantasyFootballPages texts;
  texts.ranks.reserve(4 * 2 * kFantasyAreaLines);
  for (size_t n = 0; n < lists.size(); ++n) {
    texts.pages[n].reserve(static_cast<size_t>(lines) * kWidths[n]);
    const Format format = kFormats[n];
    const std::vector<size_t> written = AppendRankedPage<FantasyFootballLeader>(
        *lists[n], *positions[n], lines, topLeaders, kWidths[n],
        [format](FantasyFootballLeader& leader) { return format(leader); }, texts.pages[n]);
    for (size_t index : written) {
      // `written` holds positions counted from 0 in the whole list, so ranks run on from page to
      // page: index 8 becomes " 9", index 24 becomes "25".
      const size_t rank = index + 1;
      // "%*d" of width 2: a page starts within the first 25 and holds at
      // most 25, so a rank has two digits at most.
      texts.ranks += rank < 10 ? u' ' : static_cast<char16_t>(u'0' + rank / 10);
      texts.ranks += static_cast<char16_t>(u'0' + rank % 10);
    }
    // Blanks fill each list's ranks up to kFantasyAreaLines pairs, even when `lines` is smaller,
    // so the next list's ranks start at the same offset however short this page is.
    texts.ranks.append(2 * (static_cast<size_t>(kFantasyAreaLines) - written.size()), u' ');
  }
  return texts;
}
