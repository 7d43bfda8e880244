// The stream monitor the drivers' settings pages open on one of their feed
// streams: the stream library's monitor sheet, modeless and without a
// parent, so that it outlives the page that opened it (the sheet keeps
// itself alive until the operator closes it).
#pragma once

#include "platform/types.h"

struct IUnknown;

// E_POINTER for a null stream; the library's error when the monitor cannot
// be created or opened.
HRESULT OpenStreamMonitor(IUnknown* stream);
