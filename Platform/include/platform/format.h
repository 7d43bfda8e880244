// One printf-style formatter with the Windows runtime's semantics, behind the
// swprintf / _snwprintf / wsprintfW / StringCchPrintfW shapes the code uses.
//
// In a wide format %s and %c take wide (UTF-16) arguments, %hs/%hc narrow
// ones, %ls/%lc/%ws wide ones and %S/%C the opposite width of the format; a
// narrow format mirrors this. Narrow and wide strings meet through the ANSI
// code page (Windows-1252). Width and precision count code units of the
// output; `*` takes them from the arguments. %ld/%lu/%lx are 32-bit, %hd/%hu
// truncate to 16 bits, %lld/%I64d/%zd are 64-bit. Reals print the exact binary
// value rounded half to even, independent of any process locale.
//
// Arguments are checked against their conversions: at compile time when the
// format is a string literal, at run time otherwise. A mismatch (or a missing
// argument) is a programming error: it asserts in debug builds and writes "?"
// in release builds. %n is never supported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/types.h"

namespace platform {

enum class FormatArgKind : std::uint8_t {
  Signed,
  Unsigned,
  Real,
  WideString,
  NarrowString,
  Pointer,
};

// One argument, type-erased without losing what the checks need.
struct FormatArg {
  FormatArgKind kind;
  union {
    long long i;
    unsigned long long u;
    double d;
    const char16_t* ws;
    const char* ns;
    const void* p;
  };
  std::size_t length = npos;  // string length; npos = null-terminated
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  template <typename T>
    requires std::is_integral_v<T>
  constexpr FormatArg(T v) noexcept
      : kind(std::is_signed_v<T> ? FormatArgKind::Signed : FormatArgKind::Unsigned),
        i(static_cast<long long>(v)) {
    if constexpr (!std::is_signed_v<T>) u = static_cast<unsigned long long>(v);
  }
  template <typename T>
    requires std::is_enum_v<T>
  constexpr FormatArg(T v) noexcept : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  constexpr FormatArg(double v) noexcept : kind(FormatArgKind::Real), d(v) {}
  constexpr FormatArg(float v) noexcept : kind(FormatArgKind::Real), d(v) {}
  constexpr FormatArg(const char16_t* s) noexcept : kind(FormatArgKind::WideString), ws(s) {}
  constexpr FormatArg(const char* s) noexcept : kind(FormatArgKind::NarrowString), ns(s) {}
  constexpr FormatArg(std::u16string_view s) noexcept
      : kind(FormatArgKind::WideString), ws(s.data()), length(s.size()) {}
  constexpr FormatArg(std::string_view s) noexcept
      : kind(FormatArgKind::NarrowString), ns(s.data()), length(s.size()) {}
  FormatArg(const std::u16string& s) noexcept : FormatArg(std::u16string_view(s)) {}
  FormatArg(const std::string& s) noexcept : FormatArg(std::string_view(s)) {}
  constexpr FormatArg(std::nullptr_t) noexcept : kind(FormatArgKind::Pointer), p(nullptr) {}
  template <typename T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char> &&
             !std::is_same_v<std::remove_cv_t<T>, char16_t>)
  constexpr FormatArg(T* v) noexcept : kind(FormatArgKind::Pointer), p(v) {}
};

// The formatter itself: the whole result, however long.
std::u16string VFormatWide(std::u16string_view format, std::span<const FormatArg> args);
std::string VFormatNarrow(std::string_view format, std::span<const FormatArg> args);

namespace format_detail {

// What a type of argument is, in the terms of the checks.
template <typename T>
constexpr FormatArgKind KindOf() {
  using U = std::remove_cvref_t<std::decay_t<T>>;
  if constexpr (std::is_same_v<U, char16_t*> || std::is_same_v<U, const char16_t*> ||
                std::is_same_v<U, std::u16string> || std::is_same_v<U, std::u16string_view>)
    return FormatArgKind::WideString;
  else if constexpr (std::is_same_v<U, char*> || std::is_same_v<U, const char*> ||
                     std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>)
    return FormatArgKind::NarrowString;
  else if constexpr (std::is_floating_point_v<U>)
    return FormatArgKind::Real;
  else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>)
    return FormatArgKind::Pointer;
  else if constexpr (std::is_enum_v<U>)
    return std::is_signed_v<std::underlying_type_t<U>> ? FormatArgKind::Signed
                                                       : FormatArgKind::Unsigned;
  else if constexpr (std::is_integral_v<U>)
    return std::is_signed_v<U> ? FormatArgKind::Signed : FormatArgKind::Unsigned;
  else
    static_assert(sizeof(U) == 0, "type cannot be formatted");
}

