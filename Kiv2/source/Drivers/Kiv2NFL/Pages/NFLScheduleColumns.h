// The NFL schedule page as data: the 81 columns of FB_COMPETITIONS for
// league "1", the game record's field order and the tracked form of its
// writes.
#pragma once

#include "LeagueSchedule.h"

constexpr int IDC_NFL_SCHEDULE_LIST = 228;
constexpr int IDC_NFL_SCHEDULE_ADD = 230;
constexpr int IDC_NFL_SCHEDULE_DELETE = 231;
constexpr int IDC_NFL_SCHEDULE_REFRESH = 213;

const LeagueSchedule& NFLSchedule();
