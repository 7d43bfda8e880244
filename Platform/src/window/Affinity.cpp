// Calls carried out on another thread's loop while the caller waits.
#include <cassert>
#include <chrono>
#include <vector>

#include "kernel/KernelSupport.h"
#include "kernel/MessageQueue.h"
#include "kernel/ThreadRecord.h"
#include "platform/affinity.h"
#include "platform/comptr.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/threads.h"

namespace platform {
namespace {

constexpr HRESULT kHomeUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);

// Auto-reset events a thread reuses for the calls it waits on. A call served
// while waiting may make a call of its own, which takes another event.
class CallEvents {
 public:
  CallEvents() = default;
  CallEvents(const CallEvents&) = delete;
  CallEvents& operator=(const CallEvents&) = delete;
  ~CallEvents() {
    for (HANDLE event : free_) CloseHandle(event);
  }
  HANDLE Take() noexcept {
    if (free_.empty()) return CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE event = free_.back();
    free_.pop_back();
    return event;
  }
  void Give(HANDLE event) noexcept {
    try {
      free_.push_back(event);
    } catch (const std::bad_alloc&) {
      CloseHandle(event);
    }
  }

 private:
  std::vector<HANDLE> free_;
};

thread_local CallEvents callEvents;

// The threads waiting, directly or through further calls, for the call the
// calling thread runs now: the callers of the calls it serves.
thread_local std::vector<DWORD> waitingCallers;

struct CallState {
  const std::function<HRESULT()>* call;
  HANDLE done;
  std::vector<DWORD> callers;  // the caller and the threads waiting for it
  HRESULT result = kHomeUnavailable;
};

// Held only by the posted call: whether the call runs or its loop discards
// it, the last copy going away wakes the caller, exactly once.
class Completion {
 public:
  explicit Completion(CallState& state) noexcept : state_(state) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() { SetEvent(state_.done); }
  void Run() noexcept {
    const size_t served = waitingCallers.size();
    try {
      waitingCallers.insert(waitingCallers.end(), state_.callers.begin(), state_.callers.end());
    } catch (const std::bad_alloc&) {
      waitingCallers.resize(served);
      state_.result = E_OUTOFMEMORY;
      return;
    }
    state_.result = CallAtBoundary(*state_.call);
    waitingCallers.resize(served);
  }

 private:
  CallState& state_;
};

DWORD WaitForCall(HANDLE done) {
  DWORD result = WaitServingCalls(done, INFINITE);
  // The event is the caller's own; should a wait fail, block plainly so that
  // the call never outlives the caller's frame.
  if (result != WAIT_OBJECT_0) result = WaitForSingleObject(done, INFINITE);
  return result;
}

}  // namespace

HRESULT InvokeOnHomeThread(DWORD home, const std::function<HRESULT()>& call) noexcept {
  if (!call) return E_INVALIDARG;
  if (home == GetCurrentThreadId()) return CallAtBoundary(call);
  std::shared_ptr<ThreadLoop> loop = ThreadLoopOf(home);
  if (!loop) return kHomeUnavailable;
  // The caller's own loop must exist before the call can call back into it.
  EnsureMessageQueue();

  HANDLE done = callEvents.Take();
  if (!done) return E_OUTOFMEMORY;
  CallState state{&call, done, {}};
  try {
    state.callers = waitingCallers;
    state.callers.push_back(GetCurrentThreadId());
  } catch (const std::bad_alloc&) {
    callEvents.Give(done);
    return E_OUTOFMEMORY;
  }
  std::shared_ptr<Completion> completion;
  bool posted = false;
  DWORD refusal = ERROR_SUCCESS;
  try {
    completion = std::make_shared<Completion>(state);
    posted = loop->post([completion] { completion->Run(); });
    if (!posted) refusal = GetLastError();
  } catch (...) {
    if (!completion) {
      callEvents.Give(done);
      return E_OUTOFMEMORY;
    }
  }
  completion.reset();  // the posted call holds the only reference now
  loop.reset();
  if (!posted) {
    // The refused call is gone and has set the event; take that signal back
    // before the event is reused.
    WaitForSingleObject(done, 0);
    callEvents.Give(done);
    return refusal == ERROR_NOT_ENOUGH_QUOTA ? HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA)
                                             : kHomeUnavailable;
  }
  if (WaitForCall(done) != WAIT_OBJECT_0) {
    // Never reached with a valid event; the event is not reused.
    return E_UNEXPECTED;
  }
  callEvents.Give(done);
  return state.result;
}

bool IsServingCallOf(DWORD thread) noexcept {
  for (DWORD caller : waitingCallers)
    if (caller == thread) return true;
  return false;
}

// A platform-loop thread serves only the calls posted to its own loop (so a
// call back into it completes) and leaves its posted messages for its own
// loop, as a thread waiting for a sent message does.
DWORD WaitServingCalls(HANDLE handle, DWORD milliseconds) noexcept {
  auto loop = CurrentThreadLoop();
  if (loop && loop->isGui()) return WaitForSingleObjectDispatching(handle, milliseconds);
  std::vector<std::shared_ptr<KernelObject>> objects;
  if (!kernel::ReferenceKernelObjects(1, &handle, objects)) return WAIT_FAILED;
  auto queue = kernel::CurrentQueue(true);
  if (!queue || queue->callsFd() < 0) return WaitForSingleObject(handle, milliseconds);
  const int callsFd = queue->callsFd();
  const bool forever = milliseconds == INFINITE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    DWORD left = INFINITE;
    if (!forever) {
      const auto now = std::chrono::steady_clock::now();
      left = now >= deadline ? 0
                             : static_cast<DWORD>(
                                   std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    const DWORD result = kernel::WaitOnObjects(objects, &callsFd, 1, left);
    if (result != 1) return result;
    queue->runCalls();
  }
}

DWORD HomeThreadOf(IUnknown* object) noexcept {
  if (!object) return 0;
  ComPtr<IThreadAffine> affine;
  if (FAILED(object->QueryInterface(IID_IThreadAffine, affine.ReleaseAndGetVoidAddressOf())))
    return 0;
  DWORD home = 0;
  return SUCCEEDED(affine->GetHomeThread(&home)) ? home : 0;
}

ThreadAffinity::ThreadAffinity(Mode mode) noexcept {
  if (mode == Mode::FreeThreaded) return;
  // The home must own a queue for its callers to reach it.
  EnsureMessageQueue();
  home_ = GetCurrentThreadId();
}

bool ThreadAffinity::IsAway() const noexcept {
  return home_ != 0 && home_ != GetCurrentThreadId();
}

}  // namespace platform
