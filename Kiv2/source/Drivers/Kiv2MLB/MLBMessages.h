// The MLB driver's window messages, registered by name when the module
// loads so that the driver and its pages agree on them.
#pragma once

#include "platform/types.h"

// The pages' notice that the driver's data changed, the stream monitor's
// show request and the two time stamps of the last scores and statistics.
UINT WM_CHANGEMLBDATA();
UINT WM_SHOW_STREAM_MON();
UINT WM_UPDATE_SCORES_TIMESTAMP();
UINT WM_UPDATE_STATS_TIMESTAMP();
