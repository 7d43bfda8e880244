// WSAStartup and WSACleanup count their users; the last error is the
// thread's Win32 last error, as on Windows.
#include <cstring>

#include "sockets/SocketSupport.h"

namespace platform::ws {
namespace {

// The mutex is built on the first call, which the language makes thread-safe, so callers need no
// set-up order.
std::mutex& StartupMutex() {
  static kernel::NoDestructor<std::mutex> mutex;
  return *mutex;
}
int startupCount = 0;

}  // namespace

int StartupCount() noexcept {
  std::lock_guard lock(StartupMutex());
  return startupCount;
}

}  // namespace platform::ws

// The count goes up before data is looked at, so a call with null data counts too and needs its
// own WSACleanup.
int WSAStartup(WORD versionRequested, LPWSADATA data) noexcept {
  {
    std::lock_guard lock(platform::ws::StartupMutex());
    ++platform::ws::startupCount;
  }
  if (data) {
    std::memset(data, 0, sizeof *data);
    const WORD highest = MAKEWORD(2, 2);
    // The low byte is the major version, the high byte the minor: 0x0101 is granted as 1.1, while
    // 0x0302, which is 2.3, gets 2.2.
    const unsigned major = versionRequested & 0xFFu;
    const unsigned minor = (versionRequested >> 8) & 0xFFu;
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? highest : versionRequested;
    data->wHighVersion = highest;
    data->iMaxSockets = 0;
    data->iMaxUdpDg = 0;
    std::strcpy(data->szDescription, "Platform sockets");
    std::strcpy(data->szSystemStatus, "Running");
  }
  return 0;
}

int WSACleanup() noexcept {
  std::lock_guard lock(platform::ws::StartupMutex());
  // A cleanup without a matching startup fails here, so the count cannot drop below zero.
  if (platform::ws::startupCount == 0) {
    SetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  --platform::ws::startupCount;
  return 0;
}

int WSAGetLastError() noexcept { return static_cast<int>(GetLastError()); }

void WSASetLastError(int error) noexcept { SetLastError(static_cast<DWORD>(error)); }
