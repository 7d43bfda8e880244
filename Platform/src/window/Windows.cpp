// The window registry, posting and sending, parents and owners, and window
// timers of message targets.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/KernelSupport.h"
#include "kernel/MessageQueue.h"
#include "kernel/ThreadRecord.h"
#include "platform/affinity.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/window.h"
#include "window/WindowInternal.h"

namespace platform::window {
namespace {

using kernel::Fail;
using kernel::NoDestructor;

struct WindowRecord {
  uint32_t id;
  DWORD thread;
  std::shared_ptr<Receiver> receiver;
};

// Handles are ids counted up from here and never reused; they stay within 32
// bits so that they survive every interface that carries them as a number.
constexpr uint32_t kFirstWindowId = 0x00010000;

uint32_t IdOf(HWND window) noexcept {
  const auto value = reinterpret_cast<uintptr_t>(window);
  return value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
}

HWND HandleOf(uint32_t id) noexcept { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }

class Registry {
 public:
  HWND Add(std::shared_ptr<Receiver> receiver, DWORD thread) {
    std::lock_guard lock(mutex_);
    if (nextId_ == 0) return nullptr;  // all 32-bit ids used up
    const uint32_t id = nextId_++;
    records_.emplace(id, std::make_shared<WindowRecord>(WindowRecord{id, thread, std::move(receiver)}));
    return HandleOf(id);
  }

  // A live window's record. A window whose thread has ended is dropped here.
  std::shared_ptr<WindowRecord> Find(HWND window) {
    const uint32_t id = IdOf(window);
    if (id == 0) return nullptr;
    std::shared_ptr<WindowRecord> record;
    {
      std::lock_guard lock(mutex_);
      auto it = records_.find(id);
      if (it == records_.end()) return nullptr;
      record = it->second;
    }
    if (ThreadLoopOf(record->thread)) return record;
    UnregisterWindow(window);
    return nullptr;
  }

  std::shared_ptr<WindowRecord> Remove(HWND window) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(IdOf(window));
    if (it == records_.end()) return nullptr;
    auto record = std::move(it->second);
    records_.erase(it);
    return record;
  }

