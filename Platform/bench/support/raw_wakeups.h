// The raw Linux wake-up paths the kernel-object and foundation benchmarks
// compare themselves with: eventfd signalling between two threads.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace platform::bench {

using Clock = std::chrono::steady_clock;

inline double NanosecondsPer(Clock::duration total, int64_t count) {
  return std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(count);
}

inline void Write(int fd) {
  uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

inline void WaitRead(int fd) {
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, -1);
  uint64_t value;
  (void)!::read(fd, &value, sizeof value);
}

// Raw eventfd ping-pong between two threads: nanoseconds per round trip.
inline double RawPingPong(int rounds) {
  int ping = ::eventfd(0, EFD_NONBLOCK), pong = ::eventfd(0, EFD_NONBLOCK);
  std::thread echo([&] {
    for (int i = 0; i < rounds; ++i) {
      WaitRead(ping);
      Write(pong);
    }
  });
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    Write(ping);
    WaitRead(pong);
  }
  auto elapsed = Clock::now() - start;
  echo.join();
  ::close(ping);
  ::close(pong);
  return NanosecondsPer(elapsed, rounds);
}

}  // namespace platform::bench
