// Base64 for typed values (RFC 4648 alphabet, "=" padding, no line breaks).
// Kept here until the platform's shared codec lands; then these forward to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::xml {

std::string Base64Encode(const std::uint8_t* bytes, std::size_t size);

// Skips space, tab, CR and LF anywhere; false for any other character
// outside the alphabet or misplaced padding.
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& bytes);

}  // namespace platform::xml
