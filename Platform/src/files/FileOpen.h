// The open rules of CreateFileW (dispositions, access, share modes) over a
// Linux descriptor, shared by file handles, streams and whole-file helpers.
#pragma once

#include <memory>
#include <string>

#include "platform/types.h"

namespace platform::files {

struct OpenedFile {
  int fd = -1;
  std::shared_ptr<void> share;  // the share-table registration
  bool existed = false;         // the file was there before the open
};

// Opens `nativePath` with CreateFileW's `access` (GENERIC_* or FILE_*_DATA
// bits), `share` (FILE_SHARE_*) and `disposition`. ERROR_SUCCESS or the
// Win32 code; truncation happens only once the share check has passed.
DWORD OpenWithDisposition(const std::string& nativePath, DWORD access, DWORD share,
                          DWORD disposition, OpenedFile& result) noexcept;

// Writes all of `size` bytes; false with errno set on failure.
bool WriteAll(int fd, const void* data, std::size_t size) noexcept;

}  // namespace platform::files
