/*
 * Turns the serial stream's settings and status flags into names and texts, and decides when a
 * read of queued bytes is complete, all without a device. The text functions keep no state, but
 * ComPortName may convert its caller's VARIANT in place. ComReadRule sorts the time-outs into a
 * mode once, when constructed; Left then only compares the byte count and times it is handed, so
 * the start, current and last-byte times must come from one millisecond clock.
 */
#include "ComPortRules.h"

#include <algorithm>

#include "platform/conversions.h"
#include "platform/format.h"

std::u16string ComPortName(VARIANT& port) noexcept {
  try {
    if (port.vt == VT_BSTR)
      return port.bstrVal ? std::u16string(port.bstrVal, SysStringLen(port.bstrVal)) : u"";
    // An empty VARIANT converts to 0 and so names COM0; the string "7" has returned above and
    // stays "7", not COM7.
    if (port.vt != VT_I4 && FAILED(VariantChangeType(&port, &port, 0, VT_I4))) return u"";
    return platform::FormatWide(u"COM%d", static_cast<int>(port.lVal));
  } catch (...) {
    return u"";
  }
}

std::u16string ComConfigurationText(std::u16string_view portName, LONG baud, LONG parity,
                                    LONG dataBits, LONG stopBits) {
  static constexpr const char16_t* kParities[] = {u"None", u"Odd", u"Even", u"Mark", u"Space"};
  static constexpr const char16_t* kStopBits[] = {u"1", u"1.5", u"2"};
  const char16_t* parityName = parity >= 0 && parity < 5 ? kParities[parity] : u"";
  const char16_t* stopText = stopBits >= 0 && stopBits < 3 ? kStopBits[stopBits] : u"";
  return platform::FormatWide(u"%s - %d,%s,%d,%s", std::u16string(portName).c_str(),
                              static_cast<int>(baud), parityName, static_cast<int>(dataBits),
                              stopText);
}

std::u16string ComErrorText(DWORD errors) {
  if (errors == 0) return u"NULL Error";
  std::u16string text;
  const auto add = [&text](const char16_t* part) {
    if (!text.empty()) text += u" and ";
    text += part;
  };
  if (errors & CE_FRAME) add(u"CE_FRAME");
  if (errors & CE_OVERRUN) add(u"CE_OVERRUN");
  if (errors & CE_RXPARITY) add(u"CE_RXPARITY");
  // However many other flags are set, they share this one text.
  if (errors & ~(CE_FRAME | CE_OVERRUN | CE_RXPARITY)) add(u"EV_ERR Unknown EvtMask");
  return text;
}

bool MaskNeedsModemStatus(DWORD mask) noexcept {
  return (mask & (EV_CTS | EV_DSR | EV_RING | EV_RLSD)) != 0;
}

std::vector<std::u16string> ModemLineTexts(DWORD mask, DWORD modemStatus) {
  struct Line {
    DWORD event;
    DWORD bit;
    const char16_t* format;
  };
  static constexpr Line kLines[] = {
      {EV_CTS, MS_CTS_ON, u"EV_CTS%d: Clear To Send %s"},
      {EV_DSR, MS_DSR_ON, u"EV_DSR%d: Data Set Ready %s"},
      {EV_RING, MS_RING_ON, u"EV_RING%d: Ring %s"},
      {EV_RLSD, MS_RLSD_ON, u"EV_RLSD%d: Receive Line Signal Detect %s"},
  };
  std::vector<std::u16string> texts;
  for (const Line& line : kLines) {
    if (!(mask & line.event)) continue;
    const bool on = (modemStatus & line.bit) != 0;
    texts.push_back(platform::FormatWide(platform::RuntimeFormat<char16_t>(line.format),
                                         on ? 1 : 0, on ? u"On" : u"Off"));
  }
  if (mask & EV_BREAK) texts.emplace_back(u"EV_BREAK: Break event");
  return texts;
}

ComReadRule::ComReadRule(const COMMTIMEOUTS& t, DWORD wanted, ULONGLONG startMs) noexcept
    : wanted_(wanted) {
  // Without this branch these values would leave neither a total nor an interval, and Left would
  // answer INFINITE instead of 0.
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
      t.ReadTotalTimeoutConstant == 0) {
    atOnce_ = true;
    return;
  }
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
      t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD) {
    firstBytes_ = true;
    hasTotal_ = true;
    totalEnd_ = startMs + t.ReadTotalTimeoutConstant;
    return;
  }
  if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
    hasTotal_ = true;
    // Widened before the multiplication so that it cannot wrap at 32 bits. A multiplier of 10, 4
    // bytes wanted and a constant of 50 end the read 90 ms after the start.
    totalEnd_ = startMs + static_cast<ULONGLONG>(t.ReadTotalTimeoutMultiplier) * wanted +
                t.ReadTotalTimeoutConstant;
  }
  if (t.ReadIntervalTimeout != MAXDWORD) interval_ = t.ReadIntervalTimeout;
}

DWORD ComReadRule::Left(DWORD got, ULONGLONG nowMs, ULONGLONG lastByteMs) const noexcept {
  if (got >= wanted_ || atOnce_) return 0;
  if (firstBytes_ && got > 0) return 0;
  ULONGLONG end = ~0ULL;
  if (hasTotal_) end = totalEnd_;
  // The interval counts only once a byte is there. With an interval of 500, the last byte at 1000
  // and the total ending at 5000, a call at 1200 answers 300.
  if (interval_ != 0 && got > 0) end = std::min(end, lastByteMs + interval_);
  if (end == ~0ULL) return INFINITE;
  // Tested before the subtraction below, which is unsigned and would wrap to a huge wait once the
  // end has passed.
  if (nowMs >= end) return 0;
  // Below INFINITE: a wait that long is still a bounded one.
  return static_cast<DWORD>(std::min<ULONGLONG>(end - nowMs, INFINITE - 1));
}
