// Readers keep one parsed copy per root and trust it only while the file
// still has the identity (device, inode, size, modification and change
// times) it had when it was read. Writers hold an exclusive flock on
// registry.lock, re-read what changed, write a temporary file and rename it
// over the root's file, so every version of a file is a new file: a change
// committed by any process is seen by the next call of every other one, and
// no reader ever sees half of a change. Each new version gets a modification
// time later than the one it replaces, so an inode number reused within the
// file system's clock tick still gives a different identity. The writer
// takes the identity of its own version after the rename (which changes the
// file's change time) and before letting the lock go, so its own change is
// never read back.
//
// A batch that changes several roots writes every new file before renaming
// any, and puts the old files back if a rename fails, so the batch lands
// whole or not at all.
//
// Writers wait for the lock in the kernel's queue (a blocking flock, bounded
// through a helper thread), so a busy writer in another process cannot keep
// them out until they give up.

#include "registry/RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dataroot.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "file/TemporaryFiles.h"

namespace platform::registry {
namespace {

constexpr auto kLockWait = std::chrono::seconds(5);

std::atomic<unsigned long long> g_fileReads{0};
std::atomic<RegistryCommitHook> g_commitHook{nullptr};

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;  // -1: no file
  timespec modified{};
  timespec changed{};

  bool operator==(const Identity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

Identity IdentityOf(const struct stat& st) {
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string FilePath(const std::string& folder, Root root) {
  return folder + "/" + std::string(RootName(root)) + ".reg";
}

LONG Win32FromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_ACCESS_DENIED;
  }
}

void LogFileError(const char* what, const std::string& path, int error) {
  PlatformLog(LogLevel::Error,
              std::string("registry: ") + what + " " + path + ": " + std::strerror(error));
}

// ---- Committed snapshots ------------------------------------------------------

struct Committed {
  Identity identity;
  std::shared_ptr<const Key> tree;
};

struct Cache {
  std::mutex mutex;
  std::string folder;
  std::array<std::optional<Committed>, kRootCount> roots;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

const std::shared_ptr<const Key>& EmptyTree() {
  static const std::shared_ptr<const Key> empty = std::make_shared<const Key>();
  return empty;
}

// Reads and parses the file; on failure leaves `out` empty and returns the
// error. A missing file is an empty root.
LONG ReadFile(const std::string& path, Root root, Committed& out) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      out = Committed{Identity{}, EmptyTree()};
      return ERROR_SUCCESS;
    }
    const int error = errno;
    LogFileError("cannot open", path, error);
    return Win32FromErrno(error);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Win32FromErrno(errno);
  g_fileReads.fetch_add(1, std::memory_order_relaxed);
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      LogFileError("cannot read", path, error);
      return Win32FromErrno(error);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  ParseReport report;
  auto tree = std::make_shared<Key>(Parse(text, root, report));
  auto warn = [&](const Skipped& skipped, const char* what) {
    if (skipped.count == 0) return;
    PlatformLog(LogLevel::Warning, "registry: skipped " + std::to_string(skipped.count) + " " + what +
                                       " of " + path + ", the first at line " +
                                       std::to_string(skipped.firstLine));
  };
  warn(report.unreadable, "unreadable line(s)");
  warn(report.badNames, "line(s) with a name the registry refuses");
  warn(report.tooDeep, "key(s) deeper than 512 levels");
  out = Committed{IdentityOf(st), std::move(tree)};
  return ERROR_SUCCESS;
}

// Brings the cached copy of `root` up to date; the cache mutex is held.
LONG Refresh(Cache& cache, Root root) {
  const std::string folder = RegistryFolder();
  if (folder != cache.folder) {
    cache.folder = folder;
    for (auto& r : cache.roots) r.reset();
  }
  const std::string path = FilePath(folder, root);
  struct stat st{};
  Identity now;
  if (::stat(path.c_str(), &st) == 0) now = IdentityOf(st);
  auto& slot = cache.roots[root];
  if (slot && slot->identity == now) return ERROR_SUCCESS;
  Committed fresh;
  const LONG error = ReadFile(path, root, fresh);
  if (error != ERROR_SUCCESS) return error;
  slot = std::move(fresh);
  return ERROR_SUCCESS;
}

LONG CommittedTree(Root root, std::shared_ptr<const Key>& tree) {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  const LONG error = Refresh(cache, root);
  if (error != ERROR_SUCCESS) return error;
  tree = cache.roots[root]->tree;
  return ERROR_SUCCESS;
}

// ---- Writers --------------------------------------------------------------------

// The process's one writer at a time, taken with a bounded wait. Built on a
// plain mutex and a condition variable rather than std::timed_mutex: its
// timed lock goes through pthread_mutex_clocklock, which the thread
// sanitizer does not see, so every later unlock was reported as the unlock
// of a mutex nobody held.
class ProcessWriteGate {
 public:
  bool TryLockFor(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!freed_.wait_for(lock, wait, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void Unlock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
};

ProcessWriteGate& ProcessWriteLock() {
  static ProcessWriteGate gate;
  return gate;
}

// Holds the gate until destroyed.
class ProcessWriteHold {
 public:
  ProcessWriteHold() = default;
  ~ProcessWriteHold() {
    if (held_) ProcessWriteLock().Unlock();
  }
  ProcessWriteHold(const ProcessWriteHold&) = delete;
  ProcessWriteHold& operator=(const ProcessWriteHold&) = delete;
  bool TryLockFor(std::chrono::milliseconds wait) {
    held_ = held_ || ProcessWriteLock().TryLockFor(wait);
    return held_;
  }

 private:
  bool held_ = false;
};

LONG MakeFolder(const std::string& folder) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    partial = folder.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      const int error = errno;
      LogFileError("cannot create folder", partial, error);
      return Win32FromErrno(error);
    }
  }
  // The registry may hold secrets: its folder is private whatever created it.
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & 07777) != 0700) ::chmod(folder.c_str(), 0700);
  return ERROR_SUCCESS;
}

