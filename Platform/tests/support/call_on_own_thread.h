// A call a test makes on a thread of its own, for the cases that show a call
// does not wait for what the test holds (a name look-up, a peer that never
// answers, a lock, a worker parked on an event): the test keeps that held,
// asks whether the call came back, and only then lets it go. The verdict is
// that the call came back while the test still held what it must not wait
// for; the bound of the question only ends a case whose call does wait, so
// it is generous (seconds), never the call's expected time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::test {

class CallOnOwnThread {
 public:
  // Far past what a call that waits for nothing takes on a busy machine,
  // and short of the holds the tests keep (a held look-up answers by itself
  // after 30 s).
  static constexpr std::chrono::seconds kHangBound{10};

  explicit CallOnOwnThread(std::function<void()> call);
  // Waits for the call: the test has let go of what it held by then. A call
  // that does not come back within a minute even so waits for something no
  // test holds, and ends the process with a line saying so.
  ~CallOnOwnThread();
  CallOnOwnThread(const CallOnOwnThread&) = delete;
  CallOnOwnThread& operator=(const CallOnOwnThread&) = delete;

  // Whether the call has come back, waiting up to `bound` for it.
  bool Returned(std::chrono::milliseconds bound = kHangBound);
  // The same; when it has not, `letGo` lets go of what the test held, so
  // that the call can come back before the end of the case.
  bool ReturnedElseLetGo(const std::function<void()>& letGo, std::chrono::milliseconds bound = kHangBound);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool returned_ = false;
  std::thread thread_;
};

}  // namespace platform::test
