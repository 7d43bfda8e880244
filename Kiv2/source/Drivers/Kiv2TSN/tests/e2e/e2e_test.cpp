// The TSN driver end to end: the controller set up with the TSN driver as
// an operator does it (the files written by the program, then a start from
// them alone), the feed server on 127.0.0.1 named afterwards through the
// driver, and the basketball scores it sends shown as the game blocks of the
// Enhanced RTD page at a loopback listener; a changed score reaches the
// listener in the next block.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CSportsDBClient.h"
#include "CZLCritSecLock.h"
#include "DriverCommands.h"
#include "Kiv2TSN.h"
#include "RecordText.h"
#include "RlmxController.h"
#include "RlmxControllerWindow.h"
#include "StatsCommandBuilders.h"
#include "StreamPersistence.h"
#include "XmlHelpers.h"
#include "controller_fixture.h"
#include "loopback_sockets.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "scripted_tcp_peer.h"
#include "thin_stats_path.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using platform::test::ScriptedTcpPeer;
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

// The message element of a corpus file, as the feed sends it.
std::string CorpusMessage(const char* file) {
  const std::string text = ReadFile(fs::path(TSN_TEST_DATA) / file);
  return text.substr(text.find("<message>"));
}

class e2e : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    for (const char* module : {KIV2_MODULE, TSN_E2E_SPORTSDB, TSN_E2E_KIV2TSN, TSN_E2E_ZLSTREAMS,
                               TSN_E2E_ZLSTCP, TSN_E2E_ZLSPRTD})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const fs::path driverFolder = Home() / "tsn";
    fs::create_directories(driverFolder);
    fs::copy_file(TSN_RULES, driverFolder / "trans_tsn.xml");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Kiv2\\TSN", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string text = platform::Utf8ToUtf16(driverFolder.string() + "/");
    ASSERT_EQ(
        RegSetValueEx(key, u"DriverFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
        ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void TearDown() override {
    if (clientOpen_) CSportsDBClient::Instance().Close();
    FreshRegistry::TearDown();
  }
  fs::path DataFolder() const { return Home() / "ProgramData" / "Zanovar" / "Relaymark 4000"; }
  fs::path MainFile() const { return DataFolder() / "RLMXConfig.xml"; }

  static ComPtr<IKiv2Object> NewTsnDriver() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(PROGID_CTSNDriver, &clsid), S_OK);
    ComPtr<IKiv2Object> driver;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKiv2Object,
                               driver.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return driver;
  }

  // The test's own client on the driver's database: the corpus' four teams
  // of league 6567 stored, and the "Scores" command of that league built
  // (the builder reads the league's sport).
  ComPtr<IZLCACommand> StoreTeamsAndBuildScoresCommand() {
    CSportsDBClient& client = CSportsDBClient::Instance();
    EXPECT_TRUE(SUCCEEDED(client.CreateDatabase()));
    clientOpen_ = true;
    ComPtr<IXMLDOMDocument2> schema;
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IXMLDOMDocument2, schema.ReleaseAndGetVoidAddressOf()),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(schema->load(Variant(platform::Utf8ToUtf16(TSN_SCHEMA)), &loaded), S_OK);
    EXPECT_EQ(client.LoadSchema(schema.Get(), u"TsnSports"), S_OK);
    auto team = [](const char16_t* id, const char16_t* code, const char16_t* name,
                   const char16_t* longName) {
      return std::u16string(u"<Record Table=\"TEAMS\"><TMID>") + id +
             u"</TMID><LGID>6567</LGID><CODE>" + code + u"</CODE><SHORTNAME>" + name +
             u"</SHORTNAME><LONGNAME>" + longName + u"</LONGNAME></Record>";
    };
    const std::u16string teams = u"<Records><Table name=\"TEAMS\" action=\"Update\"/>" +
                                 team(u"101", u"NTH", u"NTH", u"OWLS") +
                                 team(u"102", u"STH", u"STH", u"FOXES") +
                                 team(u"103", u"EST", u"EST", u"HERONS") +
                                 team(u"104", u"WST", u"WST", u"HAWKS") + u"</Records>";
    ComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), teams.c_str()), S_OK);
    EXPECT_EQ(client.PersistDocument(document.Get()), S_OK);
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(BuildCmdScoreByLeague(u"Scores", u"6567", command.ReleaseAndGetAddressOf(), true),
              S_OK);
    return command;
  }

  // The first 79 characters of a game block: league, the two teams' short
  // and long names, the period and the two scores.
  static std::string BlockHead(const char16_t* visitor, const char16_t* visitorLong,
                               const char16_t* home, const char16_t* homeLong,
                               const char16_t* period, const char16_t* visitorScore,
                               const char16_t* homeScore) {
    std::u16string head =
        FixedWidth(u"NBA", 20, FieldAlign::Left) + FixedWidth(visitor, 5, FieldAlign::Left) +
        FixedWidth(visitorLong, 20, FieldAlign::Left) + FixedWidth(home, 5, FieldAlign::Left) +
        FixedWidth(homeLong, 20, FieldAlign::Left) + FixedWidth(period, 2, FieldAlign::Right) +
        FixedWidth(visitorScore, 3, FieldAlign::Right) +
        FixedWidth(homeScore, 3, FieldAlign::Right);
    return platform::Utf16ToUtf8(head);
  }

  bool clientOpen_ = false;
};

