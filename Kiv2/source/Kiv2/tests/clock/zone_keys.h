// Writes zone keys under the registry's "Time Zones" key for the clock's
// tests: a zone record of a chosen length and optional names.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace clocktest {

// A test fills a ZoneKey and passes it to WriteZoneKey, which creates the key, stores the bias at
// the head of a "TZI" record and adds "Std" and "Display" only where the optionals hold text.
struct ZoneKey {
  std::u16string key;
  LONG bias = 0;
  std::optional<std::u16string> standardName;
  std::optional<std::u16string> display;
  DWORD recordSize = 44;  // 0: no "TZI"
};

// The size handed over is in bytes and takes in the terminating null: "UTC" is 4 units of 2 bytes,
// so 8.
inline void WriteText(HKEY key, const char16_t* name, const std::u16string& text) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

inline bool WriteZoneKey(const ZoneKey& zone) {
  const std::u16string path =
      u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\" + zone.key;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  if (zone.recordSize) {
    std::vector<BYTE> record(zone.recordSize, 0);
    const DWORD bias = static_cast<DWORD>(zone.bias);
    // Lowest byte first: a bias of 60 gives 3C 00 00 00. The rest of the record stays zero, and a
    // recordSize under 4 cuts the bias short.
    for (int i = 0; i < 4 && i < static_cast<int>(record.size()); ++i)
      record[static_cast<std::size_t>(i)] = static_cast<BYTE>(bias >> (8 * i));
    RegSetValueExW(key, u"TZI", 0, REG_BINARY, record.data(), zone.recordSize);
  }
  if (zone.standardName) WriteText(key, u"Std", *zone.standardName);
  if (zone.display) WriteText(key, u"Display", *zone.display);
  RegCloseKey(key);
  return true;
}

}  // namespace clocktest
