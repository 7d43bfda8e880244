// Code page conversions: the "ANSI" code page (Windows-1252) that peers read,
// and UTF-8, with the Win32 length and buffer rules.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// Lengths of -1 mean "up to and including the terminator"; an output size of
// 0 asks for the size needed. A too-small buffer fails with
// ERROR_INSUFFICIENT_BUFFER. CP_ACP, CP_OEMCP and CP_THREAD_ACP are all
// Windows-1252 here; other code pages fail with ERROR_INVALID_PARAMETER.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar) noexcept;

// Wide to 1252 writes `defaultChar` (or "?") for a character the code page
// lacks, without best-fit mapping, and reports it through `usedDefaultChar`.
// For CP_UTF8 both must be null, as on Windows.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int cchWideChar,
                        LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar,
                        BOOL* usedDefaultChar) noexcept;

namespace platform {

// Every byte maps to one UTF-16 unit; the five bytes the code page leaves
// undefined map to the C1 control of the same value, so any byte string
// survives a round trip.
char16_t AnsiByteToWide(unsigned char byte) noexcept;

// The 1252 byte for `unit`, or -1 when the code page has none.
int WideToAnsiByte(char16_t unit) noexcept;

std::u16string AnsiToWide(std::string_view ansi);

// Unmappable characters (a surrogate pair counts as one) become '?'.
std::string WideToAnsi(std::u16string_view wide, bool* usedDefault = nullptr);

}  // namespace platform
