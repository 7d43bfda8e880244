// Copies go through the atomic writer: the target is replaced whole or not
// at all, so a crash during a backup or restore of a configuration never
// leaves half a file.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files/FileCommon.h"
#include "files/FileOpen.h"
#include "files/ShareTable.h"
#include "platform/atomicfile.h"
#include "platform/files.h"

using namespace platform;
using namespace platform::files;

namespace {

DWORD Win32FromHResult(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  if (hr == E_OUTOFMEMORY) return ERROR_NOT_ENOUGH_MEMORY;
  return ERROR_GEN_FAILURE;
}

DWORD ReadWhole(const std::string& native, std::string& bytes) {
  OpenedFile file;
  if (DWORD error = OpenWithDisposition(native, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        OPEN_EXISTING, file))
    return error;
  char chunk[65536];
  DWORD error = ERROR_SUCCESS;
  while (true) {
    const ssize_t got = read(file.fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = Win32FromErrno(errno);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(file.fd);
  return error;
}

// Replaces `to` by the bytes of `from`. The target must not be held open
// in this process by someone who refuses writers.
DWORD CopyContent(const std::string& from, const std::string& to, bool failIfExists) {
  std::string bytes;
  if (DWORD error = ReadWhole(from, bytes)) return error;
  struct stat st {};
  if (stat(to.c_str(), &st) == 0) {
    if (failIfExists) return ERROR_FILE_EXISTS;
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    OpenedFile probe;
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (DWORD error = OpenWithDisposition(to, GENERIC_WRITE, shareAll, OPEN_EXISTING, probe))
      return error;
    close(probe.fd);
  }
  const HRESULT hr = WriteFileAtomically(to, bytes.data(), bytes.size());
  return SUCCEEDED(hr) ? ERROR_SUCCESS : Win32FromHResult(hr);
}

}  // namespace

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) noexcept {
  auto from = NativePath(existing);
  if (!from) return FALSE;
  auto to = NativePath(target);
  if (!to) return FALSE;
  try {
    if (DWORD error = CopyContent(*from, *to, failIfExists != FALSE)) {
      SetLastError(error);
      return FALSE;
    }
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

namespace platform::files {

// MoveFileW between file systems: a copy, then the source goes.
DWORD MoveAcrossDevices(const std::string& from, const std::string& to) noexcept {
  try {
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) return Win32FromErrno(errno, &from);
    if (!S_ISREG(st.st_mode)) return ERROR_NOT_SAME_DEVICE;
    if (DWORD error = CopyContent(from, to, true)) return error;
    if (unlink(from.c_str()) != 0) return Win32FromErrno(errno, &from);
    return ERROR_SUCCESS;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace platform::files
