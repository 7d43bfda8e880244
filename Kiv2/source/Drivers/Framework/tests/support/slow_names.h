// The platform's late-answering name server (slow_name_server.h), as the
// drivers' stopping tests use it: their process preloads it (the test's
// ENVIRONMENT names the library in LD_PRELOAD), names under
// SlowNameServer::kSuffix wait while held, then answer 127.0.0.1. Held for
// the life of a SlowNames object, released when it goes (so no test leaves a
// look-up waiting); the thread count of the process for the checks that
// nothing outlives a stop.
#pragma once

#include <chrono>

#include "slow_name_server.h"

namespace driverframework_test {

class SlowNames {
 public:
  // A held look-up gives up after a minute, so no test can hang on it.
  SlowNames() : server_(std::chrono::minutes(1)) {}
  ~SlowNames() { Release(); }
  SlowNames(const SlowNames&) = delete;
  SlowNames& operator=(const SlowNames&) = delete;

  // Whether the process preloads the shim.
  bool Loaded() const { return platform::test::SlowNameServer::Loaded(); }
  // Look-ups begun so far (in the whole process).
  int Entered() const { return static_cast<int>(server_.Begun()); }
  // Whether `count` look-ups have begun in all, within ten seconds.
  bool WaitEntered(int count) const {
    return Loaded() && server_.WaitUntilBegun(count, std::chrono::seconds(10));
  }
  // The look-ups answer now; true once none waits (within ten seconds).
  bool Release() { return Loaded() && server_.Answer(std::chrono::seconds(10)); }

 private:
  platform::test::SlowNameServer server_;
};

// The threads of this process now.
inline int ThreadCount() { return platform::test::SlowNameServer::ThreadCount(); }

}  // namespace driverframework_test
