// The TSN Schedule page's fill of a full baseball league (300 games among 30
// teams of 40 players each), against the database work a fill needs at least
// through the same client: the league's games, its teams and the 30 rosters,
// each read once. Run by hand, offscreen:
//   QT_QPA_PLATFORM=offscreen taskset -c 0,1 kiv2tsn_schedule_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "CSportsDBClient.h"
#include "CTSNPPSchedule.h"
#include "CZanSportsDB.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/object.h"
#include "platform/qt_loop.h"
#include "platform/unicode.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

Ratio gFill{"CTSNPPSchedule::FillList, 300 baseball games, 30 teams of 40 players"};

// kGames is also the number of grid rows each fill must produce, and ids are built from the other
// two: kPlayers must stay below 100, or player ids of neighbouring teams would collide.
constexpr int kTeams = 30;
constexpr int kPlayers = 40;
constexpr int kGames = 300;
std::string N(long value) { return std::to_string(value); }

void Store(IZanSportsDB* db, const std::string& doc) {
  if (db->Apply(Bstr(platform::Utf8ToUtf16(doc)).Get()) != S_OK) std::abort();
}

// held owns the page and page is a plain pointer to the same object for the calls outside
// IPropertyPage, valid only as long as held is set.
struct Setup {
  ComPtr<IZanSportsDB> db;
  std::filesystem::path home;
  std::unique_ptr<QWidget> owner;
  ComPtr<IPropertyPage> held;
  CTSNPPSchedule* page = nullptr;

  Setup() {
    home = std::filesystem::temp_directory_path() / ("tsn_schedule_bench_" + N(::getpid()));
    std::filesystem::create_directories(home);
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    platform::MakeComObject<CZanSportsDB>(&db);
    // The shared instance has to be attached and given its schema before the page is activated,
    // because the page reads its leagues through it.
    auto& client = CSportsDBClient::Instance();
    client.AttachDatabase(db.Get());
    ComPtr<IXMLDOMDocument> schema;
    if (LoadXmlResource(238, "XML", schema.ReleaseAndGetAddressOf()) != S_OK) std::abort();
    if (client.LoadSchema(schema.Get(), u"TsnScheduleBench") != S_OK) std::abort();
    Store(db.Get(),
          "<Records><Table name=\"LEAGUES\" action=\"Update\"/><Record><LGID>6565</LGID>"
          "<CODE>AA</CODE><NAME>MLB</NAME><SPORT>Baseball</SPORT><DESCRIPTION>MLB</DESCRIPTION>"
          "<DISP_NAME>MLB</DISP_NAME></Record></Records>");
    std::string teams = "<Records><Table name=\"TEAMS\" action=\"Update\"/>";
    std::string players = "<Records><Table name=\"ROSTERS\" action=\"Update\"/>";
    // Team tm has the id 4800 + tm and its player p the id tm * 100 + p, so player 5 of team 3 is
    // 305 and belongs to team 4803.
    for (int tm = 1; tm <= kTeams; ++tm) {
      teams += "<Record><TMID>" + N(4800 + tm) + "</TMID><LGID>6565</LGID><CODE>C" + N(tm) +
               "</CODE><LOC>Town " + N(tm) + "</LOC><TMRANK>" + N(tm) +
               "</TMRANK><DISABLED>false</DISABLED></Record>";
      for (int p = 1; p <= kPlayers; ++p)
        players += "<Record><PLRID>" + N(tm * 100 + p) + "</PLRID><TMID>" + N(4800 + tm) +
                   "</TMID><FIRSTNAME>F</FIRSTNAME><LASTNAME>L" + N(p) +
                   "</LASTNAME><DISP_NAME>Player " + N(tm * 100 + p) + "</DISP_NAME></Record>";
    }
    Store(db.Get(), teams + "</Records>");
    Store(db.Get(), players + "</Records>");
    std::string games = "<Records><Table name=\"BA_COMPETITIONS\" action=\"Update\"/>";
    for (int g = 0; g < kGames; ++g) {
      // Visitor and home are seven places apart in a ring of 30, so no team meets itself: game 0
      // is team 1 at team 8, game 25 team 26 at team 3. Over 300 games each team visits ten times
      // and hosts ten times.
      const int v = g % kTeams + 1;
      const int h = (g + 7) % kTeams + 1;
      // The pitcher, runner and batter ids point at stored roster rows. In game 0 they are 101 and
      // 801 for the pitchers, 102 and 103 for the runners and 104 for the batter, so a fill has
      // real players to look up. This needs at least four players on a team.
      games += "<Record><COMPID>" + N(90000 + g) + "</COMPID><LGID>6565</LGID><GROUPID/>"
               "<PRIORITY>0</PRIORITY><VTMID>" + N(4800 + v) + "</VTMID><HTMID>" + N(4800 + h) +
               "</HTMID><VSCORE>1</VSCORE><HSCORE>2</HSCORE><GAMEDATETIME>2024-05-" +
               N(g % 28 + 1) + " 19:05</GAMEDATETIME><GAMETIME>7:05 PM</GAMETIME><INNING>3</INNING>"
               "<VRECORD/><HRECORD/><VRANK/><HRANK/><OUTS>1</OUTS><TOP_BOTTOM>T</TOP_BOTTOM>"
               "<RUNNERS>5</RUNNERS><VPITCHID>" + N(v * 100 + 1) + "</VPITCHID><HPITCHID>" +
               N(h * 100 + 1) + "</HPITCHID><SAVEPITCHID/><GAMENOTE/><BALLS>1</BALLS>"
               "<STRIKES>2</STRIKES><ONBASE1>" + N(v * 100 + 2) + "</ONBASE1><ONBASE2/><ONBASE3>" +
               N(v * 100 + 3) + "</ONBASE3><BATTERID>" + N(v * 100 + 4) +
               "</BATTERID><GAMESTATUS/><DISABLED>false</DISABLED></Record>";
    }
    Store(db.Get(), games + "</Records>");
    owner = std::make_unique<QWidget>();
    owner->resize(800, 600);
    platform::ComObject<CTSNPPSchedule>* made = nullptr;
    platform::ComObject<CTSNPPSchedule>::CreateInstance(&made);
    page = made;
    held = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(made));
    RECT rect{0, 0, 780, 580};
    if (held->Activate(platform::HwndFromWidget(owner.get()), &rect, FALSE) != S_OK) std::abort();
    // Activation has filled the league list by now. The check makes sure the league at its head is
    // the one stored above, so that the fill works on its 300 games.
    if (page->LeagueIdArray.empty() || page->LeagueIdArray[0] != u"6565") std::abort();
  }
  // The page is deactivated and released while its parent widget still exists; the client and the
  // database follow, and the folder goes last.
  ~Setup() {
    held->Deactivate();
    held.Reset();
    owner.reset();
    CSportsDBClient::Instance().Close();
    db.Reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
};

