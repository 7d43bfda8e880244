// Base64 and MD5, directly and through the CryptoAPI facade.
#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/md5.h"
#include "platform/wincrypt.h"

namespace {

std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {":", "Og=="},
      {"user:pass", "dXNlcjpwYXNz"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(platform::Base64Encode(Bytes(plain)), encoded);
    std::vector<std::uint8_t> decoded;
    ASSERT_TRUE(platform::Base64Decode(encoded, decoded)) << encoded;
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), plain);
  }
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(platform::Base64Decode(platform::Base64EncodeWide(all), back));
  EXPECT_EQ(back, all);
}

TEST(Base64, SkipsLineBreaksAndRefusesEverythingElse) {
  std::vector<std::uint8_t> decoded;
  ASSERT_TRUE(platform::Base64Decode(std::string_view("Zm9v\r\nYmFy"), decoded));
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "foobar");
  ASSERT_TRUE(platform::Base64Decode(std::u16string_view(u" Zm9v\tYg = = "), decoded));
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "foob");
  for (std::string_view bad : {"Zm9v*", "Zm9", "Z===", "Zg==Zg==", "=Zg=", "Zm9v\xC3\xA9"}) {
    decoded.assign(3, 0);
    EXPECT_FALSE(platform::Base64Decode(bad, decoded)) << bad;
    EXPECT_TRUE(decoded.empty());
  }
}

TEST(Md5, Rfc1321AndUtf16Keys) {
  EXPECT_EQ(platform::Md5Hex(platform::Md5(Bytes(""))), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(platform::Md5Hex(platform::Md5(Bytes("abc"))), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(platform::Md5Hex(platform::Md5(Bytes("message digest"))),
            "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(platform::Md5Hex(platform::Md5OfUtf16(u"secret")), "09433e1853385270b51511571e35eeca");
}

TEST(Md5, ThroughTheCryptoApiShapes) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL,
                                   CRYPT_VERIFYCONTEXT | CRYPT_SILENT));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, CALG_MD5, 0, 0, &hash));
  const char16_t text[] = u"secret";
  // Two pieces: the hash accumulates.
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text), 4, 0));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text) + 4, 8, 0));
  DWORD size = 0;
  DWORD length = sizeof size;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &length, 0));
  EXPECT_EQ(size, 16u);
  BYTE value[16];
  length = 8;
  EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0));
  EXPECT_EQ(length, 16u);
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0));
  platform::Md5Digest digest;
  std::copy(value, value + 16, digest.begin());
  EXPECT_EQ(platform::Md5Hex(digest), "09433e1853385270b51511571e35eeca");
  // The competition key: the first four bytes, most significant first.
  const DWORD key = DWORD{value[0]} << 24 | DWORD{value[1]} << 16 | DWORD{value[2]} << 8 | value[3];
  EXPECT_EQ(key, 0x09433e18u);
  EXPECT_FALSE(CryptHashData(hash, value, 1, 0));  // finished
  HCRYPTHASH sha = 1;
  EXPECT_FALSE(CryptCreateHash(prov, 0x8004, 0, 0, &sha));  // only MD5 is offered
  EXPECT_EQ(sha, 0u);
  ASSERT_TRUE(CryptDestroyHash(hash));
  EXPECT_FALSE(CryptDestroyHash(hash));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

}  // namespace
