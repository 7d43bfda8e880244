// Stopping the TSN driver while something of its connection waits: its
// team list's download for a web host whose name the name server holds,
// and the feed's open against a host on 127.0.0.1 that drops every
// connect, with Disconnect landing anywhere in the first millisecond after
// the connection is ready, or with the open parked past its checks for a
// stop. Each Disconnect comes back while what it waits on is still held,
// abandons no thread, opens nothing and, once the look-ups end, leaves no
// thread behind.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "CTSNDriver.h"
#include "call_on_own_thread.h"
#include "driver_test_support.h"
#include "fake_clock.h"
#include "loopback_sockets.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "slow_names.h"
#include "test_support.h"
#include "tsn_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using driverframework_test::CountOf;
using driverframework_test::ReturnsWhileHeld;
using driverframework_test::SlowNames;
using driverframework_test::ThreadCount;
using platform::Bstr;
using platform::ComPtr;

// Past CallOnOwnThread::kHangBound: a stop that waited for the look-up or
// the connect would still be waiting when the test asks.
constexpr DWORD kStopBoundMs = 60000;

// A thread given up on ends the test on the spot.
[[maybe_unused]] const bool kAbortOnAbandon = setenv("ZL_ABORT_ON_ABANDON", "1", 0) == 0;

class TSNStopping : public tsn_test::TsnTest {
 protected:
  TSNStopping()
      : TsnTest({SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE, ZLSHTTP_MODULE}) {}
  void TearDown() override {
    names_.Release();
    TsnTest::TearDown();
  }
  // A driver of the linked class with its one feed server `server` (none
  // when empty), not connected yet.
  ComPtr<ITSNDriver> Made(const char16_t* server, LONG port) {
    ComPtr<ITSNDriver> driver;
    EXPECT_EQ(platform::MakeComObject<CTSNDriver>(&driver), S_OK);
    if (!driver) return driver;
    CTSNDriver::Timings timings;
    timings.promptDelayMs = 0;
    timings.houseKeepingMs = 3600000;
    timings.scheduleCheckMs = 3600000;
    static_cast<CTSNDriver*>(driver.Get())->SetTimings(timings);
    static_cast<CTSNDriver*>(driver.Get())->SetWorkerStopTimeout(kStopBoundMs);
    EXPECT_EQ(driver->put_Usn(Bstr(u"u").Get()), S_OK);
    EXPECT_EQ(driver->put_Psw(Bstr(u"pw").Get()), S_OK);
    EXPECT_EQ(driver->put_Port(port), S_OK);
    EXPECT_EQ(driver->put_Tunneling(0), S_OK);
    EXPECT_EQ(driver->put_Ip1(Bstr(server).Get()), S_OK);
    return driver;
  }

  SlowNames names_;
};

// 09:00 in New York: Connect finds the day's team list due and posts its
// download, whose request waits for the web host's name.
TEST_F(TSNStopping, DisconnectWhileTheTeamListsHostIsLookedUpIsOneBound) {
  ASSERT_TRUE(names_.Loaded()) << "the slow name server is not preloaded";
  platform::test::ScopedEnv zone{"TZ", "EST5EDT,M3.2.0,M11.1.0"};
  platform::test::ScopedFakeClock clock{2024, 5, 7};
  std::tm utc{};
  utc.tm_year = 2024 - 1900;
  utc.tm_mon = 4;
  utc.tm_mday = 7;
  utc.tm_hour = 13;
  clock.Set(std::timespec{timegm(&utc), 0});
  driverframework_test::SetSettingText(CTSNDriver::kSettingsKey, u"WebHost", u"web.slowname.test:80");

  const int threads = ThreadCount();
  ComPtr<ITSNDriver> driver = Made(u"", 0);
  ASSERT_TRUE(driver);
  const int before = names_.Entered();
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK) << Log();
  ASSERT_TRUE(names_.WaitEntered(before + 1)) << Log();
  auto* code = static_cast<CTSNDriver*>(driver.Get());
  ASSERT_TRUE(code->DownloadPending("teams"));

  const auto letGo = [this] { names_.Release(); };
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver->Disconnect(), S_OK); }, letGo))
      << "Disconnect";
  EXPECT_FALSE(code->DownloadPending("teams"));
  EXPECT_TRUE(ReturnsWhileHeld([&] { driver.Reset(); }, letGo)) << "the release";
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
  ASSERT_TRUE(names_.Release());
  EXPECT_TRUE(driverframework_test::Eventually([&] { return ThreadCount() <= threads; }))
      << ThreadCount() << " threads, " << threads << " before Connect";
}

