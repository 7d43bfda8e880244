// Holds a file open the way the first argument says until its standard input
// closes: the other process of the cross-process share-mode test.
//   zl_files_holder <path> <access: r|w|rw> <share: digits of FILE_SHARE_*>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/unicode.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string access = argv[2];
  DWORD rights = 0;
  if (access.find('r') != std::string::npos) rights |= GENERIC_READ;
  if (access.find('w') != std::string::npos) rights |= GENERIC_WRITE;
  const auto share = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
  const std::u16string path = platform::Utf8ToUtf16(argv[1]);
  HANDLE file = CreateFileW(path.c_str(), rights, share, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("failed %u\n", GetLastError());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  CloseHandle(file);
  return 0;
}
