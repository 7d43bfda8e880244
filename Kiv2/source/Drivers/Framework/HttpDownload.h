// One GET through a client-only HTTP stream, for the downloads of every
// driver: the body's bytes, cut to `maxBytes` when that is not 0. With a
// cancel, the stream's close is armed as the abort, so a cancel ends a
// request that waits for a slow host at once (E_ABORT); a download that
// is cancelled before it starts answers E_ABORT without a request.
#pragma once

#include <string>

#include "CDownloadCancel.h"
#include "platform/types.h"

HRESULT HttpGetBytes(const std::u16string& address, LONG maxBytes, CDownloadCancel* cancel,
                     std::string& bytes);
