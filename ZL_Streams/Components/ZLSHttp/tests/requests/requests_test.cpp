#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CZLInetConnection.h"
#include "hold_bound.h"
#include "http_fixture.h"
#include "loopback_sockets.h"
#include "outside_server.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::test::HttpFixture;
using platform::test::LogCapture;
using platform::test::ScopedEnv;
using platform::test::TempDir;

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }
std::u16string Wide(const fs::path& path) { return platform::Utf8ToUtf16(path.string()); }

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
std::string Text(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::uint16_t DeadPort() {
  std::uint16_t port = 0;
  const int fd = platform::test::ListenLoopback(port);
  close(fd);
  return port;
}

std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class RequestsTest : public platform::test::FreshRegistry {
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
  // A connection opened on the fixture's path, retry pauses counted.
  std::unique_ptr<CZLInetConnection> Connection(const std::string& path, const char16_t* user = nullptr,
                                                const char16_t* password = nullptr) {
    auto connection = std::make_unique<CZLInetConnection>();
    connection->SetSleepForTest([this](DWORD) { ++pauses_; });
    EXPECT_EQ(connection->Open(Wide(fixture_.Url(path)).c_str(), user, password), S_OK);
    return connection;
  }

  HttpFixture fixture_;
  TempDir dir_;
  int pauses_ = 0;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(RequestsTest, NothingListeningFailsTheFirstRequestWithinTheConnectLimit) {
  CZLInetConnection connection;
  const std::string url = "http://u:pw@127.0.0.1:" + std::to_string(DeadPort()) + "/a";
  ASSERT_EQ(connection.Open(Wide(url).c_str(), u"user", u"pw-secret"), S_OK);
  EXPECT_TRUE(connection.HasInternetHandle());
  EXPECT_FALSE(connection.HasConnectionHandle());
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection.SendRequest(u"GET", nullptr, 0, nullptr, {}), E_FAIL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
  const std::string error = platform::Utf16ToUtf8(connection.LastError());
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find("pw"), std::string::npos) << error;
  EXPECT_EQ(error.find("u:"), std::string::npos) << error;
  EXPECT_FALSE(log.Contains("pw"));
}

TEST_F(RequestsTest, SendRequestPostsBodyAndHeadersAndAppendsTheAnswer) {
  fixture_.Script("/post", HttpFixture::Answer(200, "OK", {}, "ok"));
  auto connection = Connection("/post");
  std::vector<BYTE> answer = {'x', 'y'};
  ASSERT_EQ(connection->SendRequest(u"POST", reinterpret_cast<const BYTE*>("hello"), 5, &answer,
                                    u"X-A: 1\r\nX-B: 2"),
            S_OK);
  EXPECT_EQ(Text(answer), "xyok");
  EXPECT_TRUE(connection->HasInternetHandle());
  EXPECT_TRUE(connection->HasConnectionHandle());
  const auto requests = fixture_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].version, "HTTP/1.0");
  EXPECT_EQ(requests[0].body, "hello");
  EXPECT_EQ(requests[0].Header("X-A"), "1");
  EXPECT_EQ(requests[0].Header("X-B"), "2");
  EXPECT_EQ(requests[0].Header("User-Agent"), "CZLInetConnection");
  EXPECT_EQ(requests[0].Header("Expect"), "");
}

TEST_F(RequestsTest, WholeBodyWithAndWithoutLength) {
  const std::string big(12000, 'b');
  HttpFixture::Route noLength;
  noLength.body = "no length here";
  noLength.withoutLength = true;
  fixture_.AddRoute("/nolength", noLength);
  HttpFixture::Route large;
  large.body = big;
  fixture_.AddRoute("/big", large);
  for (int round = 0; round < 2; ++round) {
    std::vector<BYTE> a, b;
    EXPECT_EQ(Connection("/nolength")->SendRequest(u"GET", nullptr, 0, &a, {}), S_OK);
    EXPECT_EQ(Text(a), "no length here");
    EXPECT_EQ(Connection("/big")->SendRequest(u"GET", nullptr, 0, &b, {}), S_OK);
    EXPECT_EQ(Text(b), big);
  }
}

