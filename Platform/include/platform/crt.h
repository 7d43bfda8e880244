// C-runtime number parsing, narrow/wide conversion and the pseudo-random
// generator, with the Windows runtime's results.
//
// Narrow functions whose names glibc already owns (atoi, strtoul, rand, srand)
// cannot be replaced without changing every library in the process; their
// Windows forms are platform::Atoi, platform::Strtoul, platform::Rand and
// platform::Srand.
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

// Blanks, one optional sign, decimal digits up to the first non-digit; 0 when
// there are none; overflow clamps to INT_MAX / INT_MIN.
int _wtoi(const char16_t* s) noexcept;
LONG _wtol(const char16_t* s) noexcept;
LONGLONG _wtoi64(const char16_t* s) noexcept;
// `end` receives the first unread character (the start when nothing was
// read); base 0 accepts "0x" and a leading-zero octal form, as C does.
LONG wcstol(const char16_t* s, char16_t** end, int base) noexcept;
ULONG wcstoul(const char16_t* s, char16_t** end, int base) noexcept;
// Locale-independent: "." is always the decimal point.
double wcstod(const char16_t* s, char16_t** end) noexcept;
double _wtof(const char16_t* s) noexcept;

// UTF-8 <-> UTF-16: these serve file names and logs read on this machine.
// With a null destination they return the length needed (no terminator).
// (std::size_t)-1 never occurs: invalid input becomes U+FFFD.
std::size_t mbstowcs(char16_t* dst, const char* src, std::size_t count) noexcept;
std::size_t wcstombs(char* dst, const char16_t* src, std::size_t count) noexcept;

// Number to text, base 2-36, lower-case digits; `dst` must hold the result.
char16_t* _itow(int value, char16_t* dst, int radix) noexcept;
char16_t* _ltow(LONG value, char16_t* dst, int radix) noexcept;
char16_t* _ultow(ULONG value, char16_t* dst, int radix) noexcept;

namespace platform {

int Atoi(const char* s) noexcept;
LONG Atol(const char* s) noexcept;
LONG Strtol(const char* s, char** end, int base) noexcept;
ULONG Strtoul(const char* s, char** end, int base) noexcept;

// The Windows runtime's linear congruential generator, one state per thread
// starting at 1: state = state * 214013 + 2531011, result bits 16-30.
constexpr int kRandMax = 32767;
int Rand() noexcept;
void Srand(unsigned int seed) noexcept;

}  // namespace platform
