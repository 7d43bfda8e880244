// The monitor pane's text for an output's echo: what the output last sent,
// cut from the echo message's text into readable lines.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

// `message` is the echo's message (1025, 1026, 1028, 1031-1038). Whole-text
// echoes come back as they are; block echoes become one line per block,
// each ending in CR LF. Any other message gives an empty text.
std::u16string FormatEchoText(UINT message, std::u16string_view text);
