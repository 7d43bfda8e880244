// The STATS driver's file import fed damaged files: a scores file and a team
// file as the operator imports them, into one connected driver on the real
// core and sports database.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "CSTATSDriver.h"
#include "Kiv2STATS.h"
#include "driver_test_support.h"
#include "fuzz_driver.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;

// One connected driver serves all the inputs of a test, so whatever an import leaves in it is
// still there for the next one.
class StatsFuzz : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    // A failed ASSERT returns from SetUp at once; gtest then skips the test body but still runs
    // TearDown.
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const fs::path folder = Home() / "driver";
    fs::create_directories(folder);
    // The rules file and the setting naming its folder are in place before the driver is created
    // and connected.
    fs::copy_file(fs::path(STATS_RULES), folder / "trans_statsinc.xml");
    driverframework_test::SetSettingText(CSTATSDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder.string()));
    ASSERT_EQ(platform::MakeComObject<CSTATSDriver>(&driver_), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    driverframework_test::AwaitSetUp(driver_.Get());
    current = this;
  }
  void TearDown() override {
    current = nullptr;
    // Null when SetUp stopped before creating the driver.
    if (driver_) {
      EXPECT_EQ(driver_->Disconnect(), S_OK);
    }
    driver_.Reset();
    FreshRegistry::TearDown();
  }

  // The import tells a team file from a scores file by its name.
  void Import(const char* name, const uint8_t* data, size_t size) {
    const fs::path path = Home() / name;
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // ImportFile opens the path; trunc drops the previous, perhaps longer, input.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (driver_->ImportFile(Bstr(platform::Utf8ToUtf16(path.string())).Get()) == S_OK) ++imported_;
  }

 public:
  static int FuzzScores(const uint8_t* data, size_t size) {
    // A refused import still returns 0, since damaged input may be rejected; only imported_
    // records the outcome.
    current->Import("NBA_SCORES.XML", data, size);
    return 0;
  }
  static int FuzzTeamInfo(const uint8_t* data, size_t size) {
    current->Import("NBA_TEAM_INFO.XML", data, size);
    return 0;
  }

 private:
  // The fuzz targets are passed as plain function pointers, which carry no object, so they reach
  // the running fixture through this.
  static inline StatsFuzz* current = nullptr;

 protected:
  size_t imported_ = 0;

 private:
  ComPtr<ISTATSDriver> driver_;
};

TEST_F(StatsFuzz, ImportSurvivesDamagedScoresFiles) {
  platform::test::RunFuzzTarget("stats_scores", fs::path(FUZZ_CORPUS) / "stats_scores",
                                &StatsFuzz::FuzzScores, 150);
  // Fails a run in which every import was refused.
  EXPECT_GT(imported_, 0u);
}

TEST_F(StatsFuzz, ImportSurvivesDamagedTeamFiles) {
  platform::test::RunFuzzTarget("stats_team_info", fs::path(FUZZ_CORPUS) / "stats_team_info",
                                &StatsFuzz::FuzzTeamInfo, 150);
  EXPECT_GT(imported_, 0u);
}

}  // namespace
