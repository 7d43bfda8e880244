// The system proxy settings: the platform's registry key, else the
// environment. The environment's user-info (a proxy password) is dropped as
// soon as it is read and never reaches a log line or a result.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internet.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "platform/unicode.h"

namespace platform {
namespace {

// Produces one access type, proxy list and bypass list for the process. ReadSystemProxySettings
// takes the registry key whenever it opens, even if it holds no values, and calls FromEnvironment
// only when it does not. Both sources fill a local result that reaches the caller only on success,
// so a failed call leaves the caller's settings as they were.
constexpr const char16_t* kInternetKey = u"Software\\Zanovar\\Platform\\Internet";

// Reads one value; false (and a log line) when it exists with another type.
bool ReadValue(HKEY key, const char16_t* name, DWORD expectedType, DWORD& dword,
               std::u16string& text, bool& present) {
  present = false;
  DWORD type = 0;
  DWORD size = 0;
  // A value that cannot be queried counts as not set: the outputs keep what the caller put there
  // and reading goes on. Only a wrong type returns false.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return true;
  if (type != expectedType) {
    PlatformLog(LogLevel::Warning, "Proxy settings: the value " + Utf16ToUtf8(name) +
                                       " of HKLM\\Software\\Zanovar\\Platform\\Internet has "
                                       "the wrong type; the settings are not used");
    return false;
  }
  if (expectedType == REG_DWORD) {
    DWORD value = 0;
    DWORD valueSize = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                         &valueSize) != ERROR_SUCCESS)
      return true;
    dword = value;
  } else {
    // The size is in bytes. "a:80" stored with its terminator is 10 bytes, so 6 units are
    // reserved, 5 come back, and the trailing zero is then stripped to leave 4.
    std::u16string data(size / sizeof(char16_t) + 1, u'\0');
    DWORD dataSize = static_cast<DWORD>(data.size() * sizeof(char16_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()),
                         &dataSize) != ERROR_SUCCESS)
      return true;
    data.resize(dataSize / sizeof(char16_t));
    while (!data.empty() && data.back() == u'\0') data.pop_back();
    text = data;
  }
  present = true;
  return true;
}

// The lower-case name wins; a variable that is set but empty falls through to the upper-case one.
std::string Environment(const char* lower, const char* upper) {
  if (const char* value = std::getenv(lower); value && *value) return value;
  if (const char* value = std::getenv(upper); value && *value) return value;
  return {};
}

// "[scheme://][user:pw@]host:port[/...]" -> "host:port".
std::string ProxyAddress(std::string value) {
  if (const auto scheme = value.find("://"); scheme != std::string::npos)
    value.erase(0, scheme + 3);
  if (const auto slash = value.find('/'); slash != std::string::npos) value.erase(slash);
  // The last "@" is the separator, so "user:p@ss@host:80" still becomes "host:80".
  if (const auto at = value.rfind('@'); at != std::string::npos) value.erase(0, at + 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  return value;
}

void FromEnvironment(SystemProxySettings& settings) {
  const std::string http = ProxyAddress(Environment("http_proxy", "HTTP_PROXY"));
  const std::string ftp = ProxyAddress(Environment("ftp_proxy", "FTP_PROXY"));
  const std::string noProxy = Environment("no_proxy", "NO_PROXY");
  if (http.empty() && ftp.empty()) return;

  std::string bypass;
  std::string piece;
  bool everything = false;
  auto flush = [&] {
    size_t begin = piece.find_first_not_of(" \t");
    size_t end = piece.find_last_not_of(" \t");
    std::string entry = begin == std::string::npos ? "" : piece.substr(begin, end - begin + 1);
    piece.clear();
    if (entry.empty()) return;
    if (entry == "*") everything = true;
    if (entry.front() == '.') entry = "*" + entry;
    if (!bypass.empty()) bypass += ';';
    bypass += entry;
  };
  for (char c : noProxy) {
    if (c == ',') flush();
    else piece += c;
  }
  // The last entry has no comma after it, so it is flushed here.
  flush();
  if (everything) return;

  std::string list;
  if (!http.empty()) list = "http=" + http;
  if (!ftp.empty()) list += (list.empty() ? "" : ";") + std::string("ftp=") + ftp;
  settings.accessType = INTERNET_OPEN_TYPE_PROXY;
  settings.proxy = Utf8ToUtf16(list);
  settings.bypass = Utf8ToUtf16(bypass);
}

}  // namespace

HRESULT ReadSystemProxySettings(SystemProxySettings& settings) noexcept {
  try {
    SystemProxySettings result;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInternetKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      DWORD enable = 0;
      std::u16string unusedText;
      DWORD unusedDword = 0;
      bool present = false;
      // The && stops at the first value of the wrong type, and the whole key is then refused
      // instead of being half used.
      const bool ok = ReadValue(key, u"ProxyEnable", REG_DWORD, enable, unusedText, present) &&
                      ReadValue(key, u"ProxyServer", REG_SZ, unusedDword, result.proxy, present) &&
                      ReadValue(key, u"ProxyBypass", REG_SZ, unusedDword, result.bypass, present);
      RegCloseKey(key);
      if (!ok) return E_UNEXPECTED;
      // A missing ProxyEnable leaves enable at 0 and so means direct access. The proxy and bypass
      // texts are returned even then.
      result.accessType = enable ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT;
    } else {
      FromEnvironment(result);
    }
    settings = std::move(result);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace platform
