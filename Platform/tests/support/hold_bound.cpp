#include "hold_bound.h"

#include <string>

namespace platform::test {

::testing::AssertionResult HoldMeter::WaitedWithin(std::chrono::milliseconds bound) const {
  const auto waited = timer_.Waited();
  if (waited <= bound) return ::testing::AssertionSuccess();
  const double load = platform::Oversubscription();
  const auto grown = std::chrono::milliseconds(static_cast<long long>(bound.count() * load));
  if (waited <= grown) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the call waited " << waited.count() << " ms (" << Wall().count()
         << " ms in all) against a bound of " << bound.count() << " ms (" << grown.count()
         << " ms at this load, x" << load << ")";
}

}  // namespace platform::test
