// The serial line the serial benchmarks write to: a raw, non-blocking
// pseudo-terminal pair, the code under test opening the slave by its path
// and the benchmark reading what arrives at the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "platform/registry.h"
#include "platform/unicode.h"

namespace platform::bench {

struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[256];
    openpty(&master, &slave, name, nullptr, nullptr);
    path = name;
    for (int fd : {master, slave}) {
      termios tio{};
      tcgetattr(fd, &tio);
      cfmakeraw(&tio);
      tio.c_cc[VMIN] = 0;
      tio.c_cc[VTIME] = 0;
      tcsetattr(fd, TCSANOW, &tio);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

inline void ReadExactly(int fd, char* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = read(fd, buffer + got, count - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 1000);
  }
}

// Writes HKLM\Software\Zanovar\Platform\SerialPorts\COMn = `device`, so
// that opening COMn opens the line.
inline bool MapCom(unsigned n, const std::string& device) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform\\SerialPorts", 0,
                      nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::u16string name = u"COM" + platform::Utf8ToUtf16(std::to_string(n));
  const std::u16string value = platform::Utf8ToUtf16(device);
  const LONG result =
      RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

}  // namespace platform::bench
