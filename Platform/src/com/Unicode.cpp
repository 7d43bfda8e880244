// UTF-8 <-> UTF-16. Malformed sequences become U+FFFD, one per maximal
// invalid subpart (the Unicode recommendation), so texts keep their shape.
#include "platform/unicode.h"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writers into a small block that stays in the cache: each call writes at
// most kStepRoom units, and a full block is appended to the result, which
// was reserved once for the worst case (a text of n UTF-8 bytes never needs
// more than n UTF-16 units, and n UTF-16 units never more than 3n UTF-8
// bytes). The result is so written once: sizing it up front would first
// fill megabytes of a long feed with zeros. No per-character append either.
constexpr std::size_t kBlockUnits = 4096;
constexpr std::size_t kStepRoom = 8;

char16_t* PutUtf16(char16_t* out, char32_t c) {
  if (c < 0x10000) {
    *out++ = static_cast<char16_t>(c);
    return out;
  }
  c -= 0x10000;
  *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
  *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  return out;
}

char* PutUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Decodes one character at text[i], advancing i past it (or past the
// maximal invalid subpart, giving U+FFFD).
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int extra;
  char32_t c;
  unsigned char low = 0x80;  // bounds of the first continuation byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return kReplacement;
    const unsigned char next = byte(i);
    const unsigned char lo = k == 0 ? low : 0x80;
    const unsigned char hi = k == 0 ? high : 0xBF;
    if (next < lo || next > hi) return kReplacement;
    c = (c << 6) | (next & 0x3F);
    ++i;
  }
  return c;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  char16_t block[kBlockUnits];
  char16_t* const end = block + kBlockUnits - kStepRoom;
  char16_t* put = block;
  for (std::size_t i = 0; i < text.size();) {
    if (put > end) {
      out.append(block, static_cast<std::size_t>(put - block));
      put = block;
    }
    // Feeds are mostly ASCII: widen eight bytes at a time while none has its
    // high bit set.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (!(word & 0x8080808080808080ull)) {
        for (int k = 0; k < 8; ++k) put[k] = static_cast<unsigned char>(text[i + k]);
        put += 8;
        i += 8;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      *put++ = byte;
      ++i;
    } else {
      put = PutUtf16(put, DecodeUtf8(text, i));
    }
  }
  out.append(block, static_cast<std::size_t>(put - block));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  char block[kBlockUnits];
  char* const end = block + kBlockUnits - kStepRoom;
  char* put = block;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (put > end) {
      out.append(block, static_cast<std::size_t>(put - block));
      put = block;
    }
    const char16_t unit = text[i];
    if (unit < 0x80) {
      *put++ = static_cast<char>(unit);
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
               text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      put = PutUtf8(put, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      put = PutUtf8(put, kReplacement);
    } else {
      put = PutUtf8(put, unit);
    }
  }
  out.append(block, static_cast<std::size_t>(put - block));
  return out;
}

}  // namespace platform
