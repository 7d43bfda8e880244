// Opens a serial port from a second process and says how it went:
//   zl_serial_holder <port name>
// prints "opened" or "failed <code>".
#include <cstdio>

#include "platform/serial.h"
#include "platform/unicode.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::u16string name = platform::Utf8ToUtf16(argv[1]);
  HANDLE port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    std::printf("failed %u\n", GetLastError());
    return 1;
  }
  std::printf("opened\n");
  CloseHandle(port);
  return 0;
}
