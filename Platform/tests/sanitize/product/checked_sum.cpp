#include "checked_sum.h"

namespace sanitize_probe {

int ProductSum(int a, int b) { return CheckedSum(a, b); }

}  // namespace sanitize_probe
