#include "ui/GuiThreadCheck.h"

#include <string>

#include "platform/log.h"
#include "platform/qt_loop.h"

namespace platform::ui {

bool RequireGuiThread(std::string_view call) noexcept {
  if (IsGuiThread()) return true;
  SetLastError(ERROR_INVALID_THREAD_ID);
  try {
    PlatformLog(LogLevel::Error, std::string(call) + " was called off the GUI thread and did nothing");
  } catch (...) {
  }
  return false;
}

QWidget* RequireWidget(HWND window, std::string_view call) noexcept {
  if (!RequireGuiThread(call)) return nullptr;
  QWidget* widget = WidgetFromHwnd(window);
  if (!widget) SetLastError(ERROR_INVALID_HANDLE);
  return widget;
}

}  // namespace platform::ui
