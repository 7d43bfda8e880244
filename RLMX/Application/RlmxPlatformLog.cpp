#include "RlmxPlatformLog.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/unicode.h"

namespace {

std::atomic<CZLLogFile*> g_applicationLog{nullptr};

void LogPlatformLine(platform::LogLevel level, std::string_view text) {
  if (level == platform::LogLevel::Info) return;
  // The log's own failures come back here while it writes: never into itself.
  if (CZLLogFile::CopyingToDebugger()) return;
  const char* kind = level == platform::LogLevel::Error ? "error" : "warning";
  const std::string line = std::string("platform ") + kind + ": " + std::string(text);
  if (CZLLogFile* log = g_applicationLog.load())
    log->WriteLine(platform::Utf8ToUtf16(line).c_str(), 1);
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

RlmxPlatformLog::RlmxPlatformLog(CZLLogFile& log) {
  g_applicationLog = &log;
  previous_ = platform::SetPlatformLogSink(&LogPlatformLine);
}

RlmxPlatformLog::~RlmxPlatformLog() {
  platform::SetPlatformLogSink(previous_);
  g_applicationLog = nullptr;
}
