// Small helpers for the kernel tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "platform/handles.h"

namespace platform::test {

// Closes a handle at scope exit.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~ScopedHandle() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }

 private:
  HANDLE handle_;
};

// A due time for SetWaitableTimer: the union's storage is its 64-bit value.
struct DueTime {
  explicit DueTime(LONGLONG value) : quad(value) {}
  const LARGE_INTEGER* get() const { return reinterpret_cast<const LARGE_INTEGER*>(&quad); }
  alignas(8) LONGLONG quad;
};

inline LONGLONG RelativeMs(LONGLONG ms) { return -ms * 10000; }

// Generous bound for anything expected to happen "soon".
constexpr DWORD kSoonMs = 5000;

inline std::chrono::milliseconds ElapsedSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

}  // namespace platform::test
