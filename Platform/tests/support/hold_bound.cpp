#include "hold_bound.h"

#include <time.h>

namespace platform::test {

::testing::AssertionResult HoldMeter::WaitedWithin(std::chrono::milliseconds bound) const {
  const auto waited = timer_.Waited();
  if (waited <= bound) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the call waited " << waited.count() << " ms ("
                                       << Wall().count() << " ms in all) against a bound of "
                                       << bound.count() << " ms";
}

void BurnProcessorTime(std::chrono::milliseconds span) {
  timespec start{}, now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  volatile unsigned long sink = 0;
  do {
    for (int i = 0; i < 10000; ++i) sink = sink + static_cast<unsigned long>(i);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 <
           span.count());
}

}  // namespace platform::test
