#include "files/FileOpen.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/FileCommon.h"
#include "files/ShareTable.h"
#include "platform/files.h"

namespace platform::files {

namespace {

DWORD ReducedAccess(DWORD access) {
  DWORD reduced = 0;
  if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) reduced |= kAccessRead;
  if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))
    reduced |= kAccessWrite;
  if (access & (DELETE | GENERIC_ALL)) reduced |= kAccessDelete;
  return reduced;
}

int OpenFlags(DWORD reduced) {
  const bool read = reduced & kAccessRead, write = reduced & kAccessWrite;
  return (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
}

// Opens, creating the file when `create` allows; `created` tells which.
int OpenOrCreate(const std::string& path, int flags, bool create, bool exclusive, bool& created) {
  created = false;
  if (!create) return open(path.c_str(), flags);
  const CreationMode mode = ModeForNewFile(path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode.mode);
    if (fd >= 0) {
      ApplyCreationMode(fd, mode);
      created = true;
      return fd;
    }
    if (errno != EEXIST || exclusive) return -1;
    const int existing = open(path.c_str(), flags);
    if (existing >= 0 || errno != ENOENT) return existing;
  }
  return -1;
}

}  // namespace

DWORD OpenWithDisposition(const std::string& nativePath, DWORD access, DWORD share,
                          DWORD disposition, OpenedFile& result) noexcept {
  result = OpenedFile{};
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
  const DWORD reduced = ReducedAccess(access);
  const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (disposition == TRUNCATE_EXISTING && !(reduced & kAccessWrite)) return ERROR_INVALID_PARAMETER;
  const bool create =
      disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  // Truncating needs a writable descriptor even when the caller only reads.
  const int flags = OpenFlags(truncates ? (reduced | kAccessWrite) : reduced);

  bool created = false;
  const int fd = OpenOrCreate(nativePath, flags, create, disposition == CREATE_NEW, created);
  if (fd < 0) {
    if (errno == EEXIST && disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
    return Win32FromErrno(errno, &nativePath);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  DWORD error = ERROR_SUCCESS;
  auto registration = RegisterOpen(fd, reduced, share, error);
  if (!registration) {
    close(fd);
    return error;
  }
  if (truncates && !created && ftruncate(fd, 0) != 0) {
    const int saved = errno;
    close(fd);
    return Win32FromErrno(saved);
  }
  result.fd = fd;
  result.share = std::move(registration);
  result.existed = !created;
  return ERROR_SUCCESS;
}

bool WriteAll(int fd, const void* data, std::size_t size) noexcept {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace platform::files
