#include "platform/log.h"

#include <unistd.h>

#include <atomic>
#include <string>

namespace platform {
namespace {

void WriteToStandardError(LogLevel level, std::string_view text) {
  const char* prefix = level == LogLevel::Error     ? "error: "
                       : level == LogLevel::Warning ? "warning: "
                                                    : "info: ";
  // One write per line keeps lines of concurrent threads whole.
  std::string line = std::string("platform ") + prefix;
  line.append(text);
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::atomic<PlatformLogSink> g_sink{&WriteToStandardError};

}  // namespace

void PlatformLog(LogLevel level, std::string_view text) noexcept {
  // A sink must never take the process down: the line is dropped instead.
  try {
    g_sink.load(std::memory_order_acquire)(level, text);
  } catch (...) {
  }
}

PlatformLogSink SetPlatformLogSink(PlatformLogSink sink) noexcept {
  PlatformLogSink previous =
      g_sink.exchange(sink ? sink : &WriteToStandardError, std::memory_order_acq_rel);
  return previous == &WriteToStandardError ? nullptr : previous;
}

}  // namespace platform
