// The controller end to end: configuration files written by the program
// itself, a start from those files alone, a change stored through the
// driver the controller holds, and the expected Enhanced RTD page at a
// loopback listener, on the thin STATS path's rows, command and golden page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ApplicationConstants.h"
#include "RlmxController.h"
#include "RlmxControllerWindow.h"
#include "CSportsDBClient.h"
#include "CZLCritSecLock.h"
#include "StatsCommandBuilders.h"
#include "controller_fixture.h"
#include "e2e_program.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "thin_stats_path.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using rlmx_app_test::BoxScript;
using rlmx_app_test::Listener;
using rlmx_app_test::Program;
using rlmx_app_test::ReadFile;

class e2e : public rlmx_e2e::ThinStatsPath {
 protected:
  fs::path DataFolder() const { return rlmx_app_test::ProgramDataFolder(Home()); }
  fs::path MainFile() const { return DataFolder() / "RLMXConfig.xml"; }
  fs::path StatsFile() const { return DataFolder() / "RLMXSTATSConfig.xml"; }

  void TearDown() override {
    if (clientOpen_) CSportsDBClient::Instance().Close();
    ThinStatsPath::TearDown();
  }

  // The path's "Scores" command of league 7, built with the test's own
  // client on the driver's database (the builder reads the league's sport).
  ComPtr<IZLCACommand> BuildScoresCommand() {
    CSportsDBClient& client = CSportsDBClient::Instance();
    EXPECT_TRUE(SUCCEEDED(client.CreateDatabase()));
    clientOpen_ = true;
    ComPtr<IXMLDOMDocument2> schema;
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IXMLDOMDocument2, schema.ReleaseAndGetVoidAddressOf()),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(schema->load(Variant(platform::Utf8ToUtf16(STATS_SCHEMA)), &loaded), S_OK);
    EXPECT_EQ(client.LoadSchema(schema.Get(), u"StatsSports"), S_OK);
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(BuildCmdScoreByLeague(u"Scores", u"7", command.ReleaseAndGetAddressOf(), true), S_OK);
    return command;
  }

  bool clientOpen_ = false;
};

TEST_F(e2e, controller_config_tcp) {
  BoxScript boxes;
  Listener listener;
  ASSERT_NE(listener.Port(), 0);

  // 1. A first start on a fresh data root; the operator chooses the STATS
  // driver and the program ends with the main file only.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    program.ChooseDriver(rlmx_app_test::NewDriver(u"Kiv2STATS.STATSDriver"));
    EXPECT_EQ(program.closes, 1);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find(u"requires a restart"), std::u16string::npos);
  }
  EXPECT_TRUE(fs::exists(MainFile()));
  EXPECT_FALSE(fs::exists(StatsFile()));

  // 2. The second start loads the driver; the operator adds "Scores" and
  // sets up output 0 (as the setup dialog writes it), then closes.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    ComPtr<IKiv2Object> driver = program.controller.Driver();
    ASSERT_TRUE(driver);
    Kiv2ObjectState state = Kiv2StateNone;
    ASSERT_EQ(driver->get_State(&state), S_OK);
    EXPECT_EQ(state, Kiv2StateConnected);

    ComPtr<IZLCACommand> prepared = BuildScoresCommand();
    ASSERT_TRUE(prepared);
    ASSERT_NO_FATAL_FAILURE(program.AddScoresCommand(prepared));
    ASSERT_NO_FATAL_FAILURE(program.OutputScoresTo(listener));
    ASSERT_TRUE(program.CloseConfirmed(boxes));
  }
  ASSERT_TRUE(fs::exists(StatsFile()));
  const std::string savedStats = ReadFile(StatsFile());
  EXPECT_NE(savedStats.find("Scores"), std::string::npos);

  // 3. A third start from the files alone.
  Program program;
  ASSERT_EQ(program.Start(), S_OK);
  ComPtr<IKiv2Object> driver = program.controller.Driver();
  ASSERT_TRUE(driver);
  ASSERT_EQ(program.controller.Commands().size(), 1u);
  EXPECT_TRUE(program.controller.Output(0)->IsPortOpen());
  const int connection = listener.Accept();
  ASSERT_GE(connection, 0);
  {
    CZLCritSecLock guard(program.controller.Output(0)->Core().Lock);
    for (const CommandRecordSet& set : program.controller.Output(0)->Core().CommandRecords)
      EXPECT_TRUE(set.Games.empty());
  }

  // 4. The rows stored through the driver the controller holds, from
  // another thread as a download's: the driver's event, the command
  // executed, output 0 refreshed, the page at the listener.
  ComPtr<ISTATSDriver> stats;
  ASSERT_EQ(driver->QueryInterface(IID_ISTATSDriver, stats.ReleaseAndGetVoidAddressOf()), S_OK);
  const fs::path rows = Home() / "controller_rows.xml";
  std::ofstream(rows, std::ios::binary) << platform::Utf16ToUtf8(rlmx_e2e::FixtureRowsDocument());
  HRESULT stored = E_FAIL;
  std::thread([&] { stored = stats->ImportFile(Bstr(platform::Utf8ToUtf16(rows.string())).Get()); })
      .join();
  ASSERT_EQ(stored, S_OK);

  const rlmx_e2e::ExpectedPage expected = rlmx_e2e::LoadExpectedPage();
  rlmx_app_test::SignConnection sign(connection, rlmx_e2e::kPageBound);
  size_t first = 0;
  auto pageArrived = [&] {
    const auto& sends = sign.Sends();
    for (size_t i = 0; i + 3 < sends.size(); ++i) {
      if (sends[i].command == ZLPC_ERTD_DATA && sends[i].offset == 0 &&
          sends[i].text == expected.scores) {
        first = i;
        return true;
      }
    }
    return false;
  };
  const bool decoded = sign.PumpUntil(pageArrived);
  ASSERT_TRUE(decoded) << sign.Sends().size() << " sends decoded, " << sign.Rejected()
                       << " packets rejected";
  EXPECT_EQ(sign.Rejected(), 0u);
  const auto& sends = sign.Sends();
  EXPECT_EQ(sends[first + 1].offset, 5668);
  EXPECT_EQ(sends[first + 1].text, expected.pitchers);
  EXPECT_EQ(sends[first + 2].offset, 6064);
  EXPECT_EQ(sends[first + 2].text, expected.extended);
  EXPECT_EQ(sends[first + 3].command, ZLPC_ERTD_SELFRM);
  EXPECT_EQ(sends[first + 3].frame, 1);

  // 5. The close: the connection ends, both files are written again.
  fs::remove(MainFile());
  fs::remove(StatsFile());
  ASSERT_TRUE(program.CloseConfirmed(boxes));
  EXPECT_TRUE(Listener::WaitClosed(connection));
  EXPECT_TRUE(fs::exists(MainFile()));
  EXPECT_EQ(ReadFile(StatsFile()), savedStats);
}

}  // namespace
