// The NHL driver end to end: the controller set up with the NHL driver as
// an operator does it (the files written by the program, then a start from
// them alone), the receiver's folder read into the database, and the game
// blocks of the Enhanced RTD page at a loopback listener; a rewritten game
// summary reaches the listener through the next read pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CZLCritSecLock.h"
#include "DriverCommands.h"
#include "Kiv2NHL.h"
#include "RecordText.h"
#include "RlmxController.h"
#include "RlmxControllerWindow.h"
#include "StreamPersistence.h"
#include "controller_fixture.h"
#include "loopback_sockets.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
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

// The Score-by-League command of the NHL driver for league "1" and the
// group "Scores".
constexpr char16_t kScoresByLeague[] =
    u"select HK_COMPETITIONS.*, LGINFO.LGNAME, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, "
    u"HTEAMINFO.HNAME, HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from "
    u"HK_COMPETITIONS join (select TMID, DISABLED, SHORTNAME AS VNAME, TMRANK as VRANK, LONGNAME "
    u"AS VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = HK_COMPETITIONS.VTMID and "
    u"(VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is null) join (select TMID, DISABLED, "
    u"SHORTNAME AS HNAME, TMRANK as HRANK, LONGNAME AS HLONGNAME from TEAMS) HTEAMINFO on "
    u"HTEAMINFO.TMID = HK_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or "
    u"HTEAMINFO.DISABLED is null)  join (select LGID, DISP_NAME as LGNAME from LEAGUES) LGINFO on "
    u"LGINFO.LGID = HK_COMPETITIONS.LGID and (((HK_COMPETITIONS.GROUPID='' OR "
    u"HK_COMPETITIONS.GROUPID is null) and HK_COMPETITIONS.LGID = '1') or "
    u"HK_COMPETITIONS.GROUPID = 'Scores') and (HK_COMPETITIONS.DISABLED <> 'true' or "
    u"HK_COMPETITIONS.DISABLED is null) ORDER BY HK_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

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
    FreshRegistry::SetUp();
    for (const char* module : {KIV2_MODULE, NHL_E2E_SPORTSDB, NHL_E2E_KIV2NHL, NHL_E2E_ZLSTREAMS,
                               NHL_E2E_ZLSTCP, NHL_E2E_ZLSPRTD})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    const fs::path driverFolder = Home() / "nhl";
    fs::create_directories(driverFolder);
    fs::copy_file(fs::path(NHL_FEED) / "trans_nhl.xml", driverFolder / "trans_nhl.xml");
    SetDriverFolder(driverFolder);
    receiver_ = Home() / "receiver";
    fs::create_directories(receiver_);
    for (const char* name : {"schedule.xml", "2012020101-GS.xml", "2012020102-GS.xml"})
      fs::copy_file(fs::path(NHL_FEED) / "corpus" / name, receiver_ / name);
  }
  static void SetDriverFolder(const fs::path& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Kiv2\\NHL", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string text = platform::Utf8ToUtf16(folder.string() + "/");
    ASSERT_EQ(RegSetValueEx(key, u"DriverFolder", 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  fs::path DataFolder() const { return Home() / "ProgramData" / "Zanovar" / "Relaymark 4000"; }
  fs::path MainFile() const { return DataFolder() / "RLMXConfig.xml"; }
  fs::path NhlFile() const { return DataFolder() / "RLMXNHLConfig.xml"; }

  static ComPtr<IKiv2Object> NewNhlDriver() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Kiv2NHL.NHLDriver", &clsid), S_OK);
    ComPtr<IKiv2Object> driver;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKiv2Object,
                               driver.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return driver;
  }
  // The first 79 characters of a game block: league, the two teams' short
  // and long names, the status and the two scores.
  static std::string BlockHead(const char16_t* visitor, const char16_t* visitorLong,
                               const char16_t* home, const char16_t* homeLong,
                               const char16_t* period, const char16_t* visitorScore,
                               const char16_t* homeScore) {
    std::u16string head = FixedWidth(u"NHL", 20, FieldAlign::Left) +
                          FixedWidth(visitor, 5, FieldAlign::Left) +
                          FixedWidth(visitorLong, 20, FieldAlign::Left) +
                          FixedWidth(home, 5, FieldAlign::Left) +
                          FixedWidth(homeLong, 20, FieldAlign::Left) +
                          FixedWidth(period, 2, FieldAlign::Right) +
                          FixedWidth(visitorScore, 3, FieldAlign::Right) +
                          FixedWidth(homeScore, 3, FieldAlign::Right);
    return platform::Utf16ToUtf8(head);
  }

  fs::path receiver_;
};

TEST_F(e2e, nhl_folder_tcp) {
  BoxScript boxes;
  Listener listener;
  ASSERT_NE(listener.Port(), 0);

  // 1. A first start; the operator chooses the NHL driver.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    ComPtr<IKiv2Object> chosen = NewNhlDriver();
    program.ui.wizard = [chosen](IKiv2Wizard** wizard) {
      return rlmx_app_test::MakeWizard(chosen).CopyTo(wizard);
    };
    program.controller.ChangeDriver();
    EXPECT_EQ(program.closes, 1);
  }
  ASSERT_TRUE(fs::exists(MainFile()));

  // 2. The driver loaded: its folder and read interval, the command and
  // output 0 set up; the close writes the files.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    ComPtr<IKiv2Object> driver = program.controller.Driver();
    ASSERT_TRUE(driver);
    ComPtr<INHLDriver> nhl;
    ASSERT_EQ(driver->QueryInterface(IID_INHLDriver, nhl.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(nhl->put_URL(Bstr(platform::Utf8ToUtf16(receiver_.string())).Get()), S_OK);
    ASSERT_EQ(nhl->put_ReadInt(1), S_OK);

    ComPtr<IZLCACommand> prepared;
    ASSERT_EQ(CreateDriverCommand(1027, u"Scores", u"1", kScoresByLeague, u"", nullptr, nullptr,
                                  prepared.ReleaseAndGetAddressOf(), false),
              S_OK);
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
  ASSERT_TRUE(fs::exists(NhlFile()));

  // 3. A start from the files alone; the schedule read through the driver
  // the controller holds.
  Program program;
  ASSERT_EQ(program.Start(), S_OK);
  ComPtr<IKiv2Object> driver = program.controller.Driver();
  ASSERT_TRUE(driver);
  ComPtr<INHLDriver> nhl;
  ASSERT_EQ(driver->QueryInterface(IID_INHLDriver, nhl.ReleaseAndGetVoidAddressOf()), S_OK);
  Bstr folder;
  ASSERT_EQ(nhl->get_URL(folder.Out()), S_OK);
  EXPECT_EQ(platform::Utf16ToUtf8(folder.View()), receiver_.string());
  ASSERT_EQ(program.controller.Commands().size(), 1u);
  const int connection = listener.Accept();
  ASSERT_GE(connection, 0);
  ASSERT_EQ(nhl->RefreshSchedule(), S_OK);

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
  const std::string first = BlockHead(u"NJ", u"DEVILS", u"TB", u"LIGHTNING", u"3", u"2", u"4");
  ASSERT_TRUE(pumpUntilShown(first)) << sign.Sends().size() << " sends decoded";
  EXPECT_TRUE(pageShows(BlockHead(u"BOS", u"BRUINS", u"WPG", u"JETS", u"2", u"1", u"1")));
  EXPECT_EQ(sign.Rejected(), 0u);

  // 4. The receiver rewrites a summary: the next pass carries the new score.
  std::string summary = ReadFile(receiver_ / "2012020102-GS.xml");
  const size_t at = summary.find("code=\"WPG\" score=\"1\"");
  ASSERT_NE(at, std::string::npos);
  summary.replace(at, 20, "code=\"WPG\" score=\"3\"");
  std::ofstream(receiver_ / "2012020102-GS.xml", std::ios::binary) << summary;
  ASSERT_TRUE(pumpUntilShown(BlockHead(u"BOS", u"BRUINS", u"WPG", u"JETS", u"2", u"1", u"3")))
      << sign.Sends().size() << " sends decoded";

  // 5. The close ends the connection.
  boxes.Answer(u"Are you sure you want to close", IDYES);
  ASSERT_TRUE(program.controller.RequestClose());
  EXPECT_TRUE(Listener::WaitClosed(connection));
}

}  // namespace
