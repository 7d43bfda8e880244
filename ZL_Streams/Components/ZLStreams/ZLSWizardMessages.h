// The private messages between the configuration wizard and its General
// page, which is a separate component with a window of its own.
#pragma once

#include "platform/types.h"

// Sent by the General page to its parent when the operator picks a stream
// type; wParam is the address of the picked CLSID, valid during the call.
inline constexpr UINT WM_ZLSCONFIG_TYPESELECTED = 0x0400 + 1001;
// Posted by the wizard to itself, so that a retype runs after the page's
// notification has returned.
inline constexpr UINT WM_ZLSCONFIG_RETYPE = 0x0400 + 1002;
