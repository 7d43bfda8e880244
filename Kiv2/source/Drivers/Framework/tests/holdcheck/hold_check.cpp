// A driver test held to the limits on the caller's thread (the desktop
// program's window thread): 100 ms for every entry point a host calls and
// each pass of a thread timer, a hold past it ending the test's process.
// The framework's watch reads them from the environment, in the test's
// code and in every driver module the test loads; limits set from outside
// are kept.
#include <cstdlib>

namespace {

// A sanitizer build running many tests at once on few cores is given ten
// times the drivers' aim, so that only a real hold fails.
#if defined(ZL_SANITIZED)
constexpr const char* kHoldLimitMs = "1000";
#else
constexpr const char* kHoldLimitMs = "100";
#endif

[[maybe_unused]] const bool kHoldLimitsSet = [] {
  return setenv("ZL_DRIVER_HOLD_LIMIT_MS", kHoldLimitMs, 0) == 0 &&
         setenv("ZL_DRIVER_HOLD_ABORT", "1", 0) == 0;
}();

}  // namespace
