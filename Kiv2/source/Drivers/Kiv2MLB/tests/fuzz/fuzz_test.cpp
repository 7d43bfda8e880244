// The MLB driver's scoreboard path fed damaged documents: each input is one
// scoreboard file as a level's stream hands it over (in pieces of its read
// size), cut into fragments, decoded and translated into the sports
// database by one connected driver with the fixture's clubs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CMLBDriver.h"
#include "CSportsDBClient.h"
#include "Kiv2MLB.h"
#include "XmlHelpers.h"
#include "driver_test_support.h"
#include "fake_clock.h"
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

const char16_t kTeams[] =
    u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
    u"<Record><TMID>901</TMID><LGID>103</LGID><CODE>nth</CODE><SHORTNAME>NTH</SHORTNAME>"
    u"<LONGNAME>NORTH</LONGNAME><MLBID>801</MLBID></Record>"
    u"<Record><TMID>902</TMID><LGID>103</LGID><CODE>sth</CODE><SHORTNAME>STH</SHORTNAME>"
    u"<LONGNAME>SOUTH</LONGNAME><MLBID>802</MLBID></Record>"
    u"<Record><TMID>903</TMID><LGID>103</LGID><CODE>est</CODE><SHORTNAME>EST</SHORTNAME>"
    u"<LONGNAME>EAST</LONGNAME><MLBID>803</MLBID></Record>"
    u"<Record><TMID>904</TMID><LGID>103</LGID><CODE>wst</CODE><SHORTNAME>WST</SHORTNAME>"
    u"<LONGNAME>WEST</LONGNAME><MLBID>804</MLBID></Record></Records>";

using driverframework_test::Bytes;

class MlbFuzz : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy",
                             "ALL_PROXY"})
      env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
    env_.push_back(std::make_unique<platform::test::ScopedEnv>("TZ", "UTC0"));
    FreshRegistry::SetUp();
    clock_ = std::make_unique<platform::test::ScopedFakeClock>(2013, 4, 22, 1, 0);
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const fs::path folder = Home() / "driver";
    fs::create_directories(folder);
    fs::copy_file(MLB_RULES, folder / "trans_mlb.xml");
    driverframework_test::SetSettingText(CMLBDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder.string()) + u"/");
    // Every host the driver may ask is the loopback fixture, which serves
    // nothing; no level polls: every document is the target's own.
    const std::u16string host = u"127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(http_.Port()));
    driverframework_test::SetSettingText(CMLBDriver::kSettingsKey, u"FeedHost", host);
    driverframework_test::SetSettingText(CMLBDriver::kSettingsKey, u"RosterHost", host);
    ASSERT_EQ(platform::MakeComObject<CMLBDriver>(&driver_), S_OK);
    for (LONG slot = 0; slot < 8; ++slot) {
      ASSERT_EQ(driver_->put_URLEnabled(slot, 0), S_OK);
    }
    ASSERT_EQ(driver_->put_ReadInt(3600), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    ComPtr<IXMLDOMDocument> teams;
    ASSERT_EQ(LoadXmlDocument(teams.ReleaseAndGetAddressOf(), kTeams), S_OK);
    ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(teams.Get()), S_OK);
    // The clubs reach the rules' lookup at the next connect.
    ASSERT_EQ(driver_->Connect(&error), S_OK);
    driverframework_test::AwaitSetUp(driver_.Get());
    current = this;
  }
  void TearDown() override {
    current = nullptr;
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
    clock_.reset();
    env_.clear();
  }

 public:
  static int FuzzScoreboard(const uint8_t* data, size_t size) {
    // A file whose size is a multiple of the read size ends with a full
    // piece and waits for the next document, as the stream leaves it.
    CMLBDriver& mlb = *static_cast<CMLBDriver*>(current->driver_.Get());
    for (size_t at = 0; at < size; at += CMLBDriver::kFeedPieceSize)
      mlb.ReceiveSlotData(0, Bytes(data + at, std::min(CMLBDriver::kFeedPieceSize, size - at)));
    return 0;
  }

 private:
  static inline MlbFuzz* current = nullptr;
  platform::test::HttpFixture http_;

 protected:
  ComPtr<IMLBDriver> driver_;

 private:
  std::unique_ptr<platform::test::ScopedFakeClock> clock_;
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
};

TEST_F(MlbFuzz, ScoreboardPathSurvivesDamagedDocuments) {
  platform::test::RunFuzzTarget("mlb_scoreboard", fs::path(FUZZ_CORPUS) / "mlb_scoreboard",
                                &MlbFuzz::FuzzScoreboard, 120);
  EXPECT_GT(driverframework_test::Rows(driver_.Get(), u"SELECT * FROM BA_COMPETITIONS"), 0u);
}

}  // namespace
