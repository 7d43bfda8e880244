// CZLFileChangeWatcher: signals an event when the last-write time of one
// file changes. It watches the file's folder (no subfolders, last-write
// changes only) on a thread of its own and compares the file's whole
// last-write time with the one it saw last; changes of other files in the
// folder wake it but are not passed on. The time the file has when the
// watch starts is the first one seen.
//
// The thread shares ownership of what it touches (the events, the
// notification handle), so a thread that did not end within the stop bound
// is left to end by itself without anything freed under it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/types.h"

class CZLFileChangeWatcher {
 public:
  // How long Stop waits for the thread before leaving it to end by itself.
  static constexpr DWORD kStopBound = 500;

  // `signalled`: the change event's state at the start.
  CZLFileChangeWatcher(std::u16string path, bool signalled);
  ~CZLFileChangeWatcher();
  CZLFileChangeWatcher(const CZLFileChangeWatcher&) = delete;
  CZLFileChangeWatcher& operator=(const CZLFileChangeWatcher&) = delete;

  // Makes the events and starts the thread; E_INVALIDARG for an empty path,
  // E_OUTOFMEMORY or the thread's failure otherwise. A path the thread
  // cannot watch (no file name, a full path of 260 characters or more, a
  // folder that cannot be watched) ends the thread: no change is reported.
  HRESULT Start();
  // Asks the thread to end, waits up to the stop bound, then leaves it.
  void Stop() noexcept;

  // Auto-reset; null before Start.
  HANDLE ChangeEvent() const noexcept;
  void SetStopBoundForTest(DWORD milliseconds) noexcept { stopBound_ = milliseconds; }
  // Runs on the watcher's thread after each notification is handled (tests
  // hold the thread there to stand for a slow thread).
  void SetAfterNotificationForTest(std::function<void()> hook) { afterNotification_ = std::move(hook); }
  // Watcher threads of this process that have not ended yet.
  static long RunningThreads() noexcept;

 private:
  struct State;
  static DWORD Run(const std::shared_ptr<State>& state);

  std::u16string path_;
  bool signalled_;
  DWORD stopBound_ = kStopBound;
  std::function<void()> afterNotification_;
  std::shared_ptr<State> state_;
  HANDLE thread_ = nullptr;
};
