// CSportsDriverModule: what the drivers of one module share: the sports
// database (created by the first driver, closed by the last) and the driver
// log (opened by every driver, closed by the last; a report repeated at every
// tick is counted, written once a minute). The driver count, the
// database's creation and close and the log's close are decided under one
// lock, so drivers created and released on several threads at once never
// both create, both miss or both close.
#pragma once

#include <mutex>
#include <string>

#include "CZLLogFile.h"
#include "platform/types.h"

class CSportsDriverModule {
 public:
  // The module's one instance.
  static CSportsDriverModule& Instance();

  // Opens the log at `logPath` (a log already open stays as it is), creates
  // the database when the module holds none, and counts the driver. The
  // creation's failure is answered and nothing is counted; the log is then
  // closed again when no driver remains.
  HRESULT AddDriver(const std::u16string& logPath);
  // Uncounts a driver added by AddDriver; the last one closes the database
  // and the log.
  void RemoveDriver();

  LONG DriverCount();
  CZLLogFile& Log() noexcept { return log_; }

  // Why the last call of a driver of this module that a page made failed
  // (a file import, a schedule read), for that page: the call's answer is
  // only an HRESULT. Kept per thread: the page reads it on the thread that
  // made the call, and a call on another thread (a second host's, a
  // timer's) neither sees nor replaces it. Take hands it out once and
  // forgets it.
  void SetCallFailure(std::u16string cause);
  std::u16string TakeCallFailure();

 private:
  std::mutex lock_;
  LONG drivers_ = 0;
  CZLLogFile log_;
};
