// The Pointstreak driver end to end: the controller set up with the driver
// as an operator does it (the files written by the program, then a start
// from them alone), a command built by the command page's builder, the CHL
// scoreboard served over HTTP on 127.0.0.1 and polled by the league's
// stream, and the game blocks of the Enhanced RTD page at a loopback
// listener; a changed score reaches the listener through the next poll.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "CPointstreakPPCommand.h"
#include "CSportsDBClient.h"
#include "Kiv2Pointstreak.h"
#include "RecordText.h"
#include "RlmxController.h"
#include "RlmxControllerWindow.h"
#include "StreamPersistence.h"
#include "XmlHelpers.h"
#include "controller_fixture.h"
#include "http_fixture.h"
#include "loopback_sockets.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "test_support.h"
#include "thin_stats_path.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using rlmx_app_test::BoxScript;
using rlmx_app_test::Listener;
using rlmx_app_test::TestUi;

constexpr char16_t kSettingsKey[] = u"Software\\Zanovar\\Kiv2\\Pointstreak";

std::string ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The CHL scoreboard with game 1001's home score set to `score`.
std::string ChlScoreboard(int score) {
  std::string body = ReadBytes(fs::path(POINTSTREAK_DATA) / "chl_scoreboard.xml");
  const std::string from = "<home team=\"2\" score=\"3\"/>";
  const size_t at = body.find(from);
  if (at == std::string::npos) return {};
  body.replace(at, from.size(), "<home team=\"2\" score=\"" + std::to_string(score) + "\"/>");
  return body;
}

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

