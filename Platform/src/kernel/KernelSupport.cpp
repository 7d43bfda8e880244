/*
 * Wraps the Linux descriptor calls that waits are built on: owning and closing a descriptor,
 * raising and lowering an eventfd, and working out how long a poll may still sleep. An eventfd
 * serves as a flag here, readable while its counter is above zero; one successful drain lowers it
 * however often it was signalled.
 */
#include "kernel/KernelSupport.h"

#include "platform/log.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>

namespace platform::kernel {

void LogLine(std::string_view line) noexcept { PlatformLog(LogLevel::Warning, line); }

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd MakeEventFd(bool signalled) noexcept {
  return UniqueFd(::eventfd(signalled ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC));
}

void SignalEventFd(int fd) noexcept {
  std::uint64_t one = 1;
  // EAGAIN only when the counter is at its maximum, which is signalled anyway.
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool DrainEventFd(int fd) noexcept {
  std::uint64_t count = 0;
  for (;;) {
    ssize_t n = ::read(fd, &count, sizeof count);
    if (n == static_cast<ssize_t>(sizeof count)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool PollsReadable(int fd) noexcept {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

int RemainingPollTimeout(Clock::time_point start, DWORD milliseconds) noexcept {
  if (milliseconds == INFINITE) return -1;
  auto end = start + std::chrono::milliseconds(milliseconds);
  auto now = Clock::now();
  if (now >= end) return 0;
  // Rounding down would turn a last 0.4 ms into 0, which WaitOnObjects takes as expired; ceil
  // makes it 1.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
  return static_cast<int>(left);
}

}  // namespace platform::kernel
