/*
 * Compares, case-maps, copies and searches UTF-16 text held in char16_t units, under the C runtime
 * and Win32 names. The global comparison functions turn their pointers into views and pass them to
 * the platform comparisons, which share CompareMapped and differ only in the map applied to each
 * unit. Case changes outside the ASCII helpers go through MapWith to ICU one unit at a time, so a
 * text never changes length. No state is kept and no locale is consulted.
 */
#include "platform/wstring.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace platform {
namespace {

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// ICU gives the simple (one-to-one) mappings; a BMP unit never maps outside
// the BMP, but the check keeps a surprise from truncating.
char16_t MapWith(UChar32 (*map)(UChar32), char16_t c) {
  if (c < 0x80) return static_cast<char16_t>(map(c));
  // Half of a surrogate pair has no case of its own, so letters outside the BMP come back
  // unchanged.
  if (IsSurrogate(c)) return c;
  const UChar32 mapped = map(c);
  return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

// Folding is not lower-casing: final sigma U+03C2 and sigma U+03C3 both fold to U+03C3, so
// CompareNoCase finds them equal while towlower keeps them apart.
UChar32 FoldDefault(UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); }

// Orders by the first pair of units that still differ after mapping, then by length: "abc" against
// "abcd" gives -1. The order is by UTF-16 unit, not by code point, so a surrogate pair (0xD800 and
// up) sorts before U+FF01.
template <typename Map>
int CompareMapped(std::u16string_view a, std::u16string_view b, Map map) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Equal units map alike, so the map, which may be an ICU lookup, runs only where the texts
    // differ.
    if (a[i] == b[i]) continue;
    const char16_t x = map(a[i]);
    const char16_t y = map(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// A null pointer reads as an empty text, so the comparisons built on View accept null and find it
// equal to "".
std::u16string_view View(const char16_t* s) {
  return s ? std::u16string_view(s, ::wcslen(s)) : std::u16string_view();
}

// Stops at the terminator or after max units, whichever comes first, so the text needs no
// terminator within max.
std::u16string_view ViewN(const char16_t* s, std::size_t max) {
  return std::u16string_view(s, ::wcsnlen(s, max));
}

}  // namespace

// ASCII folds to its lower case under the default folding; most texts
// compared are ASCII, so they skip the table.
char16_t FoldCase(char16_t c) noexcept {
  return c < 0x80 ? AsciiToLower(c) : MapWith(FoldDefault, c);
}

char16_t AsciiToLower(char16_t c) noexcept {
  // The two cases lie 32 apart: 'A' is 0x41 and 'a' is 0x61.
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

int CompareOrdinal(std::u16string_view a, std::u16string_view b) noexcept {
  return CompareMapped(a, b, [](char16_t c) { return c; });
}

int CompareAsciiNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  return CompareMapped(a, b, [](char16_t c) { return AsciiToLower(c); });
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  return CompareMapped(a, b, [](char16_t c) { return FoldCase(c); });
}

bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  return a.size() == b.size() && CompareAsciiNoCase(a, b) == 0;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  // A one-to-one map cannot make texts of different length equal, so the length test settles those
  // without reading a unit.
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

std::u16string ToUpper(std::u16string_view s) {
  std::u16string out(s);
  // The simple mapping leaves sharp s U+00DF as it is instead of widening it to SS.
  for (auto& c : out) c = ::towupper(c);
  return out;
}

std::u16string ToLower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = ::towlower(c);
  return out;
}

std::u16string AsciiToLower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = AsciiToLower(c);
  return out;
}

}  // namespace platform

using platform::View;

std::size_t wcslen(const char16_t* s) noexcept {
  const char16_t* p = s;
  while (*p) ++p;
  return static_cast<std::size_t>(p - s);
}

