/*
 * Passes the abort callback between the downloading and the cancelling thread under one lock, so
 * Cancel either takes an armed abort or makes later Arm calls fail until Reset.
 */
#include "CDownloadCancel.h"

#include <utility>

void CDownloadCancel::Cancel() {
  std::function<void()> abort;
  {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_ = true;
    abort = std::move(abort_);
    abort_ = nullptr;
  }
  if (abort) abort();
}

bool CDownloadCancel::Arm(std::function<void()> abort) {
  std::lock_guard<std::mutex> guard(lock_);
  if (cancelled_) return false;
  abort_ = std::move(abort);
  return true;
}

void CDownloadCancel::Disarm() {
  // Declared outside the locked block, so the callback's captures are destroyed after the lock is
  // released.
  std::function<void()> gone;
  {
    std::lock_guard<std::mutex> guard(lock_);
    gone = std::move(abort_);
    abort_ = nullptr;
  }
}

void CDownloadCancel::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  cancelled_ = false;
  abort_ = nullptr;
}
