#include "RlmxControllerWindow.h"

#include "ApplicationConstants.h"
#include "GameNoteMessage.h"
#include "OutputConstants.h"
#include "OutputText.h"
#include "RlmxController.h"
#include "platform/winuser.h"

namespace {

bool IsOutputEcho(UINT message) {
  return message == WM_OUTPUT_SCORES_TEXT || message == WM_OUTPUT_MDP_TEXT ||
         message == WM_OUTPUT_GAME_NOTE_TEXT ||
         (message >= WM_OUTPUT_NFL_SCORES_TEXT && message <= WM_OUTPUT_EXPANDED_NFL_TEXT);
}

}  // namespace

LRESULT RlmxControllerWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsOutputEcho(message)) {
    std::unique_ptr<std::u16string> text = TakeOutputText(wParam);
    if (text) controller_.OnOutputText(message, static_cast<LONG>(lParam), *text);
    return 0;
  }
  switch (message) {
    case WM_DRIVER_EVENT:
      controller_.OnDriverEvent();
      return 0;
    case WM_REFRESH_ALL_DATA:
      controller_.RefreshCommandData(-1);
      return 0;
    case WM_CLOSE:
      if (controller_.RequestClose() && onClose_) onClose_();
      return 0;
    case WM_OUTPUT_LOG: {
      std::unique_ptr<std::u16string> text = TakeOutputText(wParam);
      if (text) controller_.OnOutputLog(*text, static_cast<LONG>(lParam));
      return 0;
    }
    case WM_NEW_GAME_NOTE:
      return controller_.OnNewGameNote(reinterpret_cast<const GameNoteMessage*>(wParam));
    case WM_OUTPUT_PORT_STATUS:
      // Meant for an outputs list; this window stands in for one only where
      // none exists.
      return 0;
    default:
      break;
  }
  if (message != 0 && message == controller_.WorkerExceptionMessage()) {
    std::unique_ptr<RlmxController::WorkerException> report(
        reinterpret_cast<RlmxController::WorkerException*>(lParam));
    if (report) controller_.OnWorkerException(*report);
    return 0;
  }
  return 0;
}
