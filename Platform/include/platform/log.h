// The platform's log hook: one place where the platform (and later the
// system) reports what an operator may need to see without a caller to tell,
// such as a module that was refused or failed to load.
#pragma once

#include <string_view>

namespace platform {

enum class LogLevel { Error, Warning, Info };

// Receives one line of UTF-8 text without a line end.
using PlatformLogSink = void (*)(LogLevel level, std::string_view text);

// Writes one line through the current sink (standard error by default).
// Thread-safe. Never pass a registry value or any other secret.
void PlatformLog(LogLevel level, std::string_view text) noexcept;

// Replaces the sink (null restores standard error) and returns the previous
// one, so a caller can chain to it or put it back.
PlatformLogSink SetPlatformLogSink(PlatformLogSink sink) noexcept;

}  // namespace platform
