// The heap text an output's text messages carry in their first parameter.
// Posted with an owner's deleter, so a message that is never delivered frees
// its text; the receiver takes the text over with TakeOutputText.
#pragma once

#include <memory>
#include <string>

#include "platform/types.h"

// Posts `message` with a heap copy of `text` as the first parameter. False
// when the post failed (the text is freed here then).
bool PostOutputText(HWND window, UINT message, std::u16string_view text, LPARAM lParam);

// The receiver's side: owns the text of a delivered text message.
std::unique_ptr<std::u16string> TakeOutputText(WPARAM wParam) noexcept;
