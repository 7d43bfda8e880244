// Ends the process with a message when a scenario that could deadlock has
// not finished within its bound: threads stuck on each other's locks cannot
// be failed and joined any other way. A scenario of many rounds reports each
// one (Progress), and the bound is then a round's: a busy machine slows every
// round, a deadlock stops one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class DeadlockWatch {
 public:
  DeadlockWatch(const char* scenario, std::chrono::milliseconds bound)
      : watcher_([this, scenario, bound] {
          std::unique_lock lock(mutex_);
          for (;;) {
            const unsigned long long seen = rounds_;
            if (!finished_.wait_for(lock, bound, [&] { return done_ || rounds_ != seen; })) {
              std::fprintf(stderr, "deadlocked: %s\n", scenario);
              std::abort();
            }
            if (done_) return;
          }
        }) {}
  ~DeadlockWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    watcher_.join();
  }
  void Progress() {
    {
      std::lock_guard lock(mutex_);
      ++rounds_;
    }
    finished_.notify_all();
  }
  DeadlockWatch(const DeadlockWatch&) = delete;
  DeadlockWatch& operator=(const DeadlockWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  unsigned long long rounds_ = 0;
  std::thread watcher_;
};
