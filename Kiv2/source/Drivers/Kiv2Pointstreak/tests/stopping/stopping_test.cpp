// The seven league streams polling a feed host whose name the name server
// holds (a resolver behind a dead link): Disconnect and the release stop
// every league at once and come back while the look-ups are still held,
// abandoning no thread; once the look-ups end, the process has no more
// threads than before Connect.
#include <cstdlib>

#include "pointstreak_test_support.h"
#include "slow_names.h"

namespace {

using namespace pointstreak_test;
using driverframework_test::ReturnsWhileHeld;
using driverframework_test::SlowNames;
using driverframework_test::ThreadCount;

// Past CallOnOwnThread::kHangBound: a stop that waited for the look-ups
// would still be waiting when the test asks.
constexpr DWORD kStopBoundMs = 60000;

// A thread given up on ends the test on the spot.
[[maybe_unused]] const bool kAbortOnAbandon = setenv("ZL_ABORT_ON_ABANDON", "1", 0) == 0;

class PointstreakStopping : public PointstreakTest {
 protected:
  void SetUp() override {
    PointstreakTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(names_.Loaded()) << "the slow name server is not preloaded";
    SetSettingText(CPointstreakDriver::kSettingsKey, u"FeedBaseAddress",
                   platform::Utf8ToUtf16("http://feed.slowname.test:" + std::to_string(http_.Port()) +
                                         "/xml/"));
    for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot) Serve(slot, "<x/>");
  }
  void TearDown() override {
    names_.Release();
    PointstreakTest::TearDown();
  }
  // A connected driver of the linked class whose seven leagues' first reads
  // wait for the feed host's name.
  ComPtr<IPointstreakDriver> ConnectedWaitingForTheName() {
    ComPtr<IPointstreakDriver> driver;
    EXPECT_EQ(platform::MakeComObject<CPointstreakDriver>(&driver), S_OK);
    if (!driver) return driver;
    static_cast<CPointstreakDriver*>(driver.Get())->SetWorkerStopTimeout(kStopBoundMs);
    EXPECT_EQ(driver->put_Usn(Bstr(u"op").Get()), S_OK);
    EXPECT_EQ(driver->put_Psw(Bstr(u"s3cret").Get()), S_OK);
    const int before = names_.Entered();
    LONG error = 0;
    EXPECT_EQ(driver->Connect(&error), S_OK) << Log();
    EXPECT_TRUE(names_.WaitEntered(before + CPointstreakDriver::kSlotCount)) << Log();
    // A league's look-up starts on its stream's thread, which may run before
    // the worker's Open of that stream has returned.
    EXPECT_TRUE(driverframework_test::Eventually([&] {
      for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot)
        if (!IsOpen(driver.Get(), slot)) return false;
      return true;
    })) << Log();
    return driver;
  }
  // Once the look-ups have ended, the threads come back to `threads`.
  void ExpectThreadsBackTo(int threads) {
    ASSERT_TRUE(names_.Release());
    EXPECT_TRUE(driverframework_test::Eventually([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads << " before Connect";
  }

  SlowNames names_;
};

// Disconnect and then the release: each back while the look-ups are held,
// no thread abandoned (the process would have ended), none left.
TEST_F(PointstreakStopping, DisconnectWhileTheLeaguesLookUpTheirHostIsOneBound) {
  const int threads = ThreadCount();
  ComPtr<IPointstreakDriver> driver = ConnectedWaitingForTheName();
  ASSERT_TRUE(driver);
  const auto letGo = [this] { names_.Release(); };
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver->Disconnect(), S_OK); }, letGo))
      << "Disconnect";
  for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot)
    EXPECT_FALSE(IsOpen(driver.Get(), slot)) << slot;
  EXPECT_TRUE(ReturnsWhileHeld([&] { driver.Reset(); }, letGo)) << "the release";
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
  ExpectThreadsBackTo(threads);
}

// The release of a connected driver (Change Driver, the program's close)
// takes the same one stop, and logs each league's closing.
TEST_F(PointstreakStopping, TheReleaseWhileTheLeaguesLookUpTheirHostIsOneBound) {
  const int threads = ThreadCount();
  ComPtr<IPointstreakDriver> driver = ConnectedWaitingForTheName();
  ASSERT_TRUE(driver);
  EXPECT_TRUE(ReturnsWhileHeld([&] { driver.Reset(); }, [this] { names_.Release(); }))
      << "the release";
  // Each league's line is written by the thread that closed it.
  EXPECT_TRUE(driverframework_test::Eventually([&] {
    return CountOf(Log(), "(CloseConnection): Connection to http://feed.slowname.test") ==
           static_cast<size_t>(CPointstreakDriver::kSlotCount);
  })) << Log();
  ExpectThreadsBackTo(threads);
}

}  // namespace
