// Routes the platform's own reports into the application log while it
// lives: its warnings and errors, one line each, also on standard error.
// Informational lines stay out of both: every module's log file copies its
// lines there (a driver's log among them), and the application log is the
// operator's record of what went wrong, not a second copy of those logs. A
// report the application log raises about itself while writing goes to
// standard error only. A warning a stream raises while an output opens it
// (its status recorder running on that thread) is left out: the output
// reports it in its own line, which names the output.
#pragma once

#include "CZLLogFile.h"
#include "platform/log.h"

class RlmxPlatformLog {
 public:
  explicit RlmxPlatformLog(CZLLogFile& log);
  ~RlmxPlatformLog();
  RlmxPlatformLog(const RlmxPlatformLog&) = delete;
  RlmxPlatformLog& operator=(const RlmxPlatformLog&) = delete;

  // For the whole program, before the application log is made and after it
  // is gone (the close of the driver and the outputs, whose modules still
  // log): the platform's warnings and errors on standard error only, its
  // informational lines nowhere.
  static void KeepInfoOffTheTerminal() noexcept;

 private:
  platform::PlatformLogSink previous_ = nullptr;
};
