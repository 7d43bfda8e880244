// GUID text forms and random GUIDs.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "com/ComInternal.h"
#include "platform/guid.h"

namespace platform {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The 32 hexadecimal digits of a GUID, in text order.
void WriteDigits(REFGUID guid, char16_t* text) {
  // The integer fields are split by shifts, highest byte first, so the text does not depend on the
  // machine's byte order: Data1 0x01234567 gives 01 23 45 67. Data4 is already a byte array in
  // text order.
  std::uint8_t bytes[16];
  bytes[0] = static_cast<std::uint8_t>(guid.Data1 >> 24);
  bytes[1] = static_cast<std::uint8_t>(guid.Data1 >> 16);
  bytes[2] = static_cast<std::uint8_t>(guid.Data1 >> 8);
  bytes[3] = static_cast<std::uint8_t>(guid.Data1);
  bytes[4] = static_cast<std::uint8_t>(guid.Data2 >> 8);
  bytes[5] = static_cast<std::uint8_t>(guid.Data2);
  bytes[6] = static_cast<std::uint8_t>(guid.Data3 >> 8);
  bytes[7] = static_cast<std::uint8_t>(guid.Data3);
  std::memcpy(bytes + 8, guid.Data4, 8);
  // Positions of the dashes after the opening brace: 8, 13, 18, 23.
  int pos = 1;
  for (int i = 0; i < 16; ++i) {
    // Counted with the brace, the dashes land at indexes 9, 14, 19 and 24, the ones IsDashPosition
    // tests. The last digit goes to 36; no terminator is written.
    if (i == 4 || i == 6 || i == 8 || i == 10) text[pos++] = u'-';
    text[pos++] = static_cast<char16_t>(kHexDigits[bytes[i] >> 4]);
    text[pos++] = static_cast<char16_t>(kHexDigits[bytes[i] & 0xF]);
  }
  text[0] = u'{';
  text[37] = u'}';
}

// Accepts both cases, though WriteDigits writes upper case only. -1 marks any other character.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool IsDashPosition(std::size_t i) { return i == 9 || i == 14 || i == 19 || i == 24; }

}  // namespace

std::u16string GuidToString(REFGUID guid) {
  std::u16string text(kGuidTextLength, u'\0');
  WriteDigits(guid, text.data());
  return text;
}

std::string GuidToUtf8(REFGUID guid) {
  const std::u16string wide = GuidToString(guid);
  // Narrowing each unit loses nothing, as the text holds only ASCII digits, letters, dashes and
  // braces.
  return std::string(wide.begin(), wide.end());
}

std::optional<GUID> GuidFromString(std::u16string_view text) noexcept {
  // The size test comes first, so front() and back() are never called on an empty view.
  if (text.size() != kGuidTextLength || text.front() != u'{' || text.back() != u'}')
    return std::nullopt;
  std::uint8_t bytes[16] = {};
  int nibble = 0;
  for (std::size_t i = 1; i < kGuidTextLength - 1; ++i) {
    if (IsDashPosition(i)) {
      if (text[i] != u'-') return std::nullopt;
      continue;
    }
    const int value = HexValue(text[i]);
    if (value < 0) return std::nullopt;
    // Each digit shifts the previous one up: "3F" makes the byte 0x03, then 0x3F. The fixed length
    // leaves 32 digits, so the index ends at 15.
    bytes[nibble / 2] = static_cast<std::uint8_t>((bytes[nibble / 2] << 4) | value);
    ++nibble;
  }
  GUID guid{};
  // Widened before the shift, because a byte promoted to int could overflow when shifted by 24.
  guid.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | bytes[3];
  guid.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(guid.Data4, bytes + 8, 8);
  return guid;
}

std::optional<GUID> GuidFromUtf8(std::string_view text) noexcept {
  // Also keeps the loop below within the fixed array.
  if (text.size() != kGuidTextLength) return std::nullopt;
  char16_t wide[kGuidTextLength];
  for (std::size_t i = 0; i < text.size(); ++i)
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  return GuidFromString(std::u16string_view(wide, kGuidTextLength));
}

}  // namespace platform

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cch) noexcept {
  // The buffer needs room for 38 characters and the terminator; with less, nothing is written and
  // 0 is returned.
  if (!buffer || cch < platform::kGuidTextLength + 1) return 0;
  platform::WriteDigits(guid, buffer);
  buffer[platform::kGuidTextLength] = u'\0';
  return platform::kGuidTextLength + 1;
}

// The caller owns the returned text and frees it with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) noexcept {
  if (!text) return E_INVALIDARG;
  *text = nullptr;
  constexpr int kChars = platform::kGuidTextLength + 1;
  auto* buffer = static_cast<LPOLESTR>(CoTaskMemAlloc(kChars * sizeof(OLECHAR)));
  if (!buffer) return E_OUTOFMEMORY;
  StringFromGUID2(clsid, buffer, kChars);
  *text = buffer;
  return S_OK;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) noexcept { return StringFromCLSID(iid, text); }

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) noexcept {
  if (!clsid) return E_INVALIDARG;
  *clsid = GUID_NULL;
  if (!text) return CO_E_CLASSSTRING;
  // Reads at most one character past a well-formed text, so a longer string
  // is refused without scanning all of it.
  std::size_t length = 0;
  while (length <= platform::kGuidTextLength && text[length] != u'\0') ++length;
  // A text that is too long arrives with length 39 and fails the size test.
  const auto parsed = platform::GuidFromString(std::u16string_view(text, length));
  if (!parsed) return CO_E_CLASSSTRING;
  *clsid = *parsed;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) noexcept { return CLSIDFromString(text, iid); }

HRESULT CoCreateGuid(GUID* guid) noexcept {
  if (!guid) return E_INVALIDARG;
  std::uint8_t bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked for, so the loop continues where it stopped; a
    // signal only causes a retry.
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    filled += static_cast<std::size_t>(got);
  }
  std::memcpy(guid, bytes, sizeof bytes);
  // Replaces the top four bits: 0xABCD becomes 0x4BCD.
  guid->Data3 = static_cast<std::uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);  // version 4
  // Replaces the top two bits: 0xFF becomes 0xBF.
  guid->Data4[0] = static_cast<std::uint8_t>((guid->Data4[0] & 0x3F) | 0x80);  // variant 10
  return S_OK;
}
