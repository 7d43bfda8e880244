#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CZLInetConnection.h"
#include "InetProxy.h"
#include "InetUrl.h"
#include "SplitText.h"
#include "loopback_sockets.h"
#include "platform/internet.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

using platform::test::ScopedEnv;

// Every test runs with a fresh registry and none of the proxy variables.
class InetTest : public platform::test::FreshRegistry {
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

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

struct UrlCase {
  std::u16string url;
  DWORD service;
  std::u16string host;
  WORD port;
  bool named;
  std::u16string path;
  std::string wire;
};

TEST_F(InetTest, UrlsCrackIntoServiceHostPortAndPath) {
  const std::vector<UrlCase> cases = {
      {u"http://127.0.0.1:8080/feeds/a.xml", 3, u"127.0.0.1", 8080, true, u"/feeds/a.xml",
       "/feeds/a.xml"},
      {u"HTTP://Host/a", 3, u"Host", 80, false, u"/a", "/a"},
      {u"ftp://h/a/b/c.xml", 1, u"h", 21, false, u"/a/b/c.xml", "/a/b/c.xml"},
      {u"ftp://h/a\\b\\c.xml", 1, u"h", 21, false, u"/a/b/c.xml", "/a/b/c.xml"},
      {u"http://h/dir%2Ffeed%2Exml", 3, u"h", 80, false, u"/dir/feed.xml", "/dir/feed.xml"},
      {u"http://h/a%20b.xml", 3, u"h", 80, false, u"/a b.xml", "/a%20b.xml"},
      {u"http://h/a b.xml", 3, u"h", 80, false, u"/a b.xml", "/a%20b.xml"},
      {u"http://h/%E9t%E9.xml", 3, u"h", 80, false, u"/\u00E9t\u00E9.xml", "/%E9t%E9.xml"},
      {u"http://h/\u00E9t\u00E9.xml", 3, u"h", 80, false, u"/\u00E9t\u00E9.xml", "/%E9t%E9.xml"},
      {u"http://h/a?x=1#frag", 3, u"h", 80, false, u"/a?x=1", "/a?x=1"},
      {u"http://h", 3, u"h", 80, false, u"/", "/"},
      {u"http://u:pw@h/a", 3, u"h", 80, false, u"/a", "/a"},
  };
  for (const UrlCase& c : cases) {
    const std::string label = platform::Utf16ToUtf8(c.url);
    CZLInetConnection connection;
    ASSERT_EQ(connection.Open(c.url.c_str(), nullptr, nullptr), S_OK) << label;
    EXPECT_EQ(connection.Service(), c.service) << label;
    EXPECT_EQ(connection.HostName(), c.host) << label;
    EXPECT_EQ(connection.Port(), c.port) << label;
    EXPECT_EQ(connection.UrlNamesPort(), c.named) << label;
    EXPECT_EQ(connection.UrlPath(), c.path) << label;
    InetUrl cracked;
    ASSERT_EQ(CrackInetUrl(c.url, cracked), S_OK) << label;
    EXPECT_EQ(cracked.wirePath, c.wire) << label;
    EXPECT_EQ(WireUrl(cracked).find('@'), std::string::npos) << label;
  }
}

TEST_F(InetTest, UrlsThatAreRefused) {
  const std::vector<std::pair<std::u16string, HRESULT>> cases = {
      {u"https://h/a", E_INVALIDARG},        {u"file:///feeds/a.xml", E_INVALIDARG},
      {u"gopher://h/", E_INVALIDARG},        {u"", E_INVALIDARG},
      {u"h/a", E_INVALIDARG},                {u"http://h:0/", E_INVALIDARG},
      {u"http://h:70000/", E_INVALIDARG},    {u"http://h/a%0D%0AX:%20y", E_INVALIDARG},
      {u"http://h/%00", E_INVALIDARG},       {u"http://h/a\r\nX: y", E_INVALIDARG},
      {u"http://h/\u4E2D.xml", E_INVALIDARG},
      {u"http://h/" + std::u16string(2100, u'a'), E_UNEXPECTED},
  };
  for (const auto& [url, expected] : cases) {
    CZLInetConnection connection;
    EXPECT_EQ(connection.Open(url.c_str(), nullptr, nullptr), expected)
        << platform::Utf16ToUtf8(url.substr(0, 40));
    EXPECT_FALSE(connection.HasInternetHandle());
  }
}

TEST_F(InetTest, OpenMakesOnlyTheInternetHandleAndAnswersTheAccessors) {
  CZLInetConnection connection;
  EXPECT_EQ(connection.Service(), INTERNET_SERVICE_FTP);
  EXPECT_EQ(connection.Port(), 0);
  EXPECT_FALSE(connection.HasInternetHandle());
  ASSERT_EQ(connection.Open(u"http://127.0.0.1:9/x", u"", u""), S_OK);
  EXPECT_TRUE(connection.HasInternetHandle());
  EXPECT_FALSE(connection.HasConnectionHandle());
  EXPECT_EQ(connection.Url(), u"http://127.0.0.1:9/x");
  connection.SetPort(8081);
  EXPECT_EQ(connection.Port(), 8081);
  EXPECT_EQ(connection.GetSchemePrefix(), u"http://");
  EXPECT_EQ(connection.RemoveDir(), E_NOTIMPL);
  EXPECT_EQ(connection.Rename(u"http://127.0.0.1:9/y"), E_NOTIMPL);
  EXPECT_TRUE(connection.CloseInternetHandle());
  EXPECT_FALSE(connection.HasInternetHandle());
  EXPECT_EQ(connection.Connect(), E_HANDLE);
}

TEST_F(InetTest, HttpOperationsOnAnFtpUrlSendNothing) {
  CZLInetConnection connection;
  ASSERT_EQ(connection.Open(u"ftp://127.0.0.1:9/x", nullptr, nullptr), S_OK);
  platform::test::TempDir dir;
  const std::u16string local = platform::Utf8ToUtf16((dir / "f").string());
  EXPECT_EQ(connection.GetFile(local.c_str()), E_FAIL);
  EXPECT_EQ(connection.PutFile(local.c_str()), E_FAIL);
  EXPECT_EQ(connection.DeleteFile(), E_FAIL);
  std::vector<BYTE> answer;
  EXPECT_EQ(connection.SendRequest(u"GET", nullptr, 0, &answer, {}), E_FAIL);
  EXPECT_FALSE(connection.HasConnectionHandle());
}

TEST_F(InetTest, ProxyIsChosenForTheConnectionsOwnScheme) {
  struct Case {
    DWORD access;
    std::u16string list, http, ftp;
  };
  const std::vector<Case> cases = {
      {INTERNET_OPEN_TYPE_PROXY, u"A:8080", u"http://A:8080", u"ftp://A:8080"},
      {INTERNET_OPEN_TYPE_PROXY, u"ftp=A:21 http=B:80", u"http://B:80", u"ftp://A:21"},
      {INTERNET_OPEN_TYPE_PROXY, u"FTP=A:21;HTTP=B:80", u"http://B:80", u"ftp://A:21"},
      {INTERNET_OPEN_TYPE_PROXY, u"http=B:80", u"http://B:80", u""},
      {INTERNET_OPEN_TYPE_PROXY, u"ftp=A:21 https=C:443", u"", u"ftp://A:21"},
      {INTERNET_OPEN_TYPE_PROXY, u"ftp=A:21 D:3128", u"http://D:3128", u"ftp://A:21"},
      {INTERNET_OPEN_TYPE_PROXY, u"http=http://B:80", u"http://B:80", u""},
      {INTERNET_OPEN_TYPE_DIRECT, u"A:8080", u"", u""},
      {INTERNET_OPEN_TYPE_PROXY, u"", u"", u""},
  };
  for (const Case& c : cases) {
    const std::string label = platform::Utf16ToUtf8(c.list);
    EXPECT_EQ(ChooseProxy(c.access, c.list, u"http://"), c.http) << label;
    EXPECT_EQ(ChooseProxy(c.access, c.list, u"ftp://"), c.ftp) << label;
  }
}

TEST_F(InetTest, BypassListMatchesHosts) {
  const std::vector<std::tuple<std::u16string, std::u16string, bool>> cases = {
      {u"<local>", u"feedhost", true},      {u"<local>", u"feed.example", false},
      {u"*.lan", u"Scores.LAN", true},      {u"*.lan", u"lan", false},
      {u"10.1.*", u"10.1.2.3", true},       {u"10.1.*", u"10.2.1.1", false},
      {u"127.0.0.1", u"127.0.0.1", true},   {u"127.0.0.1", u"127.0.0.10", false},
      {u"a;<local> *.lan", u"x.lan", true}, {u"", u"feedhost", false},
      {u"feed?.example", u"feed1.example", true},
  };
  for (const auto& [bypass, host, expected] : cases)
    EXPECT_EQ(BypassMatches(bypass, host), expected)
        << platform::Utf16ToUtf8(bypass) << " / " << platform::Utf16ToUtf8(host);
}

TEST_F(InetTest, SettingsFeedTheConnectionsProxy) {
  ScopedEnv http("http_proxy", "http://u:p@127.0.0.1:3128/");
  ScopedEnv ftp("ftp_proxy", "127.0.0.1:2121");
  ScopedEnv no("no_proxy", "localhost");
  CZLInetConnection connection;
  ASSERT_EQ(connection.Open(u"http://h/a", nullptr, nullptr), S_OK);
  EXPECT_TRUE(connection.UseProxy());
  EXPECT_EQ(connection.ProxyText(), u"http://127.0.0.1:3128");
  EXPECT_EQ(connection.ProxyBypass(), u"localhost");
}

TEST_F(InetTest, SplitTextCutsAtEverySeparator) {
  using Pieces = std::vector<std::u16string>;
  EXPECT_EQ(SplitText(u"a;;b", u";", false), (Pieces{u"a", u"b"}));
  EXPECT_EQ(SplitText(u"a;;b", u";", true), (Pieces{u"a", u"", u"b"}));
  EXPECT_EQ(SplitText(u";a;", u";", true), (Pieces{u"", u"a", u""}));
  EXPECT_EQ(SplitText(u"", u";", false), Pieces{});
  EXPECT_EQ(SplitText(u"", u";", true), Pieces{u""});
  EXPECT_EQ(SplitText(u"GET  /x\tHTTP/1.0", u" \t", false), (Pieces{u"GET", u"/x", u"HTTP/1.0"}));
}

}  // namespace
