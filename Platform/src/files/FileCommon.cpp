#include "files/FileCommon.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/dataroot.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace platform::files {

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return Utf16ToUtf8(text);
}

std::string Utf16ToUtf8Lossy(std::u16string_view text) { return Utf16ToUtf8(text); }

std::u16string Utf8ToUtf16Lossy(std::string_view text) { return Utf8ToUtf16(text); }

std::size_t Length(const char16_t* text) noexcept {
  std::size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

DWORD CopyOut(std::u16string_view text, LPWSTR buffer, DWORD size) noexcept {
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!buffer || size < needed) return needed;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

DWORD Win32FromErrno(int error, const std::string* nativePath) noexcept {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      if (nativePath) {
        const auto slash = nativePath->find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
          struct stat st {};
          const std::string parent = nativePath->substr(0, slash);
          if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
        }
      }
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    default:
      return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(int error, const std::string* nativePath) noexcept {
  SetLastError(Win32FromErrno(error, nativePath));
}

bool EnsurePrivateFolder(const std::string& folder) noexcept {
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !EnsurePrivateFolder(folder.substr(0, slash)))
    return false;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> DataRootFolder() noexcept {
  try {
    std::string root = DataRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty()) return std::nullopt;
    if (!EnsurePrivateFolder(root)) return std::nullopt;
    return root;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

std::optional<gid_t> DeploymentGroup() {
  const auto name = PlatformSetting(u"", u"FileGroup");
  if (!name || name->empty()) return std::nullopt;
  const auto utf8 = Utf16ToUtf8Strict(*name);
  if (!utf8) return std::nullopt;
  std::string buffer(4096, '\0');
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(utf8->c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return found->gr_gid;
}

bool InsideDataRoot(const std::string& nativePath) {
  std::string root;
  try {
    root = DataRoot();
  } catch (...) {
    return false;
  }
  if (root.empty()) return false;
  return IsPathInside(root, nativePath);
}

CreationMode ModeFor(const std::string& nativePath, mode_t privateMode, mode_t groupMode,
                     mode_t usual) {
  // Elsewhere the kernel applies the umask to the usual mode.
  if (!InsideDataRoot(nativePath)) return {usual, std::nullopt, false};
  if (auto group = DeploymentGroup()) return {groupMode, group, true};
  return {privateMode, std::nullopt, true};
}

}  // namespace

std::optional<gid_t> DeploymentGroupFor(const std::string& nativePath) noexcept {
  try {
    if (!InsideDataRoot(nativePath)) return std::nullopt;
    return DeploymentGroup();
  } catch (...) {
    return std::nullopt;
  }
}

CreationMode ModeForNewFile(const std::string& nativePath) noexcept {
  try {
    return ModeFor(nativePath, 0600, 0640, 0666);
  } catch (...) {
    return {0600, std::nullopt, true};
  }
}

CreationMode ModeForNewFolder(const std::string& nativePath) noexcept {
  try {
    return ModeFor(nativePath, 0700, 0750, 0777);
  } catch (...) {
    return {0700, std::nullopt, true};
  }
}

void ApplyCreationMode(int fd, const CreationMode& mode) noexcept {
  if (!mode.exact) return;
  if (mode.group) (void)!fchown(fd, static_cast<uid_t>(-1), *mode.group);
  (void)fchmod(fd, mode.mode);
}

void ApplyCreationMode(const std::string& nativePath, const CreationMode& mode) noexcept {
  if (!mode.exact) return;
  if (mode.group) (void)!chown(nativePath.c_str(), static_cast<uid_t>(-1), *mode.group);
  (void)chmod(nativePath.c_str(), mode.mode);
}

}  // namespace platform::files