class e2e : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
    FreshRegistry::SetUp();
    for (const char* module :
         {POINTSTREAK_E2E_KIV2, POINTSTREAK_E2E_SPORTSDB, POINTSTREAK_E2E_DRIVER,
          POINTSTREAK_E2E_ZLSTREAMS, POINTSTREAK_E2E_ZLSFILE, POINTSTREAK_E2E_ZLSTCP,
          POINTSTREAK_E2E_ZLSPRTD})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const fs::path driverFolder = Home() / "pointstreak";
    fs::create_directories(driverFolder);
    fs::copy_file(POINTSTREAK_RULES, driverFolder / "trans_pointstreak.xml");
    SetSetting(u"DriverFolder", platform::Utf8ToUtf16(driverFolder.string() + "/"));
    SetSetting(u"FeedBaseAddress", platform::Utf8ToUtf16(http_.Url("/xml/")));
  }
  void TearDown() override {
    if (clientOpen_) CSportsDBClient::Instance().Close();
    FreshRegistry::TearDown();
    env_.clear();
  }
  static void SetSetting(const char16_t* name, const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  fs::path DataFolder() const { return Home() / "ProgramData" / "Zanovar" / "Relaymark 4000"; }
  fs::path MainFile() const { return DataFolder() / "RLMXConfig.xml"; }

  static ComPtr<IKiv2Object> NewDriver() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Kiv2Pointstreak.PointstreakDriver", &clsid), S_OK);
    ComPtr<IKiv2Object> driver;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKiv2Object,
                               driver.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return driver;
  }
  // "Score by League" of league 12 named "Scores", built by the command
  // page's builder with the test's own client on the driver's database
  // (the builder reads the league's sport there).
  ComPtr<IZLCACommand> BuildScoresCommand() {
    CSportsDBClient& client = CSportsDBClient::Instance();
    EXPECT_TRUE(SUCCEEDED(client.CreateDatabase()));
    clientOpen_ = true;
    ComPtr<IXMLDOMDocument> schema;
    EXPECT_EQ(LoadXmlFile(platform::Utf8ToUtf16(POINTSTREAK_SCHEMA).c_str(),
                          schema.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_EQ(client.LoadSchema(schema.Get(), u"PointstreakSports"), S_OK);
    PointstreakCommandChoices choices;
    choices.name = u"Scores";
    choices.league = u"12";
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CPointstreakPPCommand::BuildPointstreakCommand(
                  CPointstreakPPCommand::kScoreByLeague, choices, command.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_EQ(client.Close(), S_OK);
    clientOpen_ = false;
    return command;
  }
  void ServeChl(int homeScore, int modified) {
    platform::test::HttpFixture::Route route;
    route.body = ChlScoreboard(homeScore);
    ASSERT_FALSE(route.body.empty());
    route.contentType = "text/xml";
    route.lastModified = platform::test::HttpFixture::HttpDate(1360000000 + modified);
    http_.AddRoute("/xml/CHL/scoreboard.xml", route);
  }

  // The first 79 characters of a game block: league, the two teams' short
  // and long names, the period and the two scores. The league stays blank:
  // the query names it L.LGNAME, where the page reads the STATS queries'
  // LGINFO.LGNAME.
  static std::string BlockHead(const char16_t* period, const char16_t* visitorScore,
                               const char16_t* homeScore) {
    const std::u16string head =
        FixedWidth(u"", 20, FieldAlign::Left) + FixedWidth(u"CHL Team 01", 5, FieldAlign::Left) +
        FixedWidth(u"CHL Team 01 Hockey Club", 20, FieldAlign::Left) +
        FixedWidth(u"CHL Team 02", 5, FieldAlign::Left) +
        FixedWidth(u"CHL Team 02 Hockey Club", 20, FieldAlign::Left) +
        FixedWidth(period, 2, FieldAlign::Right) + FixedWidth(visitorScore, 3, FieldAlign::Right) +
        FixedWidth(homeScore, 3, FieldAlign::Right);
    return platform::Utf16ToUtf8(head);
  }

  platform::test::HttpFixture http_;
  bool clientOpen_ = false;

 private:
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
};

TEST_F(e2e, pointstreak_feed_tcp) {
  BoxScript boxes;
  Listener listener;
  ASSERT_NE(listener.Port(), 0);

  // 1. A first start; the operator chooses the Pointstreak driver.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    ComPtr<IKiv2Object> chosen = NewDriver();
    program.ui.wizard = [chosen](IKiv2Wizard** wizard) {
      return rlmx_app_test::MakeWizard(chosen).CopyTo(wizard);
    };
    program.controller.ChangeDriver();
    EXPECT_EQ(program.closes, 1);
  }
  ASSERT_TRUE(fs::exists(MainFile()));

  // 2. The driver loaded: the CHL league alone; the command and output 0
  // set up; the close writes the files.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    ComPtr<IKiv2Object> driver = program.controller.Driver();
    ASSERT_TRUE(driver);
    ComPtr<IPointstreakDriver> pointstreak;
    ASSERT_EQ(
        driver->QueryInterface(IID_IPointstreakDriver, pointstreak.ReleaseAndGetVoidAddressOf()),
        S_OK);
    for (int slot = 0; slot < 7; ++slot)
      ASSERT_EQ(pointstreak->put_URLEnabled(slot, slot == 0), S_OK);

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

  // 3. A start from the files alone; the fixture serves the CHL scoreboard.
  ServeChl(3, 0);
  Program program;
  ASSERT_EQ(program.Start(), S_OK);
  ComPtr<IKiv2Object> driver = program.controller.Driver();
  ASSERT_TRUE(driver);
  ComPtr<IPointstreakDriver> pointstreak;
  ASSERT_EQ(
      driver->QueryInterface(IID_IPointstreakDriver, pointstreak.ReleaseAndGetVoidAddressOf()),
      S_OK);
  LONG enabled = 1;
  ASSERT_EQ(pointstreak->get_URLEnabled(1, &enabled), S_OK);
  EXPECT_EQ(enabled, 0);
  ASSERT_EQ(program.controller.Commands().size(), 1u);
  const int connection = listener.Accept();
  ASSERT_GE(connection, 0);

  rlmx_e2e::RtdSignSide sign;
  auto pageShows = [&](const std::string& head) {
    for (const auto& send : sign.Sends())
      if (send.command == ZLPC_ERTD_DATA && send.offset == 0 &&
          send.text.find(head) != std::string::npos)
        return true;
    return false;
  };
  auto firstPage = [&] {
    for (const auto& send : sign.Sends())
      if (send.command == ZLPC_ERTD_DATA && send.offset == 0) return send.text.substr(0, 200);
    return std::string();
  };
  auto pumpUntilShown = [&](const std::string& head) {
    return rlmx_test::PumpUntil(
        [&] {
          bool closed = false;
          sign.Feed(platform::test::ReceiveSome(connection, std::chrono::milliseconds(0), closed));
          return pageShows(head);
        },
        std::chrono::seconds(60));
  };
  ASSERT_TRUE(pumpUntilShown(BlockHead(u"2", u"2", u"3")))
      << sign.Sends().size() << " sends decoded; first page: [" << firstPage() << "]";
  EXPECT_EQ(sign.Rejected(), 0u);

  // 4. The feed changes the score; the league's stream polls again every
  // second (the page's reopen, sooner than the two minutes of ReadInt).
  ServeChl(5, 120);
  ComPtr<IZLStreamFile> stream;
  ASSERT_EQ(pointstreak->get_StreamPtr(0, stream.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(stream->Close(), S_OK);
  ASSERT_EQ(stream->put_ReadInterval(1), S_OK);
  ASSERT_EQ(stream->Open(), S_OK);
  ASSERT_TRUE(pumpUntilShown(BlockHead(u"2", u"2", u"5")))
      << sign.Sends().size() << " sends decoded";

  // 5. The close ends the connection.
  boxes.Answer(u"Are you sure you want to close", IDYES);
  ASSERT_TRUE(program.controller.RequestClose());
  EXPECT_TRUE(Listener::WaitClosed(connection));
}

}  // namespace
