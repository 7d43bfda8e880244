// The STATS driver's download passes against a service whose host name the
// name server holds: Disconnect and the release cancel the pass under way
// and come back while the look-up is still held, abandoning no thread, and
// once the look-up ends the process has no more threads than before Connect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CSTATSDriver.h"
#include "driver_test_support.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "slow_names.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using driverframework_test::CountOf;
using driverframework_test::ReadFileBytes;
using driverframework_test::ReturnsWhileHeld;
using driverframework_test::SlowNames;
using driverframework_test::ThreadCount;
using platform::Bstr;
using platform::ComPtr;

// Past CallOnOwnThread::kHangBound: a stop that waited for the look-up
// would still be waiting when the test asks.
constexpr DWORD kStopBoundMs = 60000;

// A thread given up on ends the test on the spot.
[[maybe_unused]] const bool kAbortOnAbandon = setenv("ZL_ABORT_ON_ABANDON", "1", 0) == 0;

class StatsStopping : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_TRUE(names_.Loaded()) << "the slow name server is not preloaded";
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    folder_ = Home() / "driver";
    fs::create_directories(folder_);
    fs::copy_file(fs::path(STATS_RULES), folder_ / "trans_statsinc.xml");
    SetValue(u"DriverFolder", platform::Utf8ToUtf16(folder_.string()));
    SetValue(u"ServiceHost", u"service.slowname.test:80");
  }
  void TearDown() override {
    names_.Release();
    FreshRegistry::TearDown();
  }
  static void SetValue(const char16_t* name, const std::u16string& text) {
    driverframework_test::SetSettingText(CSTATSDriver::kSettingsKey, name, text);
  }
  std::string Log() const { return ReadFileBytes(folder_ / "stats.log"); }
  // A connected driver whose first pass waits for the service's name.
  ComPtr<ISTATSDriver> ConnectedWaitingForTheName() {
    ComPtr<ISTATSDriver> driver;
    EXPECT_EQ(platform::MakeComObject<CSTATSDriver>(&driver), S_OK);
    if (!driver) return driver;
    static_cast<CSTATSDriver*>(driver.Get())->SetWorkerStopTimeout(kStopBoundMs);
    EXPECT_EQ(driver->put_Usn(Bstr(u"u").Get()), S_OK);
    EXPECT_EQ(driver->put_Psw(Bstr(u"pw").Get()), S_OK);
    const int before = names_.Entered();
    LONG error = 0;
    EXPECT_EQ(driver->Connect(&error), S_OK) << Log();
    EXPECT_TRUE(names_.WaitEntered(before + 1)) << Log();
    return driver;
  }
  void ExpectThreadsBackTo(int threads) {
    ASSERT_TRUE(names_.Release());
    EXPECT_TRUE(driverframework_test::Eventually([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads << " before Connect";
  }

  SlowNames names_;
  fs::path folder_;
};

TEST_F(StatsStopping, DisconnectWhileAPassLooksUpTheServiceIsOneBound) {
  const int threads = ThreadCount();
  ComPtr<ISTATSDriver> driver = ConnectedWaitingForTheName();
  ASSERT_TRUE(driver);
  auto* code = static_cast<CSTATSDriver*>(driver.Get());
  const auto letGo = [this] { names_.Release(); };
  EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(driver->Disconnect(), S_OK); }, letGo))
      << "Disconnect";
  EXPECT_FALSE(code->DownloadPending("teams"));
  EXPECT_FALSE(code->DownloadPending("scores"));
  EXPECT_TRUE(ReturnsWhileHeld([&] { driver.Reset(); }, letGo)) << "the release";
  EXPECT_EQ(CountOf(Log(), "did not stop in time"), 0u) << Log();
  ExpectThreadsBackTo(threads);
}

TEST_F(StatsStopping, TheReleaseWhileAPassLooksUpTheServiceIsOneBound) {
  const int threads = ThreadCount();
  ComPtr<ISTATSDriver> driver = ConnectedWaitingForTheName();
  ASSERT_TRUE(driver);
  EXPECT_TRUE(ReturnsWhileHeld([&] { driver.Reset(); }, [this] { names_.Release(); }))
      << "the release";
  ExpectThreadsBackTo(threads);
}

}  // namespace
