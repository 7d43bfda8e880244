// BuildCommDCB: the mode syntax of the command line's port settings.
//   newer: [COMn[:]] baud=b parity=p data=d stop=s [to=] [xon=] [odsr=]
//          [octs=] [dtr=on|off|hs] [rts=on|off|hs|tg] [idsr=]
//   older: [COMn[:]] baud[,parity[,data[,stop[,x|p]]]]
// A two-digit baud names its rate by its first digits (96 is 9600), as the
// command line allows.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/unicode.h"

namespace {

std::string Lower(std::string text) {
  // The cast keeps bytes above 0x7F from reaching tolower as negative numbers, for which its
  // behavior is undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseNumber(const std::string& text, DWORD& value) {
  // Nine digits at most keep the result within a DWORD: 999999999 is below 2^32. Signs and blanks
  // fail in the loop, so callers trim first where blanks may occur.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<DWORD>(c - '0');
  }
  return true;
}

bool ParseBaud(const std::string& text, DWORD& baud) {
  DWORD value = 0;
  if (!ParseNumber(text, value) || value == 0) return false;
  static constexpr struct {
    DWORD shortForm, rate;
  } kShort[] = {{11, 110}, {15, 150}, {30, 300}, {60, 600}, {12, 1200},
                {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200}};
  // The length of the text decides, not the number: "96" becomes 9600, while "096" stays 96. Two
  // digits that are not in the table, such as "50", are taken as the rate itself.
  if (text.size() == 2) {
    for (const auto& entry : kShort) {
      // No rate in the table equals a short form, so running on after a match cannot convert the
      // value a second time.
      if (entry.shortForm == value) value = entry.rate;
    }
  }
  baud = value;
  return true;
}

bool ParseParity(const std::string& text, BYTE& parity) {
  // Only lower-case letters match; BuildCommDCBA lower-cases the whole definition before any
  // parsing.
  if (text.size() != 1) return false;
  switch (text[0]) {
    case 'n': parity = NOPARITY; return true;
    case 'o': parity = ODDPARITY; return true;
    case 'e': parity = EVENPARITY; return true;
    case 'm': parity = MARKPARITY; return true;
    case 's': parity = SPACEPARITY; return true;
    default: return false;
  }
}

bool ParseData(const std::string& text, BYTE& size) {
  DWORD value = 0;
  if (!ParseNumber(text, value) || value < 5 || value > 8) return false;
  size = static_cast<BYTE>(value);
  return true;
}

bool ParseStop(const std::string& text, BYTE& stop) {
  if (text == "1") stop = ONESTOPBIT;
  else if (text == "1.5") stop = ONE5STOPBITS;
  else if (text == "2") stop = TWOSTOPBITS;
  else return false;
  return true;
}

bool ParseOnOff(const std::string& text, bool& on) {
  if (text == "on") on = true;
  else if (text == "off") on = false;
  else return false;
  return true;
}

// Removes a leading "COMn" or "COMn:" and the blanks around it.
std::string StripPortName(std::string text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  if (text.compare(start, 3, "com") == 0) {
    size_t end = start + 3;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // At least one digit and then the end, a colon or a blank must follow "com". Otherwise, as
    // with "com:" or "com1x", the text stays whole and the parsers refuse it.
    if (end > start + 3 && (end == text.size() || text[end] == ':' || text[end] == ' ' ||
                            text[end] == '\t')) {
      if (end < text.size() && text[end] == ':') ++end;
      start = end;
    }
  }
  // Blanks after the port name are still here: the older form trims them and the newer form loses
  // them when it splits into tokens.
  return text.substr(start);
}

// Adjacent separators give empty parts, so "96,,8" splits into "96", "" and "8". The older form
// needs them to keep its positions; the newer form drops them. Empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    const size_t end = text.find_first_of(separators, pos);
    parts.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return parts;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Both forms start from here, so flow control that the definition does not mention ends up off
// instead of keeping the caller's setting.
void FlowOff(DCB& dcb) {
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
}

