// The few services of the component-object core this area calls: the thread's
// last error and the project's one UTF-8 conversion. Kept behind this header
// so that every caller in the area reaches them the same way.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform::convert {

void SetLastWin32Error(DWORD error) noexcept;
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);

}  // namespace platform::convert