// A Disconnect that lands between the worker's check for a stop and the
// feed's open must still end that open: swept over the first millisecond
// after readiness, 200 times, each comes back although the host never
// answers the connect (the stop's bound is past the hang bound).
TEST_F(TSNStopping, DisconnectsSweptOverTheFirstMillisecondAfterReadinessAreNeverHeld) {
  platform::test::DroppingHost host;
  ASSERT_TRUE(host.Dropping());
  ComPtr<ITSNDriver> driver = Made(u"127.0.0.1", host.Port());
  ASSERT_TRUE(driver);
  ComPtr<IZLCACommand> ready;
  ASSERT_EQ(CreateTextCommand(u"SELECT 1", ready.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLStreamTcp> feed;
  ASSERT_EQ(driver->get_StreamPtr(feed.ReleaseAndGetAddressOf()), S_OK);
  // A Disconnect that waits for the connect comes back once the feed's
  // stream is closed under it.
  const auto letGo = [&] { feed->Close(); };
  Clock::duration longest{};
  for (int round = 0; round < 200; ++round) {
    LONG error = 0;
    ASSERT_EQ(driver->Connect(&error), S_OK) << Log();
    // Answered once the connection is ready; the feed's open follows at once.
    Bstr mime;
    platform::Variant answer;
    ASSERT_EQ(driver->ExecuteCommand(ready.Get(), mime.Out(), answer.Out()), S_OK) << round;
    const auto landing = Clock::now() + std::chrono::microseconds(5 * round);
    while (Clock::now() < landing) {
    }
    const auto start = Clock::now();
    ASSERT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver->Disconnect(), S_OK) << round; }, letGo))
        << "round " << round << "\n"
        << Log();
    longest = std::max(longest, Clock::now() - start);
  }
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
  RecordProperty("LongestDisconnectUs",
                 std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
}

// A Disconnect that comes while the feed's open is on its way, past the
// open's checks for a stop, still leaves the feed unopened: the open is
// parked there until the Disconnect has begun closing the stream, then let
// go. The feed host takes every connection, and sees none.
TEST_F(TSNStopping, AFeedOpenOvertakenByADisconnectConnectsNothing) {
  std::uint16_t port = 0;
  const int host = platform::test::ListenLoopback(port);
  ASSERT_GE(host, 0);
  ComPtr<ITSNDriver> driver = Made(u"127.0.0.1", port);
  ASSERT_TRUE(driver);
  auto* code = static_cast<CTSNDriver*>(driver.Get());
  driverframework_test::BlockingLatch parked;
  code->SetBeforeFeedOpenForTest([&parked] { parked.Enter(); });
  LONG error = 0;
  ASSERT_EQ(driver->Connect(&error), S_OK) << Log();
  ASSERT_TRUE(parked.WaitEntered(1)) << Log();
  ComPtr<IZLStreamTcp> feed;
  ASSERT_EQ(driver->get_StreamPtr(feed.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLStreamOpenGuard> guard;
  ASSERT_EQ(feed->QueryInterface(IID_IZLStreamOpenGuard, guard.ReleaseAndGetVoidAddressOf()), S_OK);
  LONG closes = 0;
  ASSERT_EQ(guard->GetCloseCount(&closes), S_OK);
  {
    platform::test::CallOnOwnThread disconnect([&] { EXPECT_EQ(driver->Disconnect(), S_OK); });
    // The Disconnect's close of the stream has begun; the open goes on.
    EXPECT_TRUE(driverframework_test::Eventually([&] {
      LONG now = closes;
      guard->GetCloseCount(&now);
      return now != closes;
    })) << Log();
    parked.Release();
    EXPECT_TRUE(disconnect.Returned()) << Log();
  }
  code->SetBeforeFeedOpenForTest(nullptr);
  pollfd connected{host, POLLIN, 0};
  EXPECT_EQ(::poll(&connected, 1, 0), 0) << "the feed host was connected\n" << Log();
  VARIANT_BOOL open = VARIANT_TRUE;
  EXPECT_EQ(feed->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);
  EXPECT_EQ(CountOf(Log(), "Open stream to server 127.0.0.1 was given up."), 1u) << Log();
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
  ::close(host);
}

}  // namespace
