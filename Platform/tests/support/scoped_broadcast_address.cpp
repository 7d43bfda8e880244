#include "scoped_broadcast_address.h"

#include "platform/registry.h"
#include "platform/unicode.h"

namespace platform::test {
namespace {

constexpr const char16_t* kKey = u"Software\\Zanovar\\Platform\\Network";
constexpr const char16_t* kValue = u"BroadcastAddress";

void Write(const std::optional<std::u16string>& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  if (text) {
    RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                   static_cast<DWORD>((text->size() + 1) * sizeof(char16_t)));
  } else {
    RegDeleteValueW(key, kValue);
  }
  RegCloseKey(key);
}

std::optional<std::u16string> Read() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  char16_t buffer[128] = {};
  DWORD size = sizeof buffer - sizeof(char16_t);
  DWORD type = 0;
  const LONG result =
      RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::u16string(buffer);
}

}  // namespace

ScopedBroadcastAddress::ScopedBroadcastAddress(const std::string& address) : previous_(Read()) {
  Write(Utf8ToUtf16(address));
}

ScopedBroadcastAddress::~ScopedBroadcastAddress() { Write(previous_); }

}  // namespace platform::test
