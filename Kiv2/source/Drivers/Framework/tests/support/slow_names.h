// The late-answering name server of slow_names_shim.cpp, seen from a test
// whose process preloads it (the test's ENVIRONMENT names the library in
// LD_PRELOAD): names under ".slow.test" wait while held, then answer
// 127.0.0.1. Held for the life of a SlowNames object, released when it goes
// (so no test leaves a look-up waiting); the thread count of the process
// for the checks that nothing outlives a stop.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace driverframework_test {

class SlowNames {
 public:
  SlowNames() {
    hold_ = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "zl_slow_names_hold"));
    wait_ = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_DEFAULT, "zl_slow_names_wait"));
    entered_ = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "zl_slow_names_entered"));
    if (Loaded()) hold_(1);
  }
  ~SlowNames() { Release(); }
  SlowNames(const SlowNames&) = delete;
  SlowNames& operator=(const SlowNames&) = delete;

  // Whether the process preloads the shim.
  bool Loaded() const { return hold_ && wait_ && entered_; }
  // Look-ups begun so far (in the whole process).
  int Entered() const { return Loaded() ? entered_() : 0; }
  // Whether `count` look-ups have begun in all, within ten seconds.
  bool WaitEntered(int count) const { return Loaded() && wait_(count, 10000) == 1; }
  // The look-ups answer now; true once none waits (within ten seconds).
  bool Release() {
    if (!Loaded()) return false;
    hold_(0);
    return wait_(-1, 10000) == 1;
  }

 private:
  void (*hold_)(int) = nullptr;
  int (*wait_)(int, int) = nullptr;
  int (*entered_)() = nullptr;
};

// The threads of this process now.
inline int ThreadCount() {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

}  // namespace driverframework_test
