// Window handles and the messages addressed to them.
//
// A window is a message target bound to the thread that created it: a Qt
// widget on the GUI thread (platform/qt_loop.h) or a MessageTarget served by
// its thread's platform loop. PostMessage queues to that thread's message
// queue, from any thread; DispatchMessage on that thread hands the message to
// the target. SendMessage on the owning thread is a direct call.
//
// Differences from the system these calls are modelled on:
// - an HWND is a 32-bit registry id, never a kernel handle, and ids are never
//   reused within the process, so a handle kept after its window died can
//   never reach a newer window;
// - SendMessage from another thread is a blocking call that the owning
//   thread's loop carries out whenever it pumps; the sender keeps serving its
//   own loop meanwhile;
// - a window dies with its owning thread.
#pragma once

#include <memory>

#include "platform/messages.h"
#include "platform/types.h"

constexpr UINT GW_OWNER = 4;

// FALSE with ERROR_INVALID_HANDLE for a null or dead window.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
inline BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  return PostMessageW(window, message, wParam, lParam);
}
// The handler's result; 0 when the window cannot be reached.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
inline LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  return SendMessageW(window, message, wParam, lParam);
}

// A process-wide number from 0xC000 to 0xFFFF, the same for names that differ
// only in case; 0 with the last error set when the name is empty or the range
// is used up.
UINT RegisterWindowMessageW(LPCWSTR name) noexcept;
inline UINT RegisterWindowMessage(LPCWSTR name) noexcept { return RegisterWindowMessageW(name); }

BOOL IsWindow(HWND window) noexcept;
// Only on the owning thread, and only for message targets (a widget dies with
// its widget). Pending posted messages are discarded through their deleters
// and the window's timers are killed.
BOOL DestroyWindow(HWND window) noexcept;
HWND GetParent(HWND window) noexcept;
// Only GW_OWNER is supported.
HWND GetWindow(HWND window, UINT command) noexcept;
// The owning thread's id, 0 for a dead window.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) noexcept;

// Window timers: SetTimer(window, id, period, null) on the window's thread
// delivers WM_TIMER (wParam the id) to the window, coalescing missed ticks;
// they are declared with the thread timers in platform/messages.h.

namespace platform {

// A receiver of window messages that is not a widget.
class MessageTarget {
 public:
  virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~MessageTarget() = default;
};

// Registers `target` as a window of the calling thread, which must serve its
// platform loop (or be the GUI thread). The target must stay alive until
// DestroyWindow or the end of the thread. Null with the last error set on
// failure.
HWND CreateMessageTarget(MessageTarget& target, HWND parent = nullptr,
                         HWND owner = nullptr) noexcept;

// A message target that registers itself and is destroyed with the object.
// Create it on the thread that serves it. Destroyed from another thread, the
// window is destroyed on its own thread first (a blocking call, as
// SendMessage from another thread is), so that no message reaches the object
// afterwards.
class MessageWindow : public MessageTarget {
 public:
  MessageWindow() = default;
  virtual ~MessageWindow() { Destroy(); }
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  bool Create(HWND parent = nullptr, HWND owner = nullptr) noexcept {
    Destroy();
    hwnd_ = CreateMessageTarget(*this, parent, owner);
    return hwnd_ != nullptr;
  }
  void Destroy() noexcept;
  HWND Hwnd() const noexcept { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

// Posts a message whose payload (in wParam/lParam) passes to the window's
// handler. A failed post leaves the payload with the caller; a message that
// is never delivered (window destroyed, widget deleted, owning thread ended)
// has its payload freed by `deleter`.
BOOL PostMessageOwned(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                      PayloadDeleter deleter) noexcept;

// The same for a heap object carried in lParam: the receiver takes it back
// with std::unique_ptr<T>(reinterpret_cast<T*>(lParam)). On failure the
// object stays in `payload`.
template <class T>
BOOL PostMessageOwned(HWND window, UINT message, WPARAM wParam, std::unique_ptr<T>& payload) noexcept {
  PayloadDeleter deleter = [](UINT, WPARAM, LPARAM lParam) { delete reinterpret_cast<T*>(lParam); };
  if (!PostMessageOwned(window, message, wParam, reinterpret_cast<LPARAM>(payload.get()), deleter))
    return FALSE;
  static_cast<void>(payload.release());
  return TRUE;
}

// The top-level window above `window`: parents are followed while there is a
// parent, then owners, until a window has neither. Null for a dead window.
HWND TopLevelWindow(HWND window) noexcept;

}  // namespace platform
