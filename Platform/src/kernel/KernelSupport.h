// Internal helpers shared by the kernel area.
#pragma once

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/handles.h"
#include "platform/unicode.h"

namespace platform::kernel {

using Clock = std::chrono::steady_clock;

// A process-wide object that is never destroyed, so that threads still
// running while the process exits (abandoned ones) never meet a destroyed
// table.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  T& operator*() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() noexcept { return &**this; }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

// One line to the platform log.
void LogLine(std::string_view line) noexcept;

inline std::string ToUtf8(std::u16string_view text) { return Utf16ToUtf8(text); }
inline std::u16string ToUtf16(std::string_view text) { return Utf8ToUtf16(text); }

// Sets the last error and returns `result`, for one-line failure returns.
template <typename R>
R Fail(DWORD error, R result) noexcept {
  SetLastError(error);
  return result;
}

// Owns a file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// eventfd helpers; the descriptors are non-blocking.
UniqueFd MakeEventFd(bool signalled) noexcept;
void SignalEventFd(int fd) noexcept;
// Reads the counter; true when it was above zero.
bool DrainEventFd(int fd) noexcept;
// True when the descriptor polls readable right now.
bool PollsReadable(int fd) noexcept;

// The remaining milliseconds of a wait bounded by `milliseconds` that began
// at `start`, INFINITE for an unbounded wait; rounded up so a wait never ends
// early.
int RemainingPollTimeout(Clock::time_point start, DWORD milliseconds) noexcept;

// Resolves every handle under one lock; false (with ERROR_INVALID_HANDLE)
// when any of them is invalid.
bool ReferenceKernelObjects(DWORD count, const HANDLE* handles,
                            std::vector<std::shared_ptr<KernelObject>>& objects) noexcept;

// The core of every wait: one poll over the objects' descriptors and the
// extra descriptors. Returns the index of the object whose signal was taken,
// `objects.size()` when an extra descriptor is readable, WAIT_TIMEOUT or
// WAIT_FAILED.
DWORD WaitOnObjects(const std::vector<std::shared_ptr<KernelObject>>& objects,
                    const int* extraFds, size_t extraCount, DWORD milliseconds) noexcept;

}  // namespace platform::kernel
