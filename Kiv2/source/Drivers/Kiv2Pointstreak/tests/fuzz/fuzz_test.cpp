// The Pointstreak driver's receive path fed damaged scoreboards: each input
// is one document as a league's file stream hands it over, cut into blocks
// and translated into the sports database by one connected driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "fuzz_driver.h"
#include "pointstreak_test_support.h"

namespace pointstreak_test {
namespace {

class PointstreakFuzz : public PointstreakCodeTest {
 protected:
  void SetUp() override {
    PointstreakCodeTest::SetUp();
    if (HasFatalFailure()) return;
    // Nothing is fetched: every document is the target's own.
    ASSERT_NO_FATAL_FAILURE(ConnectWithLeaguesOff(driver_.Get()));
    driverframework_test::AwaitSetUp(driver_.Get());
    current = this;
  }
  void TearDown() override {
    current = nullptr;
    if (driver_) driver_->Disconnect();
    PointstreakCodeTest::TearDown();
  }

 public:
  static int FuzzScoreboard(const uint8_t* data, size_t size) {
    current->Driver().OnReceiveData(0, Bytes(std::string(reinterpret_cast<const char*>(data), size)));
    return 0;
  }

 private:
  static inline PointstreakFuzz* current = nullptr;
};

TEST_F(PointstreakFuzz, ReceivePathSurvivesDamagedScoreboards) {
  platform::test::RunFuzzTarget("pointstreak_scoreboard",
                                fs::path(FUZZ_CORPUS) / "pointstreak_scoreboard",
                                &PointstreakFuzz::FuzzScoreboard, 400);
  EXPECT_GT(Rows(driver_.Get(), u"SELECT * FROM HK_COMPETITIONS"), 0u);
}

}  // namespace
}  // namespace pointstreak_test
