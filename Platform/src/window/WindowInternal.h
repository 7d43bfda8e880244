// What the window registry shares with the thread queues and the Qt loop.
#pragma once

#include <memory>
#include <optional>

#include "platform/messages.h"
#include "platform/types.h"

namespace platform::window {

// What stands behind a window handle: a message target or a widget. Called on
// the owning thread, except where noted.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // The handler's result; nothing when the message cannot be delivered (the
  // widget is gone or receives no platform messages).
  virtual std::optional<LRESULT> Deliver(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual HWND Parent() = 0;
  virtual HWND Owner() = 0;
  // Whether Parent and Owner may be asked on any thread (links fixed at
  // creation); otherwise other threads ask through the owning thread.
  virtual bool LinksReadableAnywhere() const noexcept { return false; }
  virtual bool SetTimer(HWND self, UINT_PTR id, UINT periodMs, TIMERPROC procedure) = 0;
  virtual bool KillTimer(UINT_PTR id) = 0;
  // When the window is unregistered (any thread that unregisters it).
  virtual void Detach() noexcept {}
};

// Enters a receiver owned by `thread`; null with the last error set.
HWND RegisterWindow(std::shared_ptr<Receiver> receiver, DWORD thread) noexcept;
// Ends the window: later posts fail, its pending owned messages are freed.
void UnregisterWindow(HWND window) noexcept;

// SetTimer / KillTimer for a non-null window (the thread queue's calls
// forward here).
UINT_PTR SetWindowTimer(HWND window, UINT_PTR id, UINT periodMs, TIMERPROC procedure) noexcept;
BOOL KillWindowTimer(HWND window, UINT_PTR id) noexcept;

// A thread loop that waits for handles in its own way (Qt's loop); the
// dispatching waits hand over to it.
class DispatchingWaiter {
 public:
  virtual DWORD WaitDispatching(DWORD count, const HANDLE* handles, DWORD milliseconds) noexcept = 0;

 protected:
  ~DispatchingWaiter() = default;
};

}  // namespace platform::window
