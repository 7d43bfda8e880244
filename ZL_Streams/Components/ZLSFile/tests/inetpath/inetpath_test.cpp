// The file stream with internet paths: an "http://" read path on the HTTP
// fixture (the document at open and at each interval, nothing but a status
// after a failed download, the staging file, credentials that never show,
// Close during a slow download, Close between two polls beside Close of a
// stream reading a file, Close with a staging file that cannot be deleted)
// and an "ftp://" write path on pyftpdlib.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "CZLFileChangeWatcher.h"
#include "file_fixture.h"
#include "http_fixture.h"
#include "outside_server.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "test_support.h"
#include "hold_bound.h"

namespace zlsfile_test {
namespace {

using platform::test::HttpFixture;
using platform::test::OutsideServer;
using platform::test::ScopedEnv;

std::mutex logLock;
std::vector<std::string> logLines;

void RecordLog(platform::LogLevel, std::string_view text) {
  std::lock_guard<std::mutex> guard(logLock);
  logLines.emplace_back(text);
}

class InetPathFixture : public FileFixture {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ftp_proxy", "FTP_PROXY", "no_proxy",
                             "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    FileFixture::SetUp();
    {
      std::lock_guard<std::mutex> guard(logLock);
      logLines.clear();
    }
    previousLog_ = platform::SetPlatformLogSink(&RecordLog);
  }
  void TearDown() override {
    FileFixture::TearDown();
    platform::SetPlatformLogSink(previousLog_);
    env_.clear();
  }
  std::u16string Url(const std::string& path, const std::string& credentials = "") const {
    return platform::Utf8ToUtf16(http_.Url(path, credentials));
  }
  // The status texts raised on the notification targets so far.
  std::vector<std::string> NotifiedStatuses() const {
    std::vector<std::string> texts;
    for (const NotifiedEvent& event : notified_.Events())
      if (event.code == DISPID_ZLSE_ONSTATUS && event.param.vt == VT_BSTR)
        texts.push_back(platform::Utf16ToUtf8(Text(event.param.bstrVal)));
    return texts;
  }
  static std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> guard(logLock);
    return logLines;
  }

  // A route serving `body`.
  static HttpFixture::Route Body(std::string body) {
    HttpFixture::Route route;
    route.body = std::move(body);
    return route;
  }

  HttpFixture http_;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  platform::PlatformLogSink previousLog_ = nullptr;
};

