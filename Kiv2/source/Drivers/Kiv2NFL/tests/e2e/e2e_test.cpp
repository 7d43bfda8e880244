// The NFL driver end to end: the controller set up with the NFL driver as
// an operator does it (the files written by the program, then a start from
// them alone), the scores and leaders documents polled from the HTTP
// fixture into the database, and the football scores page at a loopback
// listener; a changed score in the served document reaches the listener
// through the driver's watch, the controller's refresh and the next page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CNFLCommandSet.h"
#include "CSportsDBClient.h"
#include "CZLCritSecLock.h"
#include "DriverCommands.h"
#include "Kiv2NFL.h"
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

constexpr char kScoresPath[] = "/2005/reg/01/scores.xml";
constexpr char kLeadersPath[] = "/2005/reg/01/leaders.xml";

class e2e : public rlmx_app_test::DriverE2eTest {
 protected:
  void SetUp() override {
    noProxy_ = std::make_unique<rlmx_app_test::ScopedNoProxy>();
    DriverE2eTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        rlmx_app_test::RegisterProgramModules(NFL_E2E_KIV2NFL, {NFL_E2E_ZLSFILE}));
    ASSERT_NO_FATAL_FAILURE(rlmx_app_test::InstallDriverFolder(
        Home(), u"NFL", "nfl", fs::path(NFL_FEED) / "trans_nfl.xml"));
    Serve(kScoresPath, ReadFile(fs::path(NFL_FEED) / "corpus" / "scores.xml"));
    Serve(kLeadersPath, ReadFile(fs::path(NFL_FEED) / "corpus" / "leaders.xml"));
  }
  void TearDown() override {
    DriverE2eTest::TearDown();
    noProxy_.reset();
  }
  void Serve(const std::string& path, const std::string& body) {
    platform::test::HttpFixture::Route route;
    route.body = body;
    route.contentType = "text/xml";
    http_.AddRoute(path, route);
  }
  fs::path NflFile() const { return DriverFile("NFL"); }

  // The command page's Score-by-League command for league "1" named
  // "Scores". The builder reads the league's sport and the table's schema
  // through this program's own database client, made ready for it here
  // and closed again before the controller starts.
  static ComPtr<IZLCACommand> ScoresCommand() {
    CSportsDBClient& client = CSportsDBClient::Instance();
    EXPECT_EQ(client.CreateDatabase(), S_OK);
    ComPtr<IXMLDOMDocument> schema, leagues;
    EXPECT_EQ(LoadXmlFile(platform::Utf8ToUtf16(std::string(NFL_RESOURCES) + "/schema.xml").c_str(),
                          schema.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_EQ(client.LoadSchema(schema.Get(), u"NFLSports"), S_OK);
    EXPECT_EQ(LoadXmlFile(platform::Utf8ToUtf16(std::string(NFL_RESOURCES) + "/leagues.xml").c_str(),
                          leagues.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_EQ(client.PersistDocument(leagues.Get()), S_OK);
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CNFLCommandSet::NFL().BuildCmdScoreByLeague(u"Scores", u"1",
                                                          command.ReleaseAndGetAddressOf()),
              S_OK);
    client.Close();
    return command;
  }
  // A game block from its start date through the home team's score: the
  // visitor's short and long names and score, its possession mark, the
  // home team's names and score.
  static bool ShowsGame(const std::string& text, const char16_t* visitor,
                        const char16_t* visitorLong, const char16_t* visitorScore,
                        const char16_t* home, const char16_t* homeLong,
                        const char16_t* homeScore) {
    const std::string guest = platform::Utf16ToUtf8(FixedWidth(visitor, 5, FieldAlign::Left) +
                                                    FixedWidth(visitorLong, 20, FieldAlign::Left) +
                                                    FixedWidth(visitorScore, 2, FieldAlign::Right));
    const std::string host = platform::Utf16ToUtf8(FixedWidth(home, 5, FieldAlign::Left) +
                                                   FixedWidth(homeLong, 20, FieldAlign::Left) +
                                                   FixedWidth(homeScore, 2, FieldAlign::Right));
    // The 364-character blocks start at 0; the visitor's part at 15.
    for (size_t block = 0; block + 364 <= text.size(); block += 364)
      if (text.compare(block + 15, guest.size(), guest) == 0 &&
          text.compare(block + 15 + guest.size() + 1, host.size(), host) == 0)
        return true;
    return false;
  }

  platform::test::HttpFixture http_;

 private:
  std::unique_ptr<rlmx_app_test::ScopedNoProxy> noProxy_;
};

TEST_F(e2e, nfl_feed_tcp) {
  BoxScript boxes;
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  ComPtr<IZLCACommand> prepared = ScoresCommand();
  ASSERT_TRUE(prepared);

  // 1. A first start; the operator chooses the NFL driver.
  ASSERT_NO_FATAL_FAILURE(rlmx_app_test::FirstStartChoosing(u"Kiv2NFL.NFLDriver"));
  ASSERT_TRUE(fs::exists(MainFile()));

  // 2. The driver loaded: its address and read interval, the command and
  // output 0 set up; the close writes the files.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    ComPtr<INFLDriver> nfl;
    ASSERT_NO_FATAL_FAILURE(program.DriverAs(IID_INFLDriver, nfl));
    ASSERT_EQ(nfl->put_URL(Bstr(platform::Utf8ToUtf16(http_.Url(kScoresPath))).Get()), S_OK);
    ASSERT_EQ(nfl->put_ReadInt(1), S_OK);

    ASSERT_NO_FATAL_FAILURE(program.AddScoresCommand(prepared));
    ASSERT_NO_FATAL_FAILURE(program.OutputScoresTo(listener));
    ASSERT_TRUE(program.CloseConfirmed(boxes));
  }
  ASSERT_TRUE(fs::exists(NflFile()));

  // 3. A start from the files alone: the driver polls the fixture.
  Program program;
  ASSERT_EQ(program.Start(), S_OK);
  ComPtr<INFLDriver> nfl;
  ASSERT_NO_FATAL_FAILURE(program.DriverAs(IID_INFLDriver, nfl));
  Bstr url;
  ASSERT_EQ(nfl->get_URL(url.Out()), S_OK);
  EXPECT_EQ(platform::Utf16ToUtf8(url.View()), http_.Url(kScoresPath));
  ASSERT_EQ(program.controller.Commands().size(), 1u);
  const int connection = listener.Accept();
  ASSERT_GE(connection, 0);

  rlmx_app_test::SignConnection sign(connection, std::chrono::seconds(60));
  auto pageShows = [&](const char16_t* homeScore) {
    for (const auto& send : sign.Sends())
      if (send.command == ZLPC_ERTD_DATA && send.offset == 0 &&
          ShowsGame(send.text, u"BAL", u"RAVENS", u"17", u"TB", u"BUCCANEERS", homeScore))
        return true;
    return false;
  };
  auto pumpUntilShown = [&](const char16_t* homeScore) {
    return sign.PumpUntil([&] { return pageShows(homeScore); });
  };
  ASSERT_TRUE(pumpUntilShown(u"3")) << sign.Sends().size() << " sends decoded" << [&] {
    std::string all = "requests " + std::to_string(http_.Requests().size()) + "\n";
    for (const auto& entry : fs::recursive_directory_iterator(Home()))
      if (entry.path().extension() == ".log" || entry.path().filename() == "RLMXNFLConfig.xml")
        all += entry.path().string() + ":\n" + ReadFile(entry.path()).substr(0, 3000) + "\n";
    return all;
  }();
  EXPECT_EQ(sign.Rejected(), 0u);

  // 4. The feed changes the home score: a later page carries it.
  std::string scores = ReadFile(fs::path(NFL_FEED) / "corpus" / "scores.xml");
  const size_t at = scores.find("code=\"TB\" score=\"3\"");
  ASSERT_NE(at, std::string::npos);
  scores.replace(at, 19, "code=\"TB\" score=\"10\"");
  Serve(kScoresPath, scores);
  ASSERT_TRUE(pumpUntilShown(u"10")) << sign.Sends().size() << " sends decoded";

  // 5. The close disconnects the driver and ends the connection.
  ASSERT_TRUE(program.CloseConfirmed(boxes));
  EXPECT_TRUE(Listener::WaitClosed(connection));
}

}  // namespace
