// The area reaches the component-object core's last error and UTF-8 codec
// through here only.
#include "convert/CoreBridge.h"

#include "platform/unicode.h"

namespace platform::convert {

void SetLastWin32Error(DWORD error) noexcept { ::SetLastError(error); }
std::u16string Utf8ToWide(std::string_view utf8) { return Utf8ToUtf16(utf8); }
std::string WideToUtf8(std::u16string_view wide) { return Utf16ToUtf8(wide); }

}  // namespace platform::convert
