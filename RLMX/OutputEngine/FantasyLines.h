// The lines of the fantasy pages: the four fixed-width football lines, the
// 200-character baseball leader line and its statistics texts. The main
// dialog cuts the echoed pages at these lines' character positions, so the
// widths are a contract with it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "FantasyBaseballLeader.h"
#include "FantasyFootballLeader.h"

inline constexpr size_t kFantasyKickerLineWidth = 70;
inline constexpr size_t kFantasyPasserLineWidth = 76;
inline constexpr size_t kFantasyReceiverLineWidth = 68;
inline constexpr size_t kFantasyRusherLineWidth = 68;
inline constexpr size_t kFantasyBaseballLineWidth = 200;
inline constexpr size_t kFantasyStatisticsWidth = 50;

// Name, team and the category's statistics; texts cut or padded to their
// fields, the statistics right-aligned.
std::u16string FantasyKickerLine(const FantasyFootballLeader& leader);
std::u16string FantasyPasserLine(const FantasyFootballLeader& leader);
std::u16string FantasyReceiverLine(const FantasyFootballLeader& leader);
std::u16string FantasyRusherLine(const FantasyFootballLeader& leader);

// "2-4, HR, 3 RBI": hits and at bats, then each counted item, a count of
// exactly 1 as the bare item. Not cut.
std::u16string FantasyBatterStatistics(const FantasyBaseballLeader& leader);
// "W, 6.2 IP, 5 H, 2 ER, BB, 7 K": the decision, innings in thirds, hits,
// earned runs, walks and strikeouts. Not cut.
std::u16string FantasyPitcherStatistics(const FantasyBaseballLeader& leader);

// The leader's 200-character line with `statistics` cut to its 50
// characters. A final game's half-inning is emptied in the leader itself
// first, so the sign shows neither letter nor star; it stays so until the
// next refresh refills the list.
std::u16string FantasyBaseballLine(FantasyBaseballLeader& leader, const std::u16string& statistics);

// Each football area of the sign holds 25 lines, and the rank text 25
// entries per category: a longer page would run into the next area and
// shift the later categories' ranks.
inline constexpr LONG kFantasyAreaLines = 25;

// One page of a ranked leader list appended to `page`: from `position`
// (brought back to 0 when it is past the list, the 25th leader or the
// `topLeaders`-th) up to `lines` leaders while within the list and
// `topLeaders`, then blank lines of `lineWidth` up to `lines`. The position
// moves past the leaders shown; answers their 0-based indexes.
template <typename Leader>
std::vector<size_t> AppendRankedPage(std::vector<Leader>& list, LONG& position, LONG lines,
                                     LONG topLeaders, size_t lineWidth,
                                     const std::function<std::u16string(Leader&)>& format,
                                     std::u16string& page) {
  const LONG length = static_cast<LONG>(std::min<size_t>(list.size(), 0x7FFFFFFF));
  if (position < 0 || position >= length || position >= kFantasyAreaLines ||
      position >= topLeaders)
    position = 0;
  std::vector<size_t> written;
  for (LONG line = 0; line < lines && position < length && position < topLeaders; ++line) {
    page += format(list[static_cast<size_t>(position)]);
    written.push_back(static_cast<size_t>(position));
    ++position;
  }
  for (LONG line = static_cast<LONG>(written.size()); line < lines; ++line)
    page.append(lineWidth, u' ');
  return written;
}

// One football tick's texts: the kicker, passer, receiver and rusher pages
// and the rank text (25 two-character entries per category, in that order).
struct FantasyFootballPages {
  std::array<std::u16string, 4> pages;
  std::u16string ranks;
};
// The four lists in that order, each paged from its position, which moves
// on; at most 25 `lines` per page.
FantasyFootballPages FormatFantasyFootballPages(
    const std::array<std::vector<FantasyFootballLeader>*, 4>& lists,
    const std::array<LONG*, 4>& positions, LONG lines, LONG topLeaders);
