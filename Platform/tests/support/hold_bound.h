// Bounds on how long a call holds its caller, for the tests that show a
// call is not held by a feed, a name look-up, a peer or a stopping thread.
// What is bounded is the time the call waited (for a lock, a socket, a
// sleep or another thread: platform::HoldTimer::Waited), not the wall time:
// on two busy cores a call that waits for nothing still takes far longer
// than its bound, standing in the run queue, and that time is left out.
// The bound does not grow with the load: a real hold (a connect's or a
// look-up's whole time-out) fails it on an idle machine and on a busy one
// alike.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <utility>

#include "platform/holdtime.h"

namespace platform::test {

// The measure of one call, from its construction on the calling thread.
class HoldMeter {
 public:
  // Whether the call waited no longer than `bound`, with the figures on
  // failure.
  ::testing::AssertionResult WaitedWithin(std::chrono::milliseconds bound) const;
  std::chrono::milliseconds Waited() const noexcept { return timer_.Waited(); }
  std::chrono::milliseconds Wall() const noexcept { return timer_.Wall(); }

 private:
  platform::HoldTimer timer_;
};

// Runs `call` and answers whether it waited no longer than `bound`. A call
// that waits for the work of other threads of the process (a Close joining
// its threads) may name them (platform ids, GetCurrentThreadId): it is not
// charged the time they ran or stood in the run queue, only what they
// waited on. Threads not named excuse nothing.
template <class F>
::testing::AssertionResult WaitsWithin(std::chrono::milliseconds bound,
                                       std::initializer_list<DWORD> threads, F&& call) {
  const HoldMeter meter;
  {
    const platform::OtherThreadsWait othersWork(threads);
    std::forward<F>(call)();
  }
  return meter.WaitedWithin(bound);
}
template <class F>
::testing::AssertionResult WaitsWithin(std::chrono::milliseconds bound, F&& call) {
  return WaitsWithin(bound, {}, std::forward<F>(call));
}

// Runs on the calling thread until it has had `span` of processor time:
// work that a busy machine draws out, never a wait.
void BurnProcessorTime(std::chrono::milliseconds span);

}  // namespace platform::test
