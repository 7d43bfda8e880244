// A thread-safe list of what happened, with bounded waits on it: what a
// recording sink or site keeps when calls arrive on other threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::test {

template <class Item>
class WaitableRecord {
 public:
  void Add(Item item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }
  // True once at least `count` items were added; false after `bound`.
  bool WaitForCount(std::size_t count,
                    std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return items_.size() >= count; });
  }
  std::vector<Item> Items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Item> items_;
};

}  // namespace platform::test
