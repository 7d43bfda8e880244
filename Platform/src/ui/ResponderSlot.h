// One process-wide responder (a std::function), swapped and read under a
// lock so that any thread may raise a request while a test installs one.
#pragma once

#include <mutex>
#include <utility>

namespace platform::ui {

template <class Function>
class ResponderSlot {
 public:
  Function Swap(Function replacement) {
    std::lock_guard lock(mutex_);
    std::swap(function_, replacement);
    return replacement;
  }
  Function Get() {
    std::lock_guard lock(mutex_);
    return function_;
  }

 private:
  std::mutex mutex_;
  Function function_;
};

}  // namespace platform::ui
