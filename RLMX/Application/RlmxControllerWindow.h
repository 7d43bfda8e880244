// The controller's window on its home thread: the way other threads (the
// driver's event notification, the outputs' workers, the drivers' pages)
// reach the controller. It takes over every payload it is given, so nothing
// posted to it leaks.
#pragma once

#include <functional>

#include "platform/window.h"

class RlmxController;

// The routing of the controller's window messages, shared by every window
// that stands for the controller (this one, the main dialog): the driver's
// events, the drivers' pages' refresh request, the close request, the
// outputs' texts, logs and game notes, and the workers' exceptions. Takes
// over every payload. `onClose` runs when a close request was granted.
LRESULT RouteControllerMessage(RlmxController& controller, UINT message, WPARAM wParam,
                               LPARAM lParam, const std::function<void()>& onClose);

class RlmxControllerWindow : public platform::MessageWindow {
 public:
  explicit RlmxControllerWindow(RlmxController& controller) : controller_(controller) {}

  // Called when a close request was granted: the host ends (the headless
  // program posts WM_QUIT).
  void SetCloseHandler(std::function<void()> handler) { onClose_ = std::move(handler); }

  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  RlmxController& controller_;
  std::function<void()> onClose_;
};
