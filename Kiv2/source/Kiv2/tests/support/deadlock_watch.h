// Ends the process with a message when a scenario that could deadlock has
// not finished within its bound: threads stuck on each other's locks cannot
// be failed and joined any other way.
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
          if (!finished_.wait_for(lock, bound, [this] { return done_; })) {
            std::fprintf(stderr, "deadlocked: %s\n", scenario);
            std::abort();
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
  DeadlockWatch(const DeadlockWatch&) = delete;
  DeadlockWatch& operator=(const DeadlockWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread watcher_;
};