TEST_F(RequestsTest, StatusDecidesTheResult) {
  const std::vector<std::pair<int, HRESULT>> cases = {{404, E_FAIL}, {500, E_FAIL}, {204, S_OK}};
  for (const auto& [status, expected] : cases) {
    const std::string path = "/status" + std::to_string(status);
    fixture_.Script(path, HttpFixture::Answer(status, "X", {}, status == 204 ? "" : "page"));
    std::vector<BYTE> answer = {'v'};
    EXPECT_EQ(Connection(path)->SendRequest(u"GET", nullptr, 0, &answer, {}), expected) << status;
    EXPECT_EQ(Text(answer), "v") << status;
  }
}

TEST_F(RequestsTest, CutBodyAndBodyOverTheLimitAppendNothing) {
  HttpFixture::Route cut;
  cut.body = std::string(100, 'c');
  cut.cutAfter = 40;
  fixture_.AddRoute("/cut", cut);
  HttpFixture::Route big;
  big.body = std::string(200, 'd');
  fixture_.AddRoute("/big", big);
  HttpFixture::Route bigNoLength = big;
  bigNoLength.withoutLength = true;
  fixture_.AddRoute("/bignolength", bigNoLength);

  std::vector<BYTE> answer = {'v'};
  EXPECT_EQ(Connection("/cut")->SendRequest(u"GET", nullptr, 0, &answer, {}), E_FAIL);
  EXPECT_EQ(Text(answer), "v");
  for (const char* path : {"/big", "/bignolength"}) {
    auto connection = Connection(path);
    connection->RequestLimits().maxBodyBytes = 100;
    LogCapture log;
    EXPECT_EQ(connection->SendRequest(u"GET", nullptr, 0, &answer, {}), E_FAIL) << path;
    EXPECT_EQ(Text(answer), "v");
    EXPECT_EQ(log.Lines().size(), 1u) << path;
    EXPECT_TRUE(log.Contains("limit"));
  }
}

TEST_F(RequestsTest, VerbAndHeadersFromConfigurationAreChecked) {
  auto connection = Connection("/x");
  const std::u16string nul(u"X-A: a\0b", 8);
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"GET /x HTTP/1.0\r\n", u""}, {u"", u""},         {u"GET", u"NoColon"},
      {u"GET", nul},                 {u"GET", u"X-A: 1\nX-B: 2"}, {u"GET", u"X A: 1"},
      {u"GET", u"X-A: \u4E2D"},
  };
  for (const auto& [verb, headers] : cases)
    EXPECT_EQ(connection->SendRequest(verb.c_str(), nullptr, 0, nullptr, headers),
              E_INVALIDARG)
        << platform::Utf16ToUtf8(verb) << " / " << platform::Utf16ToUtf8(headers);
  EXPECT_TRUE(fixture_.Requests().empty());
}

TEST_F(RequestsTest, BasicCredentialsGoWithTheFirstRequestAndNeverIntoTexts) {
  HttpFixture::Route route;
  route.body = "secret page";
  route.basic = std::make_pair(std::string("user"), std::string("pa:ss"));
  fixture_.AddRoute("/auth", route);
  LogCapture log;
  std::vector<BYTE> answer;
  EXPECT_EQ(Connection("/auth", u"user", u"pa:ss")->SendRequest(u"GET", nullptr, 0, &answer, {}),
            S_OK);
  EXPECT_EQ(Text(answer), "secret page");
  auto requests = fixture_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].Header("Authorization"), "");

  auto wrong = Connection("/auth", u"user", u"wrong:pw");
  EXPECT_EQ(wrong->SendRequest(u"GET", nullptr, 0, &answer, {}), E_FAIL);
  EXPECT_EQ(platform::Utf16ToUtf8(wrong->LastError()).find("wrong:pw"), std::string::npos);
  EXPECT_FALSE(log.Contains("pa:ss"));
  EXPECT_FALSE(log.Contains("wrong:pw"));
}