 private:
  std::mutex mutex_;
  uint32_t nextId_ = kFirstWindowId;
  std::unordered_map<uint32_t, std::shared_ptr<WindowRecord>> records_;
};

Registry& Windows() {
  static NoDestructor<Registry> registry;
  return *registry;
}

// ---- Delivery ------------------------------------------------------------------------------------
// Hands a message to its window on the calling thread. A message whose
// window is dead (or not this thread's) is discarded; `deleter`, when given,
// frees its payload then.
LRESULT DeliverToWindow(const MSG& msg, PayloadDeleter deleter) {
  auto record = Windows().Find(msg.hwnd);
  std::optional<LRESULT> result;
  if (record && record->thread == GetCurrentThreadId())
    result = record->receiver->Deliver(msg.message, msg.wParam, msg.lParam);
  if (!result && deleter) deleter(msg.message, msg.wParam, msg.lParam);
  return result.value_or(0);
}

// DispatchMessage's way to a window. The payload of an owned message that
// the caller just retrieved travels with it.
LRESULT DispatchToWindow(const MSG& msg) {
  auto queue = kernel::CurrentQueue(false);
  return DeliverToWindow(msg, queue ? queue->takeRetrievedDeleter(msg) : nullptr);
}

void InstallDispatchHook() {
  static std::once_flag once;
  std::call_once(once, [] { SetTargetDispatchHook(&DispatchToWindow); });
}

// ---- Message targets -----------------------------------------------------------------------------
// Window timers of a target ride on its thread's timers: the thread timer's
// procedure finds the window and timer id it stands for.
struct TargetTimer {
  uint32_t window;
  UINT_PTR id;
  TIMERPROC procedure;
};

class TargetTimers {
 public:
  void Add(UINT_PTR threadTimer, TargetTimer timer) {
    std::lock_guard lock(mutex_);
    timers_[threadTimer] = timer;
  }
  void Remove(UINT_PTR threadTimer) {
    std::lock_guard lock(mutex_);
    timers_.erase(threadTimer);
  }
  std::optional<TargetTimer> Find(UINT_PTR threadTimer) {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(threadTimer);
    if (it == timers_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<UINT_PTR, TargetTimer> timers_;
};

TargetTimers& Timers() {
  static NoDestructor<TargetTimers> timers;
  return *timers;
}

void TargetTimerTick(HWND, UINT, UINT_PTR threadTimer, DWORD time) {
  auto timer = Timers().Find(threadTimer);
  if (!timer) return;
  const HWND window = HandleOf(timer->window);
  if (timer->procedure) {
    timer->procedure(window, WM_TIMER, timer->id, time);
    return;
  }
  MSG msg{window, WM_TIMER, timer->id, 0, time, POINT{0, 0}};
  DeliverToWindow(msg, nullptr);
}

class TargetReceiver final : public Receiver {
 public:
  TargetReceiver(MessageTarget& target, HWND parent, HWND owner)
      : target_(target), parent_(parent), owner_(owner) {}

  std::optional<LRESULT> Deliver(UINT message, WPARAM wParam, LPARAM lParam) override {
    return target_.OnMessage(message, wParam, lParam);
  }
  HWND Parent() override { return parent_; }
  HWND Owner() override { return owner_; }
  bool LinksReadableAnywhere() const noexcept override { return true; }

  bool SetTimer(HWND self, UINT_PTR id, UINT periodMs, TIMERPROC procedure) override {
    auto existing = threadTimers_.find(id);
    const UINT_PTR reuse = existing == threadTimers_.end() ? 0 : existing->second;
    const UINT_PTR threadTimer = ::SetTimer(nullptr, reuse, periodMs, &TargetTimerTick);
    if (threadTimer == 0) return false;
    Timers().Add(threadTimer, TargetTimer{IdOf(self), id, procedure});
    threadTimers_[id] = threadTimer;
    return true;
  }

  bool KillTimer(UINT_PTR id) override {
    auto it = threadTimers_.find(id);
    if (it == threadTimers_.end()) return false;
    StopThreadTimer(it->second);
    threadTimers_.erase(it);
    return true;
  }

  void Detach() noexcept override {
    // A thread's timers can only be killed on that thread; after the thread
    // ended they went with its queue.
    for (const auto& [id, threadTimer] : threadTimers_) StopThreadTimer(threadTimer);
    threadTimers_.clear();
  }

 private:
  static void StopThreadTimer(UINT_PTR threadTimer) {
    ::KillTimer(nullptr, threadTimer);
    Timers().Remove(threadTimer);
  }

  MessageTarget& target_;
  const HWND parent_;
  const HWND owner_;
  std::unordered_map<UINT_PTR, UINT_PTR> threadTimers_;  // window timer id -> thread timer
};

// The record of a live window of the calling thread, else null with `error`.
std::shared_ptr<WindowRecord> OwnWindow(HWND window, DWORD& error) {
  auto record = Windows().Find(window);
  if (!record) {
    error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (record->thread != GetCurrentThreadId()) {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return record;
}

// A window's parent or owner. A widget's links are read on its thread, where
// the widget lives and where a parent first seen is registered.
HWND LinkOf(const std::shared_ptr<WindowRecord>& record, UINT command) {
  Receiver& receiver = *record->receiver;
  auto read = [&receiver, command] {
    return command == GW_OWNER ? receiver.Owner() : receiver.Parent();
  };
  if (record->thread == GetCurrentThreadId() || receiver.LinksReadableAnywhere()) return read();
  HWND link = nullptr;
  const HRESULT hr = InvokeOnHomeThread(record->thread, [&] {
    link = read();
    return S_OK;
  });
  return SUCCEEDED(hr) ? link : Fail(ERROR_INVALID_HANDLE, HWND{nullptr});
}

}  // namespace

HWND RegisterWindow(std::shared_ptr<Receiver> receiver, DWORD thread) noexcept {
  if (!receiver) return Fail(ERROR_INVALID_PARAMETER, HWND{nullptr});
  InstallDispatchHook();
  try {
    HWND window = Windows().Add(std::move(receiver), thread);
    return window ? window : Fail(ERROR_NOT_ENOUGH_MEMORY, HWND{nullptr});
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, HWND{nullptr});
  }
}

void UnregisterWindow(HWND window) noexcept {
  auto record = Windows().Remove(window);
  if (!record) return;
  record->receiver->Detach();
  // Messages still queued for the window go now, with their payloads; a
  // thread that ended took its queue with it.
  if (auto thread = kernel::FindThreadRecord(record->thread)) {
    std::shared_ptr<kernel::MessageQueue> queue;
    {
      std::lock_guard lock(thread->mutex);
      queue = thread->queue;
    }
    if (queue) queue->discardFor(window);
  }
}

UINT_PTR SetWindowTimer(HWND window, UINT_PTR id, UINT periodMs, TIMERPROC procedure) noexcept {
  DWORD error = ERROR_SUCCESS;
  auto record = OwnWindow(window, error);
  if (!record) return Fail(error, UINT_PTR{0});
  if (!record->receiver->SetTimer(window, id, periodMs, procedure))
    return Fail(ERROR_NOT_ENOUGH_MEMORY, UINT_PTR{0});
  // A window timer keeps the caller's id; 0 is a valid id here.
  return id == 0 ? 1 : id;
}

BOOL KillWindowTimer(HWND window, UINT_PTR id) noexcept {
  DWORD error = ERROR_SUCCESS;
  auto record = OwnWindow(window, error);
  if (!record) return Fail(error, FALSE);
  return record->receiver->KillTimer(id) ? TRUE : Fail(ERROR_INVALID_PARAMETER, FALSE);
}

}  // namespace platform::window

using namespace platform::window;

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  auto record = Windows().Find(window);
  if (!record) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (platform::PostToThreadQueue(record->thread, window, message, wParam, lParam, nullptr))
    return TRUE;
  return Fail(GetLastError() == ERROR_NOT_ENOUGH_QUOTA ? ERROR_NOT_ENOUGH_QUOTA
                                                       : ERROR_INVALID_HANDLE,
              FALSE);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  auto record = Windows().Find(window);
  if (!record) return Fail(ERROR_INVALID_HANDLE, LRESULT{0});
  MSG msg{window, message, wParam, lParam, GetTickCount(), POINT{0, 0}};
  if (record->thread == GetCurrentThreadId()) return DeliverToWindow(msg, nullptr);
#ifndef NDEBUG
  platform::kernel::LogLine("window: message " + std::to_string(message) +
                            " sent across threads");
#endif
  LRESULT result = 0;
  const HRESULT hr = platform::InvokeOnHomeThread(record->thread, [&] {
    result = DeliverToWindow(msg, nullptr);
    return S_OK;
  });
  return SUCCEEDED(hr) ? result : Fail(ERROR_INVALID_HANDLE, LRESULT{0});
}

BOOL IsWindow(HWND window) noexcept { return Windows().Find(window) ? TRUE : FALSE; }

BOOL DestroyWindow(HWND window) noexcept {
  DWORD error = ERROR_SUCCESS;
  auto record = OwnWindow(window, error);
  if (!record) return Fail(error, FALSE);
  // A widget ends with its widget.
  if (!dynamic_cast<TargetReceiver*>(record->receiver.get()))
    return Fail(ERROR_ACCESS_DENIED, FALSE);
  UnregisterWindow(window);
  return TRUE;
}

HWND GetParent(HWND window) noexcept {
  auto record = Windows().Find(window);
  if (!record) return Fail(ERROR_INVALID_HANDLE, HWND{nullptr});
  return LinkOf(record, 0);
}

HWND GetWindow(HWND window, UINT command) noexcept {
  if (command != GW_OWNER) return Fail(ERROR_INVALID_PARAMETER, HWND{nullptr});
  auto record = Windows().Find(window);
  if (!record) return Fail(ERROR_INVALID_HANDLE, HWND{nullptr});
  return LinkOf(record, GW_OWNER);
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) noexcept {
  auto record = Windows().Find(window);
  if (processId) *processId = record ? static_cast<DWORD>(::getpid()) : 0;
  return record ? record->thread : 0;
}

namespace platform {

HWND CreateMessageTarget(MessageTarget& target, HWND parent, HWND owner) noexcept {
  EnsureMessageQueue();
  try {
    return RegisterWindow(std::make_shared<TargetReceiver>(target, parent, owner),
                          GetCurrentThreadId());
  } catch (const std::bad_alloc&) {
    return kernel::Fail(ERROR_NOT_ENOUGH_MEMORY, HWND{nullptr});
  }
}

BOOL PostMessageOwned(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                      PayloadDeleter deleter) noexcept {
  auto record = Windows().Find(window);
  if (!record) return kernel::Fail(ERROR_INVALID_HANDLE, FALSE);
  // Posted after the window ended on its thread, the message meets a dead
  // window at dispatch, which frees the payload.
  if (PostToThreadQueue(record->thread, window, message, wParam, lParam, deleter)) return TRUE;
  return kernel::Fail(GetLastError() == ERROR_NOT_ENOUGH_QUOTA ? ERROR_NOT_ENOUGH_QUOTA
                                                               : ERROR_INVALID_HANDLE,
                      FALSE);
}

void MessageWindow::Destroy() noexcept {
  const HWND window = std::exchange(hwnd_, nullptr);
  auto record = Windows().Find(window);
  if (!record) return;
  const DWORD thread = record->thread;
  record.reset();
  if (thread == GetCurrentThreadId()) {
    DestroyWindow(window);
    return;
  }
  const HRESULT hr = InvokeOnHomeThread(thread, [window] {
    DestroyWindow(window);
    return S_OK;
  });
  if (SUCCEEDED(hr)) return;
  if (ThreadLoopOf(thread)) {
    // The thread lives on and would deliver to a destroyed object.
    kernel::LogLine("window: a message window of thread " + std::to_string(thread) +
                    " could not be destroyed on its thread");
    std::abort();
  }
  UnregisterWindow(window);  // its thread ended before the call ran
}

HWND TopLevelWindow(HWND window) noexcept {
  if (!IsWindow(window)) return nullptr;
  // Parent and owner links form a tree; the bound only guards against a
  // broken one.
  for (int step = 0; step < 4096; ++step) {
    HWND next = GetParent(window);
    if (!next) next = GetWindow(window, GW_OWNER);
    if (!next || !IsWindow(next)) return window;
    window = next;
  }
  return window;
}

}  // namespace platform
