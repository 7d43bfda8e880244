// libcurl's global start-up under one count and one lock.
#include "platform/curlglobal.h"

#include <curl/curl.h>

#include <mutex>

#include "crypto/CryptoLibrary.h"

namespace platform {
namespace {

// Counts the users of libcurl so that only the first initialises it and only the last cleans it
// up. Each successful CurlGlobalInit needs one CurlGlobalCleanup, which CurlGlobalScope pairs
// automatically.
struct CurlState {
  std::mutex mutex;
  long users = 0;
  long inits = 0;
};

// Never deleted, so it stays usable during static destruction.
CurlState& State() {
  static auto* state = new CurlState;
  return *state;
}

}  // namespace

int CurlGlobalInit(long flags) noexcept {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (state.users == 0) {
    crypto::ReadyLibrary();
    const CURLcode result = curl_global_init(flags);
    // Counts attempts, failed ones included; after a failure users stays 0 and the next call tries
    // again.
    ++state.inits;
    if (result != CURLE_OK) return static_cast<int>(result);
  }
  ++state.users;
  return CURLE_OK;
}

void CurlGlobalCleanup() noexcept {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (state.users == 0) return;
  if (--state.users == 0) curl_global_cleanup();
}

long CurlGlobalInitCount() noexcept {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  return state.inits;
}

void CurlSetHandleDefaults(void* easy) noexcept {
  if (easy) curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_QUICK_EXIT, 1L);
}

CurlGlobalScope::CurlGlobalScope(long flags) : result_(CurlGlobalInit(flags)) {}

CurlGlobalScope::~CurlGlobalScope() {
  if (result_ == CURLE_OK) CurlGlobalCleanup();
}

}  // namespace platform