// Reads key=value tokens in any order; when a key is repeated, the later one wins. Settings not
// named keep what the DCB held, apart from the flow control cleared here and the stop bits at 110
// baud.
bool ParseNewer(const std::string& text, DCB& dcb) {
  FlowOff(dcb);
  bool stopGiven = false;
  std::vector<std::string> tokens;
  for (auto& token : Split(text, " \t")) {
    if (!token.empty()) tokens.push_back(token);
  }
  if (tokens.empty()) return false;
  for (const auto& token : tokens) {
    const size_t eq = token.find('=');
    // A bare word or a token starting with '=' is refused here. An empty value, as in "baud=",
    // passes and is refused by the parser of that value.
    if (eq == std::string::npos || eq == 0) return false;
    const std::string key = token.substr(0, eq);
    const std::string value = token.substr(eq + 1);
    bool on = false;
    if (key == "baud") {
      if (!ParseBaud(value, dcb.BaudRate)) return false;
    } else if (key == "parity") {
      if (!ParseParity(value, dcb.Parity)) return false;
    } else if (key == "data") {
      if (!ParseData(value, dcb.ByteSize)) return false;
    } else if (key == "stop") {
      if (!ParseStop(value, dcb.StopBits)) return false;
      stopGiven = true;
    } else if (key == "to") {
      if (!ParseOnOff(value, on)) return false;
    } else if (key == "xon") {
      if (!ParseOnOff(value, on)) return false;
      dcb.fOutX = on;
      dcb.fInX = on;
    } else if (key == "odsr") {
      if (!ParseOnOff(value, on)) return false;
      dcb.fOutxDsrFlow = on;
    } else if (key == "octs") {
      if (!ParseOnOff(value, on)) return false;
      dcb.fOutxCtsFlow = on;
    } else if (key == "idsr") {
      if (!ParseOnOff(value, on)) return false;
      dcb.fDsrSensitivity = on;
    } else if (key == "dtr") {
      if (value == "hs") dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
      else if (ParseOnOff(value, on)) dcb.fDtrControl = on ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
      else return false;
    } else if (key == "rts") {
      if (value == "hs") dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
      else if (value == "tg") dcb.fRtsControl = RTS_CONTROL_TOGGLE;
      else if (ParseOnOff(value, on)) dcb.fRtsControl = on ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
      else return false;
    } else {
      return false;
    }
  }
  // With no stop setting, 110 baud takes two stop bits, so "baud=11" gives 110 and TWOSTOPBITS.
  // The rate may also be the one the DCB already held, if no baud was named.
  if (!stopGiven && dcb.BaudRate == 110) dcb.StopBits = TWOSTOPBITS;
  return true;
}

// The position of a part decides its meaning: "96,n,8,1" gives 9600 baud, no parity, 8 data bits
// and one stop bit.
bool ParseOlder(const std::string& text, DCB& dcb) {
  const auto parts = Split(text, ",");
  if (parts.size() > 5) return false;
  FlowOff(dcb);
  // Set before the loop so that a final "p" can replace both with handshaking.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  bool stopGiven = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string part = Trim(parts[i]);
    // An omitted part keeps the DCB's current setting, as the parity does in "96,,8"; only the
    // baud must be present.
    if (part.empty()) {
      if (i == 0) return false;
      continue;
    }
    switch (i) {
      case 0:
        if (!ParseBaud(part, dcb.BaudRate)) return false;
        break;
      case 1:
        if (!ParseParity(part, dcb.Parity)) return false;
        break;
      case 2:
        if (!ParseData(part, dcb.ByteSize)) return false;
        break;
      case 3:
        if (!ParseStop(part, dcb.StopBits)) return false;
        stopGiven = true;
        break;
      // This can only be the fifth part, since longer lists were refused above.
      default:
        if (part == "x") {
          dcb.fOutX = 1;
          dcb.fInX = 1;
        } else if (part == "p") {
          dcb.fOutxCtsFlow = 1;
          dcb.fOutxDsrFlow = 1;
          dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
          dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        } else {
          return false;
        }
    }
  }
  if (!stopGiven && dcb.BaudRate == 110) dcb.StopBits = TWOSTOPBITS;
  return true;
}

}  // namespace

BOOL BuildCommDCBA(LPCSTR definition, LPDCB dcb) noexcept {
  if (!definition || !dcb) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    // Lower-casing comes first because the port name and every keyword are matched in lower case.
    const std::string text = StripPortName(Lower(definition));
    const bool newer = text.find('=') != std::string::npos;
    const bool older = text.find(',') != std::string::npos;
    // Parsing changes a copy, so a definition that fails halfway leaves the caller's DCB
    // untouched.
    DCB result = *dcb;
    // Text with both '=' and ',' mixes the two forms and is refused. Text with neither, such as
    // "9600", is read as the older form with only a baud.
    const bool ok = !text.empty() && !(newer && older) &&
                    (newer ? ParseNewer(text, result) : ParseOlder(Trim(text), result));
    if (!ok) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    *dcb = result;
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL BuildCommDCBW(LPCWSTR definition, LPDCB dcb) noexcept {
  if (!definition) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    const std::u16string_view view(definition);
    // Only ASCII passes, so the narrow text has exactly one byte per unit. A null DCB is left for
    // BuildCommDCBA to refuse.
    if (std::any_of(view.begin(), view.end(), [](char16_t c) { return c >= 0x80; })) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const std::string narrow = platform::Utf16ToUtf8(view);
    return BuildCommDCBA(narrow.c_str(), dcb);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}
