// Base64, MD5 and RC4, directly and through the CryptoAPI facade.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/base64.h"
#include "platform/md5.h"
#include "platform/rc4.h"
#include "platform/wincrypt.h"

namespace {

// Tests the encoders, digests and ciphers against fixed vectors, first through the platform
// classes and then through the CryptoAPI calls. Bytes supplies the input as a view that owns
// nothing, so the text must outlive it. In the API tests handles are chained: a provider makes a
// hash, the hash takes data, and a key is derived from the hash. The same "secret" digest is
// expected from both routes, which ties them together.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {":", "Og=="},
      {"user:pass", "dXNlcjpwYXNz"},
  };
  // Input lengths modulo three decide the padding: "f" ends in two equal signs, "fo" in one and
  // "foo" in none. Empty text must decode successfully to no bytes.
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(platform::Base64Encode(Bytes(plain)), encoded);
    std::vector<std::uint8_t> decoded;
    ASSERT_TRUE(platform::Base64Decode(encoded, decoded)) << encoded;
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), plain);
  }
  // All 256 byte values reach every symbol of the alphabet. As 256 is 85 * 3 + 1, the text also
  // ends with two padding signs. It is encoded wide and decoded through the wide overload.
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
  // White space is skipped even between and after the padding signs.
  ASSERT_TRUE(platform::Base64Decode(std::u16string_view(u" Zm9v\tYg = = "), decoded));
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "foob");
  // The refused texts are a foreign character, a group of three symbols, too much padding, data
  // after padding, padding at the start, and non-ASCII bytes.
  for (std::string_view bad : {"Zm9v*", "Zm9", "Z===", "Zg==Zg==", "=Zg=", "Zm9v\xC3\xA9"}) {
    // Filled beforehand so that the empty check below proves a failed decode clears the output.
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
  // Hashes the UTF-16 code units, 12 bytes here, and not a UTF-8 form. The CryptoAPI test below
  // must arrive at the same digest.
  EXPECT_EQ(platform::Md5Hex(platform::Md5OfUtf16(u"secret")), "098b021580ff4c0248f029e427f0bc1a");
}

// A thread that used the library and ends while the process exits (a
// stream's worker left behind by a bounded stop) takes what the library kept
// for it along: under the leak checker the process still exits cleanly.
TEST(CryptoLibrary, AThreadEndingAsTheProcessExitsLeavesNothingBehind) {
  // This style runs the test binary again for the child process, so the child does not inherit a
  // fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> exiting{false};
        static std::thread* worker = nullptr;
        // Registered before the library's first use, so it runs after any
        // clean-up at exit the library registers for itself.
        std::atexit([] {
          // The flag is set before the notify, so the worker sees true whether it is already
          // waiting or arrives later. The join then keeps the exit handler running until the
          // thread and its per-thread clean-up have finished.
          exiting = true;
          exiting.notify_all();
          if (worker) worker->join();
        });
        static std::atomic<bool> used{false};
        worker = new std::thread([] {
          // The first use of the library happens on this thread, which gives the library a reason
          // to keep something for it.
          platform::Md5(Bytes("abc"));
          used = true;
          used.notify_all();
          // Blocks while the flag is still false, so the thread outlives the call to exit and ends
          // during the handler.
          exiting.wait(false);
        });
        used.wait(false);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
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
  // 4 + 8 bytes make the 12 bytes of six UTF-16 units. The array's terminator is left out, as it
  // would change the digest.
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text) + 4, 8, 0));
  DWORD size = 0;
  DWORD length = sizeof size;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &length, 0));
  EXPECT_EQ(size, 16u);
  BYTE value[16];
  // Announces a buffer that is too small for the digest. The call fails but stores the needed 16
  // in length, and the next call passes that value on as its capacity.
  length = 8;
  EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0));
  EXPECT_EQ(length, 16u);
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0));
  platform::Md5Digest digest;
  std::copy(value, value + 16, digest.begin());
  EXPECT_EQ(platform::Md5Hex(digest), "098b021580ff4c0248f029e427f0bc1a");
  // The competition key: the first four bytes, most significant first.
  const DWORD key = DWORD{value[0]} << 24 | DWORD{value[1]} << 16 | DWORD{value[2]} << 8 | value[3];
  // With the bytes 09 43 3e 18 the shifts give 0x09433e18. Widening to DWORD first keeps the top
  // byte's shift unsigned.
  EXPECT_EQ(key, 0x09433e18u);
  // Reading the hash value closes the hash, so no more data is accepted.
  EXPECT_FALSE(CryptHashData(hash, value, 1, 0));  // finished
  // Starts non-zero so that the later check proves the failed call reset the handle.
  HCRYPTHASH sha = 1;
  EXPECT_FALSE(CryptCreateHash(prov, 0x8004, 0, 0, &sha));  // only MD5 is offered
  EXPECT_EQ(sha, 0u);
  ASSERT_TRUE(CryptDestroyHash(hash));
  // The handle is no longer valid after the first destroy, and a second one is reported as a
  // failure.
  EXPECT_FALSE(CryptDestroyHash(hash));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
}


TEST(Rc4, Rfc6229FortyEightBitVectorWithItsSevenByteKey) {
  // The facade test fails, it does not skip, when the legacy provider is
  // missing: the stream payload format depends on it.
  ASSERT_TRUE(platform::Rc4::Available());
  const std::uint8_t key[] = {1, 2, 3, 4, 5, 6, 7};
  platform::Rc4 cipher(key);
  ASSERT_TRUE(cipher.Valid());
  // RC4 combines its key stream with the data by XOR, so zero bytes come out as the key stream
  // itself and can be compared with the vector. The 16 bytes are taken as 5 and then 11.
  std::vector<std::uint8_t> bytes(16, 0);
  // Two calls continue one key stream.
  ASSERT_TRUE(cipher.Apply(std::span(bytes).first(5)));
  ASSERT_TRUE(cipher.Apply(std::span(bytes).subspan(5)));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x29, 0x3f, 0x02, 0xd4, 0x7f, 0x37, 0xc9, 0xb6, 0x33, 0xf2,
                                               0xaf, 0x52, 0x85, 0xfe, 0xb4, 0x6b}));
}

