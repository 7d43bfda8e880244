// The guard at the top of every user-interface call: widgets belong to the
// GUI thread, and a call from any other thread must fail visibly instead of
// racing Qt.
#pragma once

#include <string_view>

#include "platform/types.h"

class QWidget;

namespace platform::ui {

// True on the GUI thread. Otherwise sets ERROR_INVALID_THREAD_ID, writes one
// log line naming `call` and answers false.
bool RequireGuiThread(std::string_view call) noexcept;

// The live widget behind `window` on the GUI thread; otherwise null with
// the last error set (ERROR_INVALID_THREAD_ID and a log line off the GUI
// thread, ERROR_INVALID_HANDLE for a handle that is no live widget).
QWidget* RequireWidget(HWND window, std::string_view call) noexcept;

}  // namespace platform::ui
