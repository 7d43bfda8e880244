// The NHL driver's folder reads fed damaged files: the schedule and a game
// summary as the receiver leaves them in its folder, each read by the
// driver's own passes on the real core and sports database.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "CNHLDriver.h"
#include "Kiv2NHL.h"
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

class NhlFuzz : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const fs::path folder = Home() / "driver";
    receiver_ = Home() / "receiver";
    fs::create_directories(folder);
    fs::create_directories(receiver_);
    fs::copy_file(fs::path(NHL_FEED) / "trans_nhl.xml", folder / "trans_nhl.xml");
    for (const char* name : {"schedule.xml", "2012020101-GS.xml", "2012020102-GS.xml"})
      fs::copy_file(fs::path(NHL_FEED) / "corpus" / name, receiver_ / name);
    driverframework_test::SetSettingText(CNHLDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder.string()));
    ASSERT_EQ(platform::MakeComObject<CNHLDriver>(&driver_), S_OK);
    // No timer passes: every read is the target's own.
    Nhl().SetPeriodsForTest(600000, 600000, false);
    ASSERT_EQ(driver_->put_URL(Bstr(platform::Utf8ToUtf16(receiver_.string())).Get()), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    driverframework_test::AwaitSetUp(driver_.Get());
    ASSERT_EQ(driver_->RefreshSchedule(), S_OK);
    stamp_ = fs::last_write_time(receiver_ / "schedule.xml");
    current = this;
  }
  void TearDown() override {
    current = nullptr;
    if (driver_) {
      EXPECT_EQ(driver_->Disconnect(), S_OK);
    }
    driver_.Reset();
    FreshRegistry::TearDown();
  }

  CNHLDriver& Nhl() { return *static_cast<CNHLDriver*>(driver_.Get()); }
  // Writes the file with a time no earlier read saw, as the receiver's
  // rewrite of it would be.
  void Place(const char* name, const uint8_t* data, size_t size) {
    const fs::path path = receiver_ / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    stamp_ += std::chrono::seconds(1);
    fs::last_write_time(path, stamp_);
  }

 public:
  static int FuzzSchedule(const uint8_t* data, size_t size) {
    current->Place("schedule.xml", data, size);
    if (current->driver_->RefreshSchedule() == S_OK) ++current->schedulesRead_;
    return 0;
  }
  static int FuzzSummary(const uint8_t* data, size_t size) {
    current->Place("2012020102-GS.xml", data, size);
    current->Nhl().ReadGameSummaries();
    return 0;
  }

 private:
  static inline NhlFuzz* current = nullptr;

 protected:
  size_t schedulesRead_ = 0;

 private:
  fs::path receiver_;
  fs::file_time_type stamp_;
  ComPtr<INHLDriver> driver_;
};

TEST_F(NhlFuzz, ScheduleReadSurvivesDamagedSchedules) {
  platform::test::RunFuzzTarget("nhl_schedule", fs::path(FUZZ_CORPUS) / "nhl_schedule",
                                &NhlFuzz::FuzzSchedule, 150);
  EXPECT_GT(schedulesRead_, 0u);
}

TEST_F(NhlFuzz, ReadPassSurvivesDamagedSummaries) {
  platform::test::RunFuzzTarget("nhl_summary", fs::path(FUZZ_CORPUS) / "nhl_summary",
                                &NhlFuzz::FuzzSummary, 200);
  // The corpus's summaries were read and stored (one more than the set-up's).
  EXPECT_GT(Nhl().SummariesRead(), 2);
}

}  // namespace
