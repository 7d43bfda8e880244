// The internet client's constants and the system proxy settings.
//
// The proxy settings come from the registry key
// HKLM\Software\Zanovar\Platform\Internet when it exists:
//   ProxyEnable  REG_DWORD  non-zero: INTERNET_OPEN_TYPE_PROXY, else DIRECT
//   ProxyServer  REG_SZ     "host:port" or "http=host:port;ftp=host:port"
//   ProxyBypass  REG_SZ     "<local>" and host patterns, ";" or blank separated
// and otherwise from the environment as Linux programs set it: http_proxy
// and ftp_proxy (or their upper-case forms) become the entries
// "http=host:port" and "ftp=host:port" (user-info dropped), no_proxy
// "a,b,.c" becomes the bypass list "a;b;*.c", and no_proxy "*" means direct.
// Read afresh at every call.
#pragma once

#include <string>

#include "platform/types.h"

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

constexpr DWORD INTERNET_SERVICE_FTP = 1;
constexpr DWORD INTERNET_SERVICE_HTTP = 3;

constexpr WORD INTERNET_DEFAULT_FTP_PORT = 21;
constexpr WORD INTERNET_DEFAULT_HTTP_PORT = 80;

// With the terminator, as the URL buffers of the internet client hold.
constexpr DWORD INTERNET_MAX_URL_LENGTH = 2084;

namespace platform {

struct SystemProxySettings {
  DWORD accessType = INTERNET_OPEN_TYPE_DIRECT;
  std::u16string proxy;   // the proxy list
  std::u16string bypass;  // the bypass list
};

// S_OK with the settings; E_UNEXPECTED (and one log line naming the value,
// never its data) when a registry value has the wrong type.
HRESULT ReadSystemProxySettings(SystemProxySettings& settings) noexcept;

}  // namespace platform
