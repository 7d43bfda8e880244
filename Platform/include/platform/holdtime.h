// How long a call held the thread that made it, told apart from a busy
// machine. A thread that waits for a lock, a socket, a sleep or another
// thread's work is held; a thread that stands ready in the run queue while
// other programs use the cores is only slowed, and so is a thread waiting
// for work that another thread would have done had it been given a core.
// Checks of how long a call may hold its caller (the drivers' hold check,
// the tests' bounds) count the first and leave the second out, so that
// their verdict does not turn with the machine's load.
#pragma once

#include <chrono>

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
// out by those threads standing in the run queue (see OtherThreadsWait), in
// all, since the thread started.
long long ExcusedWaitNs() noexcept;

// Marks a wait of the calling thread for work another thread of the process
// does (a set-up on a worker): while it lives, the longest time any other
// thread stood in the run queue is added to the caller's excused time at
// its end. Taking the longest of them (not their sum) keeps a real hold
// counted even where many threads queue. Reads every thread's scheduler
// record twice: for waits that happen now and then, not for every call.
class OtherThreadsWait {
 public:
  OtherThreadsWait() noexcept;
  ~OtherThreadsWait();
  OtherThreadsWait(const OtherThreadsWait&) = delete;
  OtherThreadsWait& operator=(const OtherThreadsWait&) = delete;

 private:
  struct Snapshot;
  Snapshot* start_;
};

// How many times over the machine's cores are asked for (the last minute's
// load average over the cores online), at least 1.
double Oversubscription() noexcept;

// The measure of one call, from its construction on the calling thread.
class HoldTimer {
 public:
  HoldTimer() noexcept;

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
