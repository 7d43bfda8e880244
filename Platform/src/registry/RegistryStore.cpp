// Readers keep one parsed copy per root and trust it only while the file
// still has the identity (device, inode, size, modification and change
// times) it had when it was read. Writers hold an exclusive flock on
// registry.lock, re-read what changed, write a temporary file and rename it
// over the root's file, so every version of a file is a new file: a change
// committed by any process is seen by the next call of every other one, and
// no reader ever sees half of a change. Each new version gets a modification
// time later than the one it replaces, so an inode number reused within the
// file system's clock tick still gives a different identity.

#include "registry/RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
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

namespace platform::registry {
namespace {

constexpr auto kLockWait = std::chrono::seconds(5);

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
  int bad = 0;
  int firstBad = 0;
  auto tree = std::make_shared<Key>(Parse(text, root, bad, firstBad));
  if (bad > 0)
    PlatformLog(LogLevel::Warning, "registry: skipped " + std::to_string(bad) +
                                       " unreadable line(s) of " + path + ", the first at line " +
                                       std::to_string(firstBad));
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

std::timed_mutex& ProcessWriteLock() {
  static std::timed_mutex lock;
  return lock;
}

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

LONG TakeFileLock(const std::string& folder, FileDescriptor& lockFile) {
  const std::string path = folder + "/registry.lock";
  lockFile.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lockFile.get() < 0) {
    const int error = errno;
    LogFileError("cannot open lock file", path, error);
    return Win32FromErrno(error);
  }
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  auto pause = std::chrono::microseconds(200);
  while (::flock(lockFile.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int error = errno;
      LogFileError("cannot lock", path, error);
      return Win32FromErrno(error);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      PlatformLog(LogLevel::Error, "registry: gave up waiting for the lock " + path +
                                       " after 5 seconds; the change was not made");
      return ERROR_LOCK_VIOLATION;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  return ERROR_SUCCESS;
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

LONG ReplaceFile(const std::string& folder, Root root, const Key& tree, const Identity& previous,
                 Identity& written) {
  const std::string path = FilePath(folder, root);
  std::string temp = path + ".XXXXXX";
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    LogFileError("cannot create", temp, error);
    return Win32FromErrno(error);
  }
  ::fchmod(fd.get(), 0600);
  LONG error = WriteAll(fd.get(), Serialize(tree, root));
  if (error == ERROR_SUCCESS && ::fsync(fd.get()) != 0) error = Win32FromErrno(errno);
  if (error == ERROR_SUCCESS) {
    StampLaterThan(fd.get(), previous);
    struct stat st{};
    if (::fstat(fd.get(), &st) == 0) written = IdentityOf(st);
    if (::rename(temp.c_str(), path.c_str()) != 0) error = Win32FromErrno(errno);
  }
  if (error != ERROR_SUCCESS) {
    LogFileError("cannot write", path, errno);
    ::unlink(temp.c_str());
  }
  return error;
}

// ---- Batches --------------------------------------------------------------------

struct Batch {
  int depth = 0;
  LONG status = ERROR_SUCCESS;
  std::string folder;
  std::unique_lock<std::timed_mutex> processLock;
  FileDescriptor lockFile;
  std::array<std::shared_ptr<Key>, kRootCount> working;
  std::array<Identity, kRootCount> base;
  std::array<bool, kRootCount> changed{};
};

thread_local std::optional<Batch> t_batchState;
thread_local Batch* t_batch = nullptr;

LONG OpenBatch(Batch& batch) {
  batch.processLock = std::unique_lock(ProcessWriteLock(), std::defer_lock);
  if (!batch.processLock.try_lock_for(kLockWait)) {
    PlatformLog(LogLevel::Error, "registry: gave up waiting for another thread's change after 5 seconds");
    return ERROR_LOCK_VIOLATION;
  }
  batch.folder = RegistryFolder();
  LONG error = MakeFolder(batch.folder);
  if (error == ERROR_SUCCESS) error = TakeFileLock(batch.folder, batch.lockFile);
  return error;
}

LONG CommitBatch(Batch& batch) {
  Cache& cache = TheCache();
  for (int r = 0; r < kRootCount; ++r) {
    if (!batch.changed[r]) continue;
    const Root root = static_cast<Root>(r);
    Identity written;
    const LONG error = ReplaceFile(batch.folder, root, *batch.working[r], batch.base[r], written);
    if (error != ERROR_SUCCESS) return error;
    // This process sees its own change at once, without reading it back.
    std::lock_guard lock(cache.mutex);
    if (cache.folder == batch.folder)
      cache.roots[r] = Committed{written, std::shared_ptr<const Key>(std::move(batch.working[r]))};
    batch.changed[r] = false;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::shared_ptr<const Key> Snapshot(Root root) {
  if (t_batch && t_batch->working[root]) return t_batch->working[root];
  std::shared_ptr<const Key> tree;
  if (CommittedTree(root, tree) != ERROR_SUCCESS) return EmptyTree();
  return tree;
}

Key* WorkingCopy(Root root, LONG& error) {
  error = ERROR_SUCCESS;
  if (!t_batch) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  Batch& batch = *t_batch;
  if (batch.status != ERROR_SUCCESS) {
    error = batch.status;
    return nullptr;
  }
  if (!batch.working[root]) {
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    error = Refresh(cache, root);
    if (error != ERROR_SUCCESS) return nullptr;
    batch.base[root] = cache.roots[root]->identity;
    batch.working[root] = std::make_shared<Key>(*cache.roots[root]->tree);
  }
  return batch.working[root].get();
}

void MarkChanged(Root root) {
  if (t_batch) t_batch->changed[root] = true;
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
  t_batch = &registry::t_batchState.emplace();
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
  if (!outer_) return;
  // Closing the descriptor releases the flock.
  t_batch = nullptr;
  registry::t_batchState.reset();
}

}  // namespace platform