// A blocking flock cannot be given a time-out, so when the lock is taken a
// helper thread waits for it on a duplicate of the descriptor (the lock
// belongs to the open file, shared by both) while the writer waits for the
// helper with the bound. A helper that gets the lock after the writer gave
// up lets it go at once.
struct LockWaiter {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  int error = 0;
};

int LockBlocking(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  auto waiter = std::make_shared<LockWaiter>();
  try {
    std::thread([waiter, copy] {
      int error = 0;
      while (::flock(copy, LOCK_EX) != 0) {
        if (errno != EINTR) {
          error = errno;
          break;
        }
      }
      std::lock_guard lock(waiter->mutex);
      if (waiter->abandoned && error == 0) ::flock(copy, LOCK_UN);
      ::close(copy);
      waiter->error = error;
      waiter->finished = true;
      waiter->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    ::close(copy);
    return EAGAIN;
  }
  std::unique_lock lock(waiter->mutex);
  if (!waiter->done.wait_for(lock, kLockWait, [&] { return waiter->finished; })) {
    waiter->abandoned = true;
    return EWOULDBLOCK;
  }
  return waiter->error;
}

LONG TakeFileLock(const std::string& folder, FileDescriptor& lockFile) {
  const std::string path = folder + "/registry.lock";
  lockFile.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lockFile.get() < 0) {
    const int error = errno;
    LogFileError("cannot open lock file", path, error);
    return Win32FromErrno(error);
  }
  if (::flock(lockFile.get(), LOCK_EX | LOCK_NB) == 0) return ERROR_SUCCESS;
  int error = errno;
  if (error == EWOULDBLOCK || error == EINTR) error = LockBlocking(lockFile.get());
  if (error == 0) return ERROR_SUCCESS;
  if (error == EWOULDBLOCK) {
    PlatformLog(LogLevel::Error, "registry: gave up waiting for the lock " + path +
                                     " after 5 seconds; the change was not made");
    return ERROR_LOCK_VIOLATION;
  }
  LogFileError("cannot lock", path, error);
  return Win32FromErrno(error);
}

LONG WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Win32FromErrno(errno);
    done += static_cast<size_t>(n);
  }
  return ERROR_SUCCESS;
}

// Gives the new file a modification time strictly later than the old one's.
void StampLaterThan(int fd, const Identity& previous) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  timespec stamp = now;
  const timespec& old = previous.modified;
  if (previous.size >= 0 &&
      (stamp.tv_sec < old.tv_sec || (stamp.tv_sec == old.tv_sec && stamp.tv_nsec <= old.tv_nsec))) {
    stamp = old;
    if (++stamp.tv_nsec >= 1000000000) {
      stamp.tv_nsec = 0;
      ++stamp.tv_sec;
    }
  }
  const timespec times[2] = {now, stamp};
  ::futimens(fd, times);
  struct stat st{};
  // A file system with coarse times drops the nanoseconds: move a second on.
  if (::fstat(fd, &st) == 0 && previous.size >= 0 && !(st.st_mtim.tv_sec > old.tv_sec ||
      (st.st_mtim.tv_sec == old.tv_sec && st.st_mtim.tv_nsec > old.tv_nsec))) {
    const timespec later[2] = {now, {old.tv_sec + 1, 0}};
    ::futimens(fd, later);
  }
}

