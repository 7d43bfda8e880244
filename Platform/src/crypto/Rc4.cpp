/*
 * Encrypts or decrypts buffers in place with RC4 from OpenSSL's legacy provider. The cipher is
 * fetched once and shared, while each Rc4 object has its own context, whose key stream runs on
 * from one Apply call to the next. If the cipher or a context cannot be had, the object stays
 * without one and Apply returns false.
 */
#include "platform/rc4.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <mutex>

#include "crypto/CryptoLibrary.h"
#include "platform/log.h"

namespace platform {
namespace {

// The library context with the legacy and default providers, made once per
// process and kept for its lifetime; the cipher is fetched once from it.
struct Rc4Library {
  OSSL_LIB_CTX* context = nullptr;
  EVP_CIPHER* cipher = nullptr;
};

const Rc4Library& Library() {
  // A failed load is kept as well: it is logged once and not tried again.
  static const Rc4Library library = [] {
    crypto::ReadyLibrary();
    Rc4Library made;
    made.context = OSSL_LIB_CTX_new();
    // Loading any provider explicitly turns off OpenSSL's automatic default provider for that
    // context, so it is loaded by name too.
    if (made.context && OSSL_PROVIDER_load(made.context, "legacy") &&
        OSSL_PROVIDER_load(made.context, "default"))
      made.cipher = EVP_CIPHER_fetch(made.context, "RC4", nullptr);
    if (!made.cipher)
      PlatformLog(LogLevel::Error, "RC4 is not available: the OpenSSL legacy provider could not be loaded");
    return made;
  }();
  return library;
}

}  // namespace

struct Rc4::Context {
  EVP_CIPHER_CTX* cipher = nullptr;
};

bool Rc4::Available() noexcept { return Library().cipher != nullptr; }

Rc4::Rc4(std::span<const std::uint8_t> key) {
  const Rc4Library& library = Library();
  if (!library.cipher || key.empty() || key.size() > EVP_MAX_KEY_LENGTH) return;
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  if (!cipher) return;
  // The key length is set before the key: RC4's default is 16 bytes.
  if (EVP_EncryptInit_ex2(cipher, library.cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_key_length(cipher, static_cast<int>(key.size())) != 1 ||
      EVP_EncryptInit_ex2(cipher, nullptr, key.data(), nullptr, nullptr) != 1) {
    EVP_CIPHER_CTX_free(cipher);
    return;
  }
  // The wrapper takes over the cipher context; if its allocation gives null, the next line frees
  // the cipher.
  context_ = new (std::nothrow) Context{cipher};
  if (!context_) EVP_CIPHER_CTX_free(cipher);
}

Rc4::~Rc4() {
  if (!context_) return;
  EVP_CIPHER_CTX_free(context_->cipher);
  delete context_;
}

bool Rc4::Apply(std::span<std::uint8_t> bytes) noexcept {
  if (!context_) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // EVP lengths are int, so a very large span goes through in pieces.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, INT_MAX / 2));
    int out = 0;
    if (EVP_EncryptUpdate(context_->cipher, bytes.data() + done, &out, bytes.data() + done, chunk) != 1 ||
        out != chunk)
      return false;
    done += static_cast<std::size_t>(chunk);
  }
  return true;
}

}  // namespace platform