enum : unsigned { kLeft = 1, kPlus = 2, kSpace = 4, kAlternate = 8, kZero = 16 };
enum class Size : std::uint8_t { None, Byte, Short, Long, LongLong, LongDouble };

// One conversion directive: %[flags][width][.precision][size]conversion.
struct Directive {
  unsigned flags = 0;
  int width = -1;
  bool widthStar = false;
  int precision = -1;
  bool precisionStar = false;
  Size size = Size::None;
  char conversion = 0;  // 0: not a valid directive
};

constexpr bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }

// Reads the directive that starts after a '%' at `pos`; returns the
// position after it.
template <typename Char>
constexpr std::size_t ParseSpec(std::basic_string_view<Char> f, std::size_t pos, Directive& s) {
  const auto at = [&](std::size_t i) -> unsigned {
    return i < f.size() ? static_cast<unsigned>(f[i]) : 0u;
  };
  for (;; ++pos) {
    const unsigned c = at(pos);
    if (c == '-') s.flags |= kLeft;
    else if (c == '+') s.flags |= kPlus;
    else if (c == ' ') s.flags |= kSpace;
    else if (c == '#') s.flags |= kAlternate;
    else if (c == '0') s.flags |= kZero;
    else break;
  }
  if (at(pos) == '*') {
    s.widthStar = true;
    ++pos;
  } else {
    for (; IsDigit(at(pos)); ++pos)
      s.width = (s.width < 0 ? 0 : s.width) * 10 + static_cast<int>(at(pos) - '0');
  }
  if (at(pos) == '.') {
    ++pos;
    s.precision = 0;
    if (at(pos) == '*') {
      s.precisionStar = true;
      ++pos;
    } else {
      for (; IsDigit(at(pos)); ++pos) s.precision = s.precision * 10 + static_cast<int>(at(pos) - '0');
    }
  }
  switch (at(pos)) {
    case 'h':
      ++pos;
      s.size = Size::Short;
      if (at(pos) == 'h') {
        ++pos;
        s.size = Size::Byte;
      }
      break;
    case 'l':
      ++pos;
      s.size = Size::Long;
      if (at(pos) == 'l') {
        ++pos;
        s.size = Size::LongLong;
      }
      break;
    case 'w':
      ++pos;
      s.size = Size::Long;
      break;
    case 'L':
      ++pos;
      s.size = Size::LongDouble;
      break;
    case 'j':
    case 'z':
    case 't':
      ++pos;
      s.size = Size::LongLong;
      break;
    case 'I':
      ++pos;
      s.size = Size::LongLong;
      if (at(pos) == '6' && at(pos + 1) == '4') {
        pos += 2;
      } else if (at(pos) == '3' && at(pos + 1) == '2') {
        pos += 2;
        s.size = Size::None;
      }
      break;
    default:
      break;
  }
  const unsigned c = at(pos);
  constexpr std::string_view kConversions = "diouxXcCsSeEfFgGaAp%";
  if (c != 0 && c < 0x80 && kConversions.find(static_cast<char>(c)) != std::string_view::npos) {
    s.conversion = static_cast<char>(c);
    return pos + 1;
  }
  return pos < f.size() ? pos + 1 : pos;
}

// Whether a %s/%c conversion reads the wide form in a format of this width.
constexpr bool TakesWide(const Directive& s, bool wideFormat) {
  if (s.size == Size::Short || s.size == Size::Byte) return false;
  if (s.size == Size::Long || s.size == Size::LongLong) return true;
  const bool upper = s.conversion == 'S' || s.conversion == 'C';
  return upper ? !wideFormat : wideFormat;
}

constexpr bool IsInteger(FormatArgKind k) {
  return k == FormatArgKind::Signed || k == FormatArgKind::Unsigned;
}

// Whether an argument of `kind` may feed conversion `s`.
constexpr bool Accepts(const Directive& s, FormatArgKind kind, bool wideFormat) {
  switch (s.conversion) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': case 'C':
      return IsInteger(kind);
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      return kind == FormatArgKind::Real;
    case 's': case 'S':
      return kind == FormatArgKind::Pointer ||
             kind == (TakesWide(s, wideFormat) ? FormatArgKind::WideString
                                               : FormatArgKind::NarrowString);
    case 'p':
      return kind == FormatArgKind::Pointer || kind == FormatArgKind::WideString ||
             kind == FormatArgKind::NarrowString;
    default:
      return false;
  }
}

