// Threads: the registry of threads the platform knows, platform-started
// threads and their handles, names, priorities and the never-kill stop.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "kernel/MessageQueue.h"
#include "kernel/ThreadRecord.h"
#include "platform/threads.h"

namespace platform::kernel {
namespace {

// Ids count up from here and are never reused.
std::atomic<DWORD> nextThreadId{0x100};

class Registry {
 public:
  void add(std::shared_ptr<ThreadRecord> record) {
    std::lock_guard lock(mutex_);
    records_[record->id] = std::move(record);
  }
  void remove(DWORD id) {
    std::lock_guard lock(mutex_);
    records_.erase(id);
  }
  std::shared_ptr<ThreadRecord> find(DWORD id) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(id);
    return it == records_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<DWORD, std::shared_ptr<ThreadRecord>> records_;
};

Registry& Threads() {
  static NoDestructor<Registry> registry;
  return *registry;
}

// The calling thread's record. The pointers are trivially destructible, so
// they stay readable for everything that runs late in the thread's exit
// (thread_local destructors, pthread-key destructors); the record itself is
// held by the thread's key value and ended from the key's destructor.
thread_local ThreadRecord* currentRecord = nullptr;
thread_local DWORD currentId = 0;
thread_local bool currentEnded = false;  // the key's destructor has run

// What a thread that has ended is answered: no queue, no loop; its id stays
// known through `currentId`.
ThreadRecord& EndedRecord() {
  static NoDestructor<ThreadRecord> record(DWORD{0});
  static const bool marked = [] {
    std::lock_guard lock(record->mutex);
    return record->ended = true;
  }();
  static_cast<void>(marked);
  return *record;
}

void EndFromKey(void* value) {
  std::unique_ptr<std::shared_ptr<ThreadRecord>> holder(
      static_cast<std::shared_ptr<ThreadRecord>*>(value));
  EndCurrentThread();
  currentEnded = true;
  currentRecord = nullptr;
}

pthread_key_t RecordKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    if (pthread_key_create(&made, &EndFromKey) != 0) std::abort();
    return made;
  }();
  return key;
}

// Makes `record` the calling thread's, held until the thread ends.
void HoldCurrent(std::shared_ptr<ThreadRecord> record) {
  const pthread_key_t key = RecordKey();
  ThreadRecord* raw = record.get();
  std::unique_ptr<std::shared_ptr<ThreadRecord>> previous(
      static_cast<std::shared_ptr<ThreadRecord>*>(pthread_getspecific(key)));
  pthread_setspecific(key, new std::shared_ptr<ThreadRecord>(std::move(record)));
  currentRecord = raw;
  currentId = raw->id;
}

pid_t LinuxTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Handle value of GetCurrentThread(), as on the original.
HANDLE const kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-2));

class ThreadObject final : public KernelObject {
 public:
  ThreadObject(std::shared_ptr<ThreadRecord> record, UniqueFd endFd, bool suspended)
      : record_(std::move(record)), endFd_(std::move(endFd)), suspendCount_(suspended ? 1 : 0) {}

  Kind kind() const noexcept override { return Kind::Thread; }
  int pollFd() const noexcept override { return endFd_.get(); }
  bool acquire() noexcept override { return true; }

  ThreadRecord& record() noexcept { return *record_; }

  DWORD resume() noexcept {
    std::lock_guard lock(mutex_);
    DWORD previous = suspendCount_;
    if (suspendCount_ > 0 && --suspendCount_ == 0) resumed_.notify_all();
    return previous;
  }

  // False when the thread was abandoned before it ever ran: its body is then
  // skipped, as a terminated thread's would be.
  bool waitUntilResumed() noexcept {
    std::unique_lock lock(mutex_);
    resumed_.wait(lock, [this] { return suspendCount_ == 0 || abandoned_; });
    return !abandoned_;
  }

