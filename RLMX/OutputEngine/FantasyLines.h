// The lines of the fantasy pages: the four fixed-width football lines, the
// 200-character baseball leader line and its statistics texts. The main
// dialog cuts the echoed pages at these lines' character positions, so the
// widths are a contract with it.
#pragma once

#include <cstddef>
#include <string>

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
