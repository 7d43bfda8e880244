/*
 * Paces a retry loop: false tells it to stop, true, even after a failed wait, to try again.
 */
#include "CZLFailureRun.h"

#include "platform/handles.h"
#include "platform/sync.h"

bool CZLFailureRun::WaitPause(HANDLE stop) const noexcept {
  if (pause_ == 0) return true;
  const DWORD woken = WaitForSingleObject(stop, pause_);
  if (woken == WAIT_OBJECT_0) return false;
  if (woken == WAIT_FAILED) Sleep(pause_);
  return true;
}
