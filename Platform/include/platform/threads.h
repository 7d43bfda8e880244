// Threads: creation, identity, exit codes, priorities, names, and the
// project's stop that never kills a thread.
//
// A thread handle is a kernel object that becomes signalled when the thread
// ends. Thread ids are 32-bit numbers assigned by the platform, unique for the
// life of the process, for platform-started threads and for every other
// thread the first time the platform sees it.
//
// Threads are never killed. Where the system's code would terminate a thread
// after a bounded wait, it asks the thread to stop, waits, and then abandons
// it: the thread is logged and left to end by itself, holding its own
// references to everything it uses. An abandoned thread reports exit code 1,
// as a terminated one would. Priorities are best effort, and Linux thread
// names are cut to 15 bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/handles.h"
#include "platform/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD STILL_ACTIVE = 259;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// A stack size of 0 means the default.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    DWORD* threadId) noexcept;
// The run-time library's form: returns the handle as an integer, 0 on failure.
UINT_PTR _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*),
                        void* argument, unsigned flags, unsigned* threadId) noexcept;

// Returns the previous suspend count, or (DWORD)-1 on failure.
DWORD ResumeThread(HANDLE thread) noexcept;
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) noexcept;
DWORD GetCurrentThreadId() noexcept;
DWORD GetThreadId(HANDLE thread) noexcept;
// Best effort: a refusal by the system is logged once and not reported.
BOOL SetThreadPriority(HANDLE thread, int priority) noexcept;
int GetThreadPriority(HANDLE thread) noexcept;
// A handle value meaning "the calling thread" for the calls above.
HANDLE GetCurrentThread() noexcept;

namespace platform {

// Starts a thread running `body`, whose return value is the exit code.
// Everything the body captures is owned by the thread and released when it
// ends, so a thread that is abandoned runs on safely. Returns the thread's
// handle (null on failure, with the last error set) and its id.
HANDLE StartThread(std::function<DWORD()> body, DWORD flags = 0, DWORD* threadId = nullptr) noexcept;

// Names the calling thread for the system's tools: the first 15 bytes of the
// UTF-8 name, cut at a character boundary. Returns false when the system
// refused.
bool SetCurrentThreadName(std::string_view utf8Name) noexcept;
bool SetCurrentThreadName(const char16_t* name) noexcept;
// The name the platform last gave the thread (the full name), empty when none.
std::u16string ThreadName(DWORD threadId);

// Waits for a thread to end for up to `milliseconds`, optionally serving the
// calling thread's messages, timers and posted calls meanwhile. Returns
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForThread(HANDLE thread, DWORD milliseconds, bool dispatchMessages) noexcept;

// Gives up on a thread that did not stop: logs
// "thread <name> <id> abandoned: <reason>", makes GetExitCodeThread report 1
// and leaves the thread to end by itself. With the environment variable
// ZL_ABORT_ON_ABANDON=1 the process aborts instead, so that tests catch hangs.
// Returns false for an invalid handle.
bool AbandonThread(HANDLE thread, std::string_view reason) noexcept;

enum class ThreadStopResult {
  Ended,      // the thread ended within the bound (or had already ended)
  Abandoned,  // the thread was still running at the bound and was abandoned
  Failed,     // the handle is not a valid thread handle
};

// The project's bounded, cooperative stop: runs `stopAction` (post WM_QUIT,
// set the stop event, ...), waits up to `milliseconds` for the thread, and
// abandons it when it has not ended by then.
ThreadStopResult StopOrAbandonThread(HANDLE thread, const std::function<void()>& stopAction,
                                     DWORD milliseconds, bool dispatchMessages) noexcept;

}  // namespace platform
