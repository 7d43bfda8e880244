/*
 * Converts between raw bytes and padded Base64 text, in narrow and UTF-16 form. Both decoders
 * share one template that looks characters up in a reverse table, built at compile time from the
 * encoder's alphabet so that the two directions agree. Decoding is all or nothing: malformed text
 * returns false and leaves the output vector empty. No state is kept between calls.
 */
#include "platform/base64.h"

#include <array>

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 128> MakeDecodeTable() {
  std::array<std::int8_t, 128> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

bool IsSkipped(unsigned c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

template <typename Char>
bool Decode(std::basic_string_view<Char> text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int count = 0;    // sextets in the current group
  int padding = 0;  // "=" seen
  for (const Char ch : text) {
    const auto c = static_cast<unsigned>(ch);
    if (IsSkipped(c)) continue;
    if (c == '=') {
      // Padding completes a group of two or three sextets, and nothing but
      // more padding may follow it.
      if (count < 2 || count + padding + 1 > 4) {
        padding = -1;
        break;
      }
      ++padding;
      continue;
    }
    // The range test must come before the lookup: the table has 128 entries, and a wide unit such
    // as 0x20AC would index past its end.
    if (padding > 0 || c >= 128 || kDecode[c] < 0) {
      padding = -1;
      break;
    }
    group = group << 6 | static_cast<std::uint32_t>(kDecode[c]);
    if (++count == 4) {
      bytes.push_back(static_cast<std::uint8_t>(group >> 16));
      bytes.push_back(static_cast<std::uint8_t>(group >> 8));
      bytes.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  // Padding is required: "TQ==" ends with count 2 and padding 2 and passes, while "TQ" ends with 2
  // + 0 and fails. Empty or all-blank text succeeds with no bytes.
  const bool complete = padding >= 0 && (count == 0 ? padding == 0 : count + padding == 4);
  if (!complete) {
    bytes.clear();
    return false;
  }
  // Two sextets carry 12 bits and yield one byte; three carry 18 bits and yield two. The low 4 or
  // 2 bits are dropped.
  if (count == 2) {
    bytes.push_back(static_cast<std::uint8_t>(group >> 4));
  } else if (count == 3) {
    bytes.push_back(static_cast<std::uint8_t>(group >> 10));
    bytes.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return true;
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t g = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out.push_back(kAlphabet[g >> 18]);
    out.push_back(kAlphabet[g >> 12 & 63]);
    out.push_back(kAlphabet[g >> 6 & 63]);
    out.push_back(kAlphabet[g & 63]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // Missing bytes count as zero bits: the single byte 0x4D becomes 0x4D0000, whose top sextets
    // 19 and 16 give "TQ==".
    const std::uint32_t g = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out.push_back(kAlphabet[g >> 18]);
    out.push_back(kAlphabet[g >> 12 & 63]);
    out.push_back(rest == 2 ? kAlphabet[g >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::u16string Base64EncodeWide(std::span<const std::uint8_t> bytes) {
  const std::string narrow = Base64Encode(bytes);
  return std::u16string(narrow.begin(), narrow.end());
}

bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& bytes) {
  return Decode(text, bytes);
}

bool Base64Decode(std::u16string_view text, std::vector<std::uint8_t>& bytes) {
  return Decode(text, bytes);
}

}  // namespace platform
