// The stream core's payload cipher (see _InitEncryption in the header).
#include "CZLStreamCore.h"

#include <utility>

// Zeroing each handle as it is destroyed makes a repeated call harmless. Both callers hold
// cipherLock_, so no cipher call can be using a key that goes away.
void CZLStreamCore::DestroyKeys() noexcept {
  for (HCRYPTKEY* key : {&rxKey_, &txKey_})
    if (*key) CryptDestroyKey(std::exchange(*key, 0));
}

// Old keys go first, so switching encryption off leaves none behind and returns S_FALSE. Each
// direction derives its own key from the same hash input, because RC4 keeps a running position per
// key.
HRESULT CZLStreamCore::_InitEncryption() {
  bool made = true;
  {
    CZLCritSecLock lock(cipherLock_);
    DestroyKeys();
    if (encrypted_ == VARIANT_FALSE) return S_FALSE;
    // An empty or missing key hashes zero bytes.
    const BYTE* text = reinterpret_cast<const BYTE*>(sessionKey_.Get());
    // Counts bytes, not characters: a five-character key hashes 10 bytes, without the terminator.
    const DWORD length = sessionKey_.Get() ? SysStringLen(sessionKey_.Get()) * sizeof(OLECHAR) : 0;
    for (auto [prov, key] : {std::pair{rxProv_, &rxKey_}, std::pair{txProv_, &txKey_}}) {
      HCRYPTHASH hash = 0;
      if (!prov || !CryptCreateHash(prov, CALG_MD5, 0, 0, &hash)) {
        made = false;
        break;
      }
      made = CryptHashData(hash, text, length, 0) &&
             CryptDeriveKey(prov, CALG_RC4, hash, CRYPT_KEYLENGTH_56, key);
      CryptDestroyHash(hash);
      if (!made) break;
    }
    // If the second key fails, the first is dropped too, so one direction never works alone.
    if (!made) DestroyKeys();
  }
  if (made) return S_OK;
  // Raised after the lock's scope ends, so event handlers don't run under cipherLock_.
  FireStatus(E_FAIL, u"Encryption Initialization Failure");
  return E_FAIL;
}

// Works in place and advances the key's RC4 stream, so bytes must pass through in wire order and
// once only. S_FALSE means encryption is off and the buffer is untouched.
HRESULT CZLStreamCore::ApplyCipher(bool send, BYTE* bytes, ULONG count) noexcept {
  if (!bytes) return E_INVALIDARG;
  bool applied = false;
  {
    CZLCritSecLock lock(cipherLock_);
    if (encrypted_ == VARIANT_FALSE) return S_FALSE;
    DWORD length = count;
    if (send)
      applied = txKey_ && CryptEncrypt(txKey_, 0, FALSE, 0, bytes, &length, count);
    else
      applied = rxKey_ && CryptDecrypt(rxKey_, 0, FALSE, 0, bytes, &length);
  }
  if (applied) return S_OK;
  FireStatus(E_FAIL, send ? u"Data Encryption" : u"Data Decryption");
  return E_FAIL;
}

HRESULT CZLStreamCore::_Encrypt(BYTE* bytes, ULONG count) { return ApplyCipher(true, bytes, count); }

HRESULT CZLStreamCore::_Decrypt(BYTE* bytes, ULONG count) { return ApplyCipher(false, bytes, count); }
