// CZLFailureRun: how a stream's loop lives through an operation that keeps
// failing (an accept at the descriptor limit, a receive on a broken socket).
// A loop that retried at once spun a core and raised one status per turn; a
// loop that gave up lost the service for good. The first failure of a run is
// reported, later ones are not until a success ends the run; between tries
// the loop pauses 100 ms, doubling up to 1 s, on the stream's stop event.
// One loop (one thread) owns each record.
#pragma once

#include "platform/types.h"

class CZLFailureRun {
 public:
  static constexpr DWORD kFirstPause = 100;
  static constexpr DWORD kLongestPause = 1000;

  // One more failure: true when it is the first of its run (report it).
  bool Failed() noexcept {
    pause_ = pause_ == 0 ? kFirstPause : (pause_ * 2 > kLongestPause ? kLongestPause : pause_ * 2);
    const bool first = !failing_;
    failing_ = true;
    return first;
  }
  // One more failure at `now` (monotonic milliseconds), for a loop that
  // reports a long run again now and then: true for the first of its run
  // and then once every `interval` while the run lasts.
  bool FailedAt(ULONGLONG now, ULONGLONG interval) noexcept {
    const bool first = Failed();
    // A clock that went back (it never should) reports rather than falls silent.
    if (!first && now >= lastReport_ && now - lastReport_ < interval) return false;
    lastReport_ = now;
    return true;
  }
  // A success ends the run: the next failure is reported again.
  void Succeeded() noexcept {
    failing_ = false;
    pause_ = 0;
  }
  bool Failing() const noexcept { return failing_; }
  // The pause before the next try; 0 outside a run.
  DWORD Pause() const noexcept { return pause_; }
  // Waits the pause on `stop` (at once outside a run); false when `stop` was
  // signalled during it. A wait that
  // itself fails (no descriptor for its timer, in a shortage) still pauses.
  bool WaitPause(HANDLE stop) const noexcept;

 private:
  DWORD pause_ = 0;
  bool failing_ = false;
  ULONGLONG lastReport_ = 0;
};
