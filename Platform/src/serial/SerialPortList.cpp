// The system's serial-port list, answered as the read-only registry key
// HKLM\Hardware\Devicemap\serialcomm: value name = device path, data = the
// name to open it by. In this order:
//   1. every port mapped under HKLM\Software\Zanovar\Platform\SerialPorts,
//      data "COMn", ascending n;
//   2. every /dev/ttySk with a real UART (/sys/class/tty/ttySk/type not 0)
//      whose "COM<k+1>" no map entry uses, data "COM<k+1>";
//   3. every other adapter (/dev/ttyUSB*, /dev/ttyACM*) that no map entry
//      names, data its /dev/serial/by-id link where there is one, else its
//      /dev path, sorted by that data.
// Adapters get no invented COM numbers: their order changes from boot to
// boot, and a number would send a display's traffic to the wrong line. An
// operator maps an adapter under SerialPorts to give it one.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registryproviders.h"
#include "platform/serial.h"
#include "platform/unicode.h"

namespace platform::serial {
namespace {

struct Folders {
  std::mutex mutex;
  std::string sysClassTty = "/sys/class/tty";
  std::string dev = "/dev";
};

Folders& DeviceFolders() {
  static auto* folders = new Folders;
  return *folders;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// COMn value names of the map and their device paths, by n.
std::map<unsigned, std::string> MappedPorts() {
  std::map<unsigned, std::string> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform\\SerialPorts", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return ports;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD nameSize = 256;
    DWORD type = 0;
    std::u16string data(1024, u'\0');
    DWORD dataSize = static_cast<DWORD>(data.size() * sizeof(char16_t));
    const LONG result = RegEnumValueW(key, index, name, &nameSize, nullptr, &type,
                                      reinterpret_cast<LPBYTE>(data.data()), &dataSize);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    data.resize(dataSize / sizeof(char16_t));
    while (!data.empty() && data.back() == u'\0') data.pop_back();
    std::string device;
    const std::u16string valueName(name, nameSize);
    // The map's own names: "COMn", as a port name resolves them.
    if (valueName.size() < 4 || ResolveSerialPortName(valueName, device) != ERROR_SUCCESS ||
        valueName.find(u'\\') != std::u16string::npos || valueName[0] == u'/')
      continue;
    const unsigned n = static_cast<unsigned>(std::stoul(Utf16ToUtf8(valueName.substr(3))));
    if (n > 0 && !data.empty()) ports.emplace(n, Utf16ToUtf8(data));
  }
  RegCloseKey(key);
  return ports;
}

std::vector<ProvidedRegistryValue> ListPorts() {
  std::string sysClassTty, dev;
  {
    auto& folders = DeviceFolders();
    std::lock_guard lock(folders.mutex);
    sysClassTty = folders.sysClassTty;
    dev = folders.dev;
  }
  std::vector<ProvidedRegistryValue> values;
  std::set<std::string> used;  // canonical paths named by the map
  const auto mapped = MappedPorts();
  for (const auto& [n, device] : mapped) {
    values.push_back(ProvidedStringValue(Utf8ToUtf16(device), u"COM" + Utf8ToUtf16(std::to_string(n))));
    used.insert(Canonical(device));
  }

  std::vector<std::pair<unsigned, std::string>> uarts;
  for (const auto& name : Entries(sysClassTty)) {
    if (name.rfind("ttyS", 0) != 0 || name.size() == 4 ||
        name.find_first_not_of("0123456789", 4) != std::string::npos || name.size() > 10)
      continue;
    std::ifstream typeFile(sysClassTty + "/" + name + "/type");
    long type = 0;
    if (!(typeFile >> type) || type == 0) continue;
    const unsigned k = static_cast<unsigned>(std::stoul(name.substr(4)));
    const std::string device = dev + "/" + name;
    if (mapped.count(k + 1) || used.count(Canonical(device))) continue;
    uarts.emplace_back(k, device);
  }
  std::sort(uarts.begin(), uarts.end());
  for (const auto& [k, device] : uarts) {
    values.push_back(
        ProvidedStringValue(Utf8ToUtf16(device), u"COM" + Utf8ToUtf16(std::to_string(k + 1))));
  }

  std::map<std::string, std::string> byId;  // canonical device -> its by-id link
  const std::string byIdFolder = dev + "/serial/by-id";
  for (const auto& link : Entries(byIdFolder)) {
    byId.emplace(Canonical(byIdFolder + "/" + link), byIdFolder + "/" + link);
  }
  std::vector<std::pair<std::string, std::string>> adapters;  // stable path, device path
  for (const auto& name : Entries(dev)) {
    if (name.rfind("ttyUSB", 0) != 0 && name.rfind("ttyACM", 0) != 0) continue;
    const std::string device = dev + "/" + name;
    const std::string canonical = Canonical(device);
    if (used.count(canonical)) continue;
    const auto link = byId.find(canonical);
    if (link != byId.end() && used.count(link->second)) continue;
    adapters.emplace_back(link != byId.end() ? link->second : device, device);
  }
  std::sort(adapters.begin(), adapters.end());
  for (const auto& [stable, device] : adapters) {
    values.push_back(ProvidedStringValue(Utf8ToUtf16(device), Utf8ToUtf16(stable)));
  }
  return values;
}

// Registered when the library loads, so the key exists for every caller.
[[maybe_unused]] const bool kRegistered = [] {
  SetRegistryKeyProvider(HKEY_LOCAL_MACHINE, u"Hardware\\Devicemap\\serialcomm", ListPorts);
  return true;
}();

}  // namespace
}  // namespace platform::serial

namespace platform {

void SetSerialDeviceFolders(const std::string& sysClassTty, const std::string& dev) {
  auto& folders = serial::DeviceFolders();
  std::lock_guard lock(folders.mutex);
  folders.sysClassTty = sysClassTty.empty() ? "/sys/class/tty" : sysClassTty;
  folders.dev = dev.empty() ? "/dev" : dev;
}

}  // namespace platform
