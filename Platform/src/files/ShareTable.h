// The share modes of open files: a process-wide table by device and inode
// reproduces the Windows rule inside the process; flock carries a part of it
// to our other processes (advisory: foreign programs are not locked out).
#pragma once

#include <memory>

#include "platform/types.h"

namespace platform::files {

// Access and share bits as CreateFileW takes them, reduced to read, write
// and delete.
constexpr DWORD kAccessRead = 1;
constexpr DWORD kAccessWrite = 2;
constexpr DWORD kAccessDelete = 4;

// Registers an open of the file behind `fd` with `access` and `share`
// (FILE_SHARE_* bits). Answers the registration, which ends when the last
// copy is dropped, or null with the Win32 error in `error`
// (ERROR_SHARING_VIOLATION on a conflict). Takes the flock on `fd`.
std::shared_ptr<void> RegisterOpen(int fd, DWORD access, DWORD share, DWORD& error) noexcept;

// ERROR_SUCCESS when the file at `nativePath` may be deleted or renamed now:
// every open of it in this process shares deletion.
DWORD CheckDeleteAllowed(const char* nativePath) noexcept;

}  // namespace platform::files
