/*
 * Counts holders under one lock, so that WSAStartup runs when the count leaves 0 and WSACleanup
 * when it returns there.
 */
#include "WinsockStartup.h"

#include <mutex>

#include "platform/winsock.h"

namespace {

std::mutex& UsersLock() noexcept {
  static std::mutex lock;
  return lock;
}

int gUsers = 0;  // guarded by UsersLock()

}  // namespace

WinsockStartup::WinsockStartup() noexcept {
  std::lock_guard lock(UsersLock());
  // The lock stays held during WSAStartup, so a second holder waits until the call has returned.
  if (gUsers++ == 0) {
    WSADATA data{};
    WSAStartup(MAKEWORD(1, 1), &data);
  }
}

WinsockStartup::~WinsockStartup() {
  std::lock_guard lock(UsersLock());
  if (--gUsers == 0) WSACleanup();
}

int WinsockStartup::Users() noexcept {
  std::lock_guard lock(UsersLock());
  return gUsers;
}
