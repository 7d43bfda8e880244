// The PAM backend against the matrix module of PAM's test wrapper package
// (a password file of its own), with the service read from a folder of the
// test. Skipped with its reason where the module is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/logon.h"
#include "platform/registry.h"
#include "registry_support.h"

namespace {

namespace fs = std::filesystem;

// Switches the logon check to PAM through registry values and a generated service file, then
// compares accepted with refused accounts. SetUp writes the password file and the service file
// that refers to it, then the values that lead the backend to both. The test drives VerifyAccount
// and LogonUserW over that one setup and searches the captured log for the password at the end.
constexpr char kMatrix[] = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

void SetLogonValue(const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform\\Logon", 0, nullptr,
                            0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and counts the terminating null: "pam" is 4 units, so 8 bytes.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

class PamLogon : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body too, so nothing below
    // runs without the module.
    if (!fs::exists(kMatrix))
      GTEST_SKIP() << "the PAM matrix module is not installed (" << kMatrix
                   << ", Debian package libpam-wrapper)";
    const fs::path services = Home() / "pam.d";
    fs::create_directories(services);
    const fs::path passdb = Home() / "matrix.passwd";
    // The third field ties the account to one service and must equal the name of the file in
    // pam.d. The temporary stream closes at the end of the statement, so the text is written
    // before any logon reads it.
    std::ofstream(passdb) << "matrixuser:matrixpass:zanovar-http\n";
    std::ofstream(services / "zanovar-http")
        << "auth required " << kMatrix << " passdb=" << passdb.string() << "\n"
        << "account required " << kMatrix << " passdb=" << passdb.string() << "\n";
    SetLogonValue(u"Backend", u"pam");
    SetLogonValue(u"PamConfigDir", services.u16string());
  }
};

TEST_F(PamLogon, TheServicesAccountIsAcceptedAndAnyOtherRefused) {
  platform::test::LogCapture log;
  EXPECT_TRUE(platform::VerifyAccount(u"matrixuser", u"matrixpass"));
  EXPECT_FALSE(platform::VerifyAccount(u"matrixuser", u"other"));
  EXPECT_FALSE(platform::VerifyAccount(u"stranger", u"matrixpass"));
  HANDLE token = nullptr;
  EXPECT_FALSE(LogonUserW(u"matrixuser", nullptr, u"wrong", LOGON32_LOGON_NETWORK,
                          LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);
  // Another service name finds no configuration: refused.
  SetLogonValue(u"PamService", u"not-configured");
  // The same pair was accepted above, so only the changed service name can cause this refusal.
  EXPECT_FALSE(platform::VerifyAccount(u"matrixuser", u"matrixpass"));
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("matrixpass"), std::string::npos);
}

}  // namespace