TEST_F(RequestsTest, RedirectsOnlyToHttp) {
  HttpFixture::Route target;
  target.body = "moved here";
  fixture_.AddRoute("/target", target);
  fixture_.Script("/moved", HttpFixture::Answer(302, "Found", {{"Location", fixture_.Url("/target")}}));
  fixture_.Script("/toftp", HttpFixture::Answer(302, "Found", {{"Location", "ftp://127.0.0.1:1/x"}}));
  std::vector<BYTE> answer;
  EXPECT_EQ(Connection("/moved")->SendRequest(u"GET", nullptr, 0, &answer, {}), S_OK);
  EXPECT_EQ(Text(answer), "moved here");
  answer.clear();
  EXPECT_EQ(Connection("/toftp")->SendRequest(u"GET", nullptr, 0, &answer, {}), E_FAIL);
  EXPECT_TRUE(answer.empty());
}

TEST_F(RequestsTest, ClosedConnectionHandleConnectsAgain) {
  HttpFixture::Route route;
  route.body = "again";
  fixture_.AddRoute("/r", route);
  auto connection = Connection("/r");
  ASSERT_EQ(connection->SendRequest(u"GET", nullptr, 0, nullptr, {}), S_OK);
  EXPECT_TRUE(connection->CloseConnectionHandle());
  EXPECT_FALSE(connection->HasConnectionHandle());
  EXPECT_TRUE(connection->HasInternetHandle());
  std::vector<BYTE> answer;
  EXPECT_EQ(connection->SendRequest(u"GET", nullptr, 0, &answer, {}), S_OK);
  EXPECT_EQ(Text(answer), "again");
  EXPECT_TRUE(connection->HasConnectionHandle());
  EXPECT_TRUE(connection->HasInternetHandle());
}

TEST_F(RequestsTest, CancelFromAnotherThreadEndsASlowRequest) {
  HttpFixture::Route slow;
  slow.body = std::string(100, 's');
  slow.slowPieces = 20;
  slow.pause = std::chrono::milliseconds(150);
  fixture_.AddRoute("/slow", slow);
  auto connection = Connection("/slow");
  auto result = std::async(std::launch::async, [&] {
    return connection->SendRequest(u"GET", nullptr, 0, nullptr, {});
  });
  ASSERT_TRUE(fixture_.WaitForRequests(1));
  connection->Cancel();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), E_ABORT);
  std::vector<BYTE> answer;
  EXPECT_EQ(connection->SendRequest(u"GET", nullptr, 0, &answer, {}), S_OK)
      << "the next request after a cancel";
  EXPECT_EQ(answer.size(), 100u);

  // A close from another thread cancels and frees the handle only afterwards.
  auto closing = std::async(std::launch::async, [&] {
    return connection->SendRequest(u"GET", nullptr, 0, nullptr, {});
  });
  ASSERT_TRUE(fixture_.WaitForRequests(3));
  connection->CloseInternetHandle();
  EXPECT_FALSE(connection->HasConnectionHandle());
  EXPECT_FALSE(connection->HasInternetHandle());
  ASSERT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(closing.get(), E_ABORT);
}

// The pauses between attempts (a local file that cannot be opened here)
// are real waits, unless the owner's stop event is set: a close then never
// waits for them.
TEST_F(RequestsTest, RetryPausesGiveWayToTheStop) {
  fixture_.AddRoute("/up", HttpFixture::Route{});
  const std::u16string unopenable = Wide(dir_ / "no-such-folder" / "f.xml");
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(stop, nullptr);
  CZLInetConnection connection;
  ASSERT_EQ(connection.Open(Wide(fixture_.Url("/up")).c_str(), nullptr, nullptr), S_OK);
  connection.SetCancelEvent(stop);

  // Two pauses of 300 ms each: on a busy machine the wall time only grows.
  const auto paused = std::chrono::steady_clock::now();
  EXPECT_EQ(connection.PutFile(unopenable.c_str()), E_FAIL);
  EXPECT_GE(std::chrono::steady_clock::now() - paused, std::chrono::milliseconds(590));

  ASSERT_TRUE(SetEvent(stop));
  EXPECT_TRUE(platform::test::WaitsWithin(std::chrono::milliseconds(200), [&] {
    EXPECT_EQ(connection.PutFile(unopenable.c_str()), E_FAIL);
  }));
  CloseHandle(stop);

  // A connection without a stop event (a driver's own download) is
  // cancelled: its retries do not pause either.
  CZLInetConnection cancelled;
  ASSERT_EQ(cancelled.Open(Wide(fixture_.Url("/up")).c_str(), nullptr, nullptr), S_OK);
  cancelled.Cancel();
  EXPECT_TRUE(platform::test::WaitsWithin(std::chrono::milliseconds(200), [&] {
    EXPECT_EQ(cancelled.PutFile(unopenable.c_str()), E_FAIL);
  }));
}