  void abandon() noexcept {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    resumed_.notify_all();
  }

  void finish(DWORD exitCode) noexcept {
    exitCode_.store(exitCode);
    SignalEventFd(endFd_.get());
  }

  DWORD exitCode() noexcept {
    {
      std::lock_guard lock(mutex_);
      if (abandoned_) return 1;
    }
    return exitCode_.load();
  }

 private:
  std::shared_ptr<ThreadRecord> record_;
  UniqueFd endFd_;
  std::atomic<DWORD> exitCode_{STILL_ACTIVE};
  std::mutex mutex_;
  std::condition_variable resumed_;
  DWORD suspendCount_;
  bool abandoned_ = false;
};

struct StartBlock {
  std::function<DWORD()> body;
  std::shared_ptr<ThreadObject> object;
};

void* ThreadEntry(void* argument) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(argument));
  std::shared_ptr<ThreadObject> object = std::move(block->object);
  AttachCurrentThread(std::shared_ptr<ThreadRecord>(object, &object->record()));
  DWORD exitCode = 1;
  if (object->waitUntilResumed()) {
    try {
      exitCode = block->body();
    } catch (...) {
      LogLine("thread " + std::to_string(object->record().id) + " ended by an exception");
      exitCode = 1000;
    }
  }
  // Everything the body held goes before the end is signalled, so whoever
  // sees the end also sees the context released.
  block.reset();
  EndCurrentThread();
  object->finish(exitCode);
  return nullptr;
}

std::shared_ptr<ThreadObject> FindThread(HANDLE handle) {
  auto object = ReferenceKernelObject(handle);
  if (!object || object->kind() != KernelObject::Kind::Thread) return nullptr;
  return std::static_pointer_cast<ThreadObject>(object);
}

// The record for a handle, accepting the current-thread pseudo handle.
std::shared_ptr<ThreadRecord> RecordOfHandle(HANDLE handle) {
  if (handle == kCurrentThreadPseudoHandle) {
    ThreadRecord& record = CurrentThreadRecord();
    return FindThreadRecord(record.id);
  }
  auto object = FindThread(handle);
  if (!object) return nullptr;
  return std::shared_ptr<ThreadRecord>(object, &object->record());
}

// The original's priority levels over nice values; raising a priority needs a
// privilege the program usually lacks, which is why refusals are only logged.
int NiceValue(int priority) {
  if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return -20;
  if (priority <= THREAD_PRIORITY_IDLE) return 19;
  return -5 * priority;
}

HANDLE StartThreadWithStack(std::function<DWORD()> body, SIZE_T stackSize, DWORD flags,
                            DWORD* threadId) noexcept {
  if (!body) return Fail(ERROR_INVALID_PARAMETER, HANDLE{});
  try {
    auto record = std::make_shared<ThreadRecord>(NewThreadId());
    record->startedNs = SteadyNowNs();
    UniqueFd endFd = MakeEventFd(false);
    if (!endFd.valid()) return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{});
    auto object = std::make_shared<ThreadObject>(record, std::move(endFd),
                                                 (flags & CREATE_SUSPENDED) != 0);
    HANDLE handle = InsertKernelObject(object);
    if (!handle) return nullptr;
    auto block = std::make_unique<StartBlock>(StartBlock{std::move(body), object});

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) pthread_attr_setstacksize(&attributes, std::max<SIZE_T>(stackSize, 65536));
    // Known by its id from now on, before it first runs: a wait that names
    // it (its start, say) counts its time in the run queue.
    Threads().add(record);
    pthread_t thread;
    int error;
    {
      const ProcessBookkeeping creation;
      error = pthread_create(&thread, &attributes, ThreadEntry, block.get());
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
      Threads().remove(record->id);
      CloseHandle(handle);
      return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{});
    }
    block.release();  // the thread owns it now
    if (threadId) *threadId = record->id;
    return handle;
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{});
  }
}

}  // namespace

