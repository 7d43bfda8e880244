// Port names: "\\.\COMn", "COMn" and "\\.\<absolute device path>".
#include <cstring>

#include "files/FileCommon.h"
#include "platform/serial.h"
#include "platform/unicode.h"

namespace platform {
namespace {

// Decides whether a file name means a serial port and turns such a name into a Linux device path.
// IsSerialPortName tests the form only; ResolveSerialPortName then finds the path, with a
// SerialPorts setting taking precedence over the /dev/ttyS default. The last two functions read
// and write the DCB's bit fields as one word.
constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";

bool StartsWithCom(std::u16string_view name) {
  return name.size() >= 3 && (name[0] == u'C' || name[0] == u'c') &&
         (name[1] == u'O' || name[1] == u'o') && (name[2] == u'M' || name[2] == u'm');
}

// n of "COMn" (any case), or 0 when the name is not of that form.
unsigned ComNumber(std::u16string_view name) {
  // At most six digits, so n stays below 1000000 and cannot overflow. COM0 also yields 0 and so
  // counts as no port.
  if (!StartsWithCom(name) || name.size() == 3 || name.size() > 3 + 6) return 0;
  unsigned n = 0;
  for (char16_t c : name.substr(3)) {
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + static_cast<unsigned>(c - u'0');
  }
  return n;
}

}  // namespace

// Looser than the resolver: COM0 or COM1234567 passes here and then fails there with
// ERROR_FILE_NOT_FOUND.
bool IsSerialPortName(std::u16string_view name) noexcept {
  if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) return true;
  if (!StartsWithCom(name) || name.size() == 3) return false;
  for (char16_t c : name.substr(3)) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

DWORD ResolveSerialPortName(std::u16string_view name, std::string& devicePath) noexcept {
  try {
    devicePath.clear();
    if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) name.remove_prefix(kDevicePrefix.size());
    if (!name.empty() && name[0] == u'/') {
      devicePath = Utf16ToUtf8(name);
      return ERROR_SUCCESS;
    }
    const unsigned n = ComNumber(name);
    if (n == 0) return ERROR_FILE_NOT_FOUND;
    const std::u16string valueName = u"COM" + Utf8ToUtf16(std::to_string(n));
    if (auto mapped = files::PlatformSetting(u"SerialPorts", valueName); mapped && !mapped->empty()) {
      devicePath = Utf16ToUtf8(*mapped);
      return ERROR_SUCCESS;
    }
    // COM numbers start at 1, ttyS numbers at 0: COM3 becomes /dev/ttyS2.
    devicePath = "/dev/ttyS" + std::to_string(n - 1);
    return ERROR_SUCCESS;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD DcbFlagWord(const DCB& dcb) noexcept {
  DWORD flags = 0;
  // The bit fields follow the two DWORDs DCBlength and BaudRate, hence offset 8.
  std::memcpy(&flags, reinterpret_cast<const char*>(&dcb) + 8, sizeof flags);
  return flags;
}

void SetDcbFlagWord(DCB& dcb, DWORD flags) noexcept {
  std::memcpy(reinterpret_cast<char*>(&dcb) + 8, &flags, sizeof flags);
}

}  // namespace platform
