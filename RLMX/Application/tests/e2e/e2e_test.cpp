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
#include "StreamPersistence.h"
#include "CSportsDBClient.h"
#include "CZLCritSecLock.h"
#include "StatsCommandBuilders.h"
#include "loopback_sockets.h"
#include "controller_fixture.h"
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
using rlmx_app_test::ReadFile;
using rlmx_app_test::TestUi;

// One controller on the test's thread with its window, as the program has.
struct Program {
  Program() : controller(ui), window(controller) {
    EXPECT_TRUE(window.Create());
    window.SetCloseHandler([this] { ++closes; });
  }
  ~Program() {
    if (!controller.Closing && controller.DriverManager())
      static_cast<void>(controller.DriverManager()->Disconnect());
  }
  HRESULT Start() { return controller.Start(window.Hwnd(), window.Hwnd()); }
  void SetSetting(LONG index, const char16_t* key, const VARIANT& value) {
    Variant name(key);
    ASSERT_EQ(controller.Output(index)->GetStream()->PutNamedProperty(&name, value), S_OK);
  }

  TestUi ui;
  RlmxController controller;
  RlmxControllerWindow window;
  int closes = 0;
};

class e2e : public rlmx_e2e::ThinStatsPath {
 protected:
  fs::path DataFolder() const { return Home() / "ProgramData" / "Zanovar" / "Relaymark 4000"; }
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

  static ComPtr<IKiv2Object> NewStatsDriver() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Kiv2STATS.STATSDriver", &clsid), S_OK);
    ComPtr<IKiv2Object> driver;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKiv2Object,
                               driver.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return driver;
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
    ComPtr<IKiv2Object> chosen = NewStatsDriver();
    program.ui.wizard = [chosen](IKiv2Wizard** wizard) {
      return rlmx_app_test::MakeWizard(chosen).CopyTo(wizard);
    };
    program.controller.ChangeDriver();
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
    program.ui.frame = [prepared](const std::u16string&, IUnknown* object) {
      return CopyObjectState(object, prepared.Get());
    };
    program.controller.AddCommand();
    ASSERT_EQ(program.controller.CommandRows().size(), 1u);
    EXPECT_EQ(program.controller.CommandRows()[0].Name, u"Scores");

    ComPtr<IZLStream> stream = program.controller.Output(0)->GetStream();
    ASSERT_EQ(stream->put_Type(Variant(u"ZLSTcp.ZLStreamTcp")), S_OK);
    ComPtr<IZLStreamTcp> tcp;
    ASSERT_EQ(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(tcp->put_Port(listener.Port()), S_OK);
    ASSERT_EQ(tcp->put_OutputList(0, Bstr(u"127.0.0.1").Get()), S_OK);
    ASSERT_EQ(stream->put_EnableRx(VARIANT_FALSE), S_OK);
    program.SetSetting(0, u"OutputType", Variant(LONG{0}));
    program.SetSetting(0, u"HoldTime", Variant(LONG{1}));
    program.SetSetting(0, u"GamesToShow", Variant(LONG{2}));
    program.SetSetting(0, u"NumCommands", Variant(LONG{1}));
    program.SetSetting(0, u"OutputCmd_0", Variant(u"Scores"));
    ASSERT_TRUE(program.controller.Output(0)->ResetPort());
    ASSERT_GE(listener.Accept(), 0);

    boxes.Answer(u"Are you sure you want to close", IDYES);
    ASSERT_TRUE(program.controller.RequestClose());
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
  rlmx_e2e::RtdSignSide sign;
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
  const bool decoded = rlmx_test::PumpUntil(
      [&] {
        bool closed = false;
        sign.Feed(platform::test::ReceiveSome(connection, std::chrono::milliseconds(0), closed));
        return pageArrived();
      },
      rlmx_e2e::kPageBound);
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
  boxes.Answer(u"Are you sure you want to close", IDYES);
  ASSERT_TRUE(program.controller.RequestClose());
  EXPECT_TRUE(Listener::WaitClosed(connection));
  EXPECT_TRUE(fs::exists(MainFile()));
  EXPECT_EQ(ReadFile(StatsFile()), savedStats);
}

}  // namespace
