// How long a call held the thread that made it, told apart from a busy
// machine. A thread that waits for a lock, a socket or a sleep is held; a
// thread that stands ready in the run queue while other programs use the
// cores is only slowed, and so is a thread waiting for work another thread
// of the process does for it (a worker's start, set-up or end): that wait
// is as long as the other thread's running and queueing, which turn with
// the machine's speed and load, and only what the other thread itself
// waited on (a sleep, a socket, a lock) is the caller's hold. Checks of
// how long a call may hold its caller (the drivers' hold check, the tests'
// bounds) count the first and leave the second out, so that their verdict
// does not turn with the machine's load: no bound grows with the load.
#pragma once

#include <chrono>
#include <initializer_list>

#include "platform/types.h"

namespace platform {

// The calling thread's times so far, from the kernel's scheduler record:
// on a core, and ready in the run queue without one. Zero where the kernel
// does not keep them.
struct ThreadTimes {
  long long runningNs = 0;
  long long queuedNs = 0;
};
ThreadTimes CurrentThreadTimes() noexcept;

// The time the calling thread's waits for other threads' work were drawn
// out by those threads' own running and queueing (see OtherThreadsWait), in
// all, since the thread started.
long long ExcusedWaitNs() noexcept;

// Marks a wait of the calling thread for work that named threads of the
// process do (a worker's set-up, a join): the longest time one of them was
// busy (running, ready in the run queue, or waiting in turn for the work of
// threads it waited for the same way) while it lives is added to the
// caller's excused time at its end, at most the time the caller itself was
// blocked meanwhile. Only the threads named count: a thread the call did not
// wait for may run and queue as long as it likes without excusing anything,
// and a named thread that sleeps, or waits for a socket or a lock, excuses
// nothing of that. Taking the longest of them (not their sum) keeps a real
// hold counted where many work side by side. Threads are named by the
// platform's id (GetCurrentThreadId, CZLThread::ThreadId); an id of no
// running thread is left out, and a thread that ends meanwhile counts to
// its end. A wait through the platform's waits on a thread's handle (among
// WaitForSingleObject's, WaitForMultipleObjects's or their dispatching
// forms') is such a wait for that thread by itself, over the wait's span.
// Measures only while a HoldTimer measures a thread of the process (a hold
// limit is set, a test's meter runs); otherwise it reads nothing and costs
// nothing. Nested in another on the same thread, it is excused at its own
// end, and the outer one does not excuse that time again.
class OtherThreadsWait {
 public:
  explicit OtherThreadsWait(std::initializer_list<DWORD> threads = {}) noexcept;
  ~OtherThreadsWait();
  OtherThreadsWait(const OtherThreadsWait&) = delete;
  OtherThreadsWait& operator=(const OtherThreadsWait&) = delete;

  struct Watched;

 private:
  Watched* watched_ = nullptr;
};

// The measure of one call, from its construction on the calling thread,
// until its end on that thread.
class HoldTimer {
 public:
  HoldTimer() noexcept;
  ~HoldTimer();
  HoldTimer(const HoldTimer&) = delete;
  HoldTimer& operator=(const HoldTimer&) = delete;

  // The wall time since the start.
  std::chrono::milliseconds Wall() const noexcept;
  // The wall time less the time this thread stood in the run queue and its
  // excused waits: what the call held its thread, running or waiting.
  std::chrono::milliseconds Held() const noexcept;
  // Held less the time this thread ran: what the call spent waiting for a
  // lock, a socket, a sleep or another thread.
  std::chrono::milliseconds Waited() const noexcept;

 private:
  std::chrono::steady_clock::time_point start_;
  ThreadTimes times_;
  long long excusedNs_ = 0;
};

}  // namespace platform
