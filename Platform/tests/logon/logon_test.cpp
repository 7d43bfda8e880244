// The logon check over a fresh registry: the file backend with a credentials
// file made by MakeCredentialLine, what is refused and how, and that no
// password ever reaches the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/handles.h"
#include "platform/logon.h"
#include "platform/registry.h"
#include "registry_support.h"

namespace {

namespace fs = std::filesystem;
using platform::test::FreshRegistry;
using platform::test::LogCapture;

// Sets up two accounts in a credentials file, points the registry's Logon key at it, and checks
// both ways into the logon check, LogonUserW and VerifyAccount. Tests vary one thing at a time
// from that working state: the password, the file's mode or content, or the backend's name. Most
// also capture the log, to look for the expected message and for passwords that must not be there.
// The last test needs no fixture, as it only examines the text MakeCredentialLine returns.
constexpr char kPassword[] = "s3cret-Pa55";

// ASSERT_EQ leaves only this helper when it fails, not the calling test: the failure is recorded,
// the value is not written, and the caller goes on.
void SetLogonValue(const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform\\Logon", 0, nullptr,
                            0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

class LogonCheck : public FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    file_ = Home() / "credentials";
    Write({platform::MakeCredentialLine("user", kPassword),
           platform::MakeCredentialLine("other", "another password")});
    SetLogonValue(u"Backend", u"file");
    SetLogonValue(u"File", file_.u16string());
  }
  // Replaces the whole file, so a test can change the accounts without touching the registry. The
  // mode is set on each call because truncating an existing file keeps its old mode, and chmod,
  // unlike the mode given at creation, is not reduced by the umask.
  void Write(const std::vector<std::string>& lines, mode_t mode = 0600) {
    std::ofstream out(file_, std::ios::trunc);
    for (const std::string& line : lines) out << line << "\n";
    out.close();
    ::chmod(file_.c_str(), mode);
  }
  static BOOL LogOn(const char16_t* user, const char16_t* password, HANDLE* token,
                    DWORD type = LOGON32_LOGON_NETWORK) {
    return LogonUserW(user, u"DOMAIN", password, type, LOGON32_PROVIDER_DEFAULT, token);
  }
  // Besides the right password this looks for "wrong", the bad password the table below tries. A
  // log message that used that word for any other reason would fail here too.
  static void ExpectNoSecret(const LogCapture& log) {
    for (const std::string& line : log.Lines()) {
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
      EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
    }
  }

  fs::path file_;
};

TEST_F(LogonCheck, TheRightPasswordGivesATokenAndAnythingElseIsALogonFailure) {
  LogCapture log;
  HANDLE token = nullptr;
  ASSERT_TRUE(LogOn(u"user", u"s3cret-Pa55", &token));
  ASSERT_NE(token, nullptr);
  EXPECT_TRUE(CloseHandle(token));
  // The first close ended the handle, so closing it again must report failure.
  EXPECT_FALSE(CloseHandle(token));

  struct Case {
    const char16_t* user;
    const char16_t* password;
  };
  // Four ways to fail share one error code: a wrong password, an unknown name, an empty password,
  // and an existing account with the password of another. A caller can't tell from the code
  // whether the name exists.
  for (const Case& c : {Case{u"user", u"wrong"}, Case{u"nobody", u"s3cret-Pa55"},
                        Case{u"user", u""}, Case{u"other", u"s3cret-Pa55"}}) {
    // Starts as a non-null value, so the null found after the call proves that a refused logon
    // clears the token itself.
    token = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(LogOn(c.user, c.password, &token));
    EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);
    EXPECT_EQ(token, nullptr);
  }
  EXPECT_TRUE(log.Contains("\"nobody\" was refused"));
  ExpectNoSecret(log);

  // Name and password are right here, so the error can only come from the logon type, and in the
  // next call from the provider 3.
  EXPECT_FALSE(LogOn(u"user", u"s3cret-Pa55", &token, LOGON32_LOGON_INTERACTIVE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(LogonUserW(u"user", nullptr, u"s3cret-Pa55", LOGON32_LOGON_NETWORK, 3, &token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // ERROR_LOGON_FAILURE is 1326, or 0x52E, and the macro puts it into the low 16 bits below
  // 0x80070000.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE), static_cast<HRESULT>(0x8007052E));
}

TEST_F(LogonCheck, AFileOthersMayWriteIsRefusedAndABadLineIsSkipped) {
  {
    LogCapture log;
    // 0622 adds write permission for group and others to 0600. The line itself is valid, so the
    // mode alone must cause the refusal.
    Write({platform::MakeCredentialLine("user", kPassword)}, 0622);
    EXPECT_FALSE(platform::VerifyAccount(u"user", u"s3cret-Pa55"));
    EXPECT_TRUE(log.Contains("others may write"));
  }
  {
    LogCapture log;
    Write({platform::MakeCredentialLine("first", "one"), "user:pbkdf2-sha256:5:AAAA:BBBB",
           platform::MakeCredentialLine("user", kPassword)});
    EXPECT_TRUE(platform::VerifyAccount(u"first", u"one"));
    EXPECT_TRUE(platform::VerifyAccount(u"user", u"s3cret-Pa55"));
    // Lines are counted from 1, and only the bad one may be named.
    EXPECT_TRUE(log.Contains("line 2 of"));
    EXPECT_FALSE(log.Contains("line 1 of"));
    EXPECT_FALSE(log.Contains("line 3 of"));
    ExpectNoSecret(log);
  }
  // A folder in place of the file is no file.
  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_FALSE(platform::VerifyAccount(u"user", u"s3cret-Pa55"));
}

TEST_F(LogonCheck, WithoutABackendEveryAccountIsRefusedAndThatIsLoggedOnce) {
  SetLogonValue(u"Backend", u"");
  LogCapture log;
  EXPECT_FALSE(platform::VerifyAccount(u"user", u"s3cret-Pa55"));
  EXPECT_FALSE(platform::VerifyAccount(u"user", u"s3cret-Pa55"));
  SetLogonValue(u"Backend", u"ldap");
  EXPECT_FALSE(platform::VerifyAccount(u"user", u"s3cret-Pa55"));
  // Counts over all three refusals, including the one after the value changed to "ldap": changing
  // from one unusable backend to another must not repeat the message.
  size_t told = 0;
  for (const std::string& line : log.Lines())
    if (line.find("no logon backend is configured") != std::string::npos) ++told;
  EXPECT_EQ(told, 1u);
  ExpectNoSecret(log);
}

TEST(CredentialLine, HoldsASaltedSlowHashAndRefusesNamesThatWouldBreakTheFile) {
  // "!" is no letter of the salt's and hash's encoding: "pw" alone turns up
  // in them by chance about once in sixty lines.
  const std::string line = platform::MakeCredentialLine("user", "pw!");
  // rfind with position 0 can match only at the very start, so this is a prefix test. The name,
  // the scheme and the iteration count come first, then the salt and hash.
  EXPECT_EQ(line.rfind("user:pbkdf2-sha256:100000:", 0), 0u) << line;
  EXPECT_EQ(line.find("pw!"), std::string::npos) << line;
  EXPECT_NE(line, platform::MakeCredentialLine("user", "pw!"));  // a fresh salt each time
  // A colon separates the fields and a newline the accounts, so either one inside a name would
  // shift what is read back. The empty string is the sign of refusal.
  EXPECT_TRUE(platform::MakeCredentialLine("a:b", "pw").empty());
  EXPECT_TRUE(platform::MakeCredentialLine("a\nb", "pw").empty());
  EXPECT_TRUE(platform::MakeCredentialLine("", "pw").empty());
}

}  // namespace
