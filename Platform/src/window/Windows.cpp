// The window registry, posting and sending, parents and owners, and window
// timers of message targets.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/KernelSupport.h"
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

// ---- Owned payloads ----------------------------------------------------------------------------
// The thread queue keeps a message's deleter only until the message is
// retrieved; between retrieval and delivery the window may turn out dead, so
// the registry keeps the deleter of every owned message posted to a window
// until the message is delivered, discarded, or its window ends.
struct OwnedKey {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const OwnedKey&) const = default;
};

struct OwnedKeyHash {
  size_t operator()(const OwnedKey& key) const noexcept {
    size_t h = std::hash<LPARAM>()(key.lParam);
    h ^= std::hash<WPARAM>()(key.wParam) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (key.message * 0x9e3779b1u);
  }
};

struct OwnedEntry {
  uint32_t window;
  PayloadDeleter deleter;
};

class OwnedPayloads {
 public:
  // Records the payload and posts it while holding the table, so that no
  // retrieval or window end can look for the entry before it exists. A
  // message that reaches a window ended meanwhile is freed at dispatch.
  DWORD Post(const WindowRecord& record, UINT message, WPARAM wParam, LPARAM lParam,
             PayloadDeleter deleter) {
    std::lock_guard lock(mutex_);
    const OwnedKey key{message, wParam, lParam};
    auto entry = entries_.emplace(key, OwnedEntry{record.id, deleter});
    count_.fetch_add(1, std::memory_order_relaxed);
    if (PostToThreadQueue(record.thread, HandleOf(record.id), message, wParam, lParam,
                          &OrphanDeleter)) {
      return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    entries_.erase(entry);
    count_.fetch_sub(1, std::memory_order_relaxed);
    return error == ERROR_NOT_ENOUGH_QUOTA ? error : ERROR_INVALID_HANDLE;
  }

  // The deleter of an owned message to `window` being retrieved, which takes
  // the payload over; null for a message posted without one.
  PayloadDeleter Take(uint32_t window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (count_.load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard lock(mutex_);
    auto [first, last] = entries_.equal_range(OwnedKey{message, wParam, lParam});
    for (auto it = first; it != last; ++it) {
      if (window != 0 && it->second.window != window) continue;
      PayloadDeleter deleter = it->second.deleter;
      entries_.erase(it);
      count_.fetch_sub(1, std::memory_order_relaxed);
      return deleter;
    }
    return nullptr;
  }

  // Frees the pending payloads of a window that ended.
  void EndWindow(uint32_t window) {
    std::vector<std::pair<OwnedKey, PayloadDeleter>> orphans;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.window != window) {
          ++it;
          continue;
        }
        orphans.emplace_back(it->first, it->second.deleter);
        it = entries_.erase(it);
        count_.fetch_sub(1, std::memory_order_relaxed);
      }
    }
    // Outside the lock, as a deleter may post.
    for (const auto& [key, deleter] : orphans) {
      if (deleter) deleter(key.message, key.wParam, key.lParam);
    }
  }

 private:
  // The queue of a thread that ended frees what it never retrieved.
  static void OrphanDeleter(UINT message, WPARAM wParam, LPARAM lParam);

  std::mutex mutex_;
  std::unordered_multimap<OwnedKey, OwnedEntry, OwnedKeyHash> entries_;
  std::atomic<size_t> count_{0};
};

OwnedPayloads& Owned() {
  static NoDestructor<OwnedPayloads> owned;
  return *owned;
}

void OwnedPayloads::OrphanDeleter(UINT message, WPARAM wParam, LPARAM lParam) {
  PayloadDeleter deleter = Owned().Take(0, message, wParam, lParam);
  if (deleter) deleter(message, wParam, lParam);
}

// ---- Delivery ------------------------------------------------------------------------------------
// DispatchMessage's way to a window. A message whose window is dead (or not
// this thread's) is discarded, its payload freed.
LRESULT DispatchToWindow(const MSG& msg) {
  const uint32_t id = IdOf(msg.hwnd);
  PayloadDeleter deleter = Owned().Take(id, msg.message, msg.wParam, msg.lParam);
  auto record = Windows().Find(msg.hwnd);
  std::optional<LRESULT> result;
  if (record && record->thread == GetCurrentThreadId())
    result = record->receiver->Deliver(msg.message, msg.wParam, msg.lParam);
  if (!result && deleter) deleter(msg.message, msg.wParam, msg.lParam);
  return result.value_or(0);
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
  DispatchToWindow(msg);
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
  Owned().EndWindow(record->id);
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
  if (record->thread == GetCurrentThreadId()) return DispatchToWindow(msg);
#ifndef NDEBUG
  platform::kernel::LogLine("window: message " + std::to_string(message) +
                            " sent across threads");
#endif
  LRESULT result = 0;
  const HRESULT hr = platform::InvokeOnHomeThread(record->thread, [&] {
    result = DispatchToWindow(msg);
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
  return record->receiver->Parent();
}

HWND GetWindow(HWND window, UINT command) noexcept {
  if (command != GW_OWNER) return Fail(ERROR_INVALID_PARAMETER, HWND{nullptr});
  auto record = Windows().Find(window);
  if (!record) return Fail(ERROR_INVALID_HANDLE, HWND{nullptr});
  return record->receiver->Owner();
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
  try {
    const DWORD error = Owned().Post(*record, message, wParam, lParam, deleter);
    return error == ERROR_SUCCESS ? TRUE : kernel::Fail(error, FALSE);
  } catch (const std::bad_alloc&) {
    return kernel::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  }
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