// Parses `format` and checks each conversion against the argument kinds;
// false on the first mismatch, a missing argument or a bad directive.
// Shared by the compile-time and the run-time check so they never disagree.
template <typename Char>
constexpr bool CheckFormat(std::basic_string_view<Char> format, const FormatArgKind* kinds,
                           std::size_t count, bool wideFormat) {
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < format.size();) {
    if (format[pos] != '%') {
      ++pos;
      continue;
    }
    Directive s;
    pos = ParseSpec(format, pos + 1, s);
    if (s.conversion == 0) return false;
    if (s.conversion == '%') continue;
    if (s.widthStar && (next >= count || !IsInteger(kinds[next++]))) return false;
    if (s.precisionStar && (next >= count || !IsInteger(kinds[next++]))) return false;
    if (next >= count || !Accepts(s, kinds[next++], wideFormat)) return false;
  }
  return true;
}

}  // namespace format_detail

// A format string checked at compile time against the argument types. Only a
// string literal (a constant array) converts to it; any other format goes
// through RuntimeFormat and is checked when it is used.
template <typename Char, typename... Args>
struct CheckedFormat {
  std::basic_string_view<Char> text;
  template <std::size_t N>
  consteval CheckedFormat(const Char (&literal)[N]) : text(literal, N - 1) {
    constexpr FormatArgKind kinds[] = {format_detail::KindOf<Args>()..., FormatArgKind::Signed};
    if (!format_detail::CheckFormat(text, kinds, sizeof...(Args),
                                    std::is_same_v<Char, char16_t>))
      FormatArgumentsDoNotMatchTheFormat();
  }

 private:
  // Not constexpr: calling it during constant evaluation is the compile error.
  static void FormatArgumentsDoNotMatchTheFormat() {}
};

template <typename Char>
struct RuntimeFormat {
  std::basic_string_view<Char> text;
  template <typename P>
    requires std::is_same_v<P, const Char*> || std::is_same_v<P, Char*>
  RuntimeFormat(const P& p) noexcept : text(p ? std::basic_string_view<Char>(p) : std::basic_string_view<Char>()) {}
  RuntimeFormat(const std::basic_string<Char>& s) noexcept : text(s) {}
  RuntimeFormat(std::basic_string_view<Char> s) noexcept : text(s) {}
};

template <typename... Args>
using WideFormat = CheckedFormat<char16_t, std::type_identity_t<Args>...>;
template <typename... Args>
using NarrowFormat = CheckedFormat<char, std::type_identity_t<Args>...>;

template <typename... Args>
std::u16string FormatWide(WideFormat<Args...> format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  return VFormatWide(format.text, std::span<const FormatArg>(list, sizeof...(Args)));
}
template <typename... Args>
std::u16string FormatWide(RuntimeFormat<char16_t> format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  return VFormatWide(format.text, std::span<const FormatArg>(list, sizeof...(Args)));
}
template <typename... Args>
std::string FormatNarrow(NarrowFormat<Args...> format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  return VFormatNarrow(format.text, std::span<const FormatArg>(list, sizeof...(Args)));
}
template <typename... Args>
std::string FormatNarrow(RuntimeFormat<char> format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
  return VFormatNarrow(format.text, std::span<const FormatArg>(list, sizeof...(Args)));
}

// Copies a finished text into a caller's buffer. The modes are the runtime
// functions' truncation rules.
enum class CopyMode {
  TruncateTerminate,  // always terminated; -1 when cut (swprintf, wsprintfW)
  SnPrintf,           // _snwprintf: terminated only when it fits; -1 when cut
};
int CopyFormatted(std::u16string_view text, char16_t* buffer, std::size_t count, CopyMode mode);
int CopyFormatted(std::string_view text, char* buffer, std::size_t count, CopyMode mode);

}  // namespace platform

constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = MakeHResult(0x8007007Au);
constexpr HRESULT STRSAFE_E_INVALID_PARAMETER = MakeHResult(0x80070057u);
constexpr std::size_t STRSAFE_MAX_CCH = 2147483647;

// swprintf with a count: -1 when the text does not fit (the buffer then holds
// the cut text, terminated).
template <typename... Args>
int swprintf(char16_t* buffer, std::size_t count, platform::WideFormat<Args...> format,
             const Args&... args) {
  return platform::CopyFormatted(platform::FormatWide<Args...>(format, args...), buffer, count,
                                 platform::CopyMode::TruncateTerminate);
}
template <typename... Args>
int swprintf(char16_t* buffer, std::size_t count, platform::RuntimeFormat<char16_t> format,
             const Args&... args) {
  return platform::CopyFormatted(platform::FormatWide(format, args...), buffer, count,
                                 platform::CopyMode::TruncateTerminate);
}

