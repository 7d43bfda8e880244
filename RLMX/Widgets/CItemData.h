// One row's record: the owner's value and the row's cell records.
#pragma once

#include <map>
#include <memory>

#include "CSubItemData.h"
#include "platform/types.h"

struct CItemData {
  LPARAM userData = 0;  // the owner's; the grid neither reads nor frees it
  std::map<int, std::unique_ptr<CSubItemData>> cells;
};
