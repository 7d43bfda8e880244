// One cell's record: its colours and its image.
#pragma once

#include "platform/winuser.h"

struct CSubItemData {
  COLORREF textColor = 0;
  COLORREF bkColor = 0;
  COLORREF selTextColor = 0;
  COLORREF selBkColor = 0;
  int image = -1;  // into the grid's small image list, -1 for none
};