TEST_F(InetPathFixture, TheDocumentComesAtOpenAndAtEachIntervalThroughAStagingFile) {
  http_.AddRoute("/feed.xml", Body("<feed>1</feed>"));
  ASSERT_EQ(SetReadPath(Url("/feed.xml")), S_OK);
  ASSERT_EQ(stream_->put_ReadInterval(1), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(WaitForDeliveries(2));
  for (const Delivery& delivery : Deliveries()) {
    EXPECT_EQ(delivery.bytes, "<feed>1</feed>");
    EXPECT_EQ(delivery.address, Url("/feed.xml"));
  }
  platform::Bstr local;
  ASSERT_EQ(stream_->get_ReadLocalPath(local.Out()), S_OK);
  const std::filesystem::path staging(platform::Utf16ToUtf8(Text(local.Get())));
  EXPECT_TRUE(staging.filename().string().starts_with("ZLS"));
  EXPECT_EQ(staging.extension(), ".tmp");
  EXPECT_TRUE(std::filesystem::exists(staging));
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_FALSE(std::filesystem::exists(staging));
  ASSERT_EQ(stream_->get_ReadLocalPath(local.Out()), S_OK);
  EXPECT_EQ(Text(local.Get()), u"");
}

// A host that answers 503 delivers nothing (not the previous copy again):
// each failed run raises one status, the first failure of a run at once.
TEST_F(InetPathFixture, AFailedDownloadDeliversNothingAndRaisesOneStatusPerRun) {
  http_.AddRoute("/feed.xml", Body("<feed>1</feed>"));
  const std::string unavailable =
      HttpFixture::Answer(503, "Service Unavailable", {}, "<html>maintenance</html>");
  // Two polls of two attempts each fail, the third poll succeeds.
  for (int attempt = 0; attempt < 4; ++attempt) http_.Script("/feed.xml", unavailable);
  ASSERT_EQ(SetReadPath(Url("/feed.xml")), S_OK);
  ASSERT_EQ(stream_->put_ReadInterval(1), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  EXPECT_GE(http_.Requests().size(), 5u);
  EXPECT_EQ(Deliveries()[0].bytes, "<feed>1</feed>");
  std::vector<std::string> statuses = NotifiedStatuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_NE(statuses[0].find("FILE download"), std::string::npos) << statuses[0];
  EXPECT_NE(statuses[0].find("503"), std::string::npos) << statuses[0];

  // A new failure after a good download is raised at once again, and its
  // poll delivers nothing.
  http_.Script("/feed.xml", unavailable);
  http_.Script("/feed.xml", unavailable);
  ASSERT_TRUE(Eventually([&] { return NotifiedStatuses().size() == 2; }));
  EXPECT_EQ(DeliveryCount(), 1u);
}

// While failures last, they are raised at most once per report interval.
TEST_F(InetPathFixture, AHostThatStaysDownIsReportedOncePerInterval) {
  const std::string unavailable = HttpFixture::Answer(503, "Service Unavailable", {}, "");
  for (int attempt = 0; attempt < 6; ++attempt) http_.Script("/feed.xml", unavailable);
  file_->SetFailureReportIntervalForTest(60000);
  ASSERT_EQ(SetReadPath(Url("/feed.xml")), S_OK);
  ASSERT_EQ(stream_->put_ReadInterval(1), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  // Three polls (the third poll's second attempt is the sixth request).
  ASSERT_TRUE(http_.WaitForRequests(6));
  ASSERT_TRUE(Eventually([&] { return file_->PassesForTest() >= 3; }));
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(DeliveryCount(), 0u);
  EXPECT_EQ(NotifiedStatuses().size(), 1u);
}

TEST_F(InetPathFixture, CredentialsReachTheServerButNoTextOfTheStream) {
  HttpFixture::Route route = Body("<secret-feed/>");
  route.basic = std::make_pair("reader", "s3cr3t-pw");
  http_.AddRoute("/feed.xml", route);
  ASSERT_EQ(SetReadPath(Url("/feed.xml")), S_OK);
  platform::Bstr user(u"reader"), password(u"s3cr3t-pw");
  ASSERT_EQ(stream_->put_ReadUser(user.Get()), S_OK);
  ASSERT_EQ(stream_->put_ReadPassword(password.Get()), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  EXPECT_EQ(Deliveries()[0].bytes, "<secret-feed/>");
  platform::Bstr configuration;
  ASSERT_EQ(stream_->get_Configuration(configuration.Out()), S_OK);
  EXPECT_EQ(platform::Utf16ToUtf8(Text(configuration.Get())).find("s3cr3t"), std::string::npos);
  ASSERT_EQ(stream_->Close(), S_OK);
  for (const std::string& text : Statuses()) EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  for (const NotifiedEvent& event : notified_.Events())
    EXPECT_EQ(platform::Utf16ToUtf8(event.address).find("s3cr3t"), std::string::npos);
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos);
}

TEST_F(InetPathFixture, AnAddressWithUserInfoIsShownWithoutIt) {
  http_.AddRoute("/feed.xml", Body("<feed/>"));
  ASSERT_EQ(SetReadPath(Url("/feed.xml", "u:pw")), S_OK);
  ASSERT_EQ(SetWritePath(PathOf("out.xml")), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  EXPECT_EQ(Deliveries()[0].address, Url("/feed.xml"));
  platform::Bstr configuration;
  ASSERT_EQ(stream_->get_Configuration(configuration.Out()), S_OK);
  EXPECT_EQ(Text(configuration.Get()),
            u"In: " + Url("/feed.xml") + u", Out: " + PathOf("out.xml") + u", Secs: 0");
}

TEST_F(InetPathFixture, CloseEndsASlowDownload) {
  HttpFixture::Route route = Body(std::string(4000, 'x'));
  route.slowPieces = 200;
  route.pause = std::chrono::milliseconds(100);
  http_.AddRoute("/slow.xml", route);
  ASSERT_EQ(SetReadPath(Url("/slow.xml")), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(http_.WaitForRequests(1));
  EXPECT_TRUE(platform::test::WaitsWithin(std::chrono::seconds(5),
                                          [&] { EXPECT_EQ(stream_->Close(), S_OK); }));
  EXPECT_EQ(DeliveryCount(), 0u);
}

// A server that sends half its answer and then holds the rest keeps the
// transfer waiting on its socket with nothing arriving. A driver's
// Disconnect closes its streams one after the other, so each close must end
// its transfer at once, not at the transfer's next look at the stop: the
// streams are closed newest first, each then waiting the longest for a look
// of its own.
TEST_F(InetPathFixture, ClosesDuringDownloadsTheServerHoldsMidBodyTakeUnderATenthOfASecond) {
  HttpFixture::Route route = Body(std::string(4000, 'x'));
  route.slowPieces = 2;
  // Longer than any bound here; the pause ends when the fixture stops.
  route.pause = std::chrono::seconds(60);
  http_.AddRoute("/held.xml", route);
  std::atomic<DWORD> halves[2] = {0, 0};
  std::vector<FileStream> streams(2);
  for (size_t i = 0; i < streams.size(); ++i) {
    FileStream& made = streams[i];
    made = i == 0 ? FileStream{stream_, file_} : MakeFileStream();
    ASSERT_TRUE(made.stream);
    made.object->SetSleepForTest({});
    std::atomic<DWORD>& written = halves[i];
    made.object->SetTransferSetupForTest([&written](CZLInetConnection& transfer) {
      transfer.SetWriteForTest([&written](HANDLE file, LPCVOID bytes, DWORD count, LPDWORD done) {
        const BOOL ok = WriteFile(file, bytes, count, done, nullptr);
        written.fetch_add(count);
        return ok;
      });
    });
    const platform::Bstr path(Url("/held.xml"));
    ASSERT_EQ(made.stream->put_ReadPath(path.Get()), S_OK);
    ASSERT_EQ(made.stream->Open(), S_OK);
    ASSERT_TRUE(Eventually([&] { return written.load() >= 2000; }));
  }
  EXPECT_TRUE(platform::test::WaitsWithin(std::chrono::milliseconds(100), [&] {
    for (size_t i = streams.size(); i-- > 0;) {
      EXPECT_EQ(streams[i].stream->Close(), S_OK);
    }
  }));
  for (const std::atomic<DWORD>& written : halves) EXPECT_EQ(written.load(), 2000u);
  EXPECT_EQ(DeliveryCount(), 0u);
}

// An open stream waiting for its next pass closes at once, whatever it
// reads: a driver closes eight of them on Disconnect. A file waits for its
// interval and its watcher, a URL between two polls.
enum class ReadFrom { kFile, kUrl };

class CloseOfAnOpenStream : public InetPathFixture,
                            public ::testing::WithParamInterface<ReadFrom> {};

TEST_P(CloseOfAnOpenStream, TakesUnderHalfASecond) {
  // The real pauses, not the fixture's counted ones.
  file_->SetSleepForTest({});
  if (GetParam() == ReadFrom::kFile) {
    Store("a.xml", "one");
    ASSERT_EQ(SetReadPath(PathOf("a.xml")), S_OK);
  } else {
    http_.AddRoute("/feed.xml", Body("<feed>1</feed>"));
    ASSERT_EQ(SetReadPath(Url("/feed.xml")), S_OK);
  }
  ASSERT_EQ(stream_->put_ReadInterval(30), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  ASSERT_TRUE(Eventually([&] { return file_->PassesForTest() >= 1; }));
  EXPECT_TRUE(platform::test::WaitsWithin(std::chrono::milliseconds(500),
                                          [&] { EXPECT_EQ(stream_->Close(), S_OK); }));
  EXPECT_EQ(CZLFileChangeWatcher::RunningThreads(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, CloseOfAnOpenStream,
                         ::testing::Values(ReadFrom::kFile, ReadFrom::kUrl),
                         [](const ::testing::TestParamInfo<ReadFrom>& info) {
                           return info.param == ReadFrom::kFile ? "File" : "Url";
                         });

// A staging file that cannot be deleted (held by another program) is left
// behind and forgotten, and Close does not wait out the delete's retries:
// their pauses end on the stop Close has already set. A folder of the same
// name stands in for the held file, as DeleteFile never removes a folder.
TEST_F(InetPathFixture, CloseDoesNotWaitOnAStagingFileThatCannotBeDeleted) {
  // The real pauses, not the fixture's counted ones.
  file_->SetSleepForTest({});
  http_.AddRoute("/feed.xml", Body("<feed>1</feed>"));
  ASSERT_EQ(SetReadPath(Url("/feed.xml")), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(WaitForDeliveries(1));
  ASSERT_TRUE(Eventually([&] { return file_->PassesForTest() >= 1; }));
  platform::Bstr local;
  ASSERT_EQ(stream_->get_ReadLocalPath(local.Out()), S_OK);
  const std::filesystem::path staging(platform::Utf16ToUtf8(Text(local.Get())));
  ASSERT_FALSE(staging.empty());
  ASSERT_TRUE(std::filesystem::remove(staging));
  ASSERT_TRUE(std::filesystem::create_directory(staging));
  { std::ofstream(staging / "held") << "held"; }

  EXPECT_TRUE(platform::test::WaitsWithin(std::chrono::milliseconds(500),
                                          [&] { EXPECT_EQ(stream_->Close(), S_OK); }));
  EXPECT_TRUE(std::filesystem::exists(staging / "held"));
  EXPECT_EQ(stream_->get_ReadLocalPath(local.Out()), S_OK);
  EXPECT_EQ(Text(local.Get()), u"");
  std::error_code ignored;
  std::filesystem::remove_all(staging, ignored);
}

TEST_F(InetPathFixture, AnHttpsPathIsALocalPathThatCannotBeOpened) {
  ASSERT_EQ(SetReadPath(u"https://127.0.0.1:1/feed.xml"), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  platform::Bstr local;
  ASSERT_EQ(stream_->get_ReadLocalPath(local.Out()), S_OK);
  EXPECT_EQ(Text(local.Get()), u"");
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(DeliveryCount(), 0u);
}

TEST_F(InetPathFixture, AnFtpWritePathHoldsTheLastBlock) {
  platform::test::TempDir root;
  OutsideServer server = OutsideServer::FtpServer(root.path(), "feeder", "pa55");
  ZL_START_OR_SKIP(server);
  const std::u16string url =
      u"ftp://127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(server.Port())) + u"/out/a.xml";
  ASSERT_EQ(SetWritePath(url), S_OK);
  platform::Bstr user(u"feeder"), password(u"pa55");
  ASSERT_EQ(stream_->put_WriteUser(user.Get()), S_OK);
  ASSERT_EQ(stream_->put_WritePassword(password.Get()), S_OK);
  ASSERT_EQ(stream_->put_EnableRx(VARIANT_FALSE), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_EQ(stream_->Write(Bytes("first")), S_OK);
  ASSERT_EQ(stream_->Write(Bytes("last")), S_OK);
  std::ifstream in(root / "out" / "a.xml", std::ios::binary);
  std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(held, "last");
}

TEST_F(InetPathFixture, AnUploadTheServerRefusesFailsAfterOneRetry) {
  platform::test::TempDir root;
  OutsideServer server = OutsideServer::FtpServer(root.path(), "feeder", "pa55");
  ZL_START_OR_SKIP(server);
  // A regular file where the folder should be makes the server refuse.
  { std::ofstream(root / "out") << "a regular file"; }
  const std::u16string url =
      u"ftp://127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(server.Port())) + u"/out/a.xml";
  ASSERT_EQ(SetWritePath(url), S_OK);
  platform::Bstr user(u"feeder"), password(u"pa55");
  ASSERT_EQ(stream_->put_WriteUser(user.Get()), S_OK);
  ASSERT_EQ(stream_->put_WritePassword(password.Get()), S_OK);
  ASSERT_EQ(stream_->put_EnableRx(VARIANT_FALSE), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_EQ(stream_->Write(Bytes("abc")), E_FAIL);
}

}  // namespace
}  // namespace zlsfile_test
