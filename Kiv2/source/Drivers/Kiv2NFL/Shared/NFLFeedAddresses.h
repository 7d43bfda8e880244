// The addresses of the NFL feed's two documents, composed from the season,
// the week and the server choice, and the weeks each season offers.
#pragma once

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.h"

// The year a season is named after at the UTC instant `utc`: the calendar
// year, the one before in January to May (a season begun in the autumn
// keeps its year until the end of May).
int SeasonYear(std::time_t utc);

// "<host>/<year>/<pre|reg|post>/<week, two digits from 01>/scores.xml" on
// the primary feed host, or the backup host with `useBackup`; none for a
// season outside 0 (pre-season), 1 (regular season) and 2 (post-season) or
// a week index outside that season's list.
std::optional<std::u16string> ComposeScoresAddress(LONG season, LONG weekIndex, bool useBackup,
                                                   std::time_t utc);

// The leaders document's address: the scores address with every "scores"
// replaced by "leaders", as the driver's own feed opening does.
std::u16string LeadersAddress(std::u16string_view scoresAddress);

// The week entries a season shows, in order; empty for an unknown season.
std::span<const char16_t* const> WeekList(LONG season);
