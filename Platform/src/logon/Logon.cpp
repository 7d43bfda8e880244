// Account verification behind LogonUserW: PAM or a file of salted hashes,
// chosen by the deployment; nothing is accepted when neither is configured.
#include "platform/logon.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <security/pam_appl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "crypto/CryptoLibrary.h"
#include "files/FileCommon.h"
#include "platform/base64.h"
#include "platform/handles.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "platform/unicode.h"

namespace platform {
namespace {

// Checks a user name and password against the backend named in the settings and, when they match,
// hands the caller a token handle. LogonUserW validates its arguments, calls VerifyAccount and
// creates the token only after that succeeds. VerifyAccount runs one check at a time under a
// process-wide lock and passes UTF-8 copies of the name and password to the PAM or the file check.
// MakeCredentialLine writes the colon-separated format that ParseLine reads back, so the two have
// to change together.
constexpr std::u16string_view kLogonKey = u"Logon";
// ParseLine refuses a line below this count, and MakeCredentialLine raises a smaller request to
// it. Raising the constant therefore invalidates stored lines that used fewer rounds.
constexpr unsigned kMinIterations = 100000;
// A line asking for more rounds than this is not a line we wrote; refusing
// it keeps one check from tying up the caller.
constexpr unsigned long kMaxIterations = 10000000;
// Decoded salts and hashes must match these sizes exactly, so changing either one makes existing
// credential lines unreadable.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::string_view kScheme = "pbkdf2-sha256";

std::mutex& VerifyLock() {
  static std::mutex lock;
  return lock;
}

// Wipes a secret held in a std::string once it is no longer needed.
struct SecretString {
  std::string text;
  ~SecretString() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The fallback covers only an absent setting; one that exists but is empty comes back empty.
std::string Setting(std::u16string_view name, std::u16string_view fallback) {
  const auto value = files::PlatformSetting(kLogonKey, name);
  return Utf16ToUtf8(value ? std::u16string_view(*value) : fallback);
}

bool Pbkdf2(std::string_view password, const std::vector<std::uint8_t>& salt, unsigned iterations,
            std::uint8_t (&hash)[kHashBytes]) {
  crypto::ReadyLibrary();
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations),
                           EVP_sha256(), static_cast<int>(kHashBytes), hash) == 1;
}

// ---- The file backend ----------------------------------------------------------------------

struct FileAccount {
  std::string user;
  unsigned iterations = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

// Empty fields are kept, so n separators give n + 1 parts: "a::b" yields "a", "" and "b".
// ParseLine relies on this to count fields.
std::vector<std::string> Split(const std::string& line, char at) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(at, start);
    parts.push_back(line.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::optional<FileAccount> ParseLine(const std::string& line) {
  const std::vector<std::string> parts = Split(line, ':');
  // The fields are user, scheme, rounds, salt and hash. Base64 text has no colon, so a well-formed
  // line splits into exactly five.
  if (parts.size() != 5 || parts[0].empty() || parts[1] != kScheme) return std::nullopt;
  FileAccount account;
  account.user = parts[0];
  char* end = nullptr;
  const unsigned long iterations = std::strtoul(parts[2].c_str(), &end, 10);
  // Trailing characters, as in "100000x", leave *end non-zero. A number too large for strtoul
  // comes back as ULONG_MAX and fails the upper bound.
  if (parts[2].empty() || *end || iterations < kMinIterations || iterations > kMaxIterations)
    return std::nullopt;
  account.iterations = static_cast<unsigned>(iterations);
  // The hash length has to be checked here because VerifyByFile compares kHashBytes bytes without
  // looking at the vector's size.
  if (!Base64Decode(std::string_view(parts[3]), account.salt) ||
      account.salt.size() != kSaltBytes ||
      !Base64Decode(std::string_view(parts[4]), account.hash) || account.hash.size() != kHashBytes)
    return std::nullopt;
  return account;
}

bool VerifyByFile(const std::string& user, const std::string& password) {
  const std::string path = Setting(u"File", u"");
  if (path.empty()) {
    PlatformLog(LogLevel::Error,
                "logon: the credentials file is not named (\"File\" under "
                "HKLM\\Software\\Zanovar\\Platform\\Logon)");
    return false;
  }
  struct stat info {};
  // Write permission for the group or for others is enough to refuse the file: mode 0644 passes,
  // 0664 does not. stat follows symbolic links, so the target's type and mode are what count.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    PlatformLog(LogLevel::Error, "logon: the credentials file " + path +
                                     " is refused: it is missing, not a regular file, or "
                                     "others may write it");
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    PlatformLog(LogLevel::Error, "logon: the credentials file " + path + " cannot be read");
    return false;
  }
  std::string line;
  bool accepted = false;
  for (unsigned number = 1; std::getline(in, line); ++number) {
    // getline removes only the line feed; in a CRLF file the carriage return would otherwise
    // become part of the hash field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::optional<FileAccount> account = ParseLine(line);
    if (!account) {
      PlatformLog(LogLevel::Warning, "logon: line " + std::to_string(number) + " of " + path +
                                         " is not an account line and is skipped");
      continue;
    }
    // Once a line has matched, later ones are still parsed, so malformed ones are reported, but no
    // more hashes are computed. If a user is listed twice, a match on either line is enough.
    if (accepted || account->user != user) continue;
    std::uint8_t hash[kHashBytes] = {};
    // CRYPTO_memcmp takes the same time wherever the first difference lies. A failed derivation
    // leaves the account unaccepted.
    if (Pbkdf2(password, account->salt, account->iterations, hash))
      accepted = CRYPTO_memcmp(hash, account->hash.data(), kHashBytes) == 0;
    // A plain memset on a buffer about to go out of scope could be optimised away; OPENSSL_cleanse
    // is not.
    OPENSSL_cleanse(hash, sizeof hash);
  }
  return accepted;
}

// ---- The PAM backend -----------------------------------------------------------------------

struct Conversation {
  // Borrowed, not owned: the string belongs to VerifyAccount and must outlive the PAM handle.
  const std::string* password;
};

// Answers the password prompt (echo off) with the password and any other
// prompt with nothing; texts are not shown anywhere.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses,
             void* data) {
  if (count <= 0 || !messages || !responses) return PAM_CONV_ERR;
  // PAM takes over the array and each reply string and releases them with free(), hence calloc and
  // strdup instead of new. Zeroed entries leave unanswered prompts with a null reply.
  auto* replies = static_cast<pam_response*>(
      std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  const auto* conversation = static_cast<const Conversation*>(data);
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
      replies[i].resp = ::strdup(conversation->password->c_str());
      if (!replies[i].resp) {
        // On failure *responses is not set, so PAM never sees these copies; the ones made so far
        // are wiped and freed here.
        for (int j = 0; j < i; ++j) {
          if (replies[j].resp) {
            OPENSSL_cleanse(replies[j].resp, std::strlen(replies[j].resp));
            std::free(replies[j].resp);
          }
        }
        std::free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

bool VerifyByPam(const std::string& user, const std::string& password) {
  const std::string service = Setting(u"PamService", u"zanovar-http");
  // A deployment may keep the service's configuration outside /etc/pam.d.
  const std::string folder = Setting(u"PamConfigDir", u"");
  // Both structures must stay alive until pam_end, since PAM calls Converse with a pointer to the
  // first.
  Conversation conversation{&password};
  const pam_conv conv{&Converse, &conversation};
  pam_handle_t* handle = nullptr;
  int status = folder.empty() ? pam_start(service.c_str(), user.c_str(), &conv, &handle)
                              : pam_start_confdir(service.c_str(), user.c_str(), &conv,
                                                  folder.c_str(), &handle);
  if (status != PAM_SUCCESS) {
    PlatformLog(LogLevel::Error, "logon: PAM service " + service + " could not be started");
    return false;
  }
  status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // A correct password is not enough: the account step can still refuse, for example, an expired
  // account. The last status goes to pam_end, which runs whether or not these steps succeed.
  if (status == PAM_SUCCESS) status = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(handle, status);
  return status == PAM_SUCCESS;
}

// A token: an object in the handle table that is never signalled.
class LogonToken final : public KernelObject {
 public:
  // The counter starts at zero and nothing here writes to it, so the descriptor never polls
  // readable. If eventfd fails, fd_ is -1, which valid() reports.
  LogonToken() : fd_(::eventfd(0, EFD_CLOEXEC)) {}
  ~LogonToken() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool valid() const noexcept { return fd_ >= 0; }
  Kind kind() const noexcept override { return Kind::Other; }
  int pollFd() const noexcept override { return fd_; }
  bool acquire() noexcept override { return false; }

 private:
  int fd_;
};

bool g_noBackendLogged = false;

// A fresh registry is a fresh deployment: its first refusal without a
// backend is logged again.
void ForgetNoBackendLogged() { g_noBackendLogged = false; }

}  // namespace

// Fails closed: an unknown backend, a failed lookup or any exception gives false.
bool VerifyAccount(std::u16string_view user, std::u16string_view password) noexcept {
  try {
    const std::string name = Utf16ToUtf8(user);
    // The destructor wipes this copy on every way out, including an exception.
    SecretString secret{Utf16ToUtf8(password)};
    std::lock_guard guard(VerifyLock());
    // The static initialiser registers the hook once per process, on the first check; the comma
    // expression only supplies a value to store.
    static const bool hooked = (AddRegistryResetHook(&ForgetNoBackendLogged), true);
    (void)hooked;
    // The comparison is exact, so "PAM" or "File" counts as no backend.
    const std::string backend = Setting(u"Backend", u"");
    bool accepted = false;
    if (backend == "pam") {
      accepted = VerifyByPam(name, secret.text);
    } else if (backend == "file") {
      accepted = VerifyByFile(name, secret.text);
    } else if (!g_noBackendLogged) {
      // Only this configuration error is limited to one entry; the refusal warning below is logged
      // for each refused attempt.
      g_noBackendLogged = true;
      PlatformLog(LogLevel::Error,
                  "logon: no logon backend is configured (\"Backend\" under "
                  "HKLM\\Software\\Zanovar\\Platform\\Logon); every account is "
                  "refused");
    }
    if (!accepted)
      PlatformLog(LogLevel::Warning, "logon: the account \"" + name + "\" was refused");
    return accepted;
  } catch (...) {
    return false;
  }
}

std::string MakeCredentialLine(std::string_view user, std::string_view password,
                               unsigned iterations) {
  // A colon in the name would shift the fields and a line break would split the entry in two. An
  // empty result means failure, here and below.
  if (user.empty() || user.find_first_of(":\r\n") != std::string_view::npos) return {};
  if (iterations < kMinIterations) iterations = kMinIterations;
  std::vector<std::uint8_t> salt(kSaltBytes);
  crypto::ReadyLibrary();
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  std::uint8_t hash[kHashBytes] = {};
  if (!Pbkdf2(password, salt, iterations, hash)) return {};
  std::string line = std::string(user) + ":" + std::string(kScheme) + ":" +
                     std::to_string(iterations) + ":" + Base64Encode(salt) + ":" +
                     Base64Encode(std::span<const std::uint8_t>(hash, kHashBytes));
  OPENSSL_cleanse(hash, sizeof hash);
  return line;
}

}  // namespace platform

BOOL LogonUserW(LPCWSTR user, LPCWSTR, LPCWSTR password, DWORD logonType, DWORD provider,
                HANDLE* token) noexcept {
  // Cleared before any check, so a caller never finds a stale handle after a failure.
  if (token) *token = nullptr;
  if (!token || !user || logonType != LOGON32_LOGON_NETWORK ||
      provider != LOGON32_PROVIDER_DEFAULT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string_view name(user);
  // A null password is checked as an empty one.
  const std::u16string_view secret =
      password ? std::u16string_view(password) : std::u16string_view();
  // Every refusal gives the same error, whether the password was wrong or no backend is set up;
  // only the log tells them apart.
  if (!platform::VerifyAccount(name, secret)) {
    SetLastError(ERROR_LOGON_FAILURE);
    return FALSE;
  }
  try {
    auto object = std::make_shared<platform::LogonToken>();
    if (!object->valid()) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    HANDLE handle = platform::InsertKernelObject(std::move(object));
    if (!handle) return FALSE;
    *token = handle;
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}
