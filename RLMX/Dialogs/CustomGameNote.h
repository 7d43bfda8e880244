// One custom game note: held for preview, edited, played to the outputs.
#pragma once

#include <string>

#include "GameNoteMessage.h"
#include "platform/types.h"

struct CustomGameNote {
  // Where the note came from (the game's COMPID); "-1" for one the operator
  // wrote.
  std::u16string key;
  LONG number = 0;
  std::u16string text;

  // The page's own copy of what a record parser offered.
  static CustomGameNote FromMessage(const GameNoteMessage& message) {
    return CustomGameNote{message.COMPID, message.LeagueId, message.Note};
  }
};
