// How an output names and numbers the serial port of its stream: opening
// and closing a multidrop port and the multidrop writers use the one rule,
// so they address the port the library opened.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"
#include "platform/variant.h"

// The port's name as the serial stream derives it: a string as it stands,
// any other value as "COM" and its 32-bit integer.
std::u16string ComPortName(const VARIANT& port);

// The decimal number after "COM" (any case; a non-digit ends it); 0 for a
// name that is not "COM" and a number, such as a device path.
LONG ComPortNumber(std::u16string_view name);
