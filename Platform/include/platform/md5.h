// MD5 digests (RFC 1321).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest Md5(std::span<const std::uint8_t> bytes);
// The digest of a text's UTF-16LE code units, without a terminator: the form
// the system's keys are computed over.
Md5Digest Md5OfUtf16(std::u16string_view text);
std::string Md5Hex(const Md5Digest& digest);  // lower case

}  // namespace platform
