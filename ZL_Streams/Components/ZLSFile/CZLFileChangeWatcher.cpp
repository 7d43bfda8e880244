/*
 * Signals an event when a file's last-write time changes, by watching the folder that holds it.
 * Start arms the folder notification, notes the current time and launches a thread that runs Run
 * until Stop sets the stop event. The object and the thread share one State through a shared_ptr,
 * so a thread that outlasts Stop's bound still has valid handles.
 */
#include "CZLFileChangeWatcher.h"

#include <atomic>
#include <utility>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace {

// Counts for the whole process, including threads that Stop gave up on, until their Run returns.
std::atomic<long> runningThreads{0};

std::uint64_t WholeTime(const FILETIME& time) noexcept {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The file's whole last-write time, 0 when it is not found.
std::uint64_t LastWriteTime(const std::u16string& path) noexcept {
  // Takes the time from the directory entry, without opening the file.
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FindClose(find);
  return WholeTime(found.ftLastWriteTime);
}

}  // namespace

struct CZLFileChangeWatcher::State {
  std::u16string fullPath;
  HANDLE changeEvent = nullptr;
  HANDLE stopEvent = nullptr;
  // Null when the path cannot be watched: the thread then ends at once.
  HANDLE notification = nullptr;
  // Written by Start before the thread exists and by the thread alone afterwards, so it needs no
  // lock.
  std::uint64_t lastSeen = 0;
  // Copied when Start runs, so a later change to the watcher's own callback does not reach a
  // running thread.
  std::function<void()> afterNotification;

  // Runs when the last share is dropped, so no handle is closed while the thread may still wait on
  // it.
  ~State() {
    if (notification) FindCloseChangeNotification(notification);
    if (changeEvent) CloseHandle(changeEvent);
    if (stopEvent) CloseHandle(stopEvent);
  }
};

CZLFileChangeWatcher::CZLFileChangeWatcher(std::u16string path, bool signalled)
    : path_(std::move(path)), signalled_(signalled) {}

CZLFileChangeWatcher::~CZLFileChangeWatcher() { Stop(); }

// Null before a successful Start and after Stop. The handle belongs to the state, so the caller
// must not close it.
HANDLE CZLFileChangeWatcher::ChangeEvent() const noexcept {
  return state_ ? state_->changeEvent : nullptr;
}

long CZLFileChangeWatcher::RunningThreads() noexcept { return runningThreads.load(); }

// A second call while started changes nothing. A path that cannot be watched still gives S_OK and
// a change event, which then gets no signal from the thread.
HRESULT CZLFileChangeWatcher::Start() {
  if (path_.empty()) return E_INVALIDARG;
  if (state_) return S_OK;
  std::shared_ptr<State> state;
  try {
    state = std::make_shared<State>();
    state->afterNotification = afterNotification_;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // The change event resets itself, so one signal releases one wait. The stop event is manual and
  // stays set once signalled.
  state->changeEvent = CreateEventW(nullptr, FALSE, signalled_ ? TRUE : FALSE, nullptr);
  state->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!state->changeEvent || !state->stopEvent) return E_OUTOFMEMORY;
  // Armed before Start returns, and the time taken once armed: the caller
  // reads the file after this, so no change can fall between the two.
  WCHAR full[MAX_PATH] = {};
  LPWSTR name = nullptr;
  const DWORD length = GetFullPathNameW(path_.c_str(), MAX_PATH, full, &name);
  if (length > 0 && length < MAX_PATH && name && *name) {
    state->fullPath.assign(full, length);
    const std::u16string folder(full, static_cast<size_t>(name - full));
    HANDLE notification =
        FindFirstChangeNotificationW(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (notification && notification != INVALID_HANDLE_VALUE) {
      state->notification = notification;
      state->lastSeen = LastWriteTime(state->fullPath);
    }
  }
  // Counted before the launch, so a quick thread cannot lower the count first. A failed launch
  // takes it back.
  runningThreads.fetch_add(1);
  HANDLE thread = platform::StartThread([state] {
    const DWORD code = Run(state);
    runningThreads.fetch_sub(1);
    return code;
  });
  if (!thread) {
    runningThreads.fetch_sub(1);
    return HRESULT_FROM_WIN32(GetLastError());
  }
  // The members are set only once the thread runs, so a failed Start leaves the watcher unstarted
  // and it can be tried again.
  state_ = std::move(state);
  thread_ = thread;
  return S_OK;
}

// Can be called repeatedly, or without a Start. The wait for the thread is limited by stopBound_.
void CZLFileChangeWatcher::Stop() noexcept {
  if (thread_) {
    const HANDLE stop = state_->stopEvent;
    platform::StopOrAbandonThread(thread_, [stop] { SetEvent(stop); }, stopBound_, false);
    CloseHandle(std::exchange(thread_, nullptr));
  }
  // A thread left running keeps its own share of the state.
  state_.reset();
}

DWORD CZLFileChangeWatcher::Run(const std::shared_ptr<State>& state) {
  platform::SetCurrentThreadName(u"ZLSFile watcher");
  if (!state->notification) return 0;
  for (;;) {
    // The stop event comes first because the wait reports the lowest signalled index, so stopping
    // wins over a pending notification.
    const HANDLE waits[] = {state->stopEvent, state->notification};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    // A failed wait would fail again at once: watching ends instead.
    if (woken != WAIT_OBJECT_0 + 1) break;
    const std::uint64_t written = LastWriteTime(state->fullPath);
    // The folder also reports writes to other files, which leave this time unchanged. Time 0 means
    // the file was not found, as between a delete and a new creation, and the last known time is
    // kept. Any difference counts, even an earlier time.
    if (written != 0 && written != state->lastSeen) {
      state->lastSeen = written;
      SetEvent(state->changeEvent);
    }
    // Called after each notification, whether or not the watched file had changed.
    if (state->afterNotification) state->afterNotification();
    if (!FindNextChangeNotification(state->notification)) break;
  }
  return 0;
}
