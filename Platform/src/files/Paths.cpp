// The path policy and the special folders below the data root.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "files/FileCommon.h"
#include "platform/dataroot.h"
#include "platform/files.h"
#include "platform/paths.h"

using namespace platform::files;

namespace platform {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (AsciiLower(text[i]) != prefix[i]) return false;
  return true;
}

bool HasDrive(std::string_view s) { return s.size() >= 2 && IsAsciiLetter(s[0]) && s[1] == ':'; }

// The folder drive `letter` stands for, created on first use.
DWORD DriveFolder(char letter, std::string& folder) {
  const char upper = static_cast<char>(AsciiLower(letter) - 'a' + 'A');
  // The closing 0 is needed because the array turns into a string_view by searching for its
  // terminator. The setting is looked up as "C:" for both "c" and "C".
  const char16_t name[] = {static_cast<char16_t>(upper), u':', 0};
  if (auto mapped = PlatformSetting(u"Drives", name); mapped && !mapped->empty()) {
    auto utf8 = Utf16ToUtf8Strict(*mapped);
    if (!utf8) return ERROR_INVALID_NAME;
    folder = std::move(*utf8);
  } else {
    auto root = DataRootFolder();
    if (!root) return ERROR_PATH_NOT_FOUND;
    folder = *root + "/drives/" + AsciiLower(letter);
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!EnsurePrivateFolder(folder)) return ERROR_PATH_NOT_FOUND;
  return ERROR_SUCCESS;
}

// Strips "file://" and an optional "localhost"; false for another host.
bool StripFileScheme(std::string& s) {
  if (!StartsWithNoCase(s, "file://")) return true;
  s.erase(0, 7);
  // Erases nine of the ten matched characters so the slash stays: "localhost/C:/x" becomes
  // "/C:/x", and the next step drops that slash to leave "C:/x".
  if (StartsWithNoCase(s, "localhost/")) s.erase(0, 9);
  if (s.size() >= 3 && s[0] == '/' && HasDrive(std::string_view(s).substr(1))) s.erase(0, 1);
  return s.empty() || s[0] == '/' || s[0] == '\\' || HasDrive(s);
}

// The part of a path after its drive, normalised by its text as Windows does
// it: "." and empty names dropped, ".." taking back the name before it but
// never rising above the drive's root (so no path leaves the drive's folder).
// A trailing separator is kept.
std::string BelowDriveRoot(std::string_view rest) {
  // The names are views into rest, which must stay alive until they are joined. "/a/../../b/"
  // collects a, drops it, ignores the second "..", then keeps b and gives "/b/".
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view name = rest.substr(start, end - start);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::string joined;
  for (std::string_view name : names) joined.append("/").append(name);
  // At the drive's root nothing is added, so both "C:" and "C:\" give the bare folder. "C:x" gives
  // the same as "C:\x".
  if (!joined.empty() && !rest.empty() && rest.back() == '/') joined += '/';
  return joined;
}

}  // namespace

