// Account checks for peers that log in with a user name and a password
// (HTTP Basic). The accounts are not this machine's logins unless the
// administrator says so: the backend is chosen under
// HKLM\Software\Zanovar\Platform\Logon:
//   "Backend" "pam"  - PAM with the service named by "PamService"
//                      (default "zanovar-http"), so the administrator's PAM
//                      configuration decides which accounts may log in
//                      ("PamConfigDir" names a folder to read the service
//                      from in place of /etc/pam.d; the PAM library
//                      keeps about 100 bytes per check on that path);
//   "Backend" "file" - the file named by "File", one line per account:
//                      user:pbkdf2-sha256:<iterations>:<salt>:<hash>
//                      (salt and hash in Base64);
//   anything else    - every account is refused.
// No password, hash or token is ever logged.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_LOGON_NETWORK = 3;
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

// Network logons with the default provider only (else FALSE with
// ERROR_INVALID_PARAMETER); the domain is ignored. An accepted account gives
// TRUE and a token handle that stands for nothing and is closed with
// CloseHandle; a refused one FALSE with ERROR_LOGON_FAILURE.
BOOL LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD provider,
                HANDLE* token) noexcept;

namespace platform {

// True when the configured backend accepts the account. Calls are
// serialised; a refusal logs the user name once.
bool VerifyAccount(std::u16string_view user, std::u16string_view password) noexcept;

// The credentials-file line for an account: a fresh 16-byte salt and
// PBKDF2-HMAC-SHA256 over `iterations` rounds (at least 100,000 are
// used). Empty when the user name holds ':' or a line break, or on failure.
std::string MakeCredentialLine(std::string_view user, std::string_view password,
                               unsigned iterations = 100000);

}  // namespace platform
