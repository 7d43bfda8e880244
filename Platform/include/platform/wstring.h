// Wide (UTF-16) C-runtime string helpers, the string comparisons and the
// case mapping, with the Windows runtime's results.
//
// Four comparison kinds are used throughout the system:
//   ordinal                    code-unit order (CompareOrdinal, wcscmp)
//   "linguistic", user locale  ordinal as well (lstrcmpW, CompareStringW
//                              without flags); unlike Windows, no character
//                              is ever ignored
//   ASCII case-insensitive     A-Z equal a-z, everything else by value
//                              (CompareAsciiNoCase)
//   simple case-insensitive    simple Unicode case folding per code unit
//                              (lstrcmpiW, _wcsicmp, CompareStringW with
//                              NORM_IGNORECASE, CompareNoCase)
#pragma once

// The standard headers come first: their using-declarations must see only the
// C library's wchar_t functions, not the char16_t overloads below.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>

#include "platform/types.h"

constexpr LCID LOCALE_USER_DEFAULT = 0x400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;
constexpr LCID LOCALE_INVARIANT = 0x7F;

constexpr DWORD NORM_IGNORECASE = 0x1;
constexpr DWORD NORM_IGNORENONSPACE = 0x2;
constexpr DWORD NORM_IGNORESYMBOLS = 0x4;
constexpr DWORD NORM_IGNOREKANATYPE = 0x10000;
constexpr DWORD NORM_IGNOREWIDTH = 0x20000;

constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;

// ---- Lengths, copies, searches ---------------------------------------------
std::size_t wcslen(const char16_t* s) noexcept;
std::size_t wcsnlen(const char16_t* s, std::size_t max) noexcept;
int lstrlenW(LPCWSTR s) noexcept;  // 0 for null
char16_t* wcscpy(char16_t* dst, const char16_t* src) noexcept;
char16_t* wcsncpy(char16_t* dst, const char16_t* src, std::size_t count) noexcept;
char16_t* wcscat(char16_t* dst, const char16_t* src) noexcept;
char16_t* wcsncat(char16_t* dst, const char16_t* src, std::size_t count) noexcept;
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max) noexcept;  // always terminates
const char16_t* wcschr(const char16_t* s, char16_t c) noexcept;
char16_t* wcschr(char16_t* s, char16_t c) noexcept;
const char16_t* wcsrchr(const char16_t* s, char16_t c) noexcept;
char16_t* wcsrchr(char16_t* s, char16_t c) noexcept;
const char16_t* wcsstr(const char16_t* s, const char16_t* find) noexcept;
char16_t* wcsstr(char16_t* s, const char16_t* find) noexcept;

// ---- Comparisons (negative, zero, positive) ---------------------------------
int wcscmp(const char16_t* a, const char16_t* b) noexcept;
int wcsncmp(const char16_t* a, const char16_t* b, std::size_t count) noexcept;
int _wcsicmp(const char16_t* a, const char16_t* b) noexcept;
int _wcsnicmp(const char16_t* a, const char16_t* b, std::size_t count) noexcept;
int lstrcmpW(LPCWSTR a, LPCWSTR b) noexcept;   // null counts as ""
int lstrcmpiW(LPCWSTR a, LPCWSTR b) noexcept;  // null counts as ""
// Lengths of -1 mean null-terminated. Returns a CSTR_* value, 0 on bad input.
int CompareStringW(LCID locale, DWORD flags, LPCWSTR a, int cchA, LPCWSTR b, int cchB) noexcept;

// ---- Case mapping (simple Unicode mapping per code unit) --------------------
char16_t towupper(char16_t c) noexcept;
char16_t towlower(char16_t c) noexcept;
char16_t* _wcsupr(char16_t* s) noexcept;
char16_t* _wcslwr(char16_t* s) noexcept;
LPWSTR CharUpperW(LPWSTR s) noexcept;  // also maps one character passed as a pointer value
LPWSTR CharLowerW(LPWSTR s) noexcept;
DWORD CharUpperBuffW(LPWSTR s, DWORD count) noexcept;
DWORD CharLowerBuffW(LPWSTR s, DWORD count) noexcept;

namespace platform {

int CompareOrdinal(std::u16string_view a, std::u16string_view b) noexcept;
int CompareAsciiNoCase(std::u16string_view a, std::u16string_view b) noexcept;
int CompareNoCase(std::u16string_view a, std::u16string_view b) noexcept;
bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) noexcept;
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) noexcept;

char16_t FoldCase(char16_t c) noexcept;  // simple case folding
char16_t AsciiToLower(char16_t c) noexcept;
std::u16string ToUpper(std::u16string_view s);
std::u16string ToLower(std::u16string_view s);
std::u16string AsciiToLower(std::u16string_view s);

}  // namespace platform
