// The sanitizer build's undefined-behaviour checks on product code, however
// the code is instantiated. The program holds two copies of
// CheckedSum<int>: the product library's and this unit's, and the linker
// keeps this unit's (it comes first). Both must be checked.
#include <gtest/gtest.h>

#include <climits>

#include "checked_sum.h"

namespace {

using sanitize_probe::CheckedSum;
using sanitize_probe::ProductSum;

// Read at run time: no compiler sees the overflow coming.
volatile int one = 1;

TEST(SanitizedProduct, AnOverflowInTheProductsOwnCallIsReported) {
  EXPECT_DEATH(ProductSum(INT_MAX, one), "signed integer overflow");
}

TEST(SanitizedProduct, AnOverflowInAProductTemplateATestInstantiatesIsReported) {
  EXPECT_DEATH(CheckedSum<int>(INT_MAX, one), "signed integer overflow");
}

}  // namespace
