// The file transport's transfer objects and staging files.
#pragma once

#include <memory>
#include <string>

#include "CZLInetConnection.h"

// The transfer object for a path: "ftp://" (any case) a CZLFtpConnection,
// "http://" a CZLInetConnection, anything else (a local path, "https://",
// none) no object and S_OK. Shared, so that a thread given up on by its
// stream keeps its connection alive until it returns.
HRESULT MakeTransferObject(LPCOLESTR path, std::shared_ptr<CZLInetConnection>& object);

// A new, empty, uniquely named "ZLS<hex>.tmp" (mode 0600) in the temporary
// folder; E_FAIL and no path when the folder or the file cannot be made.
HRESULT MakeTemporaryFile(std::u16string& path);
