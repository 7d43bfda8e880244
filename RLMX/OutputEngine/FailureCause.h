// A failed result in words, as every report of the program gives it.
#pragma once

#include <string>

#include "platform/types.h"

namespace rlmx {

// The cause of a failure in words, followed by its code:
// "Unspecified error (0x80004005)"; a code the system has no text for is
// "error 0x...".
std::u16string FailureCause(HRESULT hr);

}  // namespace rlmx
