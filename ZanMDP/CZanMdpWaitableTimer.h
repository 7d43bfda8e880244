// The horn's one-shot timer: a run of a given length on a thread of its own,
// at whose end (natural or cancelled) the timer event is signalled, so that
// the output's worker switches the horn off.
#pragma once

#include <memory>

#include "platform/handles.h"
#include "platform/types.h"

class CZanMdpWaitableTimer {
 public:
  // How long destruction waits for a run's thread before giving up on it.
  static constexpr DWORD kDefaultStopTimeoutMs = 10000;

  CZanMdpWaitableTimer();
  virtual ~CZanMdpWaitableTimer();
  CZanMdpWaitableTimer(const CZanMdpWaitableTimer&) = delete;
  CZanMdpWaitableTimer& operator=(const CZanMdpWaitableTimer&) = delete;

  // milliseconds > 0: starts a run of that length when none is going (1);
  // 0 when a run is going (it keeps its length) or no thread could start.
  // milliseconds 0: ends a running run at once; 1.
  int Start(DWORD milliseconds);

  // Auto-reset, signalled each time a run ends.
  HANDLE GetTimerEvent() const noexcept;
  int IsRunning() const;
  DWORD GetPeriod() const;

  void SetStopTimeout(DWORD milliseconds) noexcept { StopTimeoutMs = milliseconds; }

 private:
  // What a run's thread uses; the thread holds its own reference, so one
  // given up on at destruction runs on safely.
  struct RunState;

  std::shared_ptr<RunState> State;
  DWORD StopTimeoutMs = kDefaultStopTimeoutMs;
};
