// The parsed games of one data command of an output, kept in league order
// among the output's sets, with the writers' paging position in them.
#pragma once

#include <string>
#include <vector>

#include "GameRecord.h"
#include "platform/types.h"

struct CommandRecordSet {
  // The LGID of the record that created the set.
  LONG LeagueId = 0;
  // The next game to show.
  LONG Position = 0;
  std::u16string CommandName;
  std::vector<GameRecord> Games;
};
