// A mutex that knows which thread holds it. A thread that must wait for it
// waits for the work the holder does under it (a store into the database, a
// list rebuilt): where a hold is measured (platform::HoldTimer), that wait
// is a wait for the holder's work (platform::OtherThreadsWait), so the
// holder's running and queueing on a busy machine are not the waiter's
// hold, while what the holder waits on under the lock (a sleep, a socket,
// another lock) is. Without a measure it costs an uncontended lock one
// atomic store more than a std::mutex.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/types.h"

namespace platform {

class OwnedMutex {
 public:
  OwnedMutex() = default;
  OwnedMutex(const OwnedMutex&) = delete;
  OwnedMutex& operator=(const OwnedMutex&) = delete;

  void lock();
  bool try_lock() noexcept;
  void unlock() noexcept;

 private:
  std::mutex mutex_;
  // The platform id of the thread holding it, 0 when none does.
  std::atomic<DWORD> owner_{0};
};

}  // namespace platform
