/*
 * Converts text between UTF-16 and either Windows-1252 or UTF-8, following the Win32 calling
 * rules. The 1252 path works from a table of the 32 special bytes, expanded to 256 entries at
 * compile time; the UTF-8 path goes through the bridge's codec. The exported calls check their
 * arguments, convert, then report the needed size for a zero capacity or fill the caller's buffer.
 * Failures set the thread's last error and return 0, and exceptions are turned into that form
 * because the calls are noexcept.
 */
#include "platform/codepage.h"

#include <array>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "convert/CoreBridge.h"

namespace platform {
namespace {

// Windows-1252 bytes 0x80-0x9F; the rest of the code page is Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr std::array<char16_t, 256> MakeAnsiTable() {
  std::array<char16_t, 256> table{};
  for (int b = 0; b < 256; ++b)
    table[b] = b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : static_cast<char16_t>(b);
  return table;
}
constexpr auto kAnsiTable = MakeAnsiTable();

// These ids all select the one built-in table. An id that is neither one of them nor CP_UTF8 ends
// in ERROR_INVALID_PARAMETER in both exported calls.
bool IsAnsiCodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Copies a finished conversion into the caller's buffer with the Win32 rules.
template <typename Out, typename Str>
int Deliver(const Str& converted, Out* buffer, int capacity) {
  const auto needed = static_cast<int>(converted.size());
  // A zero capacity is a size query, so it has to be answered before the comparison below would
  // report a short buffer.
  if (capacity == 0) return needed;
  if (needed > capacity) {
    convert::SetLastWin32Error(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // No terminator is added here: the output has one only if the input length included it.
  std::memcpy(buffer, converted.data(), converted.size() * sizeof(Out));
  return needed;
}

int Fail(DWORD error) {
  convert::SetLastWin32Error(error);
  return 0;
}

}  // namespace

char16_t AnsiByteToWide(unsigned char byte) noexcept { return kAnsiTable[byte]; }

// Reverses the table. U+20AC is found at index 0 and gives 0x80; U+0081 is listed as itself and so
// round-trips; U+0080 is not listed and gives -1, the result for a unit that has no byte.
int WideToAnsiByte(char16_t unit) noexcept {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
  for (std::size_t i = 0; i < kHighControls.size(); ++i)
    if (kHighControls[i] == unit) return static_cast<int>(0x80 + i);
  return -1;
}

namespace {
// Only the bytes 0x80-0x9F differ from Latin-1, and text has few of them:
// each block is widened as Latin-1 and then those few units are patched
// from the table.
#ifdef __SSE2__
void WidenAnsi(const unsigned char* in, std::size_t n, char16_t* out) {
  constexpr std::size_t kBlock = 16;
  const __m128i zero = _mm_setzero_si128();
  // As signed bytes, 0x80-0x9F are the values below -0x60.
  const __m128i limit = _mm_set1_epi8(-0x60);
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Interleaving with zero bytes makes little-endian 16-bit units, the low eight bytes first and
    // the high eight next.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    auto special = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, limit)));
    // Each set bit marks one byte to patch, and clearing the lowest bit moves on to the next. The
    // input is read again after the block is stored, so the two buffers must not overlap.
    for (; special != 0; special &= special - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(special));
      out[at] = kHighControls[in[at] - 0x80];
    }
  }
  for (; i < n; ++i) out[i] = kAnsiTable[in[i]];
}
#else
void WidenAnsi(const unsigned char* in, std::size_t n, char16_t* out) {
  constexpr std::size_t kBlock = 8;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    std::uint64_t word = 0;
    std::memcpy(&word, in + i, kBlock);
    for (std::size_t j = 0; j < kBlock; ++j) out[i + j] = in[i + j];
    // The mask also catches 0xA0-0xFF. The table maps those to themselves, so the second pass
    // leaves them as they were.
    if ((word & kHighBits) == 0) continue;
    for (std::size_t j = 0; j < kBlock; ++j) out[i + j] = kAnsiTable[in[i + j]];
  }
  for (; i < n; ++i) out[i] = kAnsiTable[in[i]];
}
#endif
}  // namespace

