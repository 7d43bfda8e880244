#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/internet.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

using platform::SystemProxySettings;
using platform::test::LogCapture;
using platform::test::ScopedEnv;

class ProxySettingsTest : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ftp_proxy", "FTP_PROXY", "no_proxy",
                             "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  void TearDown() override {
    env_.clear();
    FreshRegistry::TearDown();
  }
  void Set(const char* name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  HKEY Key() {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform\\Internet", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  static void SetText(HKEY key, const char16_t* name, const std::u16string& text) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }
  static void SetDword(HKEY key, const char16_t* name, DWORD value) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof(value)),
              ERROR_SUCCESS);
  }
  static SystemProxySettings Read() {
    SystemProxySettings settings;
    settings.accessType = 99;
    EXPECT_EQ(platform::ReadSystemProxySettings(settings), S_OK);
    return settings;
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(ProxySettingsTest, RegistryKeyGivesEveryValueAndHidesTheEnvironment) {
  Set("http_proxy", "http://127.0.0.9:1/");
  HKEY key = Key();
  SetDword(key, u"ProxyEnable", 1);
  SetText(key, u"ProxyServer", u"http=127.0.0.1:3128;ftp=127.0.0.1:2121");
  SetText(key, u"ProxyBypass", u"<local> *.lan");
  RegCloseKey(key);
  const SystemProxySettings settings = Read();
  EXPECT_EQ(settings.accessType, INTERNET_OPEN_TYPE_PROXY);
  EXPECT_EQ(settings.proxy, u"http=127.0.0.1:3128;ftp=127.0.0.1:2121");
  EXPECT_EQ(settings.bypass, u"<local> *.lan");
}

TEST_F(ProxySettingsTest, ProxyEnableZeroIsDirectAndAnEmptyKeyIgnoresTheEnvironment) {
  Set("http_proxy", "127.0.0.9:1");
  HKEY key = Key();
  RegCloseKey(key);
  EXPECT_EQ(Read().accessType, INTERNET_OPEN_TYPE_DIRECT);
  key = Key();
  SetDword(key, u"ProxyEnable", 0);
  SetText(key, u"ProxyServer", u"127.0.0.1:3128");
  RegCloseKey(key);
  const SystemProxySettings settings = Read();
  EXPECT_EQ(settings.accessType, INTERNET_OPEN_TYPE_DIRECT);
  EXPECT_EQ(settings.proxy, u"127.0.0.1:3128");
}

TEST_F(ProxySettingsTest, ValueOfTheWrongTypeIsUnexpectedWithOneLogLine) {
  HKEY key = Key();
  SetText(key, u"ProxyEnable", u"secret-looking-1");
  RegCloseKey(key);
  LogCapture log;
  SystemProxySettings settings;
  EXPECT_EQ(platform::ReadSystemProxySettings(settings), E_UNEXPECTED);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains("ProxyEnable"));
  EXPECT_FALSE(log.Contains("secret-looking-1"));
}

TEST_F(ProxySettingsTest, EnvironmentWithoutTheKey) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    DWORD access;
    std::u16string proxy, bypass;
  };
  const std::vector<Case> cases = {
      {{}, INTERNET_OPEN_TYPE_DIRECT, u"", u""},
      {{{"http_proxy", "http://u:p@127.0.0.1:3128/"}},
       INTERNET_OPEN_TYPE_PROXY, u"http=127.0.0.1:3128", u""},
      {{{"HTTP_PROXY", "127.0.0.1:3128"}, {"FTP_PROXY", "ftp://127.0.0.2:2121"}},
       INTERNET_OPEN_TYPE_PROXY, u"http=127.0.0.1:3128;ftp=127.0.0.2:2121", u""},
      {{{"http_proxy", "127.0.0.1:3128"}, {"no_proxy", "localhost,.lan"}},
       INTERNET_OPEN_TYPE_PROXY, u"http=127.0.0.1:3128", u"localhost;*.lan"},
      {{{"http_proxy", "127.0.0.1:3128"}, {"NO_PROXY", "*"}}, INTERNET_OPEN_TYPE_DIRECT, u"", u""},
      {{{"no_proxy", "localhost"}}, INTERNET_OPEN_TYPE_DIRECT, u"", u""},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    for (const auto& [name, value] : c.env) scoped.push_back(std::make_unique<ScopedEnv>(name, value));
    LogCapture log;
    const SystemProxySettings settings = Read();
    const std::string label = c.env.empty() ? "nothing" : c.env.front().second;
    EXPECT_EQ(settings.accessType, c.access) << label;
    EXPECT_EQ(settings.proxy, c.proxy) << label;
    EXPECT_EQ(settings.bypass, c.bypass) << label;
    EXPECT_EQ(platform::Utf16ToUtf8(settings.proxy).find("u:p"), std::string::npos);
    EXPECT_FALSE(log.Contains("u:p"));
  }
}

}  // namespace
