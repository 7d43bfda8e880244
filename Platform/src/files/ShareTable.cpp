/*
 * Applies Windows share modes to files opened through POSIX descriptors. RegisterOpen checks a new
 * open against those this process already holds for the same file, takes an advisory lock where
 * other processes must be kept to the rule, and answers a token. Releasing the last copy of the
 * token removes the entry, so it has to live as long as the open it stands for. CheckDeleteAllowed
 * consults the same table, which one mutex guards.
 */
#include "files/ShareTable.h"

#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <vector>

#include "files/FileCommon.h"
#include "platform/files.h"

namespace platform::files {

namespace {

constexpr DWORD kShareRead = 1, kShareWrite = 2, kShareDelete = 4;

// Device and inode name the file itself, so two paths to one file, such as hard links, meet in the
// same entry.
struct Key {
  dev_t device;
  ino_t inode;
  bool operator<(const Key& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

struct Open {
  DWORD access;
  DWORD share;
  bool locked;
};

// Sharing has to hold both ways. If the held open shares only reading, a new writer is refused; if
// the new open does not share reading, a held reader refuses it.
bool Conflicts(const Open& held, DWORD access, DWORD share) {
  auto refused = [](DWORD wanted, DWORD allowed) {
    return ((wanted & kAccessRead) && !(allowed & kShareRead)) ||
           ((wanted & kAccessWrite) && !(allowed & kShareWrite)) ||
           ((wanted & kAccessDelete) && !(allowed & kShareDelete));
  };
  return refused(access, held.share) || refused(held.access, share);
}

// The token behind RegisterOpen's result. It can't be copied, as each copy would remove the entry
// again. Its destructor takes the table's mutex, so it must not be released while that is held.
struct Registration {
  Registration(Key k, std::uint64_t i) : key(k), id(i) {}
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  Key key;
  std::uint64_t id;
};

class Table {
 public:
  static Table& Instance() {
    static auto* table = new Table;  // outlives every static file object
    return *table;
  }

  std::shared_ptr<void> Register(int fd, DWORD access, DWORD share, DWORD& error) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      error = Win32FromErrno(errno);
      return nullptr;
    }
    const Key key{st.st_dev, st.st_ino};
    std::lock_guard lock(mutex_);
    auto& opens = files_[key];
    bool anyLocked = false;
    for (const auto& [id, held] : opens) {
      if (Conflicts(held, access, share)) {
        error = ERROR_SHARING_VIOLATION;
        if (opens.empty()) files_.erase(key);
        return nullptr;
      }
      anyLocked = anyLocked || held.locked;
    }
    // Our own opens are arbitrated by the table; one lock per file carries the
    // rule to other processes.
    bool locked = false;
    const bool sharesRead = share & kShareRead, sharesWrite = share & kShareWrite;
    // Separate opens contend for flock even inside one process, so a second lock could be refused
    // by our own first one. Sharing reads but not writes takes LOCK_SH, and not sharing reads
    // takes LOCK_EX.
    if (!anyLocked && !(sharesRead && sharesWrite)) {
      const int operation = (sharesRead ? LOCK_SH : LOCK_EX) | LOCK_NB;
      if (flock(fd, operation) != 0) {
        error = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : Win32FromErrno(errno);
        if (opens.empty()) files_.erase(key);
        return nullptr;
      }
      locked = true;
    }
    const std::uint64_t id = ++nextId_;
    opens.emplace(id, Open{access, share, locked});
    error = ERROR_SUCCESS;
    return std::make_shared<Registration>(key, id);
  }

  // Looks only at opens registered in this process; a single one that does not share deletion is
  // enough to refuse.
  DWORD CheckDelete(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) return ERROR_SUCCESS;  // the caller reports what is missing
    std::lock_guard lock(mutex_);
    const auto found = files_.find(Key{st.st_dev, st.st_ino});
    if (found == files_.end()) return ERROR_SUCCESS;
    for (const auto& [id, held] : found->second)
      if (!(held.share & kShareDelete)) return ERROR_SHARING_VIOLATION;
    return ERROR_SUCCESS;
  }

  // Leaves the flock alone: it belongs to the open file and goes when its last descriptor is
  // closed.
  void Remove(const Key& key, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = files_.find(key);
    if (found == files_.end()) return;
    found->second.erase(id);
    if (found->second.empty()) files_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::map<Key, std::map<std::uint64_t, Open>> files_;
  std::uint64_t nextId_ = 0;
};

Registration::~Registration() { Table::Instance().Remove(key, id); }

}  // namespace

std::shared_ptr<void> RegisterOpen(int fd, DWORD access, DWORD share, DWORD& error) noexcept {
  try {
    return Table::Instance().Register(fd, access, share, error);
  } catch (...) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
}

DWORD CheckDeleteAllowed(const char* nativePath) noexcept {
  try {
    return Table::Instance().CheckDelete(nativePath);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace platform::files
