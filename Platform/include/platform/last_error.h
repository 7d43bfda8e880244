// The calling thread's last Win32 error code.
//
// The component core owns the thread-local code; this header is the one place
// the kernel area reaches it through, so that the kernel functions can be
// built and tested before the core lands. The definitions behind it are weak
// (src/kernel/LastError.cpp) and give way to the core's own.
#pragma once

#include "platform/types.h"

DWORD GetLastError() noexcept;
void SetLastError(DWORD code) noexcept;
