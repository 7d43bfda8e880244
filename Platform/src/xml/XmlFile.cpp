/*
 * Reads a whole file into a string and reports failures as HRESULTs.
 */
#include "xml/XmlFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::xml {

HRESULT ReadFile(const std::string& path, std::string& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  struct stat info {};
  // Opening a directory read-only succeeds on POSIX, so it has to be turned away here.
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data arrived; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return E_FAIL;
    }
    if (n == 0) break;
    // Appends, so earlier contents of bytes are kept.
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return S_OK;
}

}  // namespace platform::xml