TEST_F(RequestsTest, GetFileMakesTheFoldersAndHoldsExactlyTheServedBytes) {
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 7));
  HttpFixture::Route route;
  route.body = bytes;
  fixture_.AddRoute("/f.xml", route);
  const fs::path local = dir_ / "t/x/y/f.xml";
  ASSERT_EQ(Connection("/f.xml")->GetFile(Wide(local).c_str()), S_OK);
  EXPECT_EQ(ReadAll(local), bytes);
  EXPECT_EQ(FolderEntries(local.parent_path()), std::vector<std::string>{"f.xml"});
}

TEST_F(RequestsTest, GetFileReplacesALongerReadOnlyFile) {
  HttpFixture::Route route;
  route.body = "short";
  fixture_.AddRoute("/f.xml", route);
  const fs::path local = dir_ / "f.xml";
  WriteAll(local, std::string(5000, 'L'));
  ASSERT_TRUE(SetFileAttributesW(Wide(local).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(Connection("/f.xml")->GetFile(Wide(local).c_str()), S_OK);
  EXPECT_EQ(ReadAll(local), "short");
  EXPECT_EQ(GetFileAttributesW(Wide(local).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(RequestsTest, FailedDownloadsLeaveThePreviousCopy) {
  fixture_.Script("/f.xml", HttpFixture::Answer(404, "Not Found", {}, "missing"));
  HttpFixture::Route cut;
  cut.body = std::string(100, 'c');
  cut.cutAfter = 40;
  fixture_.AddRoute("/cut.xml", cut);
  HttpFixture::Route big;
  big.body = std::string(50000, 'w');
  fixture_.AddRoute("/big.xml", big);
  const fs::path local = dir_ / "f.xml";
  WriteAll(local, "previous");

  EXPECT_EQ(Connection("/f.xml")->GetFile(Wide(local).c_str()), E_FAIL);
  EXPECT_EQ(Connection("/cut.xml")->GetFile(Wide(local).c_str()), E_FAIL);
  auto failing = Connection("/big.xml");
  int writes = 0;
  failing->SetWriteForTest([&](HANDLE file, LPCVOID data, DWORD size, LPDWORD written) {
    if (++writes >= 2) return FALSE;
    return WriteFile(file, data, size, written, nullptr);
  });
  EXPECT_EQ(failing->GetFile(Wide(local).c_str()), E_FAIL);
  EXPECT_EQ(writes, 4);  // the first piece, then one failing write tried three times
  auto limited = Connection("/big.xml");
  limited->RequestLimits().maxFileBytes = 1000;
  {
    LogCapture log;
    EXPECT_EQ(limited->GetFile(Wide(local).c_str()), E_FAIL);
    EXPECT_EQ(log.Lines().size(), 1u);
  }
  EXPECT_EQ(ReadAll(local), "previous");
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"f.xml"});
}

TEST_F(RequestsTest, PutFileSendsDeleteThenPut) {
  fixture_.Script("/up.xml", HttpFixture::Answer(404, "Not Found"));
  fixture_.Script("/up.xml", HttpFixture::Answer(201, "Created"));
  const fs::path local = dir_ / "up.xml";
  WriteAll(local, "abc");
  ASSERT_EQ(Connection("/up.xml")->PutFile(Wide(local).c_str()), S_OK);
  const auto requests = fixture_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, "abc");
  EXPECT_EQ(requests[1].Header("Content-Length"), "3");
  EXPECT_EQ(requests[1].Header("Expect"), "");
  EXPECT_EQ(requests[1].Header("Authorization"), "");
}

TEST_F(RequestsTest, RefusedPutFails) {
  fixture_.Script("/up.xml", HttpFixture::Answer(204, "No Content"));
  fixture_.Script("/up.xml", HttpFixture::Answer(403, "Forbidden"));
  const fs::path local = dir_ / "up.xml";
  WriteAll(local, "abc");
  EXPECT_EQ(Connection("/up.xml")->PutFile(Wide(local).c_str()), E_FAIL);
}

TEST_F(RequestsTest, PutFileSizes) {
  const std::string big(12000, 'p');
  fixture_.Script("/big.xml", HttpFixture::Answer(404, "Not Found"));
  fixture_.Script("/big.xml", HttpFixture::Answer(200, "OK"));
  WriteAll(dir_ / "big.xml", big);
  ASSERT_EQ(Connection("/big.xml")->PutFile(Wide(dir_ / "big.xml").c_str()), S_OK);
  ASSERT_EQ(fixture_.Requests().size(), 2u);
  EXPECT_EQ(fixture_.Requests()[1].body, big);

  WriteAll(dir_ / "empty.xml", "");
  EXPECT_EQ(Connection("/empty.xml")->PutFile(Wide(dir_ / "empty.xml").c_str()), S_OK);
  EXPECT_EQ(Connection("/missing.xml")->PutFile(Wide(dir_ / "missing.xml").c_str()), S_OK);
  EXPECT_TRUE(fs::exists(dir_ / "missing.xml"));
  EXPECT_EQ(fs::file_size(dir_ / "missing.xml"), 0u);
  EXPECT_EQ(fixture_.Requests().size(), 2u);
}

TEST_F(RequestsTest, EmptyPutWithCredentialsStillSendsBoth) {
  fixture_.Script("/e.xml", HttpFixture::Answer(204, "No Content"));
  fixture_.Script("/e.xml", HttpFixture::Answer(201, "Created"));
  WriteAll(dir_ / "e.xml", "");
  ASSERT_EQ(Connection("/e.xml", u"user", u"pw")->PutFile(Wide(dir_ / "e.xml").c_str()), S_OK);
  const auto requests = fixture_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_NE(requests[0].Header("Authorization"), "");
  EXPECT_NE(requests[1].Header("Authorization"), "");
}

TEST_F(RequestsTest, DeleteFileNeeds2xx) {
  fixture_.Script("/d.xml", HttpFixture::Answer(204, "No Content"));
  fixture_.Script("/d.xml", HttpFixture::Answer(404, "Not Found"));
  auto connection = Connection("/d.xml");
  EXPECT_EQ(connection->DeleteFile(), S_OK);
  EXPECT_EQ(connection->DeleteFile(), E_FAIL);
  const auto requests = fixture_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "DELETE");
}

TEST_F(RequestsTest, SystemProxyCarriesTheRequestUnlessBypassed) {
  platform::test::OutsideServer proxy = platform::test::OutsideServer::Proxy();
  ZL_START_OR_SKIP(proxy);
  HttpFixture::Route route;
  route.body = "through";
  fixture_.AddRoute("/p", route);
  auto configure = [&](const std::u16string& bypass) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform\\Internet", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD enable = 1;
    RegSetValueExW(key, u"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), 4);
    const std::u16string server = u"ftp=127.0.0.1:1 http=127.0.0.1:" + Wide(std::to_string(proxy.Port()));
    RegSetValueExW(key, u"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>((server.size() + 1) * 2));
    RegSetValueExW(key, u"ProxyBypass", 0, REG_SZ, reinterpret_cast<const BYTE*>(bypass.c_str()),
                   static_cast<DWORD>((bypass.size() + 1) * 2));
    RegCloseKey(key);
  };
  configure(u"<local>");
  std::vector<BYTE> answer;
  auto viaProxy = Connection("/p");
  EXPECT_TRUE(viaProxy->UseProxy());
  ASSERT_EQ(viaProxy->SendRequest(u"GET", nullptr, 0, &answer, {}), S_OK)
      << platform::Utf16ToUtf8(viaProxy->LastError()) << proxy.Output();
  EXPECT_EQ(Text(answer), "through");
  ASSERT_EQ(fixture_.Requests().size(), 1u);
  EXPECT_NE(fixture_.Requests()[0].Header("Via"), "");

  configure(u"localhost;127.0.0.1");
  ASSERT_EQ(Connection("/p")->SendRequest(u"GET", nullptr, 0, nullptr, {}), S_OK);
  ASSERT_EQ(fixture_.Requests().size(), 2u);
  EXPECT_EQ(fixture_.Requests()[1].Header("Via"), "");
}

}  // namespace
