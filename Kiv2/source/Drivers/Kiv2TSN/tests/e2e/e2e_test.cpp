// The TSN driver end to end: the controller set up with the TSN driver as
// an operator does it (the files written by the program, then a start from
// them alone), the feed server on 127.0.0.1 named afterwards through the
// driver, and the basketball scores it sends shown as the game blocks of the
// Enhanced RTD page at a loopback listener; a changed score reaches the
// listener in the next block.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "CSportsDBClient.h"
#include "CZLCritSecLock.h"
#include "DriverCommands.h"
#include "Kiv2TSN.h"
#include "RecordText.h"
#include "RlmxController.h"
#include "RlmxControllerWindow.h"
#include "StatsCommandBuilders.h"
#include "XmlHelpers.h"
#include "controller_fixture.h"
#include "e2e_program.h"
#include "held_resolver.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "returns_while_held.h"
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
using rlmx_app_test::Program;
using rlmx_app_test::ReadFile;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Serves the window's loop for `span` (how long the loop is watched
// turning, no bound on a turn).
void TurnTheLoopFor(milliseconds span) {
  const auto end = Clock::now() + span;
  rlmx_test::PumpUntil([&] { return Clock::now() >= end; }, span + std::chrono::seconds(5));
}

// The message element of a corpus file, as the feed sends it.
std::string CorpusMessage(const char* file) {
  const std::string text = ReadFile(fs::path(TSN_TEST_DATA) / file);
  return text.substr(text.find("<message>"));
}

class e2e : public rlmx_app_test::DriverE2eTest {
 protected:
  void SetUp() override {
    DriverE2eTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(rlmx_app_test::RegisterProgramModules(TSN_E2E_KIV2TSN));
    ASSERT_NO_FATAL_FAILURE(rlmx_app_test::InstallDriverFolder(Home(), u"TSN", "tsn", TSN_RULES));
  }
  void TearDown() override {
    if (clientOpen_) CSportsDBClient::Instance().Close();
    DriverE2eTest::TearDown();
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
    return rlmx_app_test::GameBlockHead(u"NBA", visitor, visitorLong, home, homeLong, period,
                                        visitorScore, homeScore);
  }

  bool clientOpen_ = false;
};

TEST_F(e2e, tsn_feed_tcp) {
  BoxScript boxes;
  Listener listener;
  ASSERT_NE(listener.Port(), 0);

  // 1. A first start; the operator chooses the TSN driver.
  ASSERT_NO_FATAL_FAILURE(rlmx_app_test::FirstStartChoosing(PROGID_CTSNDriver));
  ASSERT_TRUE(fs::exists(MainFile()));

  // 2. The driver loaded: its login (no server, so nothing is contacted),
  // the command and output 0 set up; the close writes the files.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    ComPtr<ITSNDriver> tsn;
    ASSERT_NO_FATAL_FAILURE(program.DriverAs(IID_ITSNDriver, tsn));
    ASSERT_EQ(tsn->put_Usn(Bstr(u"u").Get()), S_OK);
    ASSERT_EQ(tsn->put_SavePsw(1), S_OK);
    ASSERT_EQ(tsn->put_Psw(Bstr(u"pw").Get()), S_OK);
    ASSERT_NO_FATAL_FAILURE(program.AwaitDriverSetUp());

    ComPtr<IZLCACommand> prepared = StoreTeamsAndBuildScoresCommand();
    ASSERT_TRUE(prepared);
    ASSERT_NO_FATAL_FAILURE(program.AddScoresCommand(prepared));
    ASSERT_NO_FATAL_FAILURE(program.OutputScoresTo(listener));
    ASSERT_TRUE(program.CloseConfirmed(boxes));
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
  ComPtr<ITSNDriver> tsn;
  ASSERT_NO_FATAL_FAILURE(program.DriverAs(IID_ITSNDriver, tsn));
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

  rlmx_app_test::SignConnection sign(connection, std::chrono::seconds(60));
  const std::string first = BlockHead(u"NTH", u"OWLS", u"STH", u"FOXES", u"3", u"55", u"60");
  ASSERT_TRUE(sign.PumpUntilShown(first)) << sign.Sends().size() << " sends decoded";
  // The scheduled game: no period and no scores shown before its start.
  EXPECT_TRUE(sign.PageShows(BlockHead(u"EST", u"HERONS", u"WST", u"HAWKS", u"", u"", u"")));
  EXPECT_EQ(sign.Rejected(), 0u);

  // 4. The feed changes the home score: the next block carries it.
  server.Signal();
  ASSERT_TRUE(sign.PumpUntilShown(BlockHead(u"NTH", u"OWLS", u"STH", u"FOXES", u"3", u"55", u"64")))
      << sign.Sends().size() << " sends decoded";

  // 5. The close ends both connections.
  server.Signal();
  ASSERT_TRUE(program.CloseConfirmed(boxes));
  EXPECT_TRUE(Listener::WaitClosed(connection));
  EXPECT_TRUE(server.Wait()) << server.Failure();
}