// Turns a Windows path, a file URL or a native path into a native one and answers a Win32 error
// code. On failure native is left empty, since it is cleared first and filled only on success.
DWORD ToNativePath(std::u16string_view path, std::string& native) noexcept {
  try {
    native.clear();
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    auto utf8 = Utf16ToUtf8Strict(path);
    if (!utf8) return ERROR_INVALID_NAME;
    std::string s = std::move(*utf8);
    const bool hadScheme = StartsWithNoCase(s, "file://");
    if (!StripFileScheme(s)) return ERROR_BAD_NETPATH;
    // Has to be found out before backslashes are turned: "\x" means the root of drive C, while
    // "/x" is already a native absolute path, and afterwards the two look alike. A second
    // separator marks a network path, which is refused below.
    const bool driveRoot = !hadScheme && s.size() >= 1 && s[0] == '\\' &&
                           !(s.size() >= 2 && (s[1] == '\\' || s[1] == '/'));
    for (char& c : s)
      if (c == '\\') c = '/';
    if (s.size() >= 2 && s[0] == '/' && s[1] == '/') return ERROR_BAD_NETPATH;

    std::string_view rest = s;
    std::string folder;
    if (HasDrive(s)) {
      if (DWORD e = DriveFolder(s[0], folder)) return e;
      rest.remove_prefix(2);
    } else if (driveRoot) {
      if (DWORD e = DriveFolder('C', folder)) return e;
    } else {
      // Native and relative paths keep their "." and ".." for the system to resolve; only their
      // backslashes have changed, so "a\..\b" becomes "a/../b".
      native = std::move(s);
      return ERROR_SUCCESS;
    }
    native = folder + BelowDriveRoot(rest);
    return ERROR_SUCCESS;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// Wraps ToNativePath for the API functions: the reason for a failure is already in the last error,
// so callers just return their failure value.
std::optional<std::string> NativePath(LPCWSTR path) noexcept {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  std::string native;
  if (DWORD e = ToNativePath(path, native)) {
    SetLastError(e);
    return std::nullopt;
  }
  return native;
}

namespace {

// With create, the root and the child are made ready through DataRootFolder and
// EnsurePrivateFolder. Without it the disk is only looked at, and a name that is missing or not a
// folder gives nullopt.
std::optional<std::string> DataRootChild(const char* name, bool create) {
  if (create) {
    auto root = DataRootFolder();
    if (!root) return std::nullopt;
    std::string folder = *root + "/" + name;
    if (!EnsurePrivateFolder(folder)) return std::nullopt;
    return folder;
  }
  std::string root;
  try {
    root = DataRoot();
  } catch (...) {
    return std::nullopt;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string folder = root + "/" + name;
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<std::string> CommonAppDataFolder(bool create) noexcept {
  try {
    return DataRootChild("ProgramData", create);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> TempFolder() noexcept {
  try {
    return DataRootChild("Temp", true);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace platform

using namespace platform;

// The path buffer must hold MAX_PATH units, as no size is passed. Roaming and local application
// data share one folder. A folder that does not exist gives E_FAIL unless the create flag asks for
// it.
HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) noexcept {
  if (!path) return E_INVALIDARG;
  const bool create = (folder & CSIDL_FLAG_CREATE) != 0;
  const char* child = nullptr;
  switch (folder & 0xFF) {
    case CSIDL_COMMON_APPDATA:
      child = "ProgramData";
      break;
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
      child = "AppData";
      break;
    default:
      return E_INVALIDARG;
  }
  if ((folder & 0xFF00 & ~CSIDL_FLAG_CREATE) != 0) return E_INVALIDARG;
  std::optional<std::string> native;
  try {
    native = DataRootChild(child, create);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (!native) return E_FAIL;
  const std::u16string wide = Utf8ToUtf16Lossy(*native);
  if (CopyOut(wide, path, MAX_PATH) != wide.size()) return E_FAIL;
  return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create) noexcept {
  const int flags = create ? CSIDL_FLAG_CREATE : 0;
  return SUCCEEDED(SHGetFolderPathW(owner, folder | flags, nullptr, SHGFP_TYPE_CURRENT, path))
             ? TRUE
             : FALSE;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) noexcept {
  const auto folder = TempFolder();
  if (!folder) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // Windows callers append a file name directly to this result, so it ends in a separator that
  // TempFolder itself leaves off.
  return CopyOut(Utf8ToUtf16Lossy(*folder + "/"), buffer, size);
}

// A nonzero unique only forms a name; zero searches for a free name and creates the file. Prefix
// "report" with number 0x1A2B gives "rep1A2B.tmp".
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) noexcept {
  if (!folder || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto native = NativePath(folder);
  if (!native) return 0;
  try {
    if (native->empty() || native->back() != '/') *native += '/';
    std::u16string lead =
        prefix ? std::u16string(prefix, std::min<std::size_t>(Length(prefix), 3)) : u"";
    const std::string leadUtf8 = Utf16ToUtf8Lossy(lead);
    auto nameOf = [&](UINT number) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", number & 0xFFFFu);
      return *native + leadUtf8 + hex + ".tmp";
    };
    auto answer = [&](const std::string& path, UINT number) -> UINT {
      if (CopyOut(Utf8ToUtf16Lossy(path), tempFileName, MAX_PATH) >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
      }
      return number;
    };
    if (unique != 0) return answer(nameOf(unique), unique & 0xFFFFu);

    UINT start = static_cast<UINT>((static_cast<unsigned>(getpid()) * 2654435761u) ^
                                   static_cast<unsigned>(time(nullptr))) &
                 0xFFFFu;
    for (UINT i = 0; i < 0x10000u; ++i) {
      // Zero is tried as 1 instead, because a return of 0 tells the caller the call failed. The
      // search meets it when it wraps round after 0xFFFF.
      const UINT number = ((start + i) & 0xFFFFu) ? ((start + i) & 0xFFFFu) : 1;
      const std::string path = nameOf(number);
      // Tested before the open, so a name too long to hand back leaves no file behind.
      if (path.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
      }
      const CreationMode mode = ModeForNewFile(path);
      // O_EXCL makes the test for the name and its creation one step, so two callers can't both
      // get the same file.
      const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode.mode);
      if (fd >= 0) {
        ApplyCreationMode(fd, mode);
        close(fd);
        return answer(path, number);
      }
      if (errno != EEXIST) {
        SetLastErrorFromErrno(errno, &path);
        return 0;
      }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

// ---- Environment ----------------------------------------------------------------------

namespace {

// A variable that is set wins, even when its value is empty. TMP and TEMP fall back to the temp
// folder when unset. Case counts: "temp" gets no fallback.
std::optional<std::u16string> EnvironmentValue(std::u16string_view name) {
  const auto utf8 = Utf16ToUtf8Strict(name);
  if (!utf8 || utf8->empty() || utf8->find('=') != std::string::npos) return std::nullopt;
  if (const char* value = std::getenv(utf8->c_str())) return Utf8ToUtf16Lossy(value);
  if (*utf8 == "TMP" || *utf8 == "TEMP") {
    if (auto folder = TempFolder()) return Utf8ToUtf16Lossy(*folder);
  }
  return std::nullopt;
}

}  // namespace

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) noexcept {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    const auto value = EnvironmentValue(name);
    if (!value) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    return CopyOut(*value, buffer, size);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

const WCHAR* _wgetenv(LPCWSTR name) noexcept {
  if (!name) return nullptr;
  try {
    // Kept per thread so the pointer outlives the call. It stays valid until the next successful
    // call on the same thread replaces the text.
    thread_local std::u16string value;
    auto found = EnvironmentValue(name);
    if (!found) return nullptr;
    value = std::move(*found);
    return value.c_str();
  } catch (...) {
    return nullptr;
  }
}

// Answers the units needed including the terminator, whether or not they were copied; with a null
// or too small destination nothing is written. Substituted values are not expanded again.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) noexcept {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    const std::u16string_view text(source);
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t open = text.find(u'%', i);
      if (open == std::u16string_view::npos) {
        out.append(text.substr(i));
        break;
      }
      out.append(text.substr(i, open - i));
      const std::size_t close = text.find(u'%', open + 1);
      if (close == std::u16string_view::npos) {
        out.append(text.substr(open));
        break;
      }
      const auto value = close > open + 1
                             ? EnvironmentValue(text.substr(open + 1, close - open - 1))
                             : std::nullopt;
      if (value) {
        out.append(*value);
        i = close + 1;
      } else {
        // The closing sign may open the next reference.
        out += u'%';
        // Only the opening sign is consumed. With A unset and HOME set to "/h", "%A%HOME%" gives
        // "%A/h", because the sign after A opens the second reference.
        i = open + 1;
      }
    }
    const DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (destination && size >= needed) {
      std::memcpy(destination, out.c_str(), needed * sizeof(char16_t));
    }
    return needed;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

// ---- Current folder -------------------------------------------------------------------

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) noexcept {
  try {
    std::string cwd(4096, '\0');
    while (!getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE) {
        SetLastErrorFromErrno(errno);
        return 0;
      }
      cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    return CopyOut(Utf8ToUtf16Lossy(cwd), buffer, size);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

// Changes the folder for the whole process, as chdir does, so relative paths on other threads are
// affected too. A null path is turned away by NativePath.
BOOL SetCurrentDirectoryW(LPCWSTR path) noexcept {
  auto native = NativePath(path);
  if (!native) return FALSE;
  if (chdir(native->c_str()) != 0) {
    SetLastErrorFromErrno(errno, &*native);
    if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
