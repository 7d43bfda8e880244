#include "platform/last_error.h"

// Weak so that the component core's definitions take their place once it
// provides them.
namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

__attribute__((weak)) DWORD GetLastError() noexcept { return lastError; }
__attribute__((weak)) void SetLastError(DWORD code) noexcept { lastError = code; }
