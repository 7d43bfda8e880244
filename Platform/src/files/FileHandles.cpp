// File handles: open files as entries of the kernel handle table.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "files/FileCommon.h"
#include "files/FileOpen.h"
#include "platform/files.h"
#include "serial/SerialSupport.h"

using namespace platform;
using namespace platform::files;

namespace {

class FileObject final : public KernelObject {
 public:
  explicit FileObject(OpenedFile file) : file_(std::move(file)) {}
  ~FileObject() override { close(file_.fd); }

  Kind kind() const noexcept override { return Kind::Other; }
  // A descriptor that can never be open, so that poll reports it invalid and
  // a wait on a file fails instead of blocking.
  int pollFd() const noexcept override { return INT_MAX; }
  bool acquire() noexcept override { return false; }

  int fd() const noexcept { return file_.fd; }

 private:
  OpenedFile file_;
};

std::shared_ptr<FileObject> FileFromHandle(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<FileObject>(ReferenceKernelObject(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD flags, HANDLE) noexcept {
  // Device names go to the serial layer before the path policy, which would
  // refuse "\\.\" as a network path.
  if (path && IsSerialPortName(path)) return serial::OpenSerialPort(path, access, share, flags);
  auto native = NativePath(path);
  if (!native) return INVALID_HANDLE_VALUE;
  OpenedFile file;
  if (DWORD error = OpenWithDisposition(*native, access, share, disposition, file)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  const bool existed = file.existed;
  std::shared_ptr<FileObject> object;
  try {
    object = std::make_shared<FileObject>(std::move(file));
  } catch (...) {
    close(file.fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertKernelObject(std::move(object));
  if (!handle) return INVALID_HANDLE_VALUE;
  const bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read,
              LPOVERLAPPED overlapped) noexcept {
  if (BOOL result; serial::SerialReadFile(handle, buffer, toRead, read, overlapped, result))
    return result;
  if (read) *read = 0;
  const auto file = FileFromHandle(handle);
  if (!file) return FALSE;
  if (overlapped || (!buffer && toRead > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* bytes = static_cast<char*>(buffer);
  DWORD total = 0;
  while (total < toRead) {
    const ssize_t got = ::read(file->fd(), bytes + total, toRead - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (read) *read = total;
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    if (got == 0) break;
    total += static_cast<DWORD>(got);
  }
  if (read) *read = total;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped) noexcept {
  if (BOOL result; serial::SerialWriteFile(handle, buffer, toWrite, written, overlapped, result))
    return result;
  if (written) *written = 0;
  const auto file = FileFromHandle(handle);
  if (!file) return FALSE;
  if (overlapped || (!buffer && toWrite > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  DWORD total = 0;
  while (total < toWrite) {
    const ssize_t put = ::write(file->fd(), bytes + total, toWrite - total);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      if (written) *written = total;
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    total += static_cast<DWORD>(put);
  }
  if (written) *written = total;
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) noexcept {
  const auto file = FileFromHandle(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  const off_t offset =
      distanceHigh ? static_cast<off_t>(
                         (static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                         static_cast<DWORD>(distance))
                   : static_cast<off_t>(distance);
  int whence = SEEK_SET;
  switch (method) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  const off_t position = lseek(file->fd(), offset, whence);
  if (position < 0) {
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : Win32FromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  const auto value = static_cast<std::uint64_t>(position);
  if (distanceHigh) {
    *distanceHigh = static_cast<LONG>(value >> 32);
  } else if (value > 0xFFFFFFFFu) {
    // The position does not fit the one part the caller can read.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(value & 0xFFFFFFFFu);
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) noexcept {
  const auto file = FileFromHandle(handle);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st {};
  if (fstat(file->fd(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_FILE_SIZE;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE handle) noexcept {
  const auto file = FileFromHandle(handle);
  if (!file) return FALSE;
  const off_t position = lseek(file->fd(), 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd(), position) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) noexcept {
  if (BOOL result; serial::SerialFlushFileBuffers(handle, result)) return result;
  const auto file = FileFromHandle(handle);
  if (!file) return FALSE;
  if (fsync(file->fd()) != 0 && errno != EINVAL) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME lastAccess,
                 LPFILETIME lastWrite) noexcept {
  const auto file = FileFromHandle(handle);
  if (!file) return FALSE;
  FileStatus status;
  if (int error = platform::files::QueryFileStatus(file->fd(), "", true, status)) {
    SetLastErrorFromErrno(error);
    return FALSE;
  }
  if (creation) *creation = CreationFileTime(status);
  if (lastAccess) *lastAccess = FileTimeFromTimespec(status.accessed);
  if (lastWrite) *lastWrite = FileTimeFromTimespec(status.modified);
  return TRUE;
}

DWORD GetFileType(HANDLE handle) noexcept {
  if (serial::IsSerialHandle(handle)) return FILE_TYPE_CHAR;
  if (std::dynamic_pointer_cast<FileObject>(ReferenceKernelObject(handle))) return FILE_TYPE_DISK;
  SetLastError(ERROR_INVALID_HANDLE);
  return FILE_TYPE_UNKNOWN;
}
