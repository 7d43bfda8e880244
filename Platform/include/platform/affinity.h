// Thread-affine objects: objects whose calls run on the thread that created
// them (their home thread), whichever thread makes the call.
//
// Calls to a thread-affine object from another thread are synchronous: the
// calling thread blocks until the home thread has run the call and gets its
// result, as a call into another apartment did. While it waits, the caller
// keeps serving its own loop, so a call that calls back into the caller's
// thread cannot deadlock. The home thread serves such calls whenever it pumps
// its loop: a platform loop, Qt's loop (including a modal dialog's nested
// loop) or a dispatching wait. A home thread that has ended answers
// RPC_S_SERVER_UNAVAILABLE; one that is alive but never pumps keeps its
// callers waiting.
//
// Only IDispatch::Invoke of an event sink is routed this way; the other
// interfaces of a thread-affine object are used on its home thread only.
#pragma once

#include <functional>

#include "platform/com.h"
#include "platform/types.h"

// The marker interface of a thread-affine object (an interface of our own).
inline constexpr IID IID_IThreadAffine = platform::MakeGuid("6E0B31A4-52D7-4C8E-9A3F-0D71C9B2E815");

struct IThreadAffine : IUnknown {
  // The id of the thread the object's calls run on.
  virtual HRESULT GetHomeThread(DWORD* threadId) = 0;

 protected:
  ~IThreadAffine() = default;
};

template <>
struct platform::InterfaceId<IThreadAffine> {
  static constexpr const IID& value = IID_IThreadAffine;
};

namespace platform {

// Runs `call` on the thread `home` and returns its result: directly when the
// caller is that thread, otherwise through the home thread's loop while the
// caller waits (serving its own loop). RPC_S_SERVER_UNAVAILABLE (as an
// HRESULT) when the home thread has ended or its loop is gone before the call
// ran; ERROR_NOT_ENOUGH_QUOTA (as an HRESULT) when MESSAGE_QUEUE_LIMIT calls
// already wait on the home thread's loop.
HRESULT InvokeOnHomeThread(DWORD home, const std::function<HRESULT()>& call) noexcept;

// Whether the calling thread is running a call that `thread` waits for,
// directly or through calls of its own: a call `thread` made to this thread,
// or a call made by a thread that such a call in turn called, and so on.
// Code that waits for work of another thread uses it to tell a wait that can
// never end (the work waits for this very call) from one that will.
bool IsServingCallOf(DWORD thread) noexcept;

// Waits like WaitForSingleObject while serving the calls addressed to the
// calling thread (on the GUI thread, its whole loop, as a dispatching wait),
// so that a thread this one waits for can still call into it.
DWORD WaitServingCalls(HANDLE handle, DWORD milliseconds) noexcept;

// The home thread of an object that answers IThreadAffine, 0 otherwise.
DWORD HomeThreadOf(IUnknown* object) noexcept;

// What makes a class thread-affine: its home is the creating thread (whose
// message queue is created here, so the home can be reached), unless it was
// made free-threaded.
class ThreadAffinity {
 public:
  enum class Mode { HomeThread, FreeThreaded };

  explicit ThreadAffinity(Mode mode = Mode::HomeThread) noexcept;

  bool IsAffine() const noexcept { return home_ != 0; }
  DWORD Home() const noexcept { return home_; }
  // Whether a call on the calling thread must travel to the home thread.
  bool IsAway() const noexcept;

 private:
  DWORD home_ = 0;
};

}  // namespace platform
