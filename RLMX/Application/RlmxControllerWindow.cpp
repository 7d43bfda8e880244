/*
 * Turns window messages into controller calls, unpacking their wParam and lParam. OnMessage
 * forwards to RouteControllerMessage, which needs only a controller and a close callback. Output
 * echoes are tested first, then fixed ids, then the worker exception id.
 */
#include "RlmxControllerWindow.h"

#include "ApplicationConstants.h"
#include "GameNoteMessage.h"
#include "OutputConstants.h"
#include "OutputText.h"
#include "RlmxController.h"
#include "platform/winuser.h"

namespace {

// The last test is an inclusive range, so an id numbered between its two ends also counts as an
// echo.
bool IsOutputEcho(UINT message) {
  return message == WM_OUTPUT_SCORES_TEXT || message == WM_OUTPUT_MDP_TEXT ||
         message == WM_OUTPUT_GAME_NOTE_TEXT ||
         (message >= WM_OUTPUT_NFL_SCORES_TEXT && message <= WM_OUTPUT_EXPANDED_NFL_TEXT);
}

}  // namespace

LRESULT RlmxControllerWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return RouteControllerMessage(controller_, message, wParam, lParam, onClose_);
}

LRESULT RouteControllerMessage(RlmxController& controller, UINT message, WPARAM wParam,
                               LPARAM lParam, const std::function<void()>& onClose) {
  if (IsOutputEcho(message)) {
    // The unique_ptr frees the text on return; a null one is skipped but still counts as handled.
    std::unique_ptr<std::u16string> text = TakeOutputText(wParam);
    if (text) controller.OnOutputText(message, static_cast<LONG>(lParam), *text);
    return 0;
  }
  switch (message) {
    case WM_DRIVER_EVENT:
      controller.OnDriverEvent();
      return 0;
    case WM_REFRESH_ALL_DATA:
      controller.RefreshCommandData(-1);
      return 0;
    case WM_CLOSE:
      // If RequestClose returns false, onClose is not run; an empty onClose is allowed.
      if (controller.RequestClose() && onClose) onClose();
      return 0;
    case WM_OUTPUT_LOG: {
      std::unique_ptr<std::u16string> text = TakeOutputText(wParam);
      if (text) controller.OnOutputLog(*text, static_cast<LONG>(lParam));
      return 0;
    }
    case WM_NEW_GAME_NOTE:
      return controller.OnNewGameNote(reinterpret_cast<const GameNoteMessage*>(wParam));
    case WM_OUTPUT_PORT_STATUS:
      // Meant for an outputs list; this window stands in for one only where
      // none exists.
      return 0;
    default:
      break;
  }
  // This id comes from a call, so it cannot be a case label; the zero test keeps message 0 from
  // matching an id of 0.
  if (message != 0 && message == controller.WorkerExceptionMessage()) {
    // Takes ownership: the sender must allocate the report with new and not delete it after
    // delivery.
    std::unique_ptr<RlmxController::WorkerException> report(
        reinterpret_cast<RlmxController::WorkerException*>(lParam));
    if (report) controller.OnWorkerException(*report);
    return 0;
  }
  return 0;
}
