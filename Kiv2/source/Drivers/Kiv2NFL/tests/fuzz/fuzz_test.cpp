// The NFL driver's receive paths fed damaged documents: each input is one
// scores or leaders document as its feed stream hands it over, cut into
// blocks and translated into the sports database by one connected driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CNFLDriver.h"
#include "Kiv2NFL.h"
#include "driver_test_support.h"
#include "fuzz_driver.h"
#include "http_fixture.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;

using driverframework_test::Bytes;

// Pushes damaged scores and leaders documents straight into one connected driver, then checks that
// rows reached the database. SetUp prepares the registry, the driver folder and the driver, and
// publishes the fixture through the static current, because the fuzz targets are plain functions
// with no context argument. A target hands its bytes to ReceiveSlotData, slot 0 for scores and
// slot 1 for leaders. One driver serves the whole run of a test, so the state left by one input is
// there for the next.
class NflFuzz : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    // Both spellings go because environment names can be case-sensitive; a proxy would come
    // between the streams and the loopback fixture.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy",
                             "ALL_PROXY"})
      env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
    FreshRegistry::SetUp();
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const fs::path folder = Home() / "driver";
    fs::create_directories(folder);
    driverframework_test::SetSettingText(CNFLDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder.string()));
    fs::copy_file(fs::path(NFL_FEED) / "trans_nfl.xml", folder / "trans_nfl.xml");
    ASSERT_EQ(platform::MakeComObject<CNFLDriver>(&driver_), S_OK);
    // The streams poll a loopback fixture that serves nothing, once an
    // hour: every document is the target's own.
    ASSERT_EQ(driver_->put_URL(Bstr(platform::Utf8ToUtf16(http_.Url("/2005/reg/01/scores.xml"))).Get()),
              S_OK);
    ASSERT_EQ(driver_->put_ReadInt(3600), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    driverframework_test::AwaitSetUp(driver_.Get());
    // Set last, so a target can only reach a driver that has finished its setup.
    current = this;
  }
  void TearDown() override {
    current = nullptr;
    // TearDown also runs after a failed SetUp, when there may be no driver yet.
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
    env_.clear();
  }

 public:
  static int FuzzScores(const uint8_t* data, size_t size) {
    current->Nfl().ReceiveSlotData(0, Bytes(data, size));
    return 0;
  }
  static int FuzzLeaders(const uint8_t* data, size_t size) {
    current->Nfl().ReceiveSlotData(1, Bytes(data, size));
    return 0;
  }

 private:
  CNFLDriver& Nfl() { return *static_cast<CNFLDriver*>(driver_.Get()); }

  static inline NflFuzz* current = nullptr;
  platform::test::HttpFixture http_;

 protected:
  ComPtr<INFLDriver> driver_;

 private:
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
};

TEST_F(NflFuzz, ScoresPathSurvivesDamagedDocuments) {
  platform::test::RunFuzzTarget("nfl_scores", fs::path(FUZZ_CORPUS) / "nfl_scores",
                                &NflFuzz::FuzzScores, 150);
  // Rejecting every document would survive too; a row proves that some input got as far as the
  // table.
  EXPECT_GT(driverframework_test::Rows(driver_.Get(), u"SELECT * FROM FB_COMPETITIONS"), 0u);
}

TEST_F(NflFuzz, LeadersPathSurvivesDamagedDocuments) {
  platform::test::RunFuzzTarget("nfl_leaders", fs::path(FUZZ_CORPUS) / "nfl_leaders",
                                &NflFuzz::FuzzLeaders, 100);
  EXPECT_GT(driverframework_test::Rows(driver_.Get(), u"SELECT * FROM FB_STATS"), 0u);
}

}  // namespace