LONG CallHook(RegistryCommitStep step, const std::string& path) {
  const RegistryCommitHook hook = g_commitHook.load();
  return hook ? hook(step, path) : ERROR_SUCCESS;
}

// One root's part of a commit.
struct Replacement {
  Root root;
  std::string path;
  std::string temp;    // the new version, until renamed
  std::string backup;  // the old version's second name while several roots are renamed
  bool hadFile = false;
  bool renamed = false;
};

// Writes the root's new version to a temporary file next to its file.
LONG WriteTemporary(const std::string& folder, const Key& tree, Replacement& r) {
  if (const LONG e = CallHook(RegistryCommitStep::kWrite, r.path); e != ERROR_SUCCESS) return e;
  std::string temp = files::TemporaryFilePattern(folder, std::string(RootName(r.root)) + ".reg");
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    LogFileError("cannot create", temp, error);
    return Win32FromErrno(error);
  }
  r.temp = temp;
  ::fchmod(fd.get(), 0600);
  LONG error = WriteAll(fd.get(), Serialize(tree, r.root));
  if (error == ERROR_SUCCESS && ::fsync(fd.get()) != 0) error = Win32FromErrno(errno);
  if (error != ERROR_SUCCESS) {
    LogFileError("cannot write", temp, errno);
    return error;
  }
  struct stat st{};
  Identity previous;
  if (::stat(r.path.c_str(), &st) == 0) previous = IdentityOf(st);
  r.hadFile = previous.size >= 0;
  StampLaterThan(fd.get(), previous);
  return ERROR_SUCCESS;
}

// Undoes whatever a failed commit did: renamed roots get their old files
// back, and no temporary file stays.
void RollBack(std::vector<Replacement>& replacements) {
  for (Replacement& r : replacements) {
    if (r.renamed) {
      if (r.hadFile)
        ::rename(r.backup.c_str(), r.path.c_str());
      else
        ::unlink(r.path.c_str());
    }
    if (!r.temp.empty() && !r.renamed) ::unlink(r.temp.c_str());
    if (!r.backup.empty()) ::unlink(r.backup.c_str());
  }
}

// ---- Batches --------------------------------------------------------------------

struct Batch {
  int depth = 0;
  LONG status = ERROR_SUCCESS;
  std::string folder;
  ProcessWriteHold processLock;
  FileDescriptor lockFile;
  std::array<std::shared_ptr<Key>, kRootCount> working;
  std::array<bool, kRootCount> changed{};
  // Kept only while batches of this thread wait in a dispatching wait: what
  // they must carry when this batch commits.
  std::vector<std::pair<Root, Change>> changes;
};

// The batch code on this thread joins, and the batches this thread opened
// and then left waiting in a dispatching wait, innermost last. A waiting
// batch still holds the locks, and code served meanwhile writes under them.
thread_local std::unique_ptr<Batch> t_batch;
thread_local std::vector<Batch*> t_waiting;

LONG OpenBatch(Batch& batch) {
  if (!t_waiting.empty()) {
    batch.folder = t_waiting.back()->folder;
    return ERROR_SUCCESS;
  }
  if (!batch.processLock.TryLockFor(kLockWait)) {
    PlatformLog(LogLevel::Error, "registry: gave up waiting for another thread's change after 5 seconds");
    return ERROR_LOCK_VIOLATION;
  }
  batch.folder = RegistryFolder();
  LONG error = MakeFolder(batch.folder);
  if (error == ERROR_SUCCESS) error = TakeFileLock(batch.folder, batch.lockFile);
  return error;
}

