// The raw Linux wake-up paths the kernel-object and foundation benchmarks
// compare themselves with (eventfd signalling between two threads), and how
// they score timer ticks.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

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

// How late a tick seen at `now` is, in microseconds, against the last tick
// of a timer started at `first` that was due by then. A stall longer than a
// period makes timers fold the missed ticks into one; counting ticks instead
// would shift every later expectation by a whole period.
inline double TickLateness(Clock::time_point first, Clock::time_point now, Clock::duration period) {
  using Micro = std::chrono::duration<double, std::micro>;
  if (now < first) return -Micro(first - now).count();
  return Micro(now - (first + (now - first) / period * period)).count();
}

inline double P99(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() * 99 / 100];
}

}  // namespace platform::bench
