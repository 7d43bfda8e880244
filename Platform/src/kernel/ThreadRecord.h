// The platform's record of a thread, shared by the thread registry, thread
// handles and message queues.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/KernelSupport.h"
#include "platform/holdtime.h"
#include "platform/messages.h"

namespace platform::kernel {

class MessageQueue;

struct ThreadRecord {
  explicit ThreadRecord(DWORD threadId) : id(threadId) {}

  const DWORD id;
  std::atomic<pid_t> linuxTid{0};
  std::atomic<int> priority{0};
  // What the thread's own measured waits for other threads were drawn out
  // by those threads' work, in all (HoldTime.cpp): a thread waiting for
  // the end of a thread that works is itself at work, for whoever waits
  // for it in turn.
  std::atomic<long long> excusedNs{0};
  // Its busy time in all (ran, stood in the run queue, or waited for other
  // threads' work), noted at its end while a wait for it may be measured
  // (NoteThreadEnd); -1 otherwise.
  std::atomic<long long> busyAtEndNs{-1};
  // For a thread the platform started: when it was started (steady clock,
  // ns). Until it is first on a core its Linux id is unknown, and it has
  // stood in the run queue since then.
  std::atomic<long long> startedNs{0};

  std::mutex mutex;
  std::string name;                     // UTF-8, as given
  std::shared_ptr<MessageQueue> queue;  // from the first queue call until the thread ends
  std::shared_ptr<ThreadLoop> loop;
  bool ended = false;
};

DWORD NewThreadId() noexcept;

// The steady clock now, in nanoseconds (ThreadRecord::startedNs).
inline long long SteadyNowNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The calling thread's record, registering the thread on first sight.
ThreadRecord& CurrentThreadRecord() noexcept;
// A live thread's record, null when no such thread runs.
std::shared_ptr<ThreadRecord> FindThreadRecord(DWORD threadId) noexcept;

// Called first on a platform-started thread: adopts the record made for it.
void AttachCurrentThread(std::shared_ptr<ThreadRecord> record) noexcept;
// Called last on every thread: destroys its queue (freeing payloads that were
// never retrieved) and removes it from the registry, so posts to it fail.
void EndCurrentThread() noexcept;
// Called by EndCurrentThread on the ending thread, while its Linux id still
// names it: notes its busy time for a measured wait that named it
// (HoldTime.cpp); does nothing while no such wait is open.
void NoteThreadEnd(ThreadRecord& thread) noexcept;
// Whether a HoldTimer measures a thread of the process (HoldTime.cpp): only
// then is a wait for other threads measured, on any thread, so that a
// measured caller waiting for a thread that waits in turn for another is
// excused the work of both.
bool HoldMeasured() noexcept;
// Names `thread` to the calling thread's innermost measured wait, from its
// busy time now: the caller waits for it to end.
void NameAwaitedThread(std::shared_ptr<ThreadRecord> thread) noexcept;
// Held by the platform's waits while they block: where a thread of the
// process is measured and a thread is among `objects`, the wait is a
// measured wait for those threads over its own span (a thread's end is
// drawn out by its own work, not the caller's hold); otherwise it reads
// nothing.
class AwaitedThreads {
 public:
  explicit AwaitedThreads(const std::vector<std::shared_ptr<KernelObject>>& objects) noexcept;
  AwaitedThreads(const AwaitedThreads&) = delete;
  AwaitedThreads& operator=(const AwaitedThreads&) = delete;

 private:
  std::optional<OtherThreadsWait> wait_;
};

// Held around work the process does for itself that may block on the C
// library's or the kernel's locks of the whole process, whose holders do a
// few microseconds of work each (a thread's creation takes the lock of
// thread stacks and the address space's, which threads ending beside it
// hold): where a thread of the process is measured, what the calling
// thread was blocked meanwhile is drawn out by the holders' queueing on a
// busy machine, not a wait the call makes, and is excused whole.
class ProcessBookkeeping {
 public:
  ProcessBookkeeping() noexcept;
  ProcessBookkeeping(const ProcessBookkeeping&) = delete;
  ProcessBookkeeping& operator=(const ProcessBookkeeping&) = delete;

 private:
  OtherThreadsWait wait_;
};

// The calling thread's queue, created when `create` is set; null when the
// thread has none (or has ended).
std::shared_ptr<MessageQueue> CurrentQueue(bool create) noexcept;

}  // namespace platform::kernel
