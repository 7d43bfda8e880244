// Qt's event loop as the GUI thread's platform loop, and widgets as windows.
//
// Once the GUI thread registers its loop, the thread's platform queue
// (messages to its widgets and message targets, thread messages, thread
// timers, posted loop calls and calls to thread-affine objects) is served
// from Qt's loop through a socket notifier on the queue's descriptor, a
// bounded batch per activation, so Qt's own events are never starved.
// Dispatching waits on the GUI thread run Qt's loop until the handles are
// signalled, and a WM_QUIT reaching the GUI thread's queue ends the
// application's loop with its exit code; one that arrives before that loop
// runs (during a dispatching wait while starting up) is kept and ends the
// loop as soon as it runs.
//
// UI objects are used only on the GUI thread.
#pragma once

#include <functional>

#include "platform/messages.h"
#include "platform/types.h"

class QWidget;

namespace platform {

// Installs Qt's loop as the calling thread's platform loop. Needs a
// QCoreApplication whose thread is the calling thread; false otherwise.
// Registering again is harmless.
bool RegisterGuiThreadLoop() noexcept;
// Stops serving the platform queue from Qt's loop (before the application
// object goes away). Messages still queued stay for the thread's next loop.
void UnregisterGuiThreadLoop() noexcept;
// The registered GUI thread's id, 0 when none is registered.
DWORD GuiThreadId() noexcept;
bool IsGuiThread() noexcept;

// Where thread messages (window null) reaching the GUI thread go, as a
// platform thread's own GetMessage loop would see them; thread timers with a
// procedure still call their procedure. Without a handler they are dropped.
// Set on the GUI thread; an empty function removes the handler.
void SetGuiThreadMessageHandler(std::function<void(const MSG&)> handler) noexcept;

// Implemented by widgets that receive platform messages (and window timers,
// as WM_TIMER with wParam the timer id). Called on the GUI thread.
class PlatformMessageReceiver {
 public:
  virtual LRESULT OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~PlatformMessageReceiver() = default;
};

// The widget's window handle, registered on the first call and the same on
// every later call; it dies with the widget. Null for a null widget, and
// (ERROR_ACCESS_DENIED) for a widget not yet registered asked from another
// thread than the widget's. GetParent, GetWindow and TopLevelWindow on a
// widget's handle from another thread read the widget on its own thread.
HWND HwndFromWidget(QWidget* widget) noexcept;
// The live widget behind a handle, null otherwise. On the GUI thread.
QWidget* WidgetFromHwnd(HWND window) noexcept;

}  // namespace platform
