/*
 * Serves the CryptoAPI calls for MD5 hashing and RC4 encryption on top of OpenSSL. A caller
 * acquires the provider token, creates a hash, feeds it data, then reads the digest or derives a
 * key from it; the key encrypts or decrypts buffers in place. Hash and key objects live in two
 * process-wide tables, each behind its own mutex, and callers hold only numbers. Reading the
 * digest or deriving a key finishes the hash, after which it takes no more data. Failures return
 * FALSE and set the last error.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <mutex>

#include "convert/CoreBridge.h"
#include "crypto/CryptoLibrary.h"
#include "platform/rc4.h"
#include "platform/wincrypt.h"

namespace platform {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One hash. Until finished is set, the running state is in context; from then on value holds the
// digest and serves all later reads, because the context is finalised only once.
struct HashObject {
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context;
  unsigned char value[EVP_MAX_MD_SIZE] = {};
  unsigned int size = 0;
  bool finished = false;
};

// Handles are numbers looked up under a lock, so a stale or forged handle
// fails cleanly instead of reaching freed memory.
class HashTable {
 public:
  HCRYPTHASH Add(std::unique_ptr<HashObject> hash) {
    std::lock_guard lock(mutex_);
    // Numbers only go up, so a destroyed handle does not come to name a newer hash. Counting
    // starts above 0, which CryptCreateHash leaves in the caller's variable on failure.
    const HCRYPTHASH handle = next_++;
    hashes_.emplace(handle, std::move(hash));
    return handle;
  }
  template <typename Fn>
  bool With(HCRYPTHASH handle, Fn&& fn) {
    std::lock_guard lock(mutex_);
    const auto it = hashes_.find(handle);
    if (it == hashes_.end()) return false;
    // Runs under the lock, so the hash cannot be removed meanwhile. The mutex is not recursive: fn
    // must not call this table again.
    fn(*it->second);
    return true;
  }
  bool Remove(HCRYPTHASH handle) {
    std::lock_guard lock(mutex_);
    return hashes_.erase(handle) > 0;
  }

 private:
  std::mutex mutex_;
  HCRYPTHASH next_ = 0x1000;
  std::map<HCRYPTHASH, std::unique_ptr<HashObject>> hashes_;
};

HashTable& Hashes() {
  // Built on first use; the language runs this initialisation once even when threads race to it.
  static HashTable table;
  return table;
}

// Key handles beside the hash handles, each with its own cipher context.
// A key is used under the table's lock, so two threads never interleave one
// key stream.
class KeyTable {
 public:
  HCRYPTKEY Add(std::unique_ptr<Rc4> key) {
    std::lock_guard lock(mutex_);
    const HCRYPTKEY handle = next_++;
    keys_.emplace(handle, std::move(key));
    return handle;
  }
  template <typename Fn>
  bool With(HCRYPTKEY handle, Fn&& fn) {
    std::lock_guard lock(mutex_);
    const auto it = keys_.find(handle);
    if (it == keys_.end()) return false;
    fn(*it->second);
    return true;
  }
  bool Remove(HCRYPTKEY handle) {
    // Declared before the lock and so destroyed after it: the cipher is freed with the table
    // already unlocked.
    std::unique_ptr<Rc4> removed;
    std::lock_guard lock(mutex_);
    const auto it = keys_.find(handle);
    if (it == keys_.end()) return false;
    removed = std::move(it->second);
    keys_.erase(it);
    return true;
  }

 private:
  std::mutex mutex_;
  // Starts well above the hash handles. 0x100000 - 0x1000 leaves room for 1,044,480 hashes before
  // the ranges meet; until then a handle given to the wrong table is not found.
  HCRYPTKEY next_ = 0x100000;
  std::map<HCRYPTKEY, std::unique_ptr<Rc4>> keys_;
};

KeyTable& Keys() {
  static KeyTable table;
  return table;
}

// The one key length the system uses, in bytes.
constexpr std::size_t kRc4KeyBytes = 7;

// The provider is stateless: any non-zero token will do.
constexpr HCRYPTPROV kProvider = 0xC0DE;

BOOL Fail(DWORD error) {
  convert::SetLastWin32Error(error);
  return FALSE;
}

// The NTE_ codes and E_FAIL are HRESULTs; the cast keeps their bits for the DWORD last error.
BOOL Fail(HRESULT error) { return Fail(static_cast<DWORD>(error)); }

}  // namespace
}  // namespace platform

using platform::Fail;

BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR /*container*/, LPCWSTR /*provider*/,
                          DWORD /*provType*/, DWORD /*flags*/) noexcept {
  if (!prov) return Fail(ERROR_INVALID_PARAMETER);
  *prov = platform::kProvider;
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) noexcept {
  if (prov != platform::kProvider) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash) noexcept {
  if (!hash) return Fail(ERROR_INVALID_PARAMETER);
  *hash = 0;
  if (prov != platform::kProvider) return Fail(ERROR_INVALID_HANDLE);
  if (algorithm != CALG_MD5) return Fail(NTE_BAD_ALGID);
  // No keyed hash is offered, so a key is refused in the same way as an unknown flag.
  if (key != 0 || flags != 0) return Fail(NTE_BAD_FLAGS);
  platform::crypto::ReadyLibrary();
  // The function is noexcept: an allocation failure that got past this block would end the
  // process.
  try {
    auto object = std::make_unique<platform::HashObject>();
    object->context.reset(EVP_MD_CTX_new());
    if (!object->context || EVP_DigestInit_ex(object->context.get(), EVP_md5(), nullptr) != 1)
      return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *hash = platform::Hashes().Add(std::move(object));
    return TRUE;
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD /*flags*/) noexcept {
  // Null data is accepted with length 0; the call then only checks the handle and the hash's
  // state.
  if (!data && length) return Fail(ERROR_INVALID_PARAMETER);
  bool finished = false;
  const bool found = platform::Hashes().With(hash, [&](platform::HashObject& h) {
    // Copied out so that the error is set after the lock is released.
    finished = h.finished;
    if (!finished && length) EVP_DigestUpdate(h.context.get(), data, length);
  });
  if (!found) return Fail(ERROR_INVALID_HANDLE);
  if (finished) return Fail(NTE_BAD_HASH_STATE);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length,
                       DWORD flags) noexcept {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  if (param != HP_HASHVAL && param != HP_HASHSIZE && param != HP_ALGID)
    return Fail(NTE_BAD_TYPE);
  DWORD error = ERROR_SUCCESS;
  const bool found = platform::Hashes().With(hash, [&](platform::HashObject& h) {
    // An MD5 digest is 16 bytes; the size and the algorithm are each one 4-byte DWORD.
    const DWORD needed = param == HP_HASHVAL ? 16u : 4u;
    // Without a buffer the call reports the size and succeeds, and the hash stays open for more
    // data.
    if (!data) {
      *length = needed;
      return;
    }
    // A short buffer also learns the needed size, and since the hash is not finished yet, the
    // caller can simply retry.
    if (*length < needed) {
      *length = needed;
      error = ERROR_MORE_DATA;
      return;
    }
    *length = needed;
    if (param == HP_HASHSIZE || param == HP_ALGID) {
      const DWORD value = param == HP_HASHSIZE ? 16u : CALG_MD5;
      // Low byte first and one byte at a time, so data need not be aligned: 16 is written as 10 00
      // 00 00 in hexadecimal.
      for (int i = 0; i < 4; ++i) data[i] = static_cast<BYTE>(value >> (8 * i));
      return;
    }
    if (!h.finished) {
      EVP_DigestFinal_ex(h.context.get(), h.value, &h.size);
      h.finished = true;
    }
    for (unsigned i = 0; i < 16; ++i) data[i] = h.value[i];
  });
  if (!found) return Fail(ERROR_INVALID_HANDLE);
  if (error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) noexcept {
  return platform::Hashes().Remove(hash) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID algorithm, HCRYPTHASH hash, DWORD flags,
                    HCRYPTKEY* key) noexcept {
  if (!key) return Fail(ERROR_INVALID_PARAMETER);
  *key = 0;
  if (prov != platform::kProvider) return Fail(ERROR_INVALID_HANDLE);
  if (algorithm != CALG_RC4) return Fail(NTE_BAD_ALGID);
  // 56 bits are the 7 bytes of kRc4KeyBytes; no other length can be asked for.
  if (flags != CRYPT_KEYLENGTH_56) return Fail(NTE_BAD_FLAGS);
  if (!platform::Rc4::Available()) return Fail(NTE_BAD_ALGID);
  unsigned char value[16] = {};
  const bool found = platform::Hashes().With(hash, [&](platform::HashObject& h) {
    // A hash already read through CryptGetHashParam works too: value still holds its digest, so
    // the derived key is the same.
    if (!h.finished) {
      EVP_DigestFinal_ex(h.context.get(), h.value, &h.size);
      h.finished = true;
    }
    for (unsigned i = 0; i < 16; ++i) value[i] = h.value[i];
  });
  if (!found) return Fail(NTE_BAD_HASH);
  try {
    auto cipher = std::make_unique<platform::Rc4>(std::span<const std::uint8_t>(value, platform::kRc4KeyBytes));
    // The digest copy is wiped as soon as the cipher has taken its key. The handler below repeats
    // this for an exception thrown before this line.
    OPENSSL_cleanse(value, sizeof value);
    if (!cipher->Valid()) return Fail(NTE_BAD_ALGID);
    *key = platform::Keys().Add(std::move(cipher));
    return TRUE;
  } catch (...) {
    OPENSSL_cleanse(value, sizeof value);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

namespace {

// Serves both directions, since RC4 XORs a key stream into the data and the same step undoes it.
// Each call carries on the stream where the last one on that key ended, so bytes must be decrypted
// in the order they were encrypted.
BOOL ApplyKey(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD length) noexcept {
  // A call with final set is refused, so callers pass FALSE even for their last piece.
  if (final || flags != 0) return Fail(NTE_BAD_FLAGS);
  if (hash != 0) return Fail(NTE_BAD_HASH);
  if (!data && length) return Fail(ERROR_INVALID_PARAMETER);
  bool applied = true;
  const bool found = platform::Keys().With(key, [&](platform::Rc4& cipher) {
    applied = cipher.Apply(std::span<std::uint8_t>(data, length));
  });
  if (!found) return Fail(NTE_BAD_KEY);
  if (!applied) return Fail(E_FAIL);
  return TRUE;
}

}  // namespace

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length, DWORD bufferLength) noexcept {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  // A stream cipher: the output is as long as the input.
  if (data && *length > bufferLength) return Fail(ERROR_MORE_DATA);
  return ApplyKey(key, hash, final, flags, data, *length);
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length) noexcept {
  if (!length) return Fail(ERROR_INVALID_PARAMETER);
  return ApplyKey(key, hash, final, flags, data, *length);
}

BOOL CryptDestroyKey(HCRYPTKEY key) noexcept {
  return platform::Keys().Remove(key) ? TRUE : Fail(NTE_BAD_KEY);
}
