// Stopping the TSN driver while something of its connection waits: its
// team list's download for a web host whose name the name server answers
// late, and the feed's open against a host on 127.0.0.1 that drops every
// connect, with Disconnect landing anywhere in the first millisecond after
// the connection is ready. Each Disconnect returns within the hold bound,
// abandons no thread and, once the look-ups end, leaves no thread behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "CTSNDriver.h"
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
using platform::Bstr;
using platform::ComPtr;
using driverframework_test::CountOf;
using driverframework_test::SlowNames;
using driverframework_test::ThreadCount;
constexpr auto kBound = driverframework_test::kHostCallBound;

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

  auto start = Clock::now();
  EXPECT_EQ(driver->Disconnect(), S_OK);
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_FALSE(code->DownloadPending("teams"));
  start = Clock::now();
  driver.Reset();
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
  ASSERT_TRUE(names_.Release());
  EXPECT_TRUE(driverframework_test::Eventually([&] { return ThreadCount() <= threads; }, 1000))
      << ThreadCount() << " threads, " << threads << " before Connect";
}

// A Disconnect that lands between the worker's check for a stop and the
// feed's open must still end that open: swept over the first millisecond
// after readiness, 200 times, none holds past the bound.
TEST_F(TSNStopping, DisconnectsSweptOverTheFirstMillisecondAfterReadinessAreNeverHeld) {
  platform::test::DroppingHost host;
  ASSERT_TRUE(host.Dropping());
  ComPtr<ITSNDriver> driver = Made(u"127.0.0.1", host.Port());
  ASSERT_TRUE(driver);
  ComPtr<IZLCACommand> ready;
  ASSERT_EQ(CreateTextCommand(u"SELECT 1", ready.ReleaseAndGetAddressOf()), S_OK);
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
    EXPECT_EQ(driver->Disconnect(), S_OK) << round;
    const auto held = Clock::now() - start;
    longest = std::max(longest, held);
    ASSERT_LT(held, kBound) << "round " << round << "\n" << Log();
  }
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
  RecordProperty("LongestDisconnectUs",
                 std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
}

}  // namespace
