// One display feed of the desktop program: a stream whose named properties
// are the feed's settings, the RTD protocol attached to it or a serial port
// driven through the multidrop library, and a worker whose timer fires once
// per hold time and runs the writer of the output type.
//
// Every operation runs on the user-interface thread. What the worker uses
// lives in the core (CRLMXOutputCore); this object holds the core and the
// worker thread and stops the thread, within its bound, before it lets go
// of the core.
#pragma once

#include <memory>
#include <string>

#include "CRLMXOutputCore.h"
#include "CRLMXOutputThread.h"
#include "IRLMXOutputHost.h"
#include "OutputWriterTable.h"
#include "ZanMdpFunctions.h"

class CRLMXOutput {
 public:
  explicit CRLMXOutput(IRLMXOutputHost& host, OutputWriterTable writers = DefaultOutputWriters(),
                       ZanMdpFunctions mdp = DefaultZanMdpFunctions());
  virtual ~CRLMXOutput();
  CRLMXOutput(const CRLMXOutput&) = delete;
  CRLMXOutput& operator=(const CRLMXOutput&) = delete;

  // Creates the output's stream; on failure says so (log and error box) and
  // stays without one.
  void Initialize();

  void SetMainWindow(HWND window) noexcept { core_->SetMainWindow(window); }
  void SetApplicationWindow(HWND window) noexcept { core_->SetApplicationWindow(window); }
  void SetIndex(LONG index) noexcept { core_->SetIndex(index); }
  void SetCommandMap(CommandMap* commands) noexcept { core_->SetCommandMap(commands); }
  // Shows an exception that ended the worker; called on the worker thread.
  void SetExceptionReporter(CRLMXOutputThread::ExceptionReporter reporter);

  // With a reference added; null without a stream.
  platform::ComPtr<IZLStream> GetStream() const { return core_->Stream(); }
  // Keeps the given stream (null leaves the output without one).
  void SetStream(IZLStream* stream);
  LONG IsPortOpen() const noexcept { return core_->PortOpen(); }

  // The output setup dialog on the output's stream; IDCANCEL without one.
  int EditSettings();
  // Posts the output's port state on every path: open, not open (also when
  // the open failed) or no port type. A port that does not open is logged
  // with the stream's own cause and tried again once per reopen period, on
  // this thread's message loop, until it opens or is closed; a run of
  // failures with one cause is logged once, its end once.
  bool OpenPort();
  bool ClosePort();

  // How long a port that did not open waits before the next try.
  static constexpr DWORD kReopenPeriodMs = 5000;
  void SetReopenPeriod(DWORD milliseconds) noexcept { reopenPeriodMs_ = milliseconds; }
  // Whether a failed open is waiting to be tried again.
  bool ReopenPending() const noexcept { return !openFailure_.empty(); }
  // The tries of the timer so far, for diagnostics and tests.
  LONG ReopenAttempts() const noexcept { return reopenAttempts_; }
  bool ResetPort();
  bool ClearPort();

  // The timer's callback: the writer of the output type under the lock.
  bool DispatchWrite() { return core_->DispatchWrite(); }
  void AddCustomGameNote(std::u16string note);
  void ClearRecords() { core_->ClearRecords(); }
  void RefreshData(LONG key) { core_->RefreshData(key); }
  void Log(std::u16string_view text, LONG level = 1) const { core_->Log(text, level); }
  void SendStartSequence(std::u16string_view sequence, LONG sign) {
    core_->SendStartSequence(sequence, sign);
  }

  CRLMXOutputCore& Core() noexcept { return *core_; }
  // The worker thread object, for diagnostics and tests.
  CRLMXOutputThread& Thread() noexcept { return *thread_; }

 private:
  class ReopenTimer;

  // OpenPort's steps; false after logging the failure, with no state posted.
  bool OpenPortSteps();
  // Logs the failure unless a try of the same run logged the same text,
  // and has the port tried again one period later.
  void ReportOpenFailure(std::u16string text);
  // The port opened: a run of failures ends with one line.
  void EndOpenFailureRun();
  // Stops trying again (a close, or a failure only the operator can mend).
  void CancelReopen();
  void Reopen();
  // Returns false after logging when the RTD port does not open.
  bool OpenStreamPort(IZLStream* stream);
  // Opens the multidrop port of the types 1, 2 and 9; false after logging a
  // failed library call.
  bool OpenMultidropPort(IZLStream* stream, LONG outputType);
  // Cancels the timer and stops the worker (bounded).
  void StopWorker();

  IRLMXOutputHost& host_;
  std::shared_ptr<CRLMXOutputCore> core_;
  std::unique_ptr<CRLMXOutputThread> thread_;
  HANDLE timer_ = nullptr;  // registered with the thread once; the thread closes it
  std::unique_ptr<ReopenTimer> reopenTimer_;  // made at the first failed open
  DWORD reopenPeriodMs_ = kReopenPeriodMs;
  // The failure the current run logged last; empty while none runs.
  std::u16string openFailure_;
  bool reopening_ = false;  // inside a try of the timer's
  // Inside an OpenPort or ClosePort: the stream's clear of its status
  // recorder serves this thread's window messages, the timer's among them,
  // and a try of the timer's must not run inside the operator's open.
  bool portBusy_ = false;
  LONG reopenAttempts_ = 0;
  bool editing_ = false;  // the setup dialog has the stream
};
