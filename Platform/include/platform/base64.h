// Base64 with the RFC 4648 alphabet and "=" padding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One line: no line breaks are ever written.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
std::u16string Base64EncodeWide(std::span<const std::uint8_t> bytes);

// CR, LF, blank and tab are skipped anywhere; any other character outside
// the alphabet, misplaced padding or a length that is not a whole number of
// groups fails and leaves `bytes` empty.
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& bytes);
bool Base64Decode(std::u16string_view text, std::vector<std::uint8_t>& bytes);

}  // namespace platform
