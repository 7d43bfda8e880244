// The Pointstreak driver end to end: the controller set up with the driver
// as an operator does it (the files written by the program, then a start
// from them alone), a command built by the command page's builder, the CHL
// scoreboard served over HTTP on 127.0.0.1 and polled by the league's
// stream, and the game blocks of the Enhanced RTD page at a loopback
// listener; a changed score reaches the listener through the next poll.
// With a name server that answers late for the feed host and the display,
// the program's window keeps turning through start-up, Open Port, the
// reopen after Edit Port's OK, Change Driver and the close.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "CPointstreakPPCommand.h"
#include "CSportsDBClient.h"
#include "Kiv2Pointstreak.h"
#include "RecordText.h"
#include "RlmxController.h"
#include "RlmxControllerWindow.h"
#include "XmlHelpers.h"
#include "controller_fixture.h"
#include "e2e_program.h"
#include "http_fixture.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "returns_while_held.h"
#include "slow_names.h"
#include "test_support.h"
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
using Clock = std::chrono::steady_clock;

// A thread given up on ends the test on the spot (the environment carries
// the preloaded name server only).
[[maybe_unused]] const bool kAbortOnAbandon = setenv("ZL_ABORT_ON_ABANDON", "1", 0) == 0;
using std::chrono::milliseconds;

// Serves the window's loop for `span` (how long the loop is watched
// turning, no bound on a turn).
void TurnTheLoopFor(milliseconds span) {
  const auto end = Clock::now() + span;
  rlmx_test::PumpUntil([&] { return Clock::now() >= end; }, span + std::chrono::seconds(5));
}

constexpr char16_t kDriver[] = u"Pointstreak";

// The CHL scoreboard with game 1001's home score set to `score`.
std::string ChlScoreboard(int score) {
  std::string body = ReadFile(fs::path(POINTSTREAK_DATA) / "chl_scoreboard.xml");
  const std::string from = "<home team=\"2\" score=\"3\"/>";
  const size_t at = body.find(from);
  if (at == std::string::npos) return {};
  body.replace(at, from.size(), "<home team=\"2\" score=\"" + std::to_string(score) + "\"/>");
  return body;
}

class e2e : public rlmx_app_test::DriverE2eTest {
 protected:
  void SetUp() override {
    noProxy_ = std::make_unique<rlmx_app_test::ScopedNoProxy>();
    DriverE2eTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        rlmx_app_test::RegisterProgramModules(POINTSTREAK_E2E_DRIVER, {POINTSTREAK_E2E_ZLSFILE}));
    ASSERT_NO_FATAL_FAILURE(
        rlmx_app_test::InstallDriverFolder(Home(), kDriver, "pointstreak", POINTSTREAK_RULES));
    ASSERT_NO_FATAL_FAILURE(rlmx_app_test::SetDriverSetting(
        kDriver, u"FeedBaseAddress", platform::Utf8ToUtf16(http_.Url("/xml/"))));
  }
  void TearDown() override {
    if (clientOpen_) CSportsDBClient::Instance().Close();
    DriverE2eTest::TearDown();
    noProxy_.reset();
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
  // and long names, the period and the two scores.
  static std::string BlockHead(const char16_t* period, const char16_t* visitorScore,
                               const char16_t* homeScore) {
    return rlmx_app_test::GameBlockHead(u"CHL", u"CHL Team 01", u"CHL Team 01 Hockey Club",
                                        u"CHL Team 02", u"CHL Team 02 Hockey Club", period,
                                        visitorScore, homeScore);
  }

  platform::test::HttpFixture http_;
  bool clientOpen_ = false;

 private:
  std::unique_ptr<rlmx_app_test::ScopedNoProxy> noProxy_;
};

TEST_F(e2e, pointstreak_feed_tcp) {
  BoxScript boxes;
  Listener listener;
  ASSERT_NE(listener.Port(), 0);

  // 1. A first start; the operator chooses the Pointstreak driver.
  ASSERT_NO_FATAL_FAILURE(rlmx_app_test::FirstStartChoosing(u"Kiv2Pointstreak.PointstreakDriver"));
  ASSERT_TRUE(fs::exists(MainFile()));

  // 2. The driver loaded: the CHL league alone; the command and output 0
  // set up; the close writes the files.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    ComPtr<IPointstreakDriver> pointstreak;
    ASSERT_NO_FATAL_FAILURE(program.DriverAs(IID_IPointstreakDriver, pointstreak));
    for (int slot = 0; slot < 7; ++slot)
      ASSERT_EQ(pointstreak->put_URLEnabled(slot, slot == 0), S_OK);
    ASSERT_NO_FATAL_FAILURE(program.AwaitDriverSetUp());

    ComPtr<IZLCACommand> prepared = BuildScoresCommand();
    ASSERT_TRUE(prepared);
    ASSERT_NO_FATAL_FAILURE(program.AddScoresCommand(prepared));
    ASSERT_NO_FATAL_FAILURE(program.OutputScoresTo(listener));
    ASSERT_TRUE(program.CloseConfirmed(boxes));
  }

  // 3. A start from the files alone; the fixture serves the CHL scoreboard.
  ServeChl(3, 0);
  Program program;
  ASSERT_EQ(program.Start(), S_OK);
  ComPtr<IPointstreakDriver> pointstreak;
  ASSERT_NO_FATAL_FAILURE(program.DriverAs(IID_IPointstreakDriver, pointstreak));
  LONG enabled = 1;
  ASSERT_EQ(pointstreak->get_URLEnabled(1, &enabled), S_OK);
  EXPECT_EQ(enabled, 0);
  ASSERT_EQ(program.controller.Commands().size(), 1u);
  const int connection = listener.Accept();
  ASSERT_GE(connection, 0);

  rlmx_app_test::SignConnection sign(connection, std::chrono::seconds(60));
  auto firstPage = [&] {
    for (const auto& send : sign.Sends())
      if (send.command == ZLPC_ERTD_DATA && send.offset == 0) return send.text.substr(0, 200);
    return std::string();
  };
  ASSERT_TRUE(sign.PumpUntilShown(BlockHead(u"2", u"2", u"3")))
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
  ASSERT_TRUE(sign.PumpUntilShown(BlockHead(u"2", u"2", u"5")))
      << sign.Sends().size() << " sends decoded";

  // 5. The close ends the connection.
  ASSERT_TRUE(program.CloseConfirmed(boxes));
  EXPECT_TRUE(Listener::WaitClosed(connection));
}