DWORD NewThreadId() noexcept { return nextThreadId.fetch_add(1); }

AwaitedThreads::AwaitedThreads(const std::vector<std::shared_ptr<KernelObject>>& objects) noexcept {
  if (!HoldMeasured()) return;
  for (const auto& object : objects)
    if (object && object->kind() == KernelObject::Kind::Thread) {
      if (!wait_) wait_.emplace();
      auto thread = std::static_pointer_cast<ThreadObject>(object);
      NameAwaitedThread(std::shared_ptr<ThreadRecord>(thread, &thread->record()));
    }
}

ThreadRecord& CurrentThreadRecord() noexcept {
  if (currentRecord) return *currentRecord;
  if (currentEnded) return EndedRecord();
  auto record = std::make_shared<ThreadRecord>(NewThreadId());
  record->linuxTid = LinuxTid();
  Threads().add(record);
  HoldCurrent(std::move(record));
  return *currentRecord;
}

std::shared_ptr<ThreadRecord> FindThreadRecord(DWORD threadId) noexcept {
  return Threads().find(threadId);
}

void AttachCurrentThread(std::shared_ptr<ThreadRecord> record) noexcept {
  record->linuxTid = LinuxTid();
  Threads().add(record);
  HoldCurrent(std::move(record));
}

void EndCurrentThread() noexcept {
  if (!currentRecord) return;
  ThreadRecord& record = *currentRecord;
  NoteThreadEnd(record);
  std::shared_ptr<MessageQueue> queue;
  std::shared_ptr<ThreadLoop> loop;
  {
    std::lock_guard lock(record.mutex);
    if (record.ended) return;
    record.ended = true;
    // The Linux id may be reused by another thread from here on.
    record.linuxTid = 0;
    queue = std::move(record.queue);
    loop = std::move(record.loop);
  }
  Threads().remove(record.id);
  if (queue) queue->close();
}

}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD* threadId) noexcept {
  if (!start) return Fail(ERROR_INVALID_PARAMETER, HANDLE{});
  return StartThreadWithStack([start, parameter] { return start(parameter); }, stackSize, flags,
                              threadId);
}

UINT_PTR _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* argument,
                        unsigned flags, unsigned* threadId) noexcept {
  if (!start) return Fail(ERROR_INVALID_PARAMETER, UINT_PTR{0});
  DWORD id = 0;
  HANDLE handle = StartThreadWithStack(
      [start, argument] { return static_cast<DWORD>(start(argument)); }, stackSize, flags, &id);
  if (handle && threadId) *threadId = id;
  return reinterpret_cast<UINT_PTR>(handle);
}

DWORD ResumeThread(HANDLE thread) noexcept {
  auto object = FindThread(thread);
  if (!object) return Fail(ERROR_INVALID_HANDLE, static_cast<DWORD>(-1));
  return object->resume();
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) noexcept {
  auto object = FindThread(thread);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!exitCode) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  *exitCode = object->exitCode();
  return TRUE;
}

DWORD GetCurrentThreadId() noexcept {
  // The id outlives the record late in the thread's exit.
  return currentId ? currentId : CurrentThreadRecord().id;
}

DWORD GetThreadId(HANDLE thread) noexcept {
  auto record = RecordOfHandle(thread);
  return record ? record->id : Fail(ERROR_INVALID_HANDLE, DWORD{0});
}

HANDLE GetCurrentThread() noexcept { return kCurrentThreadPseudoHandle; }

BOOL SetThreadPriority(HANDLE thread, int priority) noexcept {
  auto record = RecordOfHandle(thread);
  if (!record) return Fail(ERROR_INVALID_HANDLE, FALSE);
  int refusal = 0;
  {
    // Under the lock the thread cannot end, so its Linux id names it alone.
    std::lock_guard lock(record->mutex);
    if (record->ended) return Fail(ERROR_INVALID_HANDLE, FALSE);
    record->priority = priority;
    const pid_t tid = record->linuxTid.load();
    if (tid == 0) return TRUE;  // not started yet; best effort
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceValue(priority)) != 0)
      refusal = errno;
  }
  if (refusal != 0) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
      LogLine("thread priorities are not raised: the system refused (errno " +
              std::to_string(refusal) + ")");
  }
  return TRUE;
}

