// Routes the platform's own reports into the application log while it
// lives: its warnings and errors, one line each, also on standard error.
// Informational lines stay out of both: every module's log file copies its
// lines there (a driver's log among them), and the application log is the
// operator's record of what went wrong, not a second copy of those logs. A
// report the application log raises about itself while writing goes to
// standard error only.
#pragma once

#include "CZLLogFile.h"
#include "platform/log.h"

class RlmxPlatformLog {
 public:
  explicit RlmxPlatformLog(CZLLogFile& log);
  ~RlmxPlatformLog();
  RlmxPlatformLog(const RlmxPlatformLog&) = delete;
  RlmxPlatformLog& operator=(const RlmxPlatformLog&) = delete;

 private:
  platform::PlatformLogSink previous_ = nullptr;
};