// Gives every test its own provider and wraps the chain from text to hash to key. The helpers
// return handles that the test must destroy. They use EXPECT because ASSERT needs a function
// returning void. A failed ASSERT in SetUp keeps the test body from running.
class PayloadKey : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CryptAcquireContextW(&prov_, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL,
                                     CRYPT_VERIFYCONTEXT | CRYPT_SILENT));
  }
  void TearDown() override { CryptReleaseContext(prov_, 0); }

  // A hash of the key text as UTF-16LE without terminator.
  HCRYPTHASH Hash(std::u16string_view text) {
    HCRYPTHASH hash = 0;
    EXPECT_TRUE(CryptCreateHash(prov_, CALG_MD5, 0, 0, &hash));
    EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()),
                              static_cast<DWORD>(text.size() * 2), 0));
    return hash;
  }
  // The hash is not used up: several keys can be derived from it, each starting its own key stream
  // at the beginning.
  HCRYPTKEY Key(HCRYPTHASH hash) {
    HCRYPTKEY key = 0;
    EXPECT_TRUE(CryptDeriveKey(prov_, CALG_RC4, hash, CRYPT_KEYLENGTH_56, &key));
    return key;
  }
  static std::vector<BYTE> Encrypt(HCRYPTKEY key, std::string_view text) {
    std::vector<BYTE> bytes(text.begin(), text.end());
    DWORD length = static_cast<DWORD>(bytes.size());
    // The stream cipher keeps the length, so the text is encrypted in place and one variable
    // serves as both data length and buffer capacity.
    EXPECT_TRUE(CryptEncrypt(key, 0, FALSE, 0, bytes.data(), &length, length));
    return bytes;
  }
  HCRYPTPROV prov_ = 0;
};

TEST_F(PayloadKey, SecretAndEmptyKeysGiveThePeersBytes) {
  const std::vector<BYTE> secretBytes{0x60, 0xeb, 0x5b, 0x6a, 0x17, 0xcf};
  HCRYPTHASH hash = Hash(u"secret");
  HCRYPTKEY whole = Key(hash);
  EXPECT_EQ(Encrypt(whole, "abcdef"), secretBytes);
  // Blocks continue one key stream.
  HCRYPTKEY pieces = Key(hash);
  std::vector<BYTE> joined = Encrypt(pieces, "abc");
  const std::vector<BYTE> second = Encrypt(pieces, "def");
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(joined, secretBytes);
  // A second key from the same hash decrypts.
  HCRYPTKEY reader = Key(hash);
  // The cipher is symmetric, so a key at the start of its stream restores the text. Reusing one of
  // the earlier keys would continue at byte 6 and give something else.
  std::vector<BYTE> back = secretBytes;
  DWORD length = static_cast<DWORD>(back.size());
  ASSERT_TRUE(CryptDecrypt(reader, 0, FALSE, 0, back.data(), &length));
  EXPECT_EQ(std::string(back.begin(), back.end()), "abcdef");

  // Hashing no data still yields a full digest, so an empty key text gives a usable key with fixed
  // output.
  HCRYPTHASH empty = Hash(u"");
  HCRYPTKEY emptyKey = Key(empty);
  EXPECT_EQ(Encrypt(emptyKey, "abcdef"), (std::vector<BYTE>{0xef, 0x01, 0x48, 0x1a, 0x03, 0x1a}));
  for (HCRYPTKEY key : {whole, pieces, reader, emptyKey}) EXPECT_TRUE(CryptDestroyKey(key));
  CryptDestroyHash(hash);
  CryptDestroyHash(empty);
}

TEST_F(PayloadKey, RefusesOtherLengthsFinalBlocksAndUnknownKeys) {
  HCRYPTHASH hash = Hash(u"secret");
  HCRYPTKEY key = 0;
  // The upper 16 bits of the flags hold the key length in bits. Here that is 0x28, or 40, and the
  // facade takes 56.
  EXPECT_FALSE(CryptDeriveKey(prov_, CALG_RC4, hash, 0x00280000, &key));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_FLAGS));
  EXPECT_FALSE(CryptDeriveKey(prov_, CALG_MD5, hash, CRYPT_KEYLENGTH_56, &key));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
  key = Key(hash);
  BYTE data[3] = {'a', 'b', 'c'};
  DWORD length = 3;
  // TRUE marks a final block, which is refused in both directions. The check of data[0] further
  // down shows that the refused calls left the buffer alone.
  EXPECT_FALSE(CryptEncrypt(key, 0, TRUE, 0, data, &length, 3));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_FLAGS));
  EXPECT_FALSE(CryptDecrypt(key, 0, TRUE, 0, data, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_FLAGS));
  EXPECT_EQ(data[0], 'a');
  ASSERT_TRUE(CryptDestroyKey(key));
  // The handle value is still in the variable but the key is gone, so using it and destroying it
  // again both report NTE_BAD_KEY.
  EXPECT_FALSE(CryptEncrypt(key, 0, FALSE, 0, data, &length, 3));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY));
  EXPECT_FALSE(CryptDestroyKey(key));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY));
  CryptDestroyHash(hash);
}

}  // namespace
