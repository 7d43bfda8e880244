// libcurl's process-wide start-up and clean-up, counted, so that every
// driver and client may start and end it whenever they are created and
// released, from any thread: the first start runs curl_global_init, the
// clean-up of the last user runs curl_global_cleanup, and nothing runs them
// concurrently.
//
// A note for code that reuses one easy handle: after a header-only request
// (CURLOPT_NOBODY 1), a request that wants the body must set
// CURLOPT_HTTPGET 1. CURLOPT_NOBODY 0 alone leaves the method HEAD in some
// libcurl versions (Debian 12's goes back to GET), so it is not to be relied
// on.
#pragma once

namespace platform {

// Answers curl_global_init's result for the first user, CURLE_OK (0) for
// later ones; a failed start is not counted.
int CurlGlobalInit(long flags) noexcept;
void CurlGlobalCleanup() noexcept;

class CurlGlobalScope {
 public:
  explicit CurlGlobalScope(long flags);
  ~CurlGlobalScope();
  CurlGlobalScope(const CurlGlobalScope&) = delete;
  CurlGlobalScope& operator=(const CurlGlobalScope&) = delete;
  // curl_global_init's answer (0 when libcurl is ready).
  int Result() const noexcept { return result_; }

 private:
  int result_;
};

// How many times curl_global_init has run in this process (for tests).
long CurlGlobalInitCount() noexcept;

// What every easy handle of the system is given, after curl_easy_init and
// again after every curl_easy_reset (which clears it): a transfer cancelled
// while its host name is being looked up is removed and cleaned up at once.
// Without it, curl_multi_remove_handle (and curl_easy_cleanup) wait until
// the threaded resolver's getaddrinfo returns, seconds with a slow name
// server, and a closer waits with them. With it (CURLOPT_QUICK_EXIT) the
// resolver thread is left to end on its own: it frees only its own state
// once the system's look-up returns. `easy` is a CURL*.
void CurlSetHandleDefaults(void* easy) noexcept;

}  // namespace platform
