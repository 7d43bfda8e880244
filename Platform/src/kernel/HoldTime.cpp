#include "platform/holdtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/ThreadRecord.h"

namespace platform {
namespace {

thread_local long long excusedNs = 0;
// The HoldTimers alive on this thread: only while one is, a wait for other
// threads is measured.
thread_local int timers = 0;
// The HoldTimers alive in the process: while there is one, every thread's
// waits for other threads are measured (see kernel::HoldMeasured).
std::atomic<int> processTimers{0};
// This thread's innermost measured wait for other threads.
thread_local OtherThreadsWait::Watched* innermostWait = nullptr;
// Measured waits open in the process: while there is one, a thread's end
// notes its busy time (NoteThreadEnd).
std::atomic<int> openWaits{0};

// "<running ns> <queued ns> <slices>" from a scheduler record.
bool ReadTimes(const char* path, ThreadTimes& times) noexcept {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128];
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return false;
  text[length] = '\0';
  unsigned long long running = 0, queued = 0;
  if (std::sscanf(text, "%llu %llu", &running, &queued) != 2) return false;
  times.runningNs = static_cast<long long>(running);
  times.queuedNs = static_cast<long long>(queued);
  return true;
}

// The time `thread` has been busy so far, running on a core, ready in the
// run queue, or waiting for the work of threads it waited for in turn (to
// its end, when it has ended while a wait was measured; since its start,
// when the platform started it and it has not been on a core yet); -1 when
// unknown.
// What is left of a wait for it is the time it waited on something else.
long long BusyNs(const kernel::ThreadRecord& thread) noexcept {
  const pid_t tid = thread.linuxTid.load();
  if (tid > 0) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(tid));
    ThreadTimes times;
    if (ReadTimes(path, times)) return times.runningNs + times.queuedNs + thread.excusedNs.load();
  }
  // Ended (or ending): its last record, noted at its end.
  const long long atEnd = thread.busyAtEndNs.load();
  if (atEnd >= 0 || tid > 0) return atEnd;
  // Started and not yet on a core: in the run queue since its start.
  const long long started = thread.startedNs.load();
  if (started <= 0) return -1;
  return std::max(0LL, kernel::SteadyNowNs() - started);
}

}  // namespace

ThreadTimes CurrentThreadTimes() noexcept {
  ThreadTimes times;
  if (!ReadTimes("/proc/thread-self/schedstat", times)) times = ThreadTimes{};
  return times;
}

long long ExcusedWaitNs() noexcept { return excusedNs; }

// The threads a measured wait is for, each with its busy time when it was
// named; what the waits nested in it excused; and the calling thread's own
// times at its start.
struct OtherThreadsWait::Watched {
  struct Thread {
    std::shared_ptr<kernel::ThreadRecord> record;
    long long fromNs = 0;
  };
  Watched* outer = nullptr;
  std::vector<Thread> threads;
  // The process's own bookkeeping (ProcessBookkeeping): every blocked
  // moment is excused.
  bool bookkeeping = false;
  long long nestedNs = 0;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  ThreadTimes callerAtStart = CurrentThreadTimes();

  // The time the calling thread spent off its core and out of the run queue
  // since the start: what the wait can excuse at most (a thread that waits
  // with its loop served runs the loop's messages meanwhile, and that is its
  // own hold, however busy the named threads were).
  long long CallerBlockedNs() const noexcept {
    const ThreadTimes now = CurrentThreadTimes();
    const long long spanNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - began)
                                 .count();
    return std::max(0LL, spanNs - std::max(0LL, now.runningNs - callerAtStart.runningNs) -
                             std::max(0LL, now.queuedNs - callerAtStart.queuedNs));
  }

  // Names `id` from its busy time now.
  void Name(DWORD id) noexcept {
    if (id == 0) return;
    for (const Thread& thread : threads)
      if (thread.record->id == id) return;
    Name(kernel::FindThreadRecord(id));
  }
  void Name(std::shared_ptr<kernel::ThreadRecord> record) noexcept {
    if (!record) return;
    for (const Thread& thread : threads)
      if (thread.record == record) return;
    long long fromNs = BusyNs(*record);
    if (fromNs < 0) {
      // A thread started and not yet on a core: counted from its start.
      std::lock_guard<std::mutex> lock(record->mutex);
      if (record->ended) return;
      fromNs = 0;
    }
    try {
      threads.push_back(Thread{std::move(record), fromNs});
    } catch (...) {
      // Not named: only counts less.
    }
  }

  // The longest time one of the threads was busy since it was named.
  long long LongestBusyNs() const noexcept {
    long long longest = 0;
    for (const Thread& thread : threads) {
      const long long now = BusyNs(*thread.record);
      if (now >= 0) longest = std::max(longest, now - thread.fromNs);
    }
    return longest;
  }
};

