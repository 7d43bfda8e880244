// A host's call that must not wait for what the test holds (a feed host
// that drops connects, a held look-up, a held transfer, a parked worker),
// made on the test's thread as a host makes it on its window thread, where
// a driver keeps its thread timers.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "call_on_own_thread.h"

namespace driverframework_test {

// Whether `call` came back while the test still held what the call must
// not wait for (a feed host that drops connects, a held look-up, a parked
// worker). The call is made on this thread, as a host makes it on its
// window thread (a driver's thread timers live there); a watch on a thread
// of its own lets go of the hold with `letGo` when the call has not come
// back within the hang bound, so that a case whose call does wait ends, and
// fails. The bound only ends such a case: it is no measure of the call.
template <class F>
::testing::AssertionResult ReturnsWhileHeld(
    F&& call, const std::function<void()>& letGo = [] {}) {
  struct Watch {
    std::mutex lock;
    std::condition_variable changed;
    bool back = false;
    bool letGone = false;
  };
  Watch watch;
  std::thread watcher([&watch, &letGo] {
    std::unique_lock<std::mutex> guard(watch.lock);
    if (watch.changed.wait_for(guard, platform::test::CallOnOwnThread::kHangBound,
                               [&] { return watch.back; }))
      return;
    watch.letGone = true;
    guard.unlock();
    letGo();
  });
  std::forward<F>(call)();
  bool held = false;
  {
    std::lock_guard<std::mutex> guard(watch.lock);
    watch.back = true;
    held = !watch.letGone;
  }
  watch.changed.notify_all();
  watcher.join();
  if (held) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the call had not come back " << platform::test::CallOnOwnThread::kHangBound.count()
         << " s after it was made, the hold still kept";
}

}  // namespace driverframework_test
