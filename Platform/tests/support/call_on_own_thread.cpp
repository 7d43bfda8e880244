#include "call_on_own_thread.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform::test {

namespace {

// How long the end of a case waits for a call once the test let go of what
// it held (a Close still has its threads to stop then).
constexpr std::chrono::minutes kAfterRelease{1};

}  // namespace

CallOnOwnThread::CallOnOwnThread(std::function<void()> call)
    : thread_([this, call = std::move(call)] {
        call();
        {
          std::lock_guard lock(mutex_);
          returned_ = true;
        }
        done_.notify_all();
      }) {}

CallOnOwnThread::~CallOnOwnThread() {
  if (!Returned(kAfterRelease)) {
    // The call still runs on what the case has left behind (its captures
    // live on the case's stack): it can neither be joined nor left.
    std::fputs("a call made on its own thread did not come back a minute after the test let go\n", stderr);
    std::abort();
  }
  thread_.join();
}

bool CallOnOwnThread::Returned(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return done_.wait_for(lock, bound, [&] { return returned_; });
}

bool CallOnOwnThread::ReturnedElseLetGo(const std::function<void()>& letGo, std::chrono::milliseconds bound) {
  if (Returned(bound)) return true;
  letGo();
  return false;
}

}  // namespace platform::test
