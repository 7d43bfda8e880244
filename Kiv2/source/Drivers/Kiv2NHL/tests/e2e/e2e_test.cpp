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
#include "controller_fixture.h"
#include "e2e_program.h"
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

class e2e : public rlmx_app_test::DriverE2eTest {
 protected:
  void SetUp() override {
    DriverE2eTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(rlmx_app_test::RegisterProgramModules(NHL_E2E_KIV2NHL));
    ASSERT_NO_FATAL_FAILURE(rlmx_app_test::InstallDriverFolder(
        Home(), u"NHL", "nhl", fs::path(NHL_FEED) / "trans_nhl.xml"));
    receiver_ = Home() / "receiver";
    fs::create_directories(receiver_);
    for (const char* name : {"schedule.xml", "2012020101-GS.xml", "2012020102-GS.xml"})
      fs::copy_file(fs::path(NHL_FEED) / "corpus" / name, receiver_ / name);
  }
  fs::path NhlFile() const { return DriverFile("NHL"); }

  // The first 79 characters of a game block: league, the two teams' short
  // and long names, the status and the two scores.
  static std::string BlockHead(const char16_t* visitor, const char16_t* visitorLong,
                               const char16_t* home, const char16_t* homeLong,
                               const char16_t* period, const char16_t* visitorScore,
                               const char16_t* homeScore) {
    return rlmx_app_test::GameBlockHead(u"NHL", visitor, visitorLong, home, homeLong, period,
                                        visitorScore, homeScore);
  }

  fs::path receiver_;
};

TEST_F(e2e, nhl_folder_tcp) {
  BoxScript boxes;
  Listener listener;
  ASSERT_NE(listener.Port(), 0);

  // 1. A first start; the operator chooses the NHL driver.
  ASSERT_NO_FATAL_FAILURE(rlmx_app_test::FirstStartChoosing(u"Kiv2NHL.NHLDriver"));
  ASSERT_TRUE(fs::exists(MainFile()));

  // 2. The driver loaded: its folder and read interval, the command and
  // output 0 set up; the close writes the files.
  {
    Program program;
    ASSERT_EQ(program.Start(), S_OK);
    ComPtr<INHLDriver> nhl;
    ASSERT_NO_FATAL_FAILURE(program.DriverAs(IID_INHLDriver, nhl));
    ASSERT_EQ(nhl->put_URL(Bstr(platform::Utf8ToUtf16(receiver_.string())).Get()), S_OK);
    ASSERT_EQ(nhl->put_ReadInt(1), S_OK);

    ComPtr<IZLCACommand> prepared;
    ASSERT_EQ(CreateDriverCommand(1027, u"Scores", u"1", kScoresByLeague, u"", nullptr, nullptr,
                                  prepared.ReleaseAndGetAddressOf(), false),
              S_OK);
    ASSERT_NO_FATAL_FAILURE(program.AddScoresCommand(prepared));
    ASSERT_NO_FATAL_FAILURE(program.OutputScoresTo(listener));
    ASSERT_TRUE(program.CloseConfirmed(boxes));
  }
  ASSERT_TRUE(fs::exists(NhlFile()));

  // 3. A start from the files alone; the schedule read through the driver
  // the controller holds.
  Program program;
  ASSERT_EQ(program.Start(), S_OK);
  ComPtr<INHLDriver> nhl;
  ASSERT_NO_FATAL_FAILURE(program.DriverAs(IID_INHLDriver, nhl));
  Bstr folder;
  ASSERT_EQ(nhl->get_URL(folder.Out()), S_OK);
  EXPECT_EQ(platform::Utf16ToUtf8(folder.View()), receiver_.string());
  ASSERT_EQ(program.controller.Commands().size(), 1u);
  const int connection = listener.Accept();
  ASSERT_GE(connection, 0);
  ASSERT_EQ(nhl->RefreshSchedule(), S_OK);

  rlmx_app_test::SignConnection sign(connection, std::chrono::seconds(60));
  const std::string first = BlockHead(u"NJ", u"DEVILS", u"TB", u"LIGHTNING", u"3", u"2", u"4");
  ASSERT_TRUE(sign.PumpUntilShown(first)) << sign.Sends().size() << " sends decoded";
  EXPECT_TRUE(sign.PageShows(BlockHead(u"BOS", u"BRUINS", u"WPG", u"JETS", u"2", u"1", u"1")));
  EXPECT_EQ(sign.Rejected(), 0u);

  // 4. The receiver rewrites a summary: the next pass carries the new score.
  std::string summary = ReadFile(receiver_ / "2012020102-GS.xml");
  const size_t at = summary.find("code=\"WPG\" score=\"1\"");
  ASSERT_NE(at, std::string::npos);
  summary.replace(at, 20, "code=\"WPG\" score=\"3\"");
  std::ofstream(receiver_ / "2012020102-GS.xml", std::ios::binary) << summary;
  ASSERT_TRUE(sign.PumpUntilShown(BlockHead(u"BOS", u"BRUINS", u"WPG", u"JETS", u"2", u"1", u"3")))
      << sign.Sends().size() << " sends decoded";

  // 5. The close ends the connection.
  ASSERT_TRUE(program.CloseConfirmed(boxes));
  EXPECT_TRUE(Listener::WaitClosed(connection));
}

}  // namespace
