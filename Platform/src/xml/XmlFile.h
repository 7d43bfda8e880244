// Reading a whole local file for a load. Kept apart from the component code:
// the POSIX headers define names (LOCK_WRITE) that the stream declarations
// use as constants.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform::xml {

// The file's bytes; HRESULT_FROM_WIN32 of ERROR_FILE_NOT_FOUND or
// ERROR_ACCESS_DENIED when it cannot be opened.
HRESULT ReadFile(const std::string& path, std::string& bytes);

}  // namespace platform::xml
