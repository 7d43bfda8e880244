#include "CZanMdpWaitableTimer.h"

#include <mutex>

#include "platform/threads.h"

struct CZanMdpWaitableTimer::RunState {
  HANDLE TimerEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE CancelEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Keeps two callers from starting two runs, and a run's end from racing
  // a new start.
  std::mutex Lock;
  HANDLE Thread = nullptr;  // the current or last run's thread; owned
  bool Running = false;
  DWORD Period = 0;

  RunState() = default;
  ~RunState() {
    if (Thread) CloseHandle(Thread);
    if (TimerEvent) CloseHandle(TimerEvent);
    if (CancelEvent) CloseHandle(CancelEvent);
  }
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;
};

CZanMdpWaitableTimer::CZanMdpWaitableTimer() : State(std::make_shared<RunState>()) {}

CZanMdpWaitableTimer::~CZanMdpWaitableTimer() {
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(State->Lock);
    thread = State->Thread;
  }
  // Even a run that has ended may still be leaving its thread; waiting for
  // it keeps the last reference to the run's state off that thread.
  if (!thread) return;
  RunState& state = *State;
  platform::StopOrAbandonThread(
      thread, [&state] { SetEvent(state.CancelEvent); }, StopTimeoutMs, false);
}

int CZanMdpWaitableTimer::Start(DWORD milliseconds) {
  std::lock_guard<std::mutex> lock(State->Lock);
  if (milliseconds == 0) {
    if (State->Running) SetEvent(State->CancelEvent);
    return 1;
  }
  if (State->Running || !State->TimerEvent || !State->CancelEvent) return 0;
  // The last run has ended; a cancel that came as it ended must not cut
  // this one short.
  if (State->Thread) {
    CloseHandle(State->Thread);
    State->Thread = nullptr;
  }
  ResetEvent(State->CancelEvent);
  State->Period = milliseconds;
  std::shared_ptr<RunState> state = State;
  HANDLE thread = platform::StartThread([state, milliseconds]() -> DWORD {
    WaitForSingleObject(state->CancelEvent, milliseconds);
    {
      std::lock_guard<std::mutex> lock(state->Lock);
      state->Running = false;
      state->Period = 0;
    }
    SetEvent(state->TimerEvent);
    return 0;
  });
  if (!thread) {
    State->Period = 0;
    return 0;
  }
  State->Thread = thread;
  State->Running = true;
  return 1;
}

HANDLE CZanMdpWaitableTimer::GetTimerEvent() const noexcept { return State->TimerEvent; }

int CZanMdpWaitableTimer::IsRunning() const {
  std::lock_guard<std::mutex> lock(State->Lock);
  return State->Running ? 1 : 0;
}

DWORD CZanMdpWaitableTimer::GetPeriod() const {
  std::lock_guard<std::mutex> lock(State->Lock);
  return State->Period;
}
