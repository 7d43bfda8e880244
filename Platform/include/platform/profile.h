// INI profile files: "[section]" and "key=value" lines read through the
// file functions and their path policy (a path without a folder is looked up
// in the current folder; "\" and "/" both separate).
//
// How a file is read:
// - at most 1 MiB; a larger file counts as unreadable (ERROR_FILE_TOO_LARGE);
// - text is UTF-16LE with a BOM, UTF-8 (BOM optional) when it is valid
//   UTF-8, else Windows-1252;
// - lines end at LF with an optional CR before it; a line beginning with ";"
//   (after blanks) is a comment;
// - blanks are trimmed around section names, keys and values; names compare
//   without regard to case; the first occurrence of a section, and of a key
//   within it, wins;
// - one pair of matching double or single quotes around a value is removed.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/types.h"

constexpr DWORD ERROR_FILE_TOO_LARGE = 223;

// Copies the value (or `defaultValue`, null meaning empty) into `buffer`,
// cut to `size` - 1 characters and terminated; answers the number of
// characters copied. A missing file gives the default with
// ERROR_FILE_NOT_FOUND as the thread's last error, an unreadable one its
// error, a missing section or key ERROR_FILE_NOT_FOUND as well; a found
// value sets the last error to 0.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer,
                               DWORD size, LPCWSTR path) noexcept;

// The default when the file, section or key is missing; else the value's
// leading decimal number (blanks, an optional sign, digits; none gives 0),
// as an unsigned value ("-4" gives 4294967292).
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR path) noexcept;

namespace platform {

// The file's text as the profile functions read it: S_OK, or the file error
// as an HRESULT (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing
// file), so a caller can tell a missing file from an empty one.
HRESULT ReadProfileFile(LPCWSTR path, std::u16string& text) noexcept;

// A profile file read once and indexed, for callers that look up many keys
// of one file: the same syntax and answers as the functions above, without
// reading the file again for every key.
class ProfileText {
 public:
  // Replaces the content by the file's; the result as ReadProfileFile's
  // (the content stays empty on failure).
  HRESULT Load(LPCWSTR path) noexcept;
  // The value of `key` in `section`, or null when either is missing; valid
  // until the next Load.
  const std::u16string* Find(std::u16string_view section, std::u16string_view key) const noexcept;
  // A value read as GetPrivateProfileIntW reads it.
  static UINT Number(std::u16string_view value) noexcept;

 private:
  // Section and key names folded to lower case.
  std::map<std::u16string, std::map<std::u16string, std::u16string>, std::less<>> sections_;
};

}  // namespace platform
