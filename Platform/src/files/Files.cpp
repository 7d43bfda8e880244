// Folders, names, attributes, times, listings and the runtime's status.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "files/FileCommon.h"
#include "files/FileOpen.h"
#include "files/ShareTable.h"
#include "kernel/SwappableSource.h"
#include "platform/files.h"
#include "platform/wstring.h"

using namespace platform;
using namespace platform::files;

// ---- Status and times ---------------------------------------------------------------

namespace platform {

namespace {

class StatxSource final : public FileStatusSource {
 public:
  int Query(int dirFd, const char* path, bool emptyPath, FileStatus& status) noexcept override {
    struct statx sx {};
    const int flags = emptyPath ? AT_EMPTY_PATH : 0;
    if (statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return errno;
    status.isFolder = S_ISDIR(sx.stx_mode);
    status.ownerWritable = (sx.stx_mode & S_IWUSR) != 0;
    status.mode = sx.stx_mode;
    status.size = sx.stx_size;
    status.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    status.inode = sx.stx_ino;
    status.accessed = {static_cast<time_t>(sx.stx_atime.tv_sec), sx.stx_atime.tv_nsec};
    status.modified = {static_cast<time_t>(sx.stx_mtime.tv_sec), sx.stx_mtime.tv_nsec};
    status.born.reset();
    if (sx.stx_mask & STATX_BTIME)
      status.born = timespec{static_cast<time_t>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec};
    return 0;
  }
};

StatxSource gStatx;
internal::SwappableSource<FileStatusSource> gSource{nullptr};

constexpr std::int64_t kEpochDifference = 11644473600;  // 1601-01-01 to 1970-01-01, seconds

}  // namespace

FileStatusSource* SetFileStatusSource(FileStatusSource* source) noexcept {
  FileStatusSource* previous = gSource.Swap(source);
  return previous ? previous : &gStatx;
}

FileStatusSource& CurrentFileStatusSource() noexcept {
  return gSource.Read([](FileStatusSource* source) -> FileStatusSource& {
    return source ? *source : gStatx;
  });
}

int files::QueryFileStatus(int dirFd, const char* path, bool emptyPath, FileStatus& status) noexcept {
  return gSource.Read([&](FileStatusSource* source) {
    return (source ? *source : static_cast<FileStatusSource&>(gStatx))
        .Query(dirFd, path, emptyPath, status);
  });
}

FILETIME FileTimeFromTimespec(const struct timespec& time) noexcept {
  const std::int64_t seconds = static_cast<std::int64_t>(time.tv_sec) + kEpochDifference;
  if (seconds < 0) return {0, 0};
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds) * 10000000u +
                              static_cast<std::uint64_t>(time.tv_nsec / 100);
  return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

struct timespec TimespecFromFileTime(const FILETIME& time) noexcept {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  struct timespec result {};
  result.tv_sec =
      static_cast<time_t>(static_cast<std::int64_t>(ticks / 10000000u) - kEpochDifference);
  result.tv_nsec = static_cast<long>((ticks % 10000000u) * 100);
  return result;
}

FILETIME CreationFileTime(const FileStatus& status) noexcept {
  return FileTimeFromTimespec(status.born ? *status.born : status.modified);
}

}  // namespace platform

namespace {

DWORD AttributesOf(const FileStatus& status) {
  DWORD attributes = status.isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!status.ownerWritable) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// Status of a native path, following links; 0 or errno.
int QueryPath(const std::string& native, FileStatus& status) {
  return platform::files::QueryFileStatus(AT_FDCWD, native.c_str(), false, status);
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR path) noexcept {
  auto native = NativePath(path);
  if (!native) return INVALID_FILE_ATTRIBUTES;
  FileStatus status;
  if (int error = QueryPath(*native, status)) {
    SetLastErrorFromErrno(error, &*native);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(status);
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) noexcept {
  auto native = NativePath(path);
  if (!native) return FALSE;
  struct stat st {};
  if (stat(native->c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, &*native);
    return FALSE;
  }
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  if (chmod(native->c_str(), mode) != 0) {
    SetLastErrorFromErrno(errno, &*native);
    return FALSE;
  }
  return TRUE;
}

int _wstat(LPCWSTR path, struct _stat* status) noexcept {
  auto native = NativePath(path);
  if (!native || !status) {
    errno = ENOENT;
    return -1;
  }
  FileStatus info;
  if (int error = QueryPath(*native, info)) {
    errno = error;
    return -1;
  }
  status->st_mode = info.mode;
  status->st_size = static_cast<std::int64_t>(info.size);
  status->st_atim = info.accessed;
  status->st_mtim = info.modified;
  status->st_ctim = info.born ? *info.born : info.modified;
  return 0;
}

// ---- Folders and names --------------------------------------------------------------

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) noexcept {
  auto native = NativePath(path);
  if (!native) return FALSE;
  while (native->size() > 1 && native->back() == '/') native->pop_back();
  const CreationMode mode = ModeForNewFolder(*native);
  if (mkdir(native->c_str(), mode.mode) != 0) {
    const int error = errno;
    SetLastError(error == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(error, &*native));
    return FALSE;
  }
  ApplyCreationMode(*native, mode);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) noexcept {
  auto native = NativePath(path);
  if (!native) return FALSE;
  if (rmdir(native->c_str()) != 0) {
    SetLastErrorFromErrno(errno == ENOTDIR ? ENOTDIR : errno, &*native);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) noexcept {
  auto native = NativePath(path);
  if (!native) return FALSE;
  struct stat st {};
  if (lstat(native->c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, &*native);
    return FALSE;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (DWORD error = CheckDeleteAllowed(native->c_str())) {
    SetLastError(error);
    return FALSE;
  }
  if (unlink(native->c_str()) != 0) {
    SetLastErrorFromErrno(errno, &*native);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) noexcept {
  auto from = NativePath(existing);
  if (!from) return FALSE;
  auto to = NativePath(target);
  if (!to) return FALSE;
  struct stat st {};
  if (lstat(from->c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, &*from);
    return FALSE;
  }
  if (DWORD error = CheckDeleteAllowed(from->c_str())) {
    SetLastError(error);
    return FALSE;
  }
  int result = renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE);
  if (result != 0 && errno == EINVAL) {
    // A file system without the no-replace flag: check, then rename.
    if (lstat(to->c_str(), &st) == 0) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    result = rename(from->c_str(), to->c_str());
  }
  if (result != 0 && errno == EXDEV) {
    if (DWORD error = MoveAcrossDevices(*from, *to)) {
      SetLastError(error);
      return FALSE;
    }
    return TRUE;
  }
  if (result != 0) {
    SetLastErrorFromErrno(errno, errno == ENOENT ? &*to : &*from);
    return FALSE;
  }
  return TRUE;
}

// ---- Listings -------------------------------------------------------------------------

namespace {

struct Listing {
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
};

class FindTable {
 public:
  static FindTable& Instance() {
    static auto* table = new FindTable;
    return *table;
  }

  HANDLE Add(std::unique_ptr<Listing> listing) {
    std::lock_guard lock(mutex_);
    // Tagged values stay apart from the kernel-object handles.
    const auto value = kTag | ++counter_;
    listings_.emplace(value, std::move(listing));
    return reinterpret_cast<HANDLE>(value);
  }

  bool Next(HANDLE find, WIN32_FIND_DATAW& data, DWORD& error) {
    std::lock_guard lock(mutex_);
    auto found = listings_.find(reinterpret_cast<std::uintptr_t>(find));
    if (found == listings_.end()) {
      error = ERROR_INVALID_HANDLE;
      return false;
    }
    Listing& listing = *found->second;
    if (listing.next >= listing.entries.size()) {
      error = ERROR_NO_MORE_FILES;
      return false;
    }
    data = listing.entries[listing.next++];
    return true;
  }

  bool Remove(HANDLE find) {
    std::lock_guard lock(mutex_);
    return listings_.erase(reinterpret_cast<std::uintptr_t>(find)) == 1;
  }

 private:
  static constexpr std::uintptr_t kTag = std::uintptr_t{0x7F1D} << 48;
  std::mutex mutex_;
  std::uintptr_t counter_ = 0;
  std::map<std::uintptr_t, std::unique_ptr<Listing>> listings_;
};

std::u16string UpperCased(const std::u16string& name) { return ToUpper(name); }

bool FillEntry(int dirFd, const std::string& name, WIN32_FIND_DATAW& data) {
  const std::u16string wide = Utf8ToUtf16Lossy(name);
  if (wide.size() >= MAX_PATH) return false;
  FileStatus status;
  if (platform::files::QueryFileStatus(dirFd, name.c_str(), false, status) != 0) {
    // A dangling link is listed as the file it is.
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    status.modified = st.st_mtim;
    status.accessed = st.st_atim;
  }
  data = WIN32_FIND_DATAW{};
  data.dwFileAttributes = AttributesOf(status);
  data.ftCreationTime = CreationFileTime(status);
  data.ftLastAccessTime = FileTimeFromTimespec(status.accessed);
  data.ftLastWriteTime = FileTimeFromTimespec(status.modified);
  const std::uint64_t size = status.isFolder ? 0 : status.size;
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  std::memcpy(data.cFileName, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  return true;
}

// Reads and sorts the matching entries of `folder`: "." and ".." first, then
// by upper-cased name, ties by the names' own code units.
DWORD ListFolder(const std::string& folder, std::u16string_view pattern, Listing& listing) {
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32FromErrno(errno);
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  struct Named {
    std::u16string upper, name;
    std::string native;
  };
  std::vector<Named> names;
  bool dot = false, dotdot = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string native = entry->d_name;
    std::u16string name = Utf8ToUtf16Lossy(native);
    if (!MatchPattern(name, pattern)) continue;
    if (native == ".")
      dot = true;
    else if (native == "..")
      dotdot = true;
    else
      names.push_back({UpperCased(name), std::move(name), native});
  }
  std::sort(names.begin(), names.end(), [](const Named& a, const Named& b) {
    return a.upper != b.upper ? a.upper < b.upper : a.name < b.name;
  });
  const int dirFd = dirfd(dir);
  WIN32_FIND_DATAW data;
  if (dot && FillEntry(dirFd, ".", data)) listing.entries.push_back(data);
  if (dotdot && FillEntry(dirFd, "..", data)) listing.entries.push_back(data);
  for (const Named& named : names)
    if (FillEntry(dirFd, named.native, data)) listing.entries.push_back(data);
  return listing.entries.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

HANDLE InvalidHandle() { return INVALID_HANDLE_VALUE; }

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) noexcept {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return InvalidHandle();
  }
  try {
    const std::u16string_view text(pattern);
    const std::size_t sep = text.find_last_of(u"\\/");
    std::u16string folder =
        sep == std::u16string_view::npos ? u"." : std::u16string(text.substr(0, sep + 1));
    const std::u16string_view wildcard =
        sep == std::u16string_view::npos ? text : text.substr(sep + 1);
    // "C:*" lists the drive's root.
    if (sep == std::u16string_view::npos && text.size() >= 2 && text[1] == u':')
      folder = text.substr(0, 2);
    std::string native;
    if (DWORD error = ToNativePath(folder, native)) {
      SetLastError(error);
      return InvalidHandle();
    }
    auto listing = std::make_unique<Listing>();
    const std::u16string_view name =
        sep == std::u16string_view::npos && text.size() >= 2 && text[1] == u':' ? wildcard.substr(2)
                                                                                : wildcard;
    if (DWORD error = ListFolder(native, name, *listing)) {
      SetLastError(error);
      return InvalidHandle();
    }
    *data = listing->entries[0];
    listing->next = 1;
    return FindTable::Instance().Add(std::move(listing));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return InvalidHandle();
  }
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) noexcept {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  if (!FindTable::Instance().Next(find, *data, error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE find) noexcept {
  if (!FindTable::Instance().Remove(find)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// ---- Whole UTF-16 files -----------------------------------------------------------------

static_assert(std::endian::native == std::endian::little,
              "UTF-16 files are written as the code units lie in memory");

namespace platform {

std::optional<std::u16string> ReadUtf16File(LPCWSTR path) noexcept {
  auto native = NativePath(path);
  if (!native) return std::nullopt;
  OpenedFile file;
  if (DWORD error =
          OpenWithDisposition(*native, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, file)) {
    SetLastError(error);
    return std::nullopt;
  }
  std::unique_ptr<int, void (*)(int*)> closer(&file.fd, [](int* fd) { close(*fd); });
  try {
    std::string bytes;
    char chunk[8192];
    while (true) {
      const ssize_t got = read(file.fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        SetLastErrorFromErrno(errno);
        return std::nullopt;
      }
      if (got == 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
    return text;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return std::nullopt;
  }
}

BOOL WriteUtf16File(LPCWSTR path, std::u16string_view text) noexcept {
  auto native = NativePath(path);
  if (!native) return FALSE;
  OpenedFile file;
  if (DWORD error = OpenWithDisposition(*native, GENERIC_WRITE, 0, CREATE_ALWAYS, file)) {
    SetLastError(error);
    return FALSE;
  }
  const bool written = WriteAll(file.fd, text.data(), text.size() * sizeof(char16_t));
  const int writeError = errno;
  const bool closed = close(file.fd) == 0;
  if (!written || !closed) {
    SetLastErrorFromErrno(written ? errno : writeError);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
