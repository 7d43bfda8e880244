// Reading a whole local file for a load.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform::xml {

// The file's bytes; HRESULT_FROM_WIN32 of ERROR_FILE_NOT_FOUND or
// ERROR_ACCESS_DENIED when it cannot be opened.
HRESULT ReadFile(const std::string& path, std::string& bytes);

}  // namespace platform::xml
