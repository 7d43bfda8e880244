#include "hold_bound.h"

namespace platform::test {

::testing::AssertionResult HoldMeter::WaitedWithin(std::chrono::milliseconds bound) const {
  const auto waited = timer_.Waited();
  if (waited <= bound) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the call waited " << waited.count() << " ms ("
                                       << Wall().count() << " ms in all) against a bound of "
                                       << bound.count() << " ms";
}

}  // namespace platform::test
