// One program per data root. Two programs on one data root open the same
// outputs, write into one application log and overwrite each other's
// configuration at close, so a start first takes a lock on a file under the
// data root and keeps it while it runs. The kernel drops the lock with the
// last descriptor, so a program that was killed leaves nothing that holds
// up the next start; the file itself stays and holds the last holder's
// process number, which a refused start names. Where the data root's file
// system has no flock (some network shares) the lock is a record lock of
// the whole file (fcntl), which such shares do carry; where it has neither,
// the program runs unlocked and says that a second one cannot be detected.
#pragma once

#include <sys/types.h>

#include <string>

class RlmxInstanceLock {
 public:
  // The file's name under the data root.
  static constexpr const char* kFileName = "rlmx.lock";
  // The exit code of a start the lock refused.
  static constexpr int kRefusedExitCode = 3;

  RlmxInstanceLock() = default;
  ~RlmxInstanceLock();
  RlmxInstanceLock(const RlmxInstanceLock&) = delete;
  RlmxInstanceLock& operator=(const RlmxInstanceLock&) = delete;

  // Takes the lock of the data root `root` (made when missing). True when
  // this process holds it, or when the file system can lock nothing (then
  // Notice() says so); otherwise Refusal() says why, naming the program
  // that holds it when it is one.
  bool Acquire(const std::string& root);
  const std::string& Refusal() const noexcept { return refusal_; }
  // The line for the terminal and the application log when the start goes
  // on without a lock; empty when the lock is held.
  const std::string& Notice() const noexcept { return notice_; }
  // The process that holds the lock, when another does and it could be read.
  pid_t Holder() const noexcept { return holder_; }

 private:
  int fd_ = -1;
  pid_t holder_ = 0;
  std::string refusal_;
  std::string notice_;
};
