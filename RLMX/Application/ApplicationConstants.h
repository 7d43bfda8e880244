// The desktop program's own window messages and the texts it shows. Constants
// only, so the later dialog and the tests include them without more.
#pragma once

#include "platform/messages.h"
#include "platform/types.h"

// The close request of a window (the platform's own windows have none yet).
constexpr UINT WM_CLOSE = 0x0010;

// Posted by a data driver's event notification whenever it queues an event.
constexpr UINT WM_DRIVER_EVENT = WM_USER + 2001;  // 3025
// Posted by the drivers' property pages after a successful save: every
// command is executed again.
constexpr UINT WM_REFRESH_ALL_DATA = WM_USER + 15;  // 1039

static_assert(WM_DRIVER_EVENT == 3025);
static_assert(WM_REFRESH_ALL_DATA == 1039);

// The program's title, for every box that has no caption of its own.
inline constexpr char16_t kRlmxCaption[] = u"Relaymark 4000";

// The string resource holding the program version the configuration is
// written with.
constexpr UINT IDS_RLMX_VERSION = 102;

// The number of outputs; an output index is 0 to 31.
constexpr LONG RLMX_OUTPUT_COUNT = 32;
