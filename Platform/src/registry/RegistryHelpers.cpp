/*
 * Wraps the open, use and close sequence of the registry functions into single calls that take a
 * parent and a path. Each call opens its own handle where it needs one and closes it through
 * ScopedKey on every return, so no state is kept between calls. Writers get the registry's error
 * code back, while readers get just true or false.
 */
#include "registry/RegistryHelpers.h"

#include <vector>

namespace platform::registry {

LONG WriteString(HKEY parent, const std::u16string& path, const char16_t* name,
                 std::u16string_view text) {
  ScopedKey key;
  LONG error = RegCreateKeyEx(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, key.Receive(), nullptr);
  if (error != ERROR_SUCCESS) return error;
  const std::u16string terminated(text);
  // The stored size is in bytes and includes the terminator: "Zan" takes (3 + 1) * 2 = 8.
  return RegSetValueEx(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(terminated.c_str()),
                       static_cast<DWORD>((terminated.size() + 1) * sizeof(char16_t)));
}

bool ReadString(HKEY parent, const std::u16string& path, const char16_t* name, std::u16string& text) {
  ScopedKey key;
  if (RegOpenKeyEx(parent, path.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueEx(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // The extra zeroed element ends the text even when the stored value has no terminator.
  std::vector<char16_t> buffer(size / sizeof(char16_t) + 1, u'\0');
  // If the value grew since its size was asked, this call fails and `text` stays unchanged.
  if (RegQueryValueEx(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                      &size) != ERROR_SUCCESS)
    return false;
  text.assign(buffer.data());  // up to the first terminator
  return true;
}

LONG DeleteTreeIfPresent(HKEY parent, const std::u16string& path) {
  const LONG error = RegDeleteTree(parent, path.c_str());
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

bool KeyExists(HKEY parent, const std::u16string& path) {
  ScopedKey key;
  return RegOpenKeyEx(parent, path.c_str(), 0, KEY_READ, key.Receive()) == ERROR_SUCCESS;
}

}  // namespace platform::registry