// A name server that answers late (a cable out): the leagues' feed host
// and output 1's display are named by names it holds. Every step the
// operator takes comes back, and the window's loop keeps turning, while
// the look-ups are held.
TEST_F(e2e, pointstreak_slow_names_keep_the_window_turning) {
  driverframework_test::SlowNames names;
  ASSERT_TRUE(names.Loaded()) << "the slow name server is not preloaded";
  // A step on the window's thread that waits for a look-up comes back only
  // once the watch lets the look-ups go.
  const auto HeldWithinATurn = [&names](const std::function<void()>& step) {
    return driverframework_test::ReturnsWhileHeld(step, [&names] { names.Release(); });
  };
  ASSERT_NO_FATAL_FAILURE(rlmx_app_test::SetDriverSetting(
      kDriver, u"FeedBaseAddress",
      platform::Utf8ToUtf16("http://feed.slowname.test:" + std::to_string(http_.Port()) + "/xml/")));
  BoxScript boxes;
  Listener listener;
  ASSERT_NE(listener.Port(), 0);

  // 1. Change Driver on a first start: the driver connects and its leagues
  // wait for the feed host's name; the program closes for the restart.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    EXPECT_TRUE(HeldWithinATurn([&] {
      program.ChooseDriver(rlmx_app_test::NewDriver(u"Kiv2Pointstreak.PointstreakDriver"));
    }));
    EXPECT_EQ(program.closes, 1);
  }

  // 2. A start from the files while the leagues wait; output 1 is made a
  // TCP client of the display by name and its port opened (Open Port), then
  // reopened as Edit Port's OK does; the close.
  {
    Program program;
    const int before = names.Entered();
    EXPECT_TRUE(HeldWithinATurn([&] { ASSERT_EQ(program.Start(), S_OK); }));
    ASSERT_TRUE(names.WaitEntered(before + 1));
    EXPECT_TRUE(HeldWithinATurn([] { TurnTheLoopFor(milliseconds(300)); }));
    ComPtr<IZLStream> stream = program.controller.Output(0)->GetStream();
    ASSERT_EQ(stream->put_Type(Variant(u"ZLSTcp.ZLStreamTcp")), S_OK);
    ComPtr<IZLStreamTcp> tcp;
    ASSERT_EQ(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(tcp->put_Port(listener.Port()), S_OK);
    ASSERT_EQ(tcp->put_OutputList(0, Bstr(u"display.slowname.test").Get()), S_OK);
    ASSERT_EQ(stream->put_EnableRx(VARIANT_FALSE), S_OK);
    program.SetSetting(0, u"OutputType", Variant(LONG{0}));
    program.SetSetting(0, u"HoldTime", Variant(LONG{1}));
    EXPECT_TRUE(HeldWithinATurn([&] { program.controller.Output(0)->OpenPort(); }));
    EXPECT_TRUE(HeldWithinATurn([] { TurnTheLoopFor(milliseconds(300)); }));
    EXPECT_TRUE(HeldWithinATurn([&] { program.controller.Output(0)->ResetPort(); }));
    EXPECT_TRUE(HeldWithinATurn([] { TurnTheLoopFor(milliseconds(300)); }));
    bool closed = false;
    EXPECT_TRUE(HeldWithinATurn([&] { closed = program.CloseConfirmed(boxes); }));
    EXPECT_TRUE(closed);
  }

  // 3. A start that opens the saved output by name and connects the driver,
  // then Change Driver away from it, which releases it and closes.
  {
    Program program;
    EXPECT_TRUE(HeldWithinATurn([&] { ASSERT_EQ(program.Start(), S_OK); }));
    EXPECT_TRUE(HeldWithinATurn([] { TurnTheLoopFor(milliseconds(300)); }));
    EXPECT_TRUE(HeldWithinATurn(
        [&] { program.ChooseDriver(rlmx_app_test::NewDriver(u"ZKiv2.SysClock")); }));
    EXPECT_EQ(program.closes, 1);
  }
  EXPECT_TRUE(names.Release());
}

}  // namespace
