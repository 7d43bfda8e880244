#include "RlmxPlatformLog.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "StreamStatusRecorder.h"
#include "platform/unicode.h"

namespace {

std::atomic<CZLLogFile*> g_applicationLog{nullptr};
// Set while this thread writes a line into the log: a failure of the log
// itself (its file deleted, say) is reported from inside that write, and
// written into the log again it would fail and report again, without end.
thread_local bool t_writingToLog = false;

void LogPlatformLine(platform::LogLevel level, std::string_view text) {
  if (level == platform::LogLevel::Info) return;
  if (level == platform::LogLevel::Warning && StreamStatusRecorder::RecordingOnThisThread()) return;
  const char* kind = level == platform::LogLevel::Error ? "error" : "warning";
  const std::string line = std::string("platform ") + kind + ": " + std::string(text);
  CZLLogFile* log = g_applicationLog.load();
  if (log && !t_writingToLog) {
    struct Writing {
      Writing() { t_writingToLog = true; }
      ~Writing() { t_writingToLog = false; }
    } writing;
    log->WriteLine(platform::Utf8ToUtf16(line).c_str(), 1);
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

RlmxPlatformLog::RlmxPlatformLog(CZLLogFile& log) {
  g_applicationLog = &log;
  previous_ = platform::SetPlatformLogSink(&LogPlatformLine);
}

void RlmxPlatformLog::KeepInfoOffTheTerminal() noexcept { platform::SetPlatformLogSink(&LogPlatformLine); }

RlmxPlatformLog::~RlmxPlatformLog() {
  platform::SetPlatformLogSink(previous_);
  g_applicationLog = nullptr;
}
