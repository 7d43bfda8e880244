// The platform's record of a thread, shared by the thread registry, thread
// handles and message queues.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/KernelSupport.h"
#include "platform/messages.h"

namespace platform::kernel {

class MessageQueue;

struct ThreadRecord {
  explicit ThreadRecord(DWORD threadId) : id(threadId) {}

  const DWORD id;
  std::atomic<pid_t> linuxTid{0};
  std::atomic<int> priority{0};
  // The time the thread stood in the run queue in all, noted at its end
  // while a wait for it may be measured (NoteThreadEnd); -1 otherwise.
  std::atomic<long long> queuedAtEndNs{-1};

  std::mutex mutex;
  std::string name;                     // UTF-8, as given
  std::shared_ptr<MessageQueue> queue;  // from the first queue call until the thread ends
  std::shared_ptr<ThreadLoop> loop;
  bool ended = false;
};

DWORD NewThreadId() noexcept;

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
// names it: notes its time in the run queue for a measured wait that named
// it (HoldTime.cpp); does nothing while no such wait is open.
void NoteThreadEnd(ThreadRecord& thread) noexcept;
// Whether the calling thread has a measured wait for other threads open
// (HoldTime.cpp): only then is a thread it waits on named to it.
bool MeasuredWaitOpen() noexcept;
// Names `thread` to the calling thread's innermost measured wait, from the
// time it stands in the run queue now: the caller waits for it to end.
void NameAwaitedThread(std::shared_ptr<ThreadRecord> thread) noexcept;
// Called by the platform's waits before they block: each thread among
// `objects` is named to the caller's measured wait, if one is open.
void NoteAwaitedThreads(const std::vector<std::shared_ptr<KernelObject>>& objects) noexcept;

// The calling thread's queue, created when `create` is set; null when the
// thread has none (or has ended).
std::shared_ptr<MessageQueue> CurrentQueue(bool create) noexcept;

}  // namespace platform::kernel
