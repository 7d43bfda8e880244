// Paths: the one policy by which Windows-style paths from configurations and
// defaults reach the Linux file system, the special folders below the data
// root, the environment, and the shell's path and wildcard functions.
//
// Path policy (applied once by every platform file function):
// - "\" separates like "/"; a leading "file://" (any case) is dropped, and a
//   host other than "localhost" after it is a network path.
// - "X:" names drive X, mapped to the folder in the registry value "X:" under
//   HKLM\Software\Zanovar\Platform\Drives, by default
//   $ZANOVAR_HOME/drives/<lower-case letter>. The folder is created on first
//   use, as a drive always exists. "C:foo" counts as "C:\foo".
// - One leading "\" names the root of drive C:; a leading "/" is a native
//   absolute path.
// - "\\server\share" (UNC) fails with ERROR_BAD_NETPATH.
// - Anything else is relative to the current folder.
// - UTF-16 becomes UTF-8; an unpaired surrogate fails with ERROR_INVALID_NAME.
//
// Differences from the system these calls are modelled on: file names are
// case-sensitive; there are no network paths; drives and the drive root are
// folders under the data root; paths the platform answers are native, with
// "/" separators. MAX_PATH limits only where a caller depends on the limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

constexpr DWORD MAX_PATH = 260;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

// ---- Special folders ------------------------------------------------------------
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// The common application data is $ZANOVAR_HOME/ProgramData, the user's
// (roaming or local) application data $ZANOVAR_HOME/AppData; no trailing
// separator. `path` holds MAX_PATH characters. Without CSIDL_FLAG_CREATE a
// missing folder fails with E_FAIL; an unknown folder id gives E_INVALIDARG.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) noexcept;
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create) noexcept;

// $ZANOVAR_HOME/Temp/, created 0700 on first use.
DWORD GetTempPathW(DWORD size, LPWSTR buffer) noexcept;
// Creates a new, empty file "<up to three characters of prefix><hex>.tmp" in
// `folder` (`unique` 0) and answers its number; with a non-zero `unique` only
// builds the name. 0 on failure.
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) noexcept;

// ---- Environment ----------------------------------------------------------------
// TMP and TEMP answer the temporary folder when unset, as they are always
// defined on the system these calls are modelled on.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) noexcept;
// The value as a thread-local copy valid until the thread's next call, or null.
const WCHAR* _wgetenv(LPCWSTR name) noexcept;
// Replaces "%NAME%" by the variable's value; unknown names stay as written.
// Answers the length with terminator (or the size needed).
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) noexcept;

// ---- Current folder ---------------------------------------------------------------
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) noexcept;
BOOL SetCurrentDirectoryW(LPCWSTR path) noexcept;

// ---- Shell path functions ------------------------------------------------------
// These work on the text alone, "\" and "/" alike, and write "/".
// `path` holds MAX_PATH characters; a result of MAX_PATH characters or more
// fails and leaves `path` unchanged.
BOOL PathAppendW(LPWSTR path, LPCWSTR more) noexcept;
// The last "." of the last component, or the terminator.
LPWSTR PathFindExtensionW(LPCWSTR path) noexcept;
// Adds `extension` (".txt" by default) unless the name already has one.
BOOL PathAddExtensionW(LPWSTR path, LPCWSTR extension) noexcept;
// Adds "/" unless the path ends in a separator; answers the terminator.
LPWSTR PathAddBackslashW(LPWSTR path) noexcept;
// The last component (a trailing separator belongs to it).
LPWSTR PathFindFileNameW(LPCWSTR path) noexcept;
// Removes the last component and its separator (a root keeps its separator).
BOOL PathRemoveFileSpecW(LPWSTR path) noexcept;
BOOL PathFileExistsW(LPCWSTR path) noexcept;
BOOL PathIsDirectoryW(LPCWSTR path) noexcept;
// The whole string against a pattern or a ";"-separated list of patterns,
// without regard to case: "*" any run (separators included), "?" one
// character, "*.*" every name.
BOOL PathMatchSpecW(LPCWSTR file, LPCWSTR pattern) noexcept;

constexpr size_t _MAX_DRIVE = 3;
constexpr size_t _MAX_DIR = 256;
constexpr size_t _MAX_FNAME = 256;
constexpr size_t _MAX_EXT = 256;
// Drive ("X:"), folder (with its separators as written), name and extension;
// any output may be null. Parts longer than their buffer are cut.
void _wsplitpath(LPCWSTR path, LPWSTR drive, LPWSTR dir, LPWSTR fname, LPWSTR ext) noexcept;

// The native absolute form of `path`, "." and ".." resolved; `filePart`
// points at the name in `buffer`. Answers the length, or the size needed
// (with terminator) when `size` is too small, or 0 with the last error set.
DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart) noexcept;

namespace platform {

// The native form of a path by the policy above: ERROR_SUCCESS and the UTF-8
// path in `native`, or the Win32 code of the failure.
DWORD ToNativePath(std::u16string_view path, std::string& native) noexcept;
// The same for callers that only need the result or nothing (the last error
// is set on failure).
std::optional<std::string> NativePath(LPCWSTR path) noexcept;

// The data root's special folders, native, without trailing separator,
// created 0700 when `create` is set.
std::optional<std::string> CommonAppDataFolder(bool create) noexcept;
std::optional<std::string> TempFolder() noexcept;

// `path` made absolute against the current folder with "." and ".."
// removed, single separators, no trailing separator (the root stays "/").
std::string LexicallyAbsolute(std::string_view nativePath);

// Safe path components for names that come from a driver file, a feed, a
// file or a peer: "/", "\", NUL, ":" and control characters become "_".
// Refuses (nothing) an empty component, "." and "..".
std::optional<std::u16string> SafePathComponent(std::u16string_view name);
// True when `path` (native), made canonical with symbolic links resolved
// for the part that exists, lies inside `folder` (or is the folder itself).
bool IsPathInside(std::string_view folder, std::string_view path);
// The native path of `component` (made safe) under `folder`, or nothing
// when it is refused or would leave the folder.
std::optional<std::string> SafeJoin(std::string_view folder, std::u16string_view component);

}  // namespace platform
