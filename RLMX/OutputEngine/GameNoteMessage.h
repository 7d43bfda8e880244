// A changed game note offered to the main dialog with WM_NEW_GAME_NOTE. A
// value on the parser's stack: the message's first parameter points at it
// for the length of the synchronous call only, and the handler copies what
// it keeps.
#pragma once

#include <string>

#include "platform/types.h"

struct GameNoteMessage {
  std::u16string COMPID;
  // The LeagueId of the record set that holds the game.
  LONG LeagueId = 0;
  // The note as the operator sees it.
  std::u16string Note;
};
