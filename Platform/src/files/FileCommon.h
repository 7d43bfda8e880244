// Helpers shared by the file area's sources.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/types.h"

namespace platform::files {

// UTF-16 to UTF-8 for paths: an unpaired surrogate answers nothing.
std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view text);
// UTF-8 to UTF-16 for names read back from the system: bytes that are not
// UTF-8 become U+FFFD so that a listing never fails on a foreign name.
std::u16string Utf8ToUtf16Lossy(std::string_view text);
// UTF-16 to UTF-8 for text written to files: an unpaired surrogate becomes
// U+FFFD.
std::string Utf16ToUtf8Lossy(std::u16string_view text);

// The length of a zero-terminated UTF-16 string.
std::size_t Length(const char16_t* text) noexcept;

// Copies `text` with its terminator into a buffer of `size` characters by
// the usual rule: the length without terminator on success, else the size
// needed with terminator and nothing written.
DWORD CopyOut(std::u16string_view text, LPWSTR buffer, DWORD size) noexcept;

// The Win32 code for an errno value. ENOENT is resolved against `nativePath`
// when given: a missing parent folder is ERROR_PATH_NOT_FOUND, a missing last
// component ERROR_FILE_NOT_FOUND.
DWORD Win32FromErrno(int error, const std::string* nativePath = nullptr) noexcept;
// Sets the last error from errno and answers FALSE-like 0.
void SetLastErrorFromErrno(int error, const std::string* nativePath = nullptr) noexcept;

// Creates `folder` and missing parents with mode 0700; true when it exists
// afterwards as a folder.
bool EnsurePrivateFolder(const std::string& folder) noexcept;

// The data root, created 0700 on first use, or nothing when it cannot be.
std::optional<std::string> DataRootFolder() noexcept;

// How the platform creates files and folders at `nativePath`: private inside
// the data root (0600/0700, or 0640/0750 with the deployment's file group),
// the usual modes elsewhere (0666/0777 less the umask).
struct CreationMode {
  mode_t mode;
  std::optional<gid_t> group;  // to apply with fchown/chown after creation
  bool exact;                  // set these bits after creation, past the umask
};
CreationMode ModeForNewFile(const std::string& nativePath) noexcept;
CreationMode ModeForNewFolder(const std::string& nativePath) noexcept;
// Applies the group of `mode` (when any) and the exact permission bits, which
// the umask may have narrowed.
void ApplyCreationMode(int fd, const CreationMode& mode) noexcept;
void ApplyCreationMode(const std::string& nativePath, const CreationMode& mode) noexcept;
// The deployment's file group when `nativePath` lies inside the data root
// and the registry names one; private files there become 0640 in it.
std::optional<gid_t> DeploymentGroupFor(const std::string& nativePath) noexcept;

// Moves a regular file to another file system (copy, then delete).
DWORD MoveAcrossDevices(const std::string& from, const std::string& to) noexcept;

// One wildcard pattern (no ";" list) against a name, as PathMatchSpecW.
bool MatchPattern(std::u16string_view name, std::u16string_view pattern) noexcept;

// Deployment settings under HKLM\Software\Zanovar\Platform; nothing when the
// registry has no such value.
std::optional<std::u16string> PlatformSetting(std::u16string_view subKey,
                                              std::u16string_view name) noexcept;

// A file's status from the source in use (statx, or a test's), which stays
// installed until the query returns. Answers 0 or an errno value.
int QueryFileStatus(int dirFd, const char* path, bool emptyPath, FileStatus& status) noexcept;

}  // namespace platform::files
