/*
 * Supplies C runtime style number parsing and formatting, a random generator, and conversion
 * between multibyte and 16-bit strings. The integer parsers share one template reader that
 * collects a sign and an unsigned magnitude, which each caller then clamps to its own result type.
 * Floating-point text is narrowed to ASCII and handed to std::from_chars. The multibyte functions
 * treat narrow text as UTF-8. The generator's state is thread-local, so each thread runs its own
 * sequence, starting from 1 until it is seeded.
 */
#include "platform/crt.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "convert/CoreBridge.h"
#include "platform/wstring.h"

namespace platform {
namespace {

template <typename Char>
bool IsBlank(Char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename Char>
int DigitValue(Char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than the highest base, 36, so a character that is no digit ends the digit loop in every
  // base.
  return 99;
}

// The shared reader behind atoi, strtol and their wide forms: the magnitude
// saturates at `limit`, so overflow clamps instead of wrapping.
template <typename Char>
struct ParsedInteger {
  unsigned long long magnitude = 0;
  bool negative = false;
  // Callers test this before magnitude, which no longer holds the number's value once this is set.
  bool overflow = false;
  // One past the last digit, or the start of the string, before any blanks and sign, when no digit
  // was read.
  const Char* end = nullptr;
};

template <typename Char>
ParsedInteger<Char> ParseInteger(const Char* s, int base, unsigned long long limit) {
  ParsedInteger<Char> r;
  r.end = s;
  if (!s || base < 0 || base == 1 || base > 36) return r;
  const Char* p = s;
  while (IsBlank(*p)) ++p;
  if (*p == '+' || *p == '-') r.negative = *p++ == '-';
  // The prefix is taken only when a hex digit follows: "0xg" reads as 0 and leaves end on the x.
  // The tests run left to right, so p[2] is read only after p[1] proved not to be the terminator.
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  const Char* digits = p;
  for (int d; (d = DigitValue(*p)) < base; ++p) {
    // Tests the limit by division before multiplying, so the arithmetic itself can't wrap. After
    // an overflow the remaining digits are still consumed, which puts end behind the whole number.
    if (r.magnitude > (limit - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
      r.overflow = true;
    else
      r.magnitude = r.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  if (p != digits) r.end = p;
  return r;
}

template <typename T, typename Char>
T ToSigned(const ParsedInteger<Char>& r) {
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<T>::max());
  if (r.negative) {
    // The negative range reaches one further: for int, magnitude 2147483648 is still exact and
    // 2147483649 clamps to the minimum.
    if (r.overflow || r.magnitude > kMax + 1) return std::numeric_limits<T>::min();
    return static_cast<T>(-static_cast<long long>(r.magnitude));
  }
  if (r.overflow || r.magnitude > kMax) return std::numeric_limits<T>::max();
  return static_cast<T>(r.magnitude);
}

template <typename Char>
double ParseDouble(const Char* s, Char** end) {
  if (end) *end = const_cast<Char*>(s);
  if (!s) return 0.0;
  const Char* p = s;
  while (IsBlank(*p)) ++p;
  const Char* start = p;
  std::string narrow;
  // The sign is kept in the buffer so that its positions match the source, but parsing starts
  // after it because from_chars does not accept a plus.
  if (*p == '+' || *p == '-') narrow.push_back(static_cast<char>(*p++));
  for (; *p && *p < 0x80 && narrow.size() < 400; ++p) narrow.push_back(static_cast<char>(*p));
  const bool negative = !narrow.empty() && narrow[0] == '-';
  const std::size_t offset = narrow.empty() || (narrow[0] != '+' && narrow[0] != '-') ? 0 : 1;
  double value = 0.0;
  const char* first = narrow.data() + offset;
  const auto [ptr, ec] = std::from_chars(first, narrow.data() + narrow.size(), value,
                                         std::chars_format::general);
  if (ptr == first) return 0.0;
  // Buffer and source run in step from start. For "-1.5x" the offset is 1 and three characters are
  // parsed, so end lands on the x.
  if (end) *end = const_cast<Char*>(start + offset + (ptr - first));
  if (ec == std::errc::result_out_of_range) {
    value = HUGE_VAL;  // from_chars leaves the value; strtod's result is infinity
  }
  return negative ? -value : value;
}

// Digits come out lowest first and are then copied in reverse. There is no size check on dst: a
// 32-bit value in base 2 needs 33 units, terminator included. An unsupported radix gives an empty
// string.
template <typename Char, typename Unsigned>
Char* FormatRadix(Unsigned magnitude, bool negative, Char* dst, int radix) {
  if (radix < 2 || radix > 36) {
    dst[0] = 0;
    return dst;
  }
  Char digits[72];
  int n = 0;
  // The body runs at least once so that zero prints as "0".
  do {
    const auto d = static_cast<int>(magnitude % static_cast<unsigned>(radix));
    digits[n++] = static_cast<Char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= static_cast<unsigned>(radix);
  } while (magnitude);
  Char* out = dst;
  if (negative) *out++ = '-';
  while (n) *out++ = digits[--n];
  *out = 0;
  return dst;
}

thread_local unsigned int t_randState = 1;

}  // namespace

int Atoi(const char* s) noexcept { return ToSigned<int>(ParseInteger(s, 10, ULLONG_MAX)); }
LONG Atol(const char* s) noexcept { return ToSigned<LONG>(ParseInteger(s, 10, ULLONG_MAX)); }

LONG Strtol(const char* s, char** end, int base) noexcept {
  const auto r = ParseInteger(s, base, ULLONG_MAX);
  if (end) *end = const_cast<char*>(r.end);
  return ToSigned<LONG>(r);
}

ULONG Strtoul(const char* s, char** end, int base) noexcept {
  const auto r = ParseInteger(s, base, ULLONG_MAX);
  if (end) *end = const_cast<char*>(r.end);
  if (r.overflow || r.magnitude > 0xFFFFFFFFull) return static_cast<ULONG>(-1);
  const auto value = static_cast<ULONG>(r.magnitude);
  // A minus sign negates modulo the type's range, so "-1" gives the largest ULONG.
  return r.negative ? static_cast<ULONG>(0u - value) : value;
}

int Rand() noexcept {
  // State 1 becomes 2745024, and its bits 16 to 30 give 41. Results lie in 0 to 32767.
  t_randState = t_randState * 214013u + 2531011u;
  return static_cast<int>((t_randState >> 16) & 0x7FFF);
}

void Srand(unsigned int seed) noexcept { t_randState = seed; }

}  // namespace platform

int _wtoi(const char16_t* s) noexcept {
  return platform::ToSigned<int>(platform::ParseInteger(s, 10, ULLONG_MAX));
}

LONG _wtol(const char16_t* s) noexcept {
  return platform::ToSigned<LONG>(platform::ParseInteger(s, 10, ULLONG_MAX));
}

LONGLONG _wtoi64(const char16_t* s) noexcept {
  return platform::ToSigned<LONGLONG>(platform::ParseInteger(s, 10, ULLONG_MAX));
}

LONG wcstol(const char16_t* s, char16_t** end, int base) noexcept {
  const auto r = platform::ParseInteger(s, base, ULLONG_MAX);
  if (end) *end = const_cast<char16_t*>(r.end);
  return platform::ToSigned<LONG>(r);
}

ULONG wcstoul(const char16_t* s, char16_t** end, int base) noexcept {
  const auto r = platform::ParseInteger(s, base, ULLONG_MAX);
  if (end) *end = const_cast<char16_t*>(r.end);
  if (r.overflow || r.magnitude > 0xFFFFFFFFull) return static_cast<ULONG>(-1);
  const auto value = static_cast<ULONG>(r.magnitude);
  return r.negative ? static_cast<ULONG>(0u - value) : value;
}

double wcstod(const char16_t* s, char16_t** end) noexcept {
  return platform::ParseDouble(s, end);
}

double _wtof(const char16_t* s) noexcept { return platform::ParseDouble<char16_t>(s, nullptr); }

std::size_t mbstowcs(char16_t* dst, const char* src, std::size_t count) noexcept {
  if (!src) return 0;
  try {
    const std::u16string wide = platform::convert::Utf8ToWide(src);
    if (!dst) return wide.size();
    const std::size_t n = std::min(count, wide.size());
    std::memcpy(dst, wide.data(), n * sizeof(char16_t));
    // The terminator is written only if there is room: when count equals the converted length, the
    // result has none.
    if (n < count) dst[n] = 0;
    return n;
  } catch (...) {
    return static_cast<std::size_t>(-1);
  }
}

std::size_t wcstombs(char* dst, const char16_t* src, std::size_t count) noexcept {
  if (!src) return 0;
  try {
    const std::string utf8 = platform::convert::WideToUtf8(std::u16string_view(src, wcslen(src)));
    if (!dst) return utf8.size();
    // Never cut a character in two: stop at the last whole sequence that fits.
    std::size_t n = std::min(count, utf8.size());
    // utf8[n] is the first byte left out. For "aé" (61 C3 A9) and count 2 it is A9, a continuation
    // byte, so n drops to 1 and only the "a" is copied.
    if (n < utf8.size())
      while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, utf8.data(), n);
    if (n < count) dst[n] = 0;
    return n;
  } catch (...) {
    return static_cast<std::size_t>(-1);
  }
}

// Subtracting the sign-extended value from zero in unsigned arithmetic gives the magnitude even of
// the smallest int, which has no positive counterpart.
char16_t* _itow(int value, char16_t* dst, int radix) noexcept {
  // Windows prints negative numbers signed only in base 10.
  if (radix == 10 && value < 0)
    return platform::FormatRadix(0ull - static_cast<unsigned long long>(value), true, dst, radix);
  // In other bases a negative value prints as its unsigned bit pattern: -1 in base 16 gives
  // "ffffffff".
  return platform::FormatRadix(static_cast<unsigned int>(value), false, dst, radix);
}

char16_t* _ltow(LONG value, char16_t* dst, int radix) noexcept { return _itow(value, dst, radix); }

char16_t* _ultow(ULONG value, char16_t* dst, int radix) noexcept {
  return platform::FormatRadix(value, false, dst, radix);
}
