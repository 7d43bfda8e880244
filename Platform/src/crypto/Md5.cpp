/*
 * Computes MD5 digests through OpenSSL and writes them as hexadecimal text. UTF-16 text is first
 * laid out as bytes and then hashed like any other data.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

#include <memory>

#include "crypto/CryptoLibrary.h"

namespace platform {

Md5Digest Md5(std::span<const std::uint8_t> bytes) {
  crypto::ReadyLibrary();
  Md5Digest digest{};
  unsigned int length = 0;
  // EVP_Digest with the default provider; MD5 is never refused there.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

Md5Digest Md5OfUtf16(std::u16string_view text) {
  std::basic_string<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  // Low byte first whatever the machine's byte order, without a terminator: 'A' becomes 41 00.
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return Md5(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

std::string Md5Hex(const Md5Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const auto b : digest) {
    // High half first: 0xAF gives "af".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace platform
