// GUID text forms and creation. The text form is the braced registry form,
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

// Writes the braced, upper-case text of `guid` and its terminator into `buffer`.
// Returns 39 (characters written including the terminator), or 0 when `cch`
// is smaller than that.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cch) noexcept;

// The braced text in task memory (free with CoTaskMemFree).
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) noexcept;
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) noexcept;

// Parses the braced form only (hexadecimal digits of either case). Anything
// else gives CO_E_CLASSSTRING and a zeroed output: there is deliberately no
// ProgID fallback, so outside text cannot name a class that way.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) noexcept;
HRESULT IIDFromString(LPCOLESTR text, LPIID iid) noexcept;

// A random (version 4) GUID from the kernel's random source.
HRESULT CoCreateGuid(GUID* guid) noexcept;

namespace platform {

constexpr int kGuidTextLength = 38;  // without the terminator

// The braced upper-case text of `guid`.
std::u16string GuidToString(REFGUID guid);
std::string GuidToUtf8(REFGUID guid);

// The GUID in braced text, or nothing when the text is not exactly that form.
std::optional<GUID> GuidFromString(std::u16string_view text) noexcept;
std::optional<GUID> GuidFromUtf8(std::string_view text) noexcept;

namespace detail {
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr std::uint64_t HexField(const char* text, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) throw "MakeGuid: not a hexadecimal digit";
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}
}  // namespace detail

// A GUID constant from its unbraced text, checked while compiling:
//   inline constexpr IID IID_IFoo = platform::MakeGuid("6171FF66-9A30-11D7-BAF1-0020ED33F64B");
consteval GUID MakeGuid(const char (&text)[37]) {
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    throw "MakeGuid: dashes misplaced";
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(detail::HexField(text, 8));
  g.Data2 = static_cast<std::uint16_t>(detail::HexField(text + 9, 4));
  g.Data3 = static_cast<std::uint16_t>(detail::HexField(text + 14, 4));
  g.Data4[0] = static_cast<std::uint8_t>(detail::HexField(text + 19, 2));
  g.Data4[1] = static_cast<std::uint8_t>(detail::HexField(text + 21, 2));
  for (int i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<std::uint8_t>(detail::HexField(text + 24 + 2 * i, 2));
  return g;
}

}  // namespace platform
