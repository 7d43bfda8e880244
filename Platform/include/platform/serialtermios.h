// The termios settings a DCB stands for, apart so that callers of the serial
// functions do not get the termios macros.
#pragma once

#include <termios.h>

#include <optional>

#include "platform/serial.h"

#ifndef BOTHER
// The kernel's "rate given in c_ispeed/c_ospeed" speed code, which the C
// library does not name.
#define BOTHER 0010000
#endif

namespace platform {

struct TermiosSettings {
  struct termios tio;  // c_cflag's CBAUD bits hold Bnnn, or BOTHER for other rates
  speed_t baud;        // the rate in bits per second
};

// The raw-mode settings of a DCB, or nothing when the DCB asks for something
// the device cannot do (rate 0, 1.5 stop bits, 5 > ByteSize > 8, parity
// above 4).
std::optional<TermiosSettings> TermiosFromDcb(const DCB& dcb) noexcept;

}  // namespace platform