void BM_Fill(benchmark::State& state) {
  Setup setup;
  auto& client = CSportsDBClient::Instance();
  for (auto _ : state) {
    const double measured = Seconds([&] { setup.page->FillList(); });
    // Checked after every fill and outside the timed part: a fill that stopped early, or added its
    // rows to those of the fill before, would end the run.
    if (setup.page->Grid().GetItemCount() != kGames) std::abort();
    // 32 reads in all: the games, the teams and one for each of the 30 rosters. Each call reuses
    // the same pointer, so releasing the previous answer is part of the baseline.
    const double baseline = Seconds([&] {
      ComPtr<IXMLDOMDocument> answer;
      client.SelectCompetitions(u"6565", answer.ReleaseAndGetAddressOf());
      client.SelectTeamsOfLeague(u"6565", answer.ReleaseAndGetAddressOf());
      for (int tm = 1; tm <= kTeams; ++tm)
        client.SelectRostersOfTeam(Bstr(platform::Utf8ToUtf16(N(4800 + tm))).Get(),
                                   answer.ReleaseAndGetAddressOf());
    });
    Report(state, gFill, measured, baseline);
  }
}
// A fixed count of five, instead of letting the library repeat the fill until its minimum time is
// reached.
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform when QApplication is constructed, so the default has to be in place
  // before that; a value already set by the caller wins.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps references to its argument count and array, so both are locals that outlive
  // it. With a list of its own, Qt leaves the benchmark's options in argv untouched.
  int qtArgc = 1;
  char name[] = "kiv2tsn_schedule_bench";
  char* qtArgv[] = {name, nullptr};
  QApplication application(qtArgc, qtArgv);
  platform::RegisterGuiThreadLoop();
  const int status = platform::bench::RunAndCheck(argc, argv, {&gFill}, 2.0);
  // Done while the QApplication still exists; it is destroyed only when main returns.
  platform::UnregisterGuiThreadLoop();
  return status;
}