std::u16string AnsiToWide(std::string_view ansi) {
  std::u16string out(ansi.size(), u'\0');
  WidenAnsi(reinterpret_cast<const unsigned char*>(ansi.data()), ansi.size(), out.data());
  return out;
}

namespace {
std::string WideToAnsiWith(std::u16string_view wide, char replacement, bool* usedDefault) {
  std::string out;
  out.reserve(wide.size());
  bool used = false;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const int byte = WideToAnsiByte(wide[i]);
    if (byte >= 0) {
      out.push_back(static_cast<char>(byte));
      continue;
    }
    // A valid pair is one character, so it gets one replacement; a lone surrogate gets its own.
    if (IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) ++i;
    out.push_back(replacement);
    used = true;
  }
  if (usedDefault) *usedDefault = used;
  return out;
}
}  // namespace

std::string WideToAnsi(std::u16string_view wide, bool* usedDefault) {
  return WideToAnsiWith(wide, '?', usedDefault);
}

}  // namespace platform

int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, LPCSTR multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar) noexcept {
  // A null output buffer is accepted only together with a capacity of 0, the size query.
  if (!multiByte || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !wideChar))
    return platform::Fail(ERROR_INVALID_PARAMETER);
  // With -1 the terminator counts as input and is converted too: "ab" gives a length of 3.
  const std::size_t length =
      cbMultiByte == -1 ? std::strlen(multiByte) + 1 : static_cast<std::size_t>(cbMultiByte);
  const std::string_view input(multiByte, length);
  try {
    if (platform::IsAnsiCodePage(codePage)) {
      // One unit per byte: the size is known without converting.
      if (cchWideChar == 0) return static_cast<int>(length);
      // The size is checked first because the conversion writes straight into the caller's buffer,
      // with no temporary.
      if (length > static_cast<std::size_t>(cchWideChar))
        return platform::Fail(ERROR_INSUFFICIENT_BUFFER);
      platform::WidenAnsi(reinterpret_cast<const unsigned char*>(multiByte), length, wideChar);
      return static_cast<int>(length);
    }
    if (codePage == CP_UTF8)
      return platform::Deliver(platform::convert::Utf8ToWide(input), wideChar, cchWideChar);
  } catch (...) {
    return platform::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return platform::Fail(ERROR_INVALID_PARAMETER);
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wideChar, int cchWideChar,
                        LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar,
                        BOOL* usedDefaultChar) noexcept {
  if (!wideChar || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !multiByte))
    return platform::Fail(ERROR_INVALID_PARAMETER);
  std::size_t length = 0;
  if (cchWideChar == -1) {
    while (wideChar[length]) ++length;
    ++length;
  } else {
    length = static_cast<std::size_t>(cchWideChar);
  }
  const std::u16string_view input(wideChar, length);
  try {
    if (platform::IsAnsiCodePage(codePage)) {
      bool used = false;
      // A null or empty default string falls back to '?', and only the first byte of a longer one
      // is used.
      const char replacement = defaultChar && *defaultChar ? *defaultChar : '?';
      const int result = platform::Deliver(platform::WideToAnsiWith(input, replacement, &used),
                                           multiByte, cbMultiByte);
      // The flag is reported even when the call was a size query or the buffer was too small.
      if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
      return result;
    }
    if (codePage == CP_UTF8) {
      // UTF-8 has no default character here, so both of those arguments must be null.
      if (defaultChar || usedDefaultChar) return platform::Fail(ERROR_INVALID_PARAMETER);
      return platform::Deliver(platform::convert::WideToUtf8(input), multiByte, cbMultiByte);
    }
  } catch (...) {
    return platform::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return platform::Fail(ERROR_INVALID_PARAMETER);
}