OtherThreadsWait::OtherThreadsWait(std::initializer_list<DWORD> threads) noexcept {
  if (timers == 0 && processTimers.load() == 0) return;
  watched_ = new (std::nothrow) Watched;
  if (!watched_) return;
  watched_->outer = innermostWait;
  innermostWait = watched_;
  openWaits.fetch_add(1);
  for (const DWORD thread : threads) watched_->Name(thread);
}

// A wait inside another is excused on its own, at its end, so that a timer
// that began inside the outer wait has it; the outer one then excuses only
// what its own threads were busy past that, never the same time twice.
OtherThreadsWait::~OtherThreadsWait() {
  if (!watched_) return;
  const long long blocked = watched_->CallerBlockedNs();
  const long long own =
      std::max(0LL, (watched_->bookkeeping ? blocked
                                            : std::min(watched_->LongestBusyNs(), blocked)) -
                        watched_->nestedNs);
  excusedNs += own;
  kernel::CurrentThreadRecord().excusedNs.fetch_add(own);
  if (watched_->outer) watched_->outer->nestedNs += watched_->nestedNs + own;
  innermostWait = watched_->outer;
  openWaits.fetch_sub(1);
  delete watched_;
}

namespace kernel {

bool HoldMeasured() noexcept { return processTimers.load() > 0; }

void NameAwaitedThread(std::shared_ptr<ThreadRecord> thread) noexcept {
  if (innermostWait) innermostWait->Name(std::move(thread));
}

// The wait is the innermost one of this thread when measured: it was made
// just before.
ProcessBookkeeping::ProcessBookkeeping() noexcept {
  if (innermostWait) innermostWait->bookkeeping = true;
}

void NoteThreadEnd(ThreadRecord& thread) noexcept {
  if (openWaits.load() == 0) return;
  ThreadTimes times;
  if (ReadTimes("/proc/thread-self/schedstat", times))
    thread.busyAtEndNs = times.runningNs + times.queuedNs + thread.excusedNs.load();
}

}  // namespace kernel

HoldTimer::HoldTimer() noexcept
    : start_(std::chrono::steady_clock::now()),
      times_(CurrentThreadTimes()),
      excusedNs_(excusedNs) {
  ++timers;
  processTimers.fetch_add(1);
}

HoldTimer::~HoldTimer() {
  --timers;
  processTimers.fetch_sub(1);
}

std::chrono::milliseconds HoldTimer::Wall() const noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_);
}

std::chrono::milliseconds HoldTimer::Held() const noexcept {
  const long long wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - start_)
                               .count();
  const ThreadTimes now = CurrentThreadTimes();
  const long long starvedNs =
      std::max(0LL, now.queuedNs - times_.queuedNs) + (excusedNs - excusedNs_);
  return std::chrono::milliseconds(std::max(0LL, wallNs - starvedNs) / 1000000);
}

std::chrono::milliseconds HoldTimer::Waited() const noexcept {
  const long long wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - start_)
                               .count();
  const ThreadTimes now = CurrentThreadTimes();
  const long long notWaitingNs = std::max(0LL, now.queuedNs - times_.queuedNs) +
                                 std::max(0LL, now.runningNs - times_.runningNs) +
                                 (excusedNs - excusedNs_);
  return std::chrono::milliseconds(std::max(0LL, wallNs - notWaitingNs) / 1000000);
}

}  // namespace platform