// The program with the TSN driver whose feed host is never reached (its
// name look-up does not answer, as when the name server is gone): Change
// Driver, the start-up that connects and advises the saved command, Restore
// and the close each come back, and the loop keeps turning, while the
// look-up is held.
TEST_F(e2e, tsn_unreachable_feed_host_keeps_the_window_turning) {
  platform::test::HeldResolver resolver;
  // A step on the window's thread that waits for the look-up comes back
  // only once the watch lets it go.
  const auto HoldsNoTurn = [&resolver](const std::function<void()>& step) {
    return driverframework_test::ReturnsWhileHeld(step, [&resolver] { resolver.Release(); });
  };
  ASSERT_NO_FATAL_FAILURE(rlmx_app_test::SetDriverSetting(u"TSN", u"DefaultServer1", u"feed.example"));
  BoxScript boxes;

  // 1. Change Driver on a first start: the TSN driver connected; the
  // program closes for the restart.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    EXPECT_TRUE(
        HoldsNoTurn([&] { program.ChooseDriver(rlmx_app_test::NewDriver(PROGID_CTSNDriver)); }));
    EXPECT_EQ(program.closes, 1);
  }

  // 2. A start from the files: the driver connects and its feed's open
  // waits for the name; a command is added, the files backed up and the
  // program closed.
  {
    Program program;
    EXPECT_TRUE(HoldsNoTurn([&] { ASSERT_EQ(program.Start(), S_OK); }));
    ASSERT_TRUE(resolver.WaitEntered(1));
    EXPECT_TRUE(HoldsNoTurn([] { TurnTheLoopFor(milliseconds(300)); }));
    ComPtr<ITSNDriver> tsn;
    ASSERT_NO_FATAL_FAILURE(program.DriverAs(IID_ITSNDriver, tsn));
    ASSERT_EQ(tsn->put_Usn(Bstr(u"u").Get()), S_OK);
    ASSERT_NO_FATAL_FAILURE(program.AwaitDriverSetUp());
    ComPtr<IZLCACommand> prepared = StoreTeamsAndBuildScoresCommand();
    ASSERT_TRUE(prepared);
    ASSERT_NO_FATAL_FAILURE(program.AddScoresCommand(prepared));
    program.controller.Backup();
    bool closed = false;
    EXPECT_TRUE(HoldsNoTurn([&] { closed = program.CloseConfirmed(boxes); }));
    EXPECT_TRUE(closed);
  }

  // 3. A start that advises the saved command right after Connect, the loop
  // turning while the feed waits, then Restore, which ends the program.
  {
    Program program;
    EXPECT_TRUE(HoldsNoTurn([&] { ASSERT_EQ(program.Start(), S_OK); }));
    EXPECT_EQ(program.controller.Commands().size(), 1u);
    ASSERT_TRUE(resolver.WaitEntered(2));
    EXPECT_TRUE(HoldsNoTurn([] { TurnTheLoopFor(milliseconds(300)); }));
    boxes.Answer(u"Restore the configuration", IDYES);
    EXPECT_TRUE(HoldsNoTurn([&] { program.controller.Restore(); }));
    EXPECT_EQ(program.closes, 1);
  }
}

}  // namespace
