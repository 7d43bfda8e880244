// Files and folders with the Win32 shapes the system is written against:
// folders, listings, attributes, times, copies, and the C runtime's text-mode
// and wide-character files. Every path goes through the path policy of
// platform/paths.h. Results are BOOL with the Win32 code in GetLastError.
//
// Differences from the system these calls are modelled on:
// - listings are sorted by upper-cased name in UTF-16 code-unit order (the
//   order that system's file system gives), "." and ".." first;
// - the creation time is the file system's birth time, or the last-write
//   time where the file system keeps none;
// - FILE_ATTRIBUTE_READONLY is the owner's write permission; other attribute
//   bits are not kept;
// - files and folders created inside the data root are private to the user
//   (0600/0700, or 0640/0750 with the registry's "FileGroup"
//   under HKLM\Software\Zanovar\Platform); elsewhere they get the usual modes;
// - text-mode files convert wide text to UTF-8.
#pragma once

#include <sys/stat.h>  // the st_*time members below are its macros

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/oleauto.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/types.h"

constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// ---- Attributes and times -------------------------------------------------------
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
// Every bit set, the directory bit among them: callers that test the bit
// without checking for this value first see a folder.
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// FILETIME (100-ns intervals since 1601-01-01 UTC) is the automation
// header's.

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

DWORD GetFileAttributesW(LPCWSTR path) noexcept;
// FILE_ATTRIBUTE_READONLY removes the owner's write permission, its absence
// gives it back; other bits are ignored.
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) noexcept;

// ---- Opening files --------------------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD DELETE = 0x00010000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;
using LPDWORD = DWORD*;
using PLONG = LONG*;

// A file handle is an entry of the handle table, closed by CloseHandle; a
// wait on it fails. Opens in this process follow the Windows share rule
// exactly (ERROR_SHARING_VIOLATION). Towards our other processes an open
// that does not share reading takes an exclusive flock, one that shares
// reading but not writing a shared flock; foreign programs are not held
// off. CREATE_ALWAYS and OPEN_ALWAYS set ERROR_ALREADY_EXISTS when the file
// was there. Overlapped I/O is not supported (a non-null OVERLAPPED fails
// with ERROR_INVALID_PARAMETER).
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) noexcept;
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
              LPOVERLAPPED overlapped) noexcept;
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped) noexcept;
// With `distanceHigh` the distance is the 64-bit value of both parts, else
// the signed low part; answers the new position's low part (and the high
// part through `distanceHigh`), or INVALID_SET_FILE_POINTER with the error.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) noexcept;
// The size's low 32 bits, the high part through `sizeHigh`; INVALID_FILE_SIZE
// with the last error on failure.
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) noexcept;
BOOL SetEndOfFile(HANDLE file) noexcept;
BOOL FlushFileBuffers(HANDLE file) noexcept;
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess,
                 LPFILETIME lastWrite) noexcept;

// ---- Folders and names ------------------------------------------------------------
// One level: an existing folder gives ERROR_ALREADY_EXISTS, a missing parent
// ERROR_PATH_NOT_FOUND.
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) noexcept;
BOOL RemoveDirectoryW(LPCWSTR path) noexcept;
// A file held open in this process without FILE_SHARE_DELETE cannot be
// deleted or moved (ERROR_SHARING_VIOLATION).
BOOL DeleteFileW(LPCWSTR path) noexcept;
// An existing target gives ERROR_ALREADY_EXISTS.
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) noexcept;
// With `failIfExists` and an existing target: ERROR_FILE_EXISTS. The target
// is written whole or not at all (a temporary file renamed over it).
BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) noexcept;

// ---- Listings ---------------------------------------------------------------------
// `pattern` is "<folder>\<wildcard>"; the wildcard follows PathMatchSpecW
// without ";" lists. The listing is a snapshot taken by FindFirstFileW:
// "." and ".." first when they match, then the entries sorted by their
// upper-cased names in UTF-16 code-unit order (ties by their own code units).
// Missing folder: ERROR_PATH_NOT_FOUND; no match: ERROR_FILE_NOT_FOUND; the
// end: ERROR_NO_MORE_FILES. Failure answers INVALID_HANDLE_VALUE.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) noexcept;
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) noexcept;
BOOL FindClose(HANDLE find) noexcept;

// ---- The runtime's file status ---------------------------------------------------
// As the Windows runtime fills it: st_ctime is the creation time.
struct _stat {
  std::uint32_t st_mode;
  std::int64_t st_size;
  struct timespec st_atim;
  struct timespec st_mtim;
  struct timespec st_ctim;
};
int _wstat(LPCWSTR path, struct _stat* status) noexcept;

