// The CryptoAPI shapes the system uses for hashing and the payload cipher. The provider context is a
// token that always succeeds; hashes are computed by OpenSSL.
#pragma once

#include "platform/types.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using ALG_ID = UINT;

constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD CRYPT_NEWKEYSET = 0x8;
constexpr DWORD CRYPT_SILENT = 0x40;
constexpr ALG_ID CALG_MD5 = 0x8003;
constexpr ALG_ID CALG_RC4 = 0x6801;
constexpr DWORD HP_ALGID = 0x1;
constexpr DWORD HP_HASHVAL = 0x2;
constexpr DWORD HP_HASHSIZE = 0x4;

inline constexpr const char16_t MS_DEF_PROV_W[] = u"Microsoft Base Cryptographic Provider v1.0";

constexpr HRESULT NTE_BAD_HASH = MakeHResult(0x80090002u);
constexpr HRESULT NTE_BAD_ALGID = MakeHResult(0x80090008u);
constexpr HRESULT NTE_BAD_HASH_STATE = MakeHResult(0x8009000Cu);
constexpr HRESULT NTE_BAD_FLAGS = MakeHResult(0x80090009u);
constexpr HRESULT NTE_BAD_TYPE = MakeHResult(0x8009000Au);
constexpr HRESULT NTE_BAD_UID = MakeHResult(0x80090001u);

BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider,
                          DWORD provType, DWORD flags) noexcept;
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) noexcept;
BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash) noexcept;
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) noexcept;
// HP_HASHVAL finishes the hash: later CryptHashData calls fail with
// NTE_BAD_HASH_STATE. A short buffer fails with ERROR_MORE_DATA and the size.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length,
                       DWORD flags) noexcept;
BOOL CryptDestroyHash(HCRYPTHASH hash) noexcept;

// RC4 keys for the stream payload format. Only CALG_RC4 with a 56-bit key
// (0x00380000 in the upper half of `flags`) is made: the key is the first 7
// bytes of the hash value, unsalted. Each key handle is one continuous key
// stream; only non-final blocks (`final` FALSE) are taken. Without the
// cipher CryptDeriveKey fails with NTE_BAD_ALGID.
constexpr DWORD CRYPT_KEYLENGTH_56 = 0x00380000;
constexpr HRESULT NTE_BAD_KEY = MakeHResult(0x80090003u);
BOOL CryptDeriveKey(HCRYPTPROV prov, ALG_ID algorithm, HCRYPTHASH hash, DWORD flags,
                    HCRYPTKEY* key) noexcept;
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length, DWORD bufferLength) noexcept;
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length) noexcept;
BOOL CryptDestroyKey(HCRYPTKEY key) noexcept;
