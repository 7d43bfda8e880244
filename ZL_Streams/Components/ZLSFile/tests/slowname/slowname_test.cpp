// The internet client against a name server that answers late: a file
// stream reading an "http://" path whose host name the server holds until
// the test lets it answer, and a request of the client the HTTP stream uses,
// are closed or cancelled during the look-up, and come back while it is
// still held. libcurl looks names up on a thread of its
// own, which the platform's resolver hook does not reach: the program runs
// with a late getaddrinfo preloaded (SlowNameServer), and only names under
// its test suffix are late.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CZLInetConnection.h"
#include "file_fixture.h"
#include "http_fixture.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "slow_name_server.h"
#include "test_support.h"

namespace zlsfile_test {
namespace {

using platform::test::HttpFixture;
using platform::test::ScopedEnv;
using platform::test::SlowNameServer;

const bool preloaded = SlowNameServer::Preload(ZL_SLOW_GETADDRINFO);

// Longer than any case: the look-ups answer when the test lets them.
constexpr auto kLookUp = std::chrono::seconds(60);
// The threads a closed transfer leaves end once the name server has
// answered; the bound only ends a case whose threads never do.
constexpr auto kThreadsGone = std::chrono::seconds(10);

std::mutex logLock;
std::vector<std::string> logLines;

void RecordLog(platform::LogLevel, std::string_view text) {
  std::lock_guard<std::mutex> guard(logLock);
  logLines.emplace_back(text);
}

class SlowNameFixture : public FileFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(preloaded) << "the late getaddrinfo is not preloaded";
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    FileFixture::SetUp();
    {
      std::lock_guard<std::mutex> guard(logLock);
      logLines.clear();
    }
    previousLog_ = platform::SetPlatformLogSink(&RecordLog);
    HttpFixture::Route route;
    route.body = "<feed>1</feed>";
    http_.AddRoute("/feed.xml", route);
    threadsBefore_ = SlowNameServer::ThreadCount();
  }
  void TearDown() override {
    FileFixture::TearDown();
    platform::SetPlatformLogSink(previousLog_);
    env_.clear();
  }
  // The fixture's document under the late name.
  std::u16string SlowUrl() const {
    return platform::Utf8ToUtf16("http://feed" + std::string(SlowNameServer::kSuffix) + ":" +
                                 std::to_string(http_.Port()) + "/feed.xml");
  }
  static bool Logged(const std::string& part) {
    std::lock_guard<std::mutex> guard(logLock);
    for (const std::string& line : logLines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // Whether the process is back to the threads it had before the test,
  // within `bound`.
  bool ThreadsBack(std::chrono::milliseconds bound) const {
    return Eventually([&] { return SlowNameServer::ThreadCount() <= threadsBefore_; },
                      static_cast<int>(bound.count()));
  }

  HttpFixture http_;
  int threadsBefore_ = 0;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  platform::PlatformLogSink previousLog_ = nullptr;
};

// The late name answers in the end, and the document comes.
TEST_F(SlowNameFixture, AStreamReadsOnceTheNameAnswers) {
  SlowNameServer names(kLookUp);
  ASSERT_EQ(SetReadPath(SlowUrl()), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(names.WaitUntilWaiting(1, std::chrono::seconds(5)));
  names.Release();
  ASSERT_TRUE(WaitForDeliveries(1));
  EXPECT_EQ(Deliveries().front().bytes, "<feed>1</feed>");
  EXPECT_EQ(stream_->Close(), S_OK);
}

TEST_F(SlowNameFixture, AStreamClosedDuringTheLookUpReturnsAtOnceAndLeavesNoThread) {
  SlowNameServer names(kLookUp);
  ASSERT_EQ(SetReadPath(SlowUrl()), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_TRUE(names.WaitUntilWaiting(1, std::chrono::seconds(5)));
  EXPECT_EQ(stream_->Close(), S_OK);
  // Back with the look-up still held, and no thread given up for it.
  EXPECT_EQ(names.Waiting(), 1);
  EXPECT_FALSE(Logged("abandoned"));
  EXPECT_EQ(DeliveryCount(), 0u);
  // The resolver's thread ends on its own once the name server answers.
  names.Release();
  ASSERT_TRUE(names.WaitUntilNoneWaits(std::chrono::seconds(5)));
  EXPECT_TRUE(ThreadsBack(kThreadsGone))
      << SlowNameServer::ThreadCount() << " threads, " << threadsBefore_ << " before";
}

// The client every HTTP stream's request and every driver's download goes
// through: a cancel during the look-up ends the request at once.
TEST_F(SlowNameFixture, ARequestCancelledDuringTheLookUpEndsAtOnce) {
  SlowNameServer names(kLookUp);
  CZLInetConnection client;
  ASSERT_EQ(client.Open(SlowUrl().c_str(), nullptr, nullptr), S_OK);
  std::packaged_task<HRESULT()> request([&client] {
    std::vector<BYTE> body;
    return client.SendRequest(u"GET", nullptr, 0, &body, u"");
  });
  std::future<HRESULT> answered = request.get_future();
  std::thread requesting(std::move(request));
  ASSERT_TRUE(names.WaitUntilWaiting(1, std::chrono::seconds(5)));
  client.Cancel();
  // The request comes back while its look-up is still held.
  const bool ended = answered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_EQ(names.Waiting(), 1);
  names.Release();
  requesting.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(answered.get(), E_ABORT);
  client.CloseInternetHandle();
  ASSERT_TRUE(names.WaitUntilNoneWaits(std::chrono::seconds(5)));
  EXPECT_TRUE(ThreadsBack(kThreadsGone));
}

}  // namespace
}  // namespace zlsfile_test
