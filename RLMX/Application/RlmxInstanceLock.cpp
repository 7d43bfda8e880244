#include "RlmxInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// The process number the file holds; 0 when it holds none (its holder may
// not have written it yet).
pid_t ReadHolder(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return value > 0 && end != text ? static_cast<pid_t>(value) : 0;
}

// A file system that cannot take the kind of lock asked for (some network
// shares), as opposed to a lock another process holds.
bool CannotLock(int error) { return error == ENOLCK || error == EOPNOTSUPP; }

// An exclusive record lock of the whole file: 0, or why not. One of the open
// file, as a flock is, where the kernel has those; else the process's own.
int LockRecords(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return 0;
  if (errno != EINVAL) return errno;
  whole.l_pid = 0;
  return ::fcntl(fd, F_SETLK, &whole) == 0 ? 0 : errno;
}

}  // namespace

RlmxInstanceLock::~RlmxInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool RlmxInstanceLock::Acquire(const std::string& root) {
  refusal_.clear();
  notice_.clear();
  holder_ = 0;
  // A process's record lock goes with any descriptor of the file it closes.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  const std::string path = root + "/" + kFileName;
  std::error_code error;
  std::filesystem::create_directories(root, error);
  // Not inherited: a child process the program starts must not keep the
  // data root held after the program has ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    refusal_ = "the lock file \"" + path + "\" could not be opened: " + std::strerror(errno);
    return false;
  }
  // A lock of the open file, not of the process (as fcntl's can be): no
  // other descriptor of the file that the program closes lets it go.
  int cause = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  if (CannotLock(cause)) cause = LockRecords(fd);
  if (CannotLock(cause)) {
    // Refusing would keep the program off such a share altogether.
    notice_ = "The data root \"" + root + "\" cannot be locked (" + std::strerror(cause) +
              "): a second program on this data root cannot be detected.";
    cause = 0;
  }
  if (cause != 0) {
    const bool held = cause == EWOULDBLOCK || cause == EACCES;
    holder_ = held ? ReadHolder(fd) : 0;
    ::close(fd);
    if (!held) {
      refusal_ = "the lock file \"" + path + "\" could not be locked: " + std::strerror(cause);
      return false;
    }
    const std::string who =
        holder_ > 0 ? "process " + std::to_string(holder_) : std::string("another process");
    refusal_ = "Relaymark 4000 is already running on the data root \"" + root + "\" (" + who +
               "); this start ends without changing anything.";
    return false;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // For a refused start to name; the lock holds without it.
  const bool written = ::ftruncate(fd, 0) == 0 &&
                       ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
  static_cast<void>(written);
  fd_ = fd;
  return true;
}
