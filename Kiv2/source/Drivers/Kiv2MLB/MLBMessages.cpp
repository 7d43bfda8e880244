#include "MLBMessages.h"

#include "platform/window.h"

namespace {
// Registered when the module loads, as the pages expect them to exist.
const UINT kChangeData = RegisterWindowMessageW(u"WM_CHANGEMLBDATA");
const UINT kShowStreamMonitor = RegisterWindowMessageW(u"WM_SHOW_STREAM_MON");
const UINT kScoresTimestamp = RegisterWindowMessageW(u"WM_UPDATE_SCORES_TIMESTAMP");
const UINT kStatsTimestamp = RegisterWindowMessageW(u"WM_UPDATE_STATS_TIMESTAMP");
}  // namespace

UINT WM_CHANGEMLBDATA() { return kChangeData; }
UINT WM_SHOW_STREAM_MON() { return kShowStreamMonitor; }
UINT WM_UPDATE_SCORES_TIMESTAMP() { return kScoresTimestamp; }
UINT WM_UPDATE_STATS_TIMESTAMP() { return kStatsTimestamp; }