namespace platform {

// What the file system tells about a file, with the birth time when it keeps
// one. Tests replace the source to present a file system without birth times.
struct FileStatus {
  bool isFolder = false;
  bool ownerWritable = true;
  std::uint32_t mode = 0;  // st_mode
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  struct timespec accessed {};
  struct timespec modified {};
  std::optional<struct timespec> born;
};

class FileStatusSource {
 public:
  virtual ~FileStatusSource() = default;
  // `path` relative to `dirFd` as for statx; an empty path with a descriptor
  // asks about the open file. Answers 0 or an errno value.
  virtual int Query(int dirFd, const char* path, bool emptyPath, FileStatus& status) noexcept = 0;
};
// The source in use (statx by default); null restores the default. Answers
// the previous source. The caller keeps the object alive while installed.
FileStatusSource* SetFileStatusSource(FileStatusSource* source) noexcept;
FileStatusSource& CurrentFileStatusSource() noexcept;

// Conversions between FILETIME and the system's time.
FILETIME FileTimeFromTimespec(const struct timespec& time) noexcept;
struct timespec TimespecFromFileTime(const FILETIME& time) noexcept;
// The creation time: birth time where known, else the last write.
FILETIME CreationFileTime(const FileStatus& status) noexcept;

// Whole-file UTF-16LE text without byte-order mark.
std::optional<std::u16string> ReadUtf16File(LPCWSTR path) noexcept;
BOOL WriteUtf16File(LPCWSTR path, std::u16string_view text) noexcept;

// A C-runtime stream over a file descriptor. In text mode (no "b" in the
// mode) writing turns "\n" into "\r\n" and reading turns "\r\n" into "\n" and
// ends at Ctrl-Z (0x1A). Wide text is written and read as UTF-8.
class TextFile {
 public:
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Modes "r", "w", "a", with "+", "b" or "t"; other letters are ignored.
  // Nothing with the last error set on failure.
  static std::unique_ptr<TextFile> Open(LPCWSTR path, LPCWSTR mode) noexcept;

  std::size_t Write(const void* data, std::size_t size) noexcept;
  std::size_t Read(void* data, std::size_t size) noexcept;
  int GetChar() noexcept;  // EOF at the end
  // The next UTF-16 code unit of UTF-8 text (U+FFFD for bytes that are not
  // UTF-8), or EOF.
  int GetWideUnit() noexcept;
  bool Flush() noexcept;
  bool Close() noexcept;
  long Tell() noexcept;
  bool Seek(long offset, int origin) noexcept;
  bool AtEnd() const noexcept { return atEnd_; }
  bool Failed() const noexcept { return failed_; }

 private:
  TextFile(int fd, bool text, bool append, bool canRead, bool canWrite) noexcept;
  bool Fill() noexcept;
  bool WriteRaw(const char* data, std::size_t size) noexcept;
  bool PrepareWrite() noexcept;
  void DropReadAhead() noexcept;

  int fd_;
  bool text_;
  bool append_;
  bool canRead_;
  bool canWrite_;
  bool atEnd_ = false;
  bool failed_ = false;
  bool sawCtrlZ_ = false;
  std::vector<char> in_;  // raw bytes read ahead
  std::size_t inPos_ = 0;
  std::vector<char> out_;     // translated bytes not yet written
  char16_t pendingUnit_ = 0;  // the low surrogate a wide read could not place
  std::shared_ptr<void> shareEntry_;
};

}  // namespace platform

// The runtime's wide open calls; `_wfsopen`'s share flag is accepted, the
// stream is always shared.
platform::TextFile* _wfopen(LPCWSTR path, LPCWSTR mode) noexcept;
platform::TextFile* _wfsopen(LPCWSTR path, LPCWSTR mode, int shareFlag) noexcept;
int fclose(platform::TextFile* file) noexcept;
int fflush(platform::TextFile* file) noexcept;
int fputs(const char* text, platform::TextFile* file) noexcept;
int fputws(const WCHAR* text, platform::TextFile* file) noexcept;
int fputc(int c, platform::TextFile* file) noexcept;
std::size_t fwrite(const void* data, std::size_t size, std::size_t count,
                   platform::TextFile* file) noexcept;
std::size_t fread(void* data, std::size_t size, std::size_t count,
                  platform::TextFile* file) noexcept;
int fgetc(platform::TextFile* file) noexcept;
char* fgets(char* buffer, int size, platform::TextFile* file) noexcept;
WCHAR* fgetws(WCHAR* buffer, int size, platform::TextFile* file) noexcept;
int feof(platform::TextFile* file) noexcept;
int ferror(platform::TextFile* file) noexcept;
long ftell(platform::TextFile* file) noexcept;
int fseek(platform::TextFile* file, long offset, int origin) noexcept;

// Formatted output with the runtime's Windows semantics (platform/format.h);
// wide text is written as UTF-8.
template <typename... Args>
int fwprintf(platform::TextFile* file, const WCHAR* format, const Args&... args) noexcept {
  if (!file || !format) return -1;
  try {
    const std::array<platform::FormatArg, sizeof...(Args)> list{platform::FormatArg(args)...};
    const std::u16string text = platform::VFormatWide(format, list);
    return fputws(text.c_str(), file) >= 0 ? static_cast<int>(text.size()) : -1;
  } catch (...) {
    return -1;
  }
}
template <typename... Args>
int fprintf(platform::TextFile* file, const char* format, const Args&... args) noexcept {
  if (!file || !format) return -1;
  try {
    const std::array<platform::FormatArg, sizeof...(Args)> list{platform::FormatArg(args)...};
    const std::string text = platform::VFormatNarrow(format, list);
    return fputs(text.c_str(), file) >= 0 ? static_cast<int>(text.size()) : -1;
  } catch (...) {
    return -1;
  }
}