int GetThreadPriority(HANDLE thread) noexcept {
  auto record = RecordOfHandle(thread);
  constexpr int kPriorityErrorReturn = 0x7FFFFFFF;
  return record ? record->priority.load() : Fail(ERROR_INVALID_HANDLE, kPriorityErrorReturn);
}

namespace platform {

HANDLE StartThread(std::function<DWORD()> body, DWORD flags, DWORD* threadId) noexcept {
  return StartThreadWithStack(std::move(body), 0, flags, threadId);
}

bool SetCurrentThreadName(std::string_view utf8Name) noexcept {
  try {
    ThreadRecord& record = CurrentThreadRecord();
    {
      std::lock_guard lock(record.mutex);
      record.name.assign(utf8Name);
    }
    // Linux keeps 15 bytes; cut before a character that would not fit whole.
    size_t length = std::min<size_t>(utf8Name.size(), 15);
    while (length > 0 && length < utf8Name.size() &&
           (static_cast<unsigned char>(utf8Name[length]) & 0xC0) == 0x80)
      --length;
    std::string cut(utf8Name.substr(0, length));
    return pthread_setname_np(pthread_self(), cut.c_str()) == 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool SetCurrentThreadName(const char16_t* name) noexcept {
  if (!name) return false;
  try {
    return SetCurrentThreadName(ToUtf8(name));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::u16string ThreadName(DWORD threadId) {
  auto record = FindThreadRecord(threadId);
  if (!record) return {};
  std::lock_guard lock(record->mutex);
  return ToUtf16(record->name);
}

DWORD WaitForThread(HANDLE thread, DWORD milliseconds, bool dispatchMessages) noexcept {
  return dispatchMessages ? WaitForSingleObjectDispatching(thread, milliseconds)
                          : WaitForSingleObject(thread, milliseconds);
}

bool AbandonThread(HANDLE thread, std::string_view reason) noexcept {
  auto object = FindThread(thread);
  if (!object) return Fail(ERROR_INVALID_HANDLE, false);
  ThreadRecord& record = object->record();
  std::string name;
  {
    std::lock_guard lock(record.mutex);
    name = record.name.empty() ? "(unnamed)" : record.name;
  }
  LogLine("thread " + name + " " + std::to_string(record.id) +
          " abandoned: " + std::string(reason));
  const char* abortSwitch = std::getenv("ZL_ABORT_ON_ABANDON");
  if (abortSwitch && std::strcmp(abortSwitch, "1") == 0) std::abort();
  object->abandon();
  return true;
}

ThreadStopResult StopOrAbandonThread(HANDLE thread, const std::function<void()>& stopAction,
                                     DWORD milliseconds, bool dispatchMessages) noexcept {
  if (!FindThread(thread)) return Fail(ERROR_INVALID_HANDLE, ThreadStopResult::Failed);
  // A stop action that throws must not end the process; the bounded wait
  // and the abandon still follow.
  try {
    if (stopAction) stopAction();
  } catch (const std::exception& e) {
    LogLine(std::string("thread stop action ended by an exception: ") + e.what());
  } catch (...) {
    LogLine("thread stop action ended by an exception");
  }
  DWORD result = WaitForThread(thread, milliseconds, dispatchMessages);
  if (result == WAIT_OBJECT_0) return ThreadStopResult::Ended;
  AbandonThread(thread, "did not stop within " + std::to_string(milliseconds) + " ms");
  return ThreadStopResult::Abandoned;
}

}  // namespace platform
