// libcrypto, readied once per process before the platform's first call into it.
#pragma once

namespace platform::crypto {

// Initialises libcrypto without its clean-up at exit. That clean-up frees the
// per-thread state of the thread that ends the process only, and takes away
// the hook through which every other thread frees its own: a worker still
// ending as the process exits (a stream's thread left behind by a bounded
// stop) then leaves its state unfreed. Without it every thread frees its own
// state as it ends, and the library's shared state goes with the process.
// Called by every platform function that uses libcrypto, and before libcurl
// (which initialises it too) starts.
void ReadyLibrary() noexcept;

}  // namespace platform::crypto