std::size_t wcsnlen(const char16_t* s, std::size_t max) noexcept {
  std::size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

int lstrlenW(LPCWSTR s) noexcept { return s ? static_cast<int>(wcslen(s)) : 0; }

char16_t* wcscpy(char16_t* dst, const char16_t* src) noexcept {
  char16_t* d = dst;
  // The value assigned ends the loop, so the terminator is copied too; dst needs wcslen(src) + 1
  // units.
  while ((*d++ = *src++)) {
  }
  return dst;
}

char16_t* wcsncpy(char16_t* dst, const char16_t* src, std::size_t count) noexcept {
  std::size_t i = 0;
  for (; i < count && src[i]; ++i) dst[i] = src[i];
  // Fills the rest with zeros: with count 5, "abc" is followed by two. With count 3 nothing is
  // left to fill and dst gets no terminator.
  for (; i < count; ++i) dst[i] = 0;
  return dst;
}

char16_t* wcscat(char16_t* dst, const char16_t* src) noexcept {
  wcscpy(dst + wcslen(dst), src);
  return dst;
}

char16_t* wcsncat(char16_t* dst, const char16_t* src, std::size_t count) noexcept {
  char16_t* d = dst + wcslen(dst);
  std::size_t i = 0;
  for (; i < count && src[i]; ++i) d[i] = src[i];
  // The terminator comes on top of count, so dst may need room for its old text plus count + 1
  // units.
  d[i] = 0;
  return dst;
}

LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max) noexcept {
  if (!dst || max <= 0) return dst;
  int i = 0;
  // One unit is kept back for the terminator: with max 4, "hello" becomes "hel". A null src gives
  // an empty string.
  for (; src && i < max - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

const char16_t* wcschr(const char16_t* s, char16_t c) noexcept {
  for (;; ++s) {
    // Tested before the end check, so searching for 0 finds the terminator itself.
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}

char16_t* wcschr(char16_t* s, char16_t c) noexcept {
  return const_cast<char16_t*>(wcschr(static_cast<const char16_t*>(s), c));
}

const char16_t* wcsrchr(const char16_t* s, char16_t c) noexcept {
  const char16_t* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (!*s) return found;
  }
}

char16_t* wcsrchr(char16_t* s, char16_t c) noexcept {
  return const_cast<char16_t*>(wcsrchr(static_cast<const char16_t*>(s), c));
}

const char16_t* wcsstr(const char16_t* s, const char16_t* find) noexcept {
  const auto hay = View(s);
  const auto pos = hay.find(View(find));
  // An empty find matches at position 0 and returns s.
  return pos == std::u16string_view::npos ? nullptr : s + pos;
}

char16_t* wcsstr(char16_t* s, const char16_t* find) noexcept {
  return const_cast<char16_t*>(wcsstr(static_cast<const char16_t*>(s), find));
}

int wcscmp(const char16_t* a, const char16_t* b) noexcept {
  return platform::CompareOrdinal(View(a), View(b));
}

int wcsncmp(const char16_t* a, const char16_t* b, std::size_t count) noexcept {
  return platform::CompareOrdinal(platform::ViewN(a, count), platform::ViewN(b, count));
}

int _wcsicmp(const char16_t* a, const char16_t* b) noexcept {
  return platform::CompareNoCase(View(a), View(b));
}

int _wcsnicmp(const char16_t* a, const char16_t* b, std::size_t count) noexcept {
  return platform::CompareNoCase(platform::ViewN(a, count), platform::ViewN(b, count));
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) noexcept { return platform::CompareOrdinal(View(a), View(b)); }

int lstrcmpiW(LPCWSTR a, LPCWSTR b) noexcept { return platform::CompareNoCase(View(a), View(b)); }

int CompareStringW(LCID /*locale*/, DWORD flags, LPCWSTR a, int cchA, LPCWSTR b,
                   int cchB) noexcept {
  // 0 is the failure result, apart from the three CSTR_ values. A count of -1 means up to the
  // terminator; an explicit count is taken as it stands and may span embedded zeros.
  if (!a || !b || cchA < -1 || cchB < -1) return 0;
  const std::u16string_view x = cchA == -1 ? View(a) : std::u16string_view(a, cchA);
  const std::u16string_view y = cchB == -1 ? View(b) : std::u16string_view(b, cchB);
  const int order = (flags & NORM_IGNORECASE) ? platform::CompareNoCase(x, y)
                                              : platform::CompareOrdinal(x, y);
  return order < 0 ? CSTR_LESS_THAN : order == 0 ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

char16_t towupper(char16_t c) noexcept { return platform::MapWith(u_toupper, c); }

char16_t towlower(char16_t c) noexcept { return platform::MapWith(u_tolower, c); }

char16_t* _wcsupr(char16_t* s) noexcept {
  for (char16_t* p = s; p && *p; ++p) *p = towupper(*p);
  return s;
}

char16_t* _wcslwr(char16_t* s) noexcept {
  for (char16_t* p = s; p && *p; ++p) *p = towlower(*p);
  return s;
}

namespace {
// A pointer value below 0x10000 carries a single character, as documented.
bool IsCharacterValue(LPCWSTR s) { return reinterpret_cast<std::uintptr_t>(s) < 0x10000; }
}  // namespace

LPWSTR CharUpperW(LPWSTR s) noexcept {
  // Null falls in this range too: 0 maps to 0 and null is returned.
  if (IsCharacterValue(s)) {
    const auto c = static_cast<char16_t>(reinterpret_cast<std::uintptr_t>(s));
    return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(towupper(c)));
  }
  return _wcsupr(s);
}

LPWSTR CharLowerW(LPWSTR s) noexcept {
  if (IsCharacterValue(s)) {
    const auto c = static_cast<char16_t>(reinterpret_cast<std::uintptr_t>(s));
    return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(towlower(c)));
  }
  return _wcslwr(s);
}

DWORD CharUpperBuffW(LPWSTR s, DWORD count) noexcept {
  // Goes by count alone, so embedded zeros do not stop it and no terminator is needed.
  for (DWORD i = 0; s && i < count; ++i) s[i] = towupper(s[i]);
  return s ? count : 0;
}

DWORD CharLowerBuffW(LPWSTR s, DWORD count) noexcept {
  for (DWORD i = 0; s && i < count; ++i) s[i] = towlower(s[i]);
  return s ? count : 0;
}
