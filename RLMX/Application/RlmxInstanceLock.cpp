#include "RlmxInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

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

}  // namespace

RlmxInstanceLock::~RlmxInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool RlmxInstanceLock::Acquire(const std::string& root) {
  refusal_.clear();
  holder_ = 0;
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
  // A lock of the open file, not of the process (as fcntl's would be): no
  // other descriptor of the file that the program closes lets it go.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    holder_ = cause == EWOULDBLOCK ? ReadHolder(fd) : 0;
    ::close(fd);
    if (cause != EWOULDBLOCK) {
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
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}
