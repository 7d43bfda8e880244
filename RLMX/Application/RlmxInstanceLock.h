// One program per data root. Two programs on one data root open the same
// outputs, write into one application log and overwrite each other's
// configuration at close, so a start first takes a lock on a file under the
// data root and keeps it while it runs. The kernel drops the lock with the
// last descriptor, so a program that was killed leaves nothing that holds
// up the next start; the file itself stays and holds the last holder's
// process number, which a refused start names.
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
  // this process holds it; otherwise Refusal() says why, naming the program
  // that holds it when it is one.
  bool Acquire(const std::string& root);
  const std::string& Refusal() const noexcept { return refusal_; }
  // The process that holds the lock, when another does and it could be read.
  pid_t Holder() const noexcept { return holder_; }

 private:
  int fd_ = -1;
  pid_t holder_ = 0;
  std::string refusal_;
};
