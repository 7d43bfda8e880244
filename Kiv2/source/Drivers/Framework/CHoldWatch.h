// CHoldWatch: how long one of a driver's entry points (Connect, Disconnect,
// a pass of a thread timer) holds the thread that called it. That thread is
// the host's: in the desktop program the window thread, whose loop must
// turn within a tenth of a second. Where ZL_DRIVER_HOLD_LIMIT_MS names a
// limit (the driver tests set one), a hold past it ends the process with a
// line on the error output that names the entry point and the time held,
// so the test that caused it fails on the spot; without it nothing is
// checked. What counts is the time the thread ran or waited on something;
// the time it only stood in the run queue of a busy machine is left out,
// and the limit grows by how many times over the machine's cores are asked
// for, so that only a real hold fails a test among many.
#pragma once

#include <chrono>

class CHoldWatch {
 public:
  explicit CHoldWatch(const char* what) noexcept;
  ~CHoldWatch();
  CHoldWatch(const CHoldWatch&) = delete;
  CHoldWatch& operator=(const CHoldWatch&) = delete;

  // The limit in milliseconds, 0 when none is set.
  static long LimitMs() noexcept;

 private:
  const char* what_;
  std::chrono::steady_clock::time_point start_;
  long long queuedAtStartNs_ = 0;
};
