/*
 * Turns a port setting into a name and a name into a number, keeping no state; a name that gives
 * no number comes back as 0.
 */
#include "ComPortNumber.h"

#include <cstdint>

#include "platform/conversions.h"
#include "platform/format.h"
#include "platform/oleauto.h"
#include "platform/variant.h"
#include "platform/wstring.h"

std::u16string ComPortName(const VARIANT& port) {
  if (port.vt == VT_BSTR)
    return std::u16string(port.bstrVal ? port.bstrVal : u"", SysStringLen(port.bstrVal));
  // Converting into a separate variant leaves the caller's value alone; a value with no integer
  // form gives an empty name.
  platform::Variant number;
  if (FAILED(VariantChangeType(&number, &port, 0, VT_I4))) return {};
  return platform::FormatWide(u"COM%d", number.lVal);
}

LONG ComPortNumber(std::u16string_view name) {
  if (name.size() < 4 || !platform::EqualsAsciiNoCase(name.substr(0, 3), u"COM")) return 0;
  std::int64_t number = 0;
  for (char16_t c : name.substr(3)) {
    if (c < u'0' || c > u'9') break;
    number = number * 10 + (c - u'0');
    // Checked after each digit, so the 64-bit sum can't overflow however long the digits run;
    // "COM12:" stops at the colon and gives 12.
    if (number > INT32_MAX) return 0;
  }
  return static_cast<LONG>(number);
}
