// Thread message queues, thread timers, the per-thread loop and the waits that
// keep serving the caller's messages.
//
// A thread's queue exists once the thread has called PeekMessage, GetMessage,
// MsgWaitForMultipleObjects, SetTimer or platform::EnsureMessageQueue, and is
// destroyed when the thread ends; messages never retrieved by then have their
// owned payloads freed through their deleters.
//
// An owned payload has one owner at a time: the queue until the message is
// retrieved (PeekMessage with PM_REMOVE, GetMessage, a serving loop), then
// whoever retrieved it. A retriever that hands the message to
// DispatchMessage passes the payload on with it: the window's handler takes
// it, or, when the window cannot take it (ended, or a widget that receives
// no platform messages), DispatchMessage frees it. A retriever that handles
// the message itself frees the payload itself; nothing else frees it later.
//
// Calls posted to a thread's loop are served in order, each on its own: one
// that throws is logged and the next one runs.
//
// MsgWaitForMultipleObjects reports input (WAIT_OBJECT_0 + count) when the
// queue is not empty as the wait starts or becomes non-empty during it, or
// when a thread timer is due or a loop call is posted. This is simpler than
// "input new since the last look"; loops that empty their queue before each
// wait cannot tell the difference.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/PlatformInterfaces.h"
#include "platform/handles.h"
#include "platform/types.h"

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

constexpr DWORD QS_KEY = 0x0001;
constexpr DWORD QS_MOUSEMOVE = 0x0002;
constexpr DWORD QS_MOUSEBUTTON = 0x0004;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_HOTKEY = 0x0080;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_ALLEVENTS = 0x04BF;
constexpr DWORD QS_ALLINPUT = 0x04FF;

// The number of messages a queue holds before posts are refused with
// ERROR_NOT_ENOUGH_QUOTA.
constexpr size_t MESSAGE_QUEUE_LIMIT = 10000;

// POINT and MSG (hwnd null for a thread message; time the GetTickCount of
// the post) are the records of the platform's interface declarations.
using LPMSG = MSG*;

using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD time);

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
inline BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  return PostThreadMessageW(threadId, message, wParam, lParam);
}
// Window and range filters are not supported: pass null and 0, 0.
BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) noexcept;
inline BOOL PeekMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) noexcept {
  return PeekMessageW(msg, window, filterMin, filterMax, remove);
}
// FALSE for WM_QUIT, -1 on failure.
BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) noexcept;
inline BOOL GetMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) noexcept {
  return GetMessageW(msg, window, filterMin, filterMax);
}
LRESULT DispatchMessageW(const MSG* msg) noexcept;
inline LRESULT DispatchMessage(const MSG* msg) noexcept { return DispatchMessageW(msg); }
BOOL TranslateMessage(const MSG* msg) noexcept;
void PostQuitMessage(int exitCode) noexcept;

// The calling thread's queue counts as one more object after the handles.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) noexcept;

// Thread timers (window null): the timer belongs to the calling thread, whose
// message retrieval produces WM_TIMER (wParam the id, lParam the procedure)
// when it is due and no other message waits. At most one tick per timer is
// pending; missed ticks coalesce. Returns the new non-zero id, 0 on failure.
// DispatchMessage of a thread WM_TIMER calls the procedure only while that
// timer is alive on the calling thread; a WM_TIMER posted as a message runs
// nothing.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT periodMs, TIMERPROC procedure) noexcept;
BOOL KillTimer(HWND window, UINT_PTR id) noexcept;

namespace platform {

// Frees the payload of a message that was never retrieved, or that was
// dispatched to a window that could not take it.
using PayloadDeleter = void (*)(UINT message, WPARAM wParam, LPARAM lParam);

// Posts a message whose payload (in wParam/lParam) passes to whoever retrieves
// it. If the post fails the caller still owns the payload; a message that is
// never retrieved has its payload freed by `deleter` when the queue goes away.
BOOL PostThreadMessageOwned(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam,
                            PayloadDeleter deleter) noexcept;
// The same for a message addressed to a target on that thread (window
// targets post through this).
BOOL PostToThreadQueue(DWORD threadId, HWND target, UINT message, WPARAM wParam, LPARAM lParam,
                       PayloadDeleter deleter) noexcept;

// Creates the calling thread's queue if it has none yet.
void EnsureMessageQueue() noexcept;

// Test seam: how often the calling thread's waits woke because its queue
// had something (a message, a call, a timer's descriptor), 0 without a queue.
size_t QueueWakeupsForTesting() noexcept;

// A descriptor that polls readable while the calling thread's queue has
// something to serve (a message, a posted loop call or a due thread timer).
// Creates the queue. Valid for the life of the thread; the platform owns it.
int MessageQueueFd() noexcept;

// Where DispatchMessage sends messages addressed to a target (non-null hwnd).
// Returns the previous hook. Without a hook such messages go nowhere.
using TargetDispatchHook = LRESULT (*)(const MSG& msg);
TargetDispatchHook SetTargetDispatchHook(TargetDispatchHook hook) noexcept;

// The per-thread loop through which a thread that owns a queue is served.
class ThreadLoop {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~ThreadLoop() = default;
  // Runs `call` on the loop's thread the next time it pumps. Returns false
  // with the last error set when the thread has ended
  // (ERROR_INVALID_THREAD_ID) or MESSAGE_QUEUE_LIMIT calls already wait
  // (ERROR_NOT_ENOUGH_QUOTA, logged once until the thread serves them).
  virtual bool post(std::function<void()> call) = 0;
  // On the loop's own thread: serves everything pending (messages through
  // DispatchMessage, due timers, posted calls); if nothing was pending, waits
  // until something arrives or the deadline passes and serves that. Stops at
  // a WM_QUIT, leaving it queued for the thread's own loop, and then returns
  // false.
  virtual bool pump(Clock::time_point deadline) = 0;
  virtual bool isGui() const = 0;
};

// The loop of the calling thread (creating its queue), or of another thread
// (null when that thread has no queue or has ended).
std::shared_ptr<ThreadLoop> CurrentThreadLoop() noexcept;
std::shared_ptr<ThreadLoop> ThreadLoopOf(DWORD threadId) noexcept;
// Replaces the calling thread's loop (the GUI thread's Qt loop does this).
void InstallThreadLoop(std::shared_ptr<ThreadLoop> loop) noexcept;

// Waits like WaitForSingleObject / WaitForMultipleObjects while serving the
// calling thread's loop. A WM_QUIT met meanwhile stays queued for the
// thread's own loop; from then on the wait leaves posted messages and timers
// to that loop too and serves only the calls addressed to the thread, so
// other threads' calls into it still complete.
DWORD WaitForSingleObjectDispatching(HANDLE handle, DWORD milliseconds) noexcept;
DWORD WaitForMultipleObjectsDispatching(DWORD count, const HANDLE* handles,
                                        DWORD milliseconds) noexcept;

}  // namespace platform
