// A process-wide source that tests may swap for their own (the wall clock,
// the file status reader). Every read runs through Read, and Swap returns
// only once no read that may still be using the replaced source runs, so
// the one who installed a source may destroy it as soon as it is swapped
// out, while other threads keep reading.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace platform::internal {

template <class Source>
class SwappableSource {
 public:
  constexpr explicit SwappableSource(Source* initial) noexcept : source_(initial) {}
  SwappableSource(const SwappableSource&) = delete;
  SwappableSource& operator=(const SwappableSource&) = delete;

  // Calls `read` with the installed source (possibly null), which stays
  // installed or alive until `read` returns.
  template <class Reader>
  decltype(auto) Read(Reader&& read) {
    // A reader counts itself on the side of the swap count it read, and
    // tries again when a swap moved the count meanwhile: a swap then waits
    // for every reader counted on the side it closes.
    std::atomic<int>* side = nullptr;
    for (;;) {
      const unsigned swaps = swaps_.load();
      side = &readers_[swaps & 1u];
      side->fetch_add(1);
      if (swaps_.load() == swaps) break;
      side->fetch_sub(1);
    }
    struct Leave {
      std::atomic<int>* side;
      ~Leave() { side->fetch_sub(1); }
    } leave{side};
    return read(source_.load());
  }

  // Installs `next` and returns the source it replaced, once no read of
  // that source runs any more. Reads are short (a clock, a file's status),
  // so the wait is too.
  Source* Swap(Source* next) noexcept {
    std::lock_guard<std::mutex> guard(swapping_);
    Source* previous = source_.exchange(next);
    const unsigned closed = swaps_.fetch_add(1) & 1u;
    while (readers_[closed].load() != 0) std::this_thread::yield();
    return previous;
  }

 private:
  std::atomic<Source*> source_;
  std::atomic<unsigned> swaps_{0};
  std::atomic<int> readers_[2] = {0, 0};
  std::mutex swapping_;
};

}  // namespace platform::internal
