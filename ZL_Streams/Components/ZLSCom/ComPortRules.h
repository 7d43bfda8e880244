// The serial stream's rules that need no device: the port name a `Port`
// value gives, the configuration text, the texts of line errors and modem
// lines, and when a read of the receive queue is complete under the port's
// read time-outs.
#pragma once

#include <string>
#include <vector>

#include "platform/oleauto.h"
#include "platform/serial.h"

// A string is the name as it stands; VT_I4 n is "COMn"; any other value is
// converted in place to VT_I4 first (so the stored value changes type), and
// gives an empty name when it cannot be.
std::u16string ComPortName(VARIANT& port) noexcept;

// "<port> - <baud>,<parity name>,<data bits>,<stop bits text>"; a parity or
// stop-bits value without a name gives an empty part.
std::u16string ComConfigurationText(std::u16string_view portName, LONG baud, LONG parity,
                                    LONG dataBits, LONG stopBits);

// The line-error flags of ClearCommError as one text: "NULL Error" without
// a flag, else "CE_FRAME", "CE_OVERRUN", "CE_RXPARITY" and "EV_ERR Unknown
// EvtMask" (any other flag), in that order, joined by " and ".
std::u16string ComErrorText(DWORD errors);

// The texts of a line event without EV_ERR, for each of EV_CTS, EV_DSR,
// EV_RING, EV_RLSD and EV_BREAK present in `mask`, in that order, with the
// line states of `modemStatus`.
std::vector<std::u16string> ModemLineTexts(DWORD mask, DWORD modemStatus);

// Whether the modem status is needed for the texts of `mask`.
bool MaskNeedsModemStatus(DWORD mask) noexcept;

// When a read of `wanted` bytes is complete under the read time-outs, the
// rule the serial device applies to its own reads: every byte is there; or
// the total (multiplier × wanted + constant, when either is not 0) has
// passed since the start; or the interval (when neither 0 nor MAXDWORD) has
// passed since the last byte; MAXDWORD/0/0 answers at once, and
// MAXDWORD/MAXDWORD/constant with the first bytes or at the constant.
class ComReadRule {
 public:
  ComReadRule(const COMMTIMEOUTS& timeouts, DWORD wanted, ULONGLONG startMs) noexcept;

  // 0 when the read is complete with `got` bytes at `nowMs` (the last of
  // them taken at `lastByteMs`), else how long to wait for more: INFINITE
  // when no limit applies.
  DWORD Left(DWORD got, ULONGLONG nowMs, ULONGLONG lastByteMs) const noexcept;

 private:
  DWORD wanted_;
  bool atOnce_ = false;
  bool firstBytes_ = false;
  bool hasTotal_ = false;
  ULONGLONG totalEnd_ = 0;
  DWORD interval_ = 0;
};