// The old two-argument swprintf and wsprintfW write to an array whose size the
// compiler knows, so they can never overrun it. wsprintfW has no reals and, as
// documented, writes at most 1024 characters.
template <std::size_t N, typename... Args>
int swprintf(char16_t (&buffer)[N], platform::WideFormat<Args...> format, const Args&... args) {
  return swprintf<Args...>(buffer, N, format, args...);
}
template <std::size_t N, typename... Args>
int swprintf(char16_t (&buffer)[N], platform::RuntimeFormat<char16_t> format,
             const Args&... args) {
  return swprintf(buffer, N, format, args...);
}
template <std::size_t N, typename... Args>
  requires(!(std::is_floating_point_v<Args> || ...))
int wsprintfW(char16_t (&buffer)[N], platform::WideFormat<Args...> format, const Args&... args) {
  const int written = platform::CopyFormatted(platform::FormatWide<Args...>(format, args...),
                                              buffer, N < 1024 ? N : 1024,
                                              platform::CopyMode::TruncateTerminate);
  return written < 0 ? static_cast<int>((N < 1024 ? N : 1024) - 1) : written;
}
template <std::size_t N, typename... Args>
  requires(!(std::is_floating_point_v<Args> || ...))
int wsprintfW(char16_t (&buffer)[N], platform::RuntimeFormat<char16_t> format,
              const Args&... args) {
  const int written = platform::CopyFormatted(platform::FormatWide(format, args...), buffer,
                                              N < 1024 ? N : 1024,
                                              platform::CopyMode::TruncateTerminate);
  return written < 0 ? static_cast<int>((N < 1024 ? N : 1024) - 1) : written;
}

// _snwprintf: the text when it fits (terminated if there is room for it),
// otherwise `count` units, no terminator and -1.
template <typename... Args>
int _snwprintf(char16_t* buffer, std::size_t count, platform::WideFormat<Args...> format,
               const Args&... args) {
  return platform::CopyFormatted(platform::FormatWide<Args...>(format, args...), buffer, count,
                                 platform::CopyMode::SnPrintf);
}
template <typename... Args>
int _snwprintf(char16_t* buffer, std::size_t count, platform::RuntimeFormat<char16_t> format,
               const Args&... args) {
  return platform::CopyFormatted(platform::FormatWide(format, args...), buffer, count,
                                 platform::CopyMode::SnPrintf);
}
template <typename... Args>
int _snprintf(char* buffer, std::size_t count, platform::NarrowFormat<Args...> format,
              const Args&... args) {
  return platform::CopyFormatted(platform::FormatNarrow<Args...>(format, args...), buffer, count,
                                 platform::CopyMode::SnPrintf);
}
template <typename... Args>
int _snprintf(char* buffer, std::size_t count, platform::RuntimeFormat<char> format,
              const Args&... args) {
  return platform::CopyFormatted(platform::FormatNarrow(format, args...), buffer, count,
                                 platform::CopyMode::SnPrintf);
}

// StringCchPrintfW: always terminated; STRSAFE_E_INSUFFICIENT_BUFFER when cut.
template <typename... Args>
HRESULT StringCchPrintfW(char16_t* buffer, std::size_t cchDest,
                         platform::WideFormat<Args...> format, const Args&... args) {
  if (!buffer || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  return swprintf<Args...>(buffer, cchDest, format, args...) < 0 ? STRSAFE_E_INSUFFICIENT_BUFFER
                                                                : S_OK;
}
template <typename... Args>
HRESULT StringCchPrintfW(char16_t* buffer, std::size_t cchDest,
                         platform::RuntimeFormat<char16_t> format, const Args&... args) {
  if (!buffer || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  return swprintf(buffer, cchDest, format, args...) < 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}
template <typename... Args>
HRESULT StringCchPrintfA(char* buffer, std::size_t cchDest, platform::NarrowFormat<Args...> format,
                         const Args&... args) {
  if (!buffer || cchDest == 0 || cchDest > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  return platform::CopyFormatted(platform::FormatNarrow<Args...>(format, args...), buffer,
                                 cchDest, platform::CopyMode::TruncateTerminate) < 0
             ? STRSAFE_E_INSUFFICIENT_BUFFER
             : S_OK;
}
