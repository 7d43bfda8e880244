// CHoldWatch: how long one of a driver's entry points (Connect, Disconnect,
// AdviseQuery, UnadviseQuery, ExecuteCommand, a page's Apply, a pass of a
// thread timer) holds the thread that called it. That thread is the host's:
// in the desktop program the window thread, whose loop must turn within a
// tenth of a second. Where ZL_DRIVER_HOLD_LIMIT_MS names a limit, a hold
// past it is reported on the error output with a line that names the entry
// point and the time held, once per process; the process goes on. Only
// where ZL_DRIVER_HOLD_ABORT is set as well (the driver tests set both) the
// report ends the process, so the test that caused it fails on the spot.
// Without a limit nothing is checked. What counts is the time the thread was
// blocked, waiting on something (a sleep, a socket, a lock, an event); the
// time it ran is the same work on any machine and is only reported, the time
// it stood in the run queue of a busy machine is left out, and so is the
// time a wait for another thread's work (a thread's start, set-up or end, a
// lock's holder: platform::OtherThreadsWait) was drawn out by that thread's
// own running and queueing (platform::HoldTimer); what that thread waited
// on meanwhile counts.
// The limit does not grow with the load: the verdict is the same on an idle
// and on a busy machine. Without a limit nothing is read: no scheduler
// record, here or in the waits for the worker.
#pragma once

#include <optional>

#include "platform/holdtime.h"

class CHoldWatch {
 public:
  explicit CHoldWatch(const char* what) noexcept;
  ~CHoldWatch();
  CHoldWatch(const CHoldWatch&) = delete;
  CHoldWatch& operator=(const CHoldWatch&) = delete;

  // The limit in milliseconds, 0 when none is set.
  static long LimitMs() noexcept;
  // Whether a hold past the limit ends the process (tests only).
  static bool Aborts() noexcept;

 private:
  const char* what_;
  // Only where a limit is set: the measure reads the thread's scheduler
  // record.
  std::optional<platform::HoldTimer> timer_;
};
