// UTF-8 <-> UTF-16 at the edges (file system, SQLite, logs, libxml2). Malformed
// input (invalid UTF-8, unpaired surrogates) becomes U+FFFD; nothing else
// changes, embedded zeros included.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace platform