LONG CommitBatch(Batch& batch) {
  std::vector<Replacement> replacements;
  for (int r = 0; r < kRootCount; ++r) {
    if (batch.changed[r]) {
      const Root root = static_cast<Root>(r);
      replacements.push_back(Replacement{root, FilePath(batch.folder, root), {}, {}, false, false});
    }
  }
  if (replacements.empty()) return ERROR_SUCCESS;
  files::RemoveDeadWritersFiles(batch.folder);
  for (Replacement& r : replacements) {
    if (const LONG e = WriteTemporary(batch.folder, *batch.working[r.root], r); e != ERROR_SUCCESS) {
      RollBack(replacements);
      return e;
    }
  }
  if (replacements.size() > 1) {
    for (Replacement& r : replacements) {
      if (!r.hadFile) continue;
      r.backup = r.temp + ".old";
      if (::link(r.path.c_str(), r.backup.c_str()) != 0) {
        const int error = errno;
        LogFileError("cannot keep the old version of", r.path, error);
        r.backup.clear();
        RollBack(replacements);
        return Win32FromErrno(error);
      }
    }
  }
  for (Replacement& r : replacements) {
    LONG error = CallHook(RegistryCommitStep::kRename, r.path);
    if (error == ERROR_SUCCESS && ::rename(r.temp.c_str(), r.path.c_str()) != 0) {
      error = Win32FromErrno(errno);
      LogFileError("cannot replace", r.path, errno);
    }
    if (error != ERROR_SUCCESS) {
      RollBack(replacements);
      return error;
    }
    r.renamed = true;
  }
  for (Replacement& r : replacements)
    if (!r.backup.empty()) ::unlink(r.backup.c_str());
  files::SyncFolder(batch.folder);

  // This process sees its own change at once, without reading it back: the
  // identity is the renamed file's, taken while the lock is still held.
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  for (Replacement& r : replacements) {
    struct stat st{};
    const bool known = ::stat(r.path.c_str(), &st) == 0;
    if (cache.folder == batch.folder) {
      if (known)
        cache.roots[r.root] = Committed{IdentityOf(st), std::shared_ptr<const Key>(batch.working[r.root])};
      else
        cache.roots[r.root].reset();
    }
    batch.changed[r.root] = false;
    // Batches waiting below this one keep what it did.
    for (Batch* waiting : t_waiting) {
      if (!waiting->working[r.root]) continue;
      for (const auto& [root, change] : batch.changes) {
        bool changed = false;
        if (root == r.root) change(*waiting->working[root], changed);
      }
    }
  }
  batch.changes.clear();
  return ERROR_SUCCESS;
}

Key* WorkingCopy(Batch& batch, Root root, LONG& error) {
  error = ERROR_SUCCESS;
  if (batch.status != ERROR_SUCCESS) {
    error = batch.status;
    return nullptr;
  }
  if (!batch.working[root]) {
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    error = Refresh(cache, root);
    if (error != ERROR_SUCCESS) return nullptr;
    batch.working[root] = std::make_shared<Key>(*cache.roots[root]->tree);
  }
  return batch.working[root].get();
}

}  // namespace

std::shared_ptr<const Key> Snapshot(Root root) {
  if (t_batch && t_batch->working[root]) return t_batch->working[root];
  std::shared_ptr<const Key> tree;
  if (CommittedTree(root, tree) != ERROR_SUCCESS) return EmptyTree();
  return tree;
}

LONG MakeChange(Root root, const Change& change, bool* changed) {
  if (changed) *changed = false;
  RegistryBatch scope;
  if (scope.Status() != ERROR_SUCCESS) return scope.Status();
  Batch& batch = *t_batch;
  LONG error = ERROR_SUCCESS;
  Key* tree = WorkingCopy(batch, root, error);
  if (!tree) return error;
  bool altered = false;
  error = change(*tree, altered);
  if (altered) {
    batch.changed[root] = true;
    if (!t_waiting.empty()) batch.changes.emplace_back(root, change);
  }
  if (changed) *changed = altered;
  if (error != ERROR_SUCCESS) return error;
  return scope.Commit();
}

void CloseStore() {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  cache.folder.clear();
  for (auto& r : cache.roots) r.reset();
}

}  // namespace platform::registry

namespace platform {

RegistryBatch::RegistryBatch() {
  using registry::t_batch;
  if (t_batch) {
    ++t_batch->depth;
    status_ = t_batch->status;
    return;
  }
  outer_ = true;
  t_batch = std::make_unique<registry::Batch>();
  t_batch->depth = 1;
  t_batch->status = registry::OpenBatch(*t_batch);
  status_ = t_batch->status;
}

LONG RegistryBatch::Commit() {
  using registry::t_batch;
  if (done_ || !t_batch) return status_;
  if (!outer_) return t_batch->status;
  done_ = true;
  if (t_batch->status == ERROR_SUCCESS) t_batch->status = registry::CommitBatch(*t_batch);
  status_ = t_batch->status;
  return status_;
}

RegistryBatch::~RegistryBatch() {
  using registry::t_batch;
  if (!t_batch) return;
  --t_batch->depth;
  // Closing the descriptor releases the flock.
  if (outer_) t_batch.reset();
}

RegistryBatchSuspension::RegistryBatchSuspension() {
  if (!registry::t_batch) return;
  waiting_ = registry::t_batch.release();
  registry::t_waiting.push_back(static_cast<registry::Batch*>(waiting_));
}

RegistryBatchSuspension::~RegistryBatchSuspension() {
  if (!waiting_) return;
  registry::t_waiting.pop_back();
  registry::t_batch.reset(static_cast<registry::Batch*>(waiting_));
}

void SetRegistryCommitHookForTesting(RegistryCommitHook hook) { registry::g_commitHook.store(hook); }

unsigned long long RegistryFileReadsForTesting() {
  return registry::g_fileReads.load(std::memory_order_relaxed);
}

}  // namespace platform
