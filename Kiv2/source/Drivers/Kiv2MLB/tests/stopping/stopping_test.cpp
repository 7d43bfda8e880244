// The eight level streams reading from a feed host whose name the name
// server holds: Disconnect and the release stop every level at once and come
// back while the look-ups are still held, abandoning no thread; once the
// look-ups end, the process has no more threads than before Connect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CMLBDriver.h"
#include "driver_fixture.h"
#include "driver_test_support.h"
#include "platform/comptr.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "slow_names.h"

namespace {

using driverframework_test::CountOf;
using driverframework_test::ReadFileBytes;
using driverframework_test::ReturnsWhileHeld;
using driverframework_test::SlowNames;
using driverframework_test::ThreadCount;
using platform::ComPtr;

// A thread given up on ends the test on the spot.
[[maybe_unused]] const bool kAbortOnAbandon = setenv("ZL_ABORT_ON_ABANDON", "1", 0) == 0;

// Past CallOnOwnThread::kHangBound.
constexpr DWORD kStopBoundMs = 60000;

class MLBStopping : public driverframework_test::DriverFixture {
 protected:
  MLBStopping()
      : DriverFixture(CMLBDriver::kSettingsKey,
                      {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, KIV2MLB_MODULE},
                      ZLSFILE_MODULE) {}
  void SetUp() override {
    DriverFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(names_.Loaded()) << "the slow name server is not preloaded";
    driverframework_test::SetSettingText(
        CMLBDriver::kSettingsKey, u"FeedHost",
        u"feed.slowname.test:" + platform::Utf8ToUtf16(std::to_string(http_.Port())));
  }
  void TearDown() override {
    names_.Release();
    DriverFixture::TearDown();
  }
  std::string Log() const { return ReadFileBytes(folder_ / "mlb.log"); }
  // A connected driver of the linked class whose levels' first reads wait
  // for the feed host's name. Its stop bound is past the hang bound: a stop
  // that waited for the look-ups would still be waiting when the test asks.
  ComPtr<IMLBDriver> ConnectedWaitingForTheName() {
    ComPtr<IMLBDriver> driver;
    EXPECT_EQ(platform::MakeComObject<CMLBDriver>(&driver), S_OK);
    if (!driver) return driver;
    static_cast<CMLBDriver*>(driver.Get())->SetWorkerStopTimeout(kStopBoundMs);
    const int before = names_.Entered();
    LONG error = 0;
    EXPECT_EQ(driver->Connect(&error), S_OK) << Log();
    EXPECT_TRUE(names_.WaitEntered(before + CMLBDriver::kSlotCount)) << Log();
    return driver;
  }
  bool AnyOpen(IMLBDriver* driver) {
    for (LONG slot = 0; slot < CMLBDriver::kSlotCount; ++slot) {
      ComPtr<IZLStreamFile> stream;
      driver->get_StreamPtr(slot, stream.ReleaseAndGetAddressOf());
      VARIANT_BOOL open = VARIANT_FALSE;
      if (stream) stream->get_IsOpen(&open);
      if (open == VARIANT_TRUE) return true;
    }
    return false;
  }
  void ExpectThreadsBackTo(int threads) {
    ASSERT_TRUE(names_.Release());
    EXPECT_TRUE(driverframework_test::Eventually([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads << " before Connect";
  }

  SlowNames names_;
};

TEST_F(MLBStopping, DisconnectWhileTheLevelsLookUpTheirHostIsOneBound) {
  const int threads = ThreadCount();
  ComPtr<IMLBDriver> driver = ConnectedWaitingForTheName();
  ASSERT_TRUE(driver);
  const auto letGo = [this] { names_.Release(); };
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver->Disconnect(), S_OK); }, letGo))
      << "Disconnect";
  EXPECT_FALSE(AnyOpen(driver.Get()));
  EXPECT_TRUE(ReturnsWhileHeld([&] { driver.Reset(); }, letGo)) << "the release";
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
  ExpectThreadsBackTo(threads);
}

TEST_F(MLBStopping, TheReleaseWhileTheLevelsLookUpTheirHostIsOneBound) {
  const int threads = ThreadCount();
  ComPtr<IMLBDriver> driver = ConnectedWaitingForTheName();
  ASSERT_TRUE(driver);
  EXPECT_TRUE(ReturnsWhileHeld([&] { driver.Reset(); }, [this] { names_.Release(); }))
      << "the release";
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
  ExpectThreadsBackTo(threads);
}

}  // namespace
