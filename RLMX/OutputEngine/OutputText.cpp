/*
 * Passes a heap text through a window message with one owner at a time.
 */
#include "OutputText.h"

#include "platform/window.h"

namespace {

void FreeOutputText(UINT, WPARAM wParam, LPARAM) {
  delete reinterpret_cast<std::u16string*>(wParam);
}

}  // namespace

bool PostOutputText(HWND window, UINT message, std::u16string_view text, LPARAM lParam) {
  auto payload = std::make_unique<std::u16string>(text);
  // Until the post succeeds, payload still owns the text, so the early return frees it.
  if (!platform::PostMessageOwned(window, message, reinterpret_cast<WPARAM>(payload.get()), lParam,
                                  &FreeOutputText))
    return false;
  static_cast<void>(payload.release());  // the message owns it now
  return true;
}

std::unique_ptr<std::u16string> TakeOutputText(WPARAM wParam) noexcept {
  return std::unique_ptr<std::u16string>(reinterpret_cast<std::u16string*>(wParam));
}