TEST_F(e2e, tsn_feed_tcp) {
  BoxScript boxes;
  Listener listener;
  ASSERT_NE(listener.Port(), 0);

  // 1. A first start; the operator chooses the TSN driver.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    ComPtr<IKiv2Object> chosen = NewTsnDriver();
    program.ui.wizard = [chosen](IKiv2Wizard** wizard) {
      return rlmx_app_test::MakeWizard(chosen).CopyTo(wizard);
    };
    program.controller.ChangeDriver();
    EXPECT_EQ(program.closes, 1);
  }
  ASSERT_TRUE(fs::exists(MainFile()));

  // 2. The driver loaded: its login (no server, so nothing is contacted),
  // the command and output 0 set up; the close writes the files.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    ComPtr<IKiv2Object> driver = program.controller.Driver();
    ASSERT_TRUE(driver);
    ComPtr<ITSNDriver> tsn;
    ASSERT_EQ(driver->QueryInterface(IID_ITSNDriver, tsn.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(tsn->put_Usn(Bstr(u"u").Get()), S_OK);
    ASSERT_EQ(tsn->put_SavePsw(1), S_OK);
    ASSERT_EQ(tsn->put_Psw(Bstr(u"pw").Get()), S_OK);

    ComPtr<IZLCACommand> prepared = StoreTeamsAndBuildScoresCommand();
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

  // 3. A start from the files alone; then the feed server is named through
  // the driver the controller holds (the port is not saved), and the next
  // housekeeping tick connects.
  ScriptedTcpPeer server;
  server.Send("Username: ")
      .Expect("u\r\n")
      .Send("Password: ")
      .Expect("pw\r\n")
      .Send("The Sports Network")
      .WaitForSignal()
      .Send(CorpusMessage("scores_basketball.xml"))
      .WaitForSignal()
      .Send(CorpusMessage("scores_basketball_update.xml"))
      .WaitForSignal();
  server.Start();

  Program program;
  ASSERT_EQ(program.Start(), S_OK);
  ComPtr<IKiv2Object> driver = program.controller.Driver();
  ASSERT_TRUE(driver);
  ComPtr<ITSNDriver> tsn;
  ASSERT_EQ(driver->QueryInterface(IID_ITSNDriver, tsn.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(program.controller.Commands().size(), 1u);
  const int connection = listener.Accept();
  ASSERT_GE(connection, 0);
  // No proxy of the machine running the test stands between it and its peer.
  ASSERT_EQ(tsn->put_Tunneling(0), S_OK);
  ASSERT_EQ(tsn->put_Port(server.Port()), S_OK);
  ASSERT_EQ(tsn->put_Ip1(Bstr(u"127.0.0.1").Get()), S_OK);

  // The banner alone first: a message in the same read would be taken for
  // part of it.
  ASSERT_TRUE(rlmx_test::PumpUntil(
      [&] {
        unsigned char state = 0;
        tsn->get_ConnectionState(&state);
        return state == 18;  // server 1, connected
      },
      std::chrono::seconds(60)));
  server.Signal();

  rlmx_e2e::RtdSignSide sign;
  auto pageShows = [&](const std::string& head) {
    for (const auto& send : sign.Sends())
      if (send.command == ZLPC_ERTD_DATA && send.offset == 0 &&
          send.text.find(head) != std::string::npos)
        return true;
    return false;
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
  const std::string first = BlockHead(u"NTH", u"OWLS", u"STH", u"FOXES", u"3", u"55", u"60");
  ASSERT_TRUE(pumpUntilShown(first)) << sign.Sends().size() << " sends decoded";
  // The scheduled game: no period and no scores shown before its start.
  EXPECT_TRUE(pageShows(BlockHead(u"EST", u"HERONS", u"WST", u"HAWKS", u"", u"", u"")));
  EXPECT_EQ(sign.Rejected(), 0u);

  // 4. The feed changes the home score: the next block carries it.
  server.Signal();
  ASSERT_TRUE(pumpUntilShown(BlockHead(u"NTH", u"OWLS", u"STH", u"FOXES", u"3", u"55", u"64")))
      << sign.Sends().size() << " sends decoded";

  // 5. The close ends both connections.
  server.Signal();
  boxes.Answer(u"Are you sure you want to close", IDYES);
  ASSERT_TRUE(program.controller.RequestClose());
  EXPECT_TRUE(Listener::WaitClosed(connection));
  EXPECT_TRUE(server.Wait()) << server.Failure();
}

}  // namespace
