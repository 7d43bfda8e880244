#include "platform/ownedmutex.h"

#include "platform/holdtime.h"
#include "platform/threads.h"

namespace platform {

void OwnedMutex::lock() {
  if (!mutex_.try_lock()) {
    // The holder named as it is now; one that takes the lock after it
    // excuses nothing more.
    const OtherThreadsWait holdersWork{owner_.load(std::memory_order_relaxed)};
    mutex_.lock();
  }
  owner_.store(::GetCurrentThreadId(), std::memory_order_relaxed);
}

bool OwnedMutex::try_lock() noexcept {
  if (!mutex_.try_lock()) return false;
  owner_.store(::GetCurrentThreadId(), std::memory_order_relaxed);
  return true;
}

void OwnedMutex::unlock() noexcept {
  owner_.store(0, std::memory_order_relaxed);
  mutex_.unlock();
}

}  // namespace platform
