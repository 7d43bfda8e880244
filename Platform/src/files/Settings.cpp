// Deployment settings of the file layer, read from the registry.
#include "files/FileCommon.h"
#include "platform/registry.h"

namespace platform::files {

// Answers nullopt when the key or value is missing, the type is not a string, or a step fails, so
// callers can fall back to a default. A REG_EXPAND_SZ text comes back unexpanded.
std::optional<std::u16string> PlatformSetting(std::u16string_view subKey,
                                              std::u16string_view name) noexcept {
  try {
    std::u16string path = u"Software\\Zanovar\\Platform";
    if (!subKey.empty()) path.append(u"\\").append(subKey);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return std::nullopt;
    const std::unique_ptr<HKEY__, LONG (*)(HKEY)> closer(key, RegCloseKey);
    const std::u16string valueName(name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      return std::nullopt;
    // The first query gave the size in bytes; one spare unit is added. "C:" stored with its
    // terminator is 6 bytes: room for 4 units, 3 reported back, 2 left after trimming the zeros.
    std::u16string value(size / sizeof(char16_t) + 1, u'\0');
    size = static_cast<DWORD>(value.size() * sizeof(char16_t));
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                         reinterpret_cast<LPBYTE>(value.data()), &size) != ERROR_SUCCESS)
      return std::nullopt;
    value.resize(size / sizeof(char16_t));
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace platform::files
