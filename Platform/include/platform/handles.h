// Handles to kernel objects, events, waitable timers, change notifications and
// the waits over them.
//
// A HANDLE indexes one process-wide table of reference-counted objects, each
// over a Linux file descriptor that polls readable while the object is
// signalled. Handle values are never reused within a process: a handle kept
// after its object was closed stays invalid and can never reach a newer
// object. Any module may signal or wait on any handle.
//
// Differences from the system these calls are modelled on:
// - waits take any number of handles (MAXIMUM_WAIT_OBJECTS is kept only for
//   code that sizes arrays by it); waiting for all handles is refused;
// - names, security attributes and inheritance are accepted and ignored;
//   DuplicateHandle is not provided;
// - the `resume` flag of SetWaitableTimer is ignored;
// - change notifications watch one folder, never a subtree.
#pragma once

#include <memory>

#include "platform/types.h"

union LARGE_INTEGER;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-1));

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x1;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x2;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x4;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x8;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x10;

BOOL CloseHandle(HANDLE handle) noexcept;

// ---- Events ---------------------------------------------------------------------
// A manual-reset event stays signalled until reset; an auto-reset event is
// consumed by the one wait it releases, and several SetEvent calls before a
// wait make one signal.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name) noexcept;
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                          LPCWSTR name) noexcept {
  return CreateEventW(attributes, manualReset, initialState, name);
}
BOOL SetEvent(HANDLE event) noexcept;
BOOL ResetEvent(HANDLE event) noexcept;

// ---- Waitable timers ----------------------------------------------------------
// The due time is in 100-ns units: negative is relative to now, non-negative
// an absolute UTC file time; 0 or any time in the past signals at once. The
// period is in milliseconds, 0 for one signal. Setting a timer clears its
// signalled state; cancelling keeps it.
using PTIMERAPCROUTINE = void (*)(LPVOID argument, DWORD timerLow, DWORD timerHigh);
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                            LPCWSTR name) noexcept;
inline HANDLE CreateWaitableTimer(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                  LPCWSTR name) noexcept {
  return CreateWaitableTimerW(attributes, manualReset, name);
}
// A completion routine is not supported and makes the call fail with
// ERROR_INVALID_PARAMETER: no caller passes one.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs,
                      PTIMERAPCROUTINE completion = nullptr, LPVOID argument = nullptr,
                      BOOL resume = FALSE) noexcept;
BOOL CancelWaitableTimer(HANDLE timer) noexcept;

// ---- Change notifications -------------------------------------------------------
// Signalled once something in the folder changed, and from the wait that
// takes the signal until FindNextChangeNotification. The re-arm discards only
// the changes pending when that wait took the signal: a change made after it
// (while the caller handles the first) leaves the handle signalled at once. A
// re-arm without a wait first discards what is pending. The folder follows the
// path policy of platform/paths.h.
HANDLE FindFirstChangeNotificationW(LPCWSTR folder, BOOL watchSubtree, DWORD filter) noexcept;
inline HANDLE FindFirstChangeNotification(LPCWSTR folder, BOOL watchSubtree, DWORD filter) noexcept {
  return FindFirstChangeNotificationW(folder, watchSubtree, filter);
}
BOOL FindNextChangeNotification(HANDLE notification) noexcept;
BOOL FindCloseChangeNotification(HANDLE notification) noexcept;

// ---- Waits ------------------------------------------------------------------------
// When several handles are signalled the lowest index wins, and only that
// handle's signal is consumed. A closed or invalid handle in the list fails
// the wait with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) noexcept;
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) noexcept;

namespace platform {

// What a kernel object gives the handle table and the waits. Areas that add
// kinds of objects (socket readiness, serial overlap events) implement it.
class KernelObject {
 public:
  enum class Kind { Event, WaitableTimer, Thread, ChangeNotification, Other };

  virtual ~KernelObject() = default;
  virtual Kind kind() const noexcept = 0;
  // A descriptor that polls readable (POLLIN) while the object is signalled.
  virtual int pollFd() const noexcept = 0;
  // Called by a wait that saw the descriptor readable and chose this object:
  // takes the signal (for objects that a wait consumes) and answers whether
  // the wait is satisfied. False means another waiter took it first, and the
  // wait goes on.
  virtual bool acquire() noexcept = 0;
  // Called by CloseHandle once the handle's entry is gone, before it returns.
  // Objects whose callers may be blocked in them (serial devices) end their
  // pending work here instead of waiting for their last reference.
  virtual void closed() noexcept {}
};

// Enters an object into the handle table and returns its new handle, or null
// with the last error set.
HANDLE InsertKernelObject(std::shared_ptr<KernelObject> object) noexcept;
// The object behind a handle (kept alive by the returned reference), or null
// with ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> ReferenceKernelObject(HANDLE handle) noexcept;

}  // namespace platform
