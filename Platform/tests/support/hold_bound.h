// Bounds on how long a call holds its caller, for the tests that show a
// call is not held by a feed, a name look-up, a peer or a stopping thread.
// What is bounded is the time the call waited (for a lock, a socket, a
// sleep or another thread: platform::HoldTimer::Waited), not the wall time:
// on two busy cores a call that waits for nothing still takes far longer
// than its bound, standing in the run queue. A wait past the bound is
// still allowed up to the bound grown by how many times over the machine's
// cores are asked for, as the drivers' hold check allows it; a real hold
// (a connect's or a look-up's whole time-out) stays far past both.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "platform/holdtime.h"

namespace platform::test {

// The measure of one call, from its construction on the calling thread.
class HoldMeter {
 public:
  // Whether the call waited no longer than `bound` (grown by the load),
  // with the figures on failure.
  ::testing::AssertionResult WaitedWithin(std::chrono::milliseconds bound) const;
  std::chrono::milliseconds Waited() const noexcept { return timer_.Waited(); }
  std::chrono::milliseconds Wall() const noexcept { return timer_.Wall(); }

 private:
  platform::HoldTimer timer_;
};

// Runs `call` and answers whether it waited no longer than `bound`. A call
// that waits for other threads' work (a Close joining its threads) is not
// charged the time those threads stood in the run queue.
template <class F>
::testing::AssertionResult WaitsWithin(std::chrono::milliseconds bound, F&& call) {
  const HoldMeter meter;
  {
    const platform::OtherThreadsWait othersWork;
    std::forward<F>(call)();
  }
  return meter.WaitedWithin(bound);
}

}  // namespace platform::test
