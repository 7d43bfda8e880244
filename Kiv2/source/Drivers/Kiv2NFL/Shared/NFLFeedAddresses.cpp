/*
 * Turns a season, a week index and a UTC instant into a feed address. ComposeScoresAddress takes
 * the season's table from WeekList, refuses what falls outside it, then joins the chosen host,
 * SeasonYear, the season part and the padded week number. LeadersAddress works on the finished
 * text alone, so it follows whatever host and week went in.
 */
#include "NFLFeedAddresses.h"

#include <string>

#include "CNFLDriver.h"
#include "platform/clock.h"

namespace {

constexpr const char16_t* kPreSeason[] = {u"1", u"2", u"3", u"4", u"5"};
constexpr const char16_t* kRegularSeason[] = {u"1",  u"2",  u"3",  u"4",  u"5",  u"6",
                                              u"7",  u"8",  u"9",  u"10", u"11", u"12",
                                              u"13", u"14", u"15", u"16", u"17"};
// These labels do not enter the address, which uses only the position: "Super Bowl" has index 3
// and becomes week "04".
constexpr const char16_t* kPostSeason[] = {u"Wild Card", u"Divisional Playoff",
                                           u"Conference Championship", u"Super Bowl"};
constexpr const char16_t* kSeasonParts[] = {u"pre", u"reg", u"post"};

std::u16string Decimal(long value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

int SeasonYear(std::time_t utc) {
  std::tm parts{};
  platform::UtcTime(utc, parts);
  const int year = parts.tm_year + 1900;
  // tm_mon counts from 0, so below 5 means January to May: 31 May 2006 gives 2005, 1 June 2006
  // gives 2006.
  return parts.tm_mon < 5 ? year - 1 : year;
}

std::optional<std::u16string> ComposeScoresAddress(LONG season, LONG weekIndex, bool useBackup,
                                                   std::time_t utc) {
  const auto weeks = WeekList(season);
  if (weeks.empty() || weekIndex < 0 || static_cast<size_t>(weekIndex) >= weeks.size())
    return std::nullopt;
  std::u16string week = Decimal(weekIndex + 1);
  if (week.size() < 2) week.insert(0, 1, u'0');
  // Indexing kSeasonParts is in range here because WeekList gives a non-empty list only for
  // seasons 0 to 2.
  return (useBackup ? CNFLDriver::BackupFeedHost() : CNFLDriver::FeedHost()) + u"/" +
         Decimal(SeasonYear(utc)) + u"/" + kSeasonParts[season] + u"/" + week + u"/scores.xml";
}

std::u16string LeadersAddress(std::u16string_view scoresAddress) {
  constexpr std::u16string_view from = u"scores", to = u"leaders";
  std::u16string text(scoresAddress);
  for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::span<const char16_t* const> WeekList(LONG season) {
  switch (season) {
    case 0: return kPreSeason;
    case 1: return kRegularSeason;
    case 2: return kPostSeason;
    default: return {};
  }
}
