// One page of the Enhanced RTD scores writer (18 baseball games in progress:
// normalising, the game, pitcher and extended-information blocks, all in
// capitals) against glibc's swprintf making the same 18 game blocks from
// the same values held as wchar_t strings, with towupper over the result,
// measured in the same run. Every output formats one page per tick, so
// this is the formatting cost of each output's tick. main prints the ratio
// and fails above its figure. Run by hand on an idle machine:
//   taskset -c 0,1 build/dev/bin/rlmx_scores_bench
#include <benchmark/benchmark.h>

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "CRtdWriterKit.h"
#include "GameRecord.h"
#include "ScoreBlocks.h"
#include "ratios.h"

namespace {

using platform::bench::Ratio;
using platform::bench::Seconds;

constexpr double kFigure = 2;
constexpr int kGames = 18;

Ratio gPage{"formatting a page of 18 baseball games"};

GameRecord Game(int i) {
  const std::u16string n = std::u16string(1, static_cast<char16_t>(u'a' + i));
  GameRecord game;
  game.LGINFO_LGNAME = u"Major League";
  game.VTEAMINFO_VNAME = u"NTH";
  game.VTEAMINFO_VLONGNAME = u"North City " + n;
  game.HTEAMINFO_HNAME = u"STH";
  game.HTEAMINFO_HLONGNAME = u"South Bay " + n;
  game.PERIOD = u"T7";
  game.VSCORE = u"3";
  game.HSCORE = u"12";
  game.VPITCH_VPITCHNUM = u"45";
  game.VPITCH_VPITCHNAME = u"Visitor Pitcher";
  game.HPITCH_HPITCHNUM = u"21";
  game.HPITCH_HPITCHNAME = u"Home Pitcher";
  game.TOPMARK = u"*";
  game.BOTTOMMARK = u" ";
  game.STARTDATE = u"2005-04-12";
  game.STARTTIME = u"7:05";
  game.GAMETIME = u"";
  game.TOP_BOTTOM = u"T";
  game.VRECORD = u"5-3";
  game.HRECORD = u"4-4";
  game.VRANK = u"2";
  game.HRANK = u"14";
  game.BALLS = u"2";
  game.STRIKES = u"1";
  game.OUTS = u"1";
  game.SAVEPITCH_SAVEPITCHNUM = u"9";
  game.SAVEPITCH_SAVEPITCHNAME = u"Closer";
  game.OB1_OB1NUM = u"7";
  game.OB1_OB1NAME = u"First Runner";
  game.OB3_OB3NUM = u"33";
  game.OB3_OB3NAME = u"Third Runner";
  game.BATTER_BATTERNUM = u"12";
  game.BATTER_BATTERNAME = u"Lead Batter";
  game.RUNNERS = 5;
  game.VHITS = u"7";
  game.HHITS = u"11";
  game.VERR = u"0";
  game.HERR = u"1";
  return game;
}

// The writer's own path, without a protocol to send to.
std::u16string FormatPage(std::vector<GameRecord>& games) {
  std::u16string scores;
  std::u16string pitchers;
  std::u16string extended;
  for (GameRecord& game : games) {
    const ScoreGameState state = NormaliseScoreGame(game);
    AppendScoreGameBlock(scores, game, state);
    AppendScorePitcherBlock(pitchers, game, state);
    AppendScoreExtendedBlock(extended, game, state);
  }
  CRtdWriterKit::ToUpperCase(scores);
  CRtdWriterKit::ToUpperCase(pitchers);
  CRtdWriterKit::ToUpperCase(extended);
  return scores;
}

// The fields of one game block as wchar_t strings, in the format's order.
struct WideGame {
  std::wstring f[40];
  wchar_t first, second, third;
};

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

WideGame ToWide(const GameRecord& g) {
  const std::u16string* fields[] = {
      &g.LGINFO_LGNAME, &g.VTEAMINFO_VNAME, &g.VTEAMINFO_VLONGNAME, &g.HTEAMINFO_HNAME,
      &g.HTEAMINFO_HLONGNAME, &g.PERIOD, &g.VSCORE, &g.HSCORE, &g.VPITCH_VPITCHNUM,
      &g.VPITCH_VPITCHNAME, &g.HPITCH_HPITCHNUM, &g.HPITCH_HPITCHNAME, &g.TOPMARK,
      &g.BOTTOMMARK, &g.STARTDATE, &g.STARTTIME, &g.GAMETIME, &g.TOP_BOTTOM, &g.VRECORD,
      &g.HRECORD, &g.VRANK, &g.HRANK, &g.BALLS, &g.STRIKES, &g.OUTS,
      &g.SAVEPITCH_SAVEPITCHNUM, &g.SAVEPITCH_SAVEPITCHNAME, &g.OB1_OB1NUM, &g.OB1_OB1NAME,
      &g.OB2_OB2NUM, &g.OB2_OB2NAME, &g.OB3_OB3NUM, &g.OB3_OB3NAME, &g.BATTER_BATTERNUM,
      &g.BATTER_BATTERNAME, &g.VHITS, &g.HHITS, &g.VERR, &g.HERR, &g.PERIOD};
  WideGame wide;
  for (int i = 0; i < 40; ++i) wide.f[i] = Wide(*fields[i]);
  wide.first = L'*';
  wide.second = L' ';
  wide.third = L'*';
  return wide;
}

constexpr const wchar_t* kFormat =
    L"%-*.*ls%-*.*ls%-*.*ls%-*.*ls%-*.*ls%*.*ls%*.*ls%*.*ls%*.*ls%-*.*ls%*.*ls%-*.*ls%-*.*ls%-*.*"
    L"ls%-*.*ls%-*.*ls%*.*ls%-*.*ls%-*.*ls%-*.*ls%-*.*ls%-*.*ls%-*.*ls%-*.*ls%-*.*ls%*.*ls%-*.*"
    L"ls%*.*ls%-*.*ls%*.*ls%-*.*ls%*.*ls%-*.*ls%*.*ls%-*.*ls%lc%lc%lc%*.*ls%*.*ls%*.*ls%*.*ls%*.*"
    L"ls%*ls";

// The field widths in the format's order.
constexpr int kWidths[40] = {20, 5,  20, 5, 20, 2, 3,  3, 2,  20, 2,  20, 1, 1, 10, 5, 5, 1, 10, 10,
                             4,  4,  1,  1, 1,  2, 20, 2, 20, 2,  20, 2,  20, 2, 20, 2, 2, 1, 1,  2};

#define W(i) kWidths[i], kWidths[i], g.f[i].c_str()

std::wstring SwprintfPage(const std::vector<WideGame>& games) {
  std::wstring page(kGames * 301, L' ');
  wchar_t* at = page.data();
  for (const WideGame& g : games) {
    wchar_t block[302];
    swprintf(block, 302, kFormat, W(0), W(1), W(2), W(3), W(4), W(5), W(6), W(7), W(8), W(9),
             W(10), W(11), W(12), W(13), W(14), W(15), W(16), W(17), W(18), W(19), W(20), W(21),
             W(22), W(23), W(24), W(25), W(26), W(27), W(28), W(29), W(30), W(31), W(32), W(33),
             W(34), g.first, g.second, g.third, W(35), W(36), W(37), W(38), W(39), 4, L"");
    for (int i = 0; i < 301; ++i) at[i] = static_cast<wchar_t>(std::towupper(block[i]));
    at += 301;
  }
  return page;
}

#undef W

void BM_ScoresPage(benchmark::State& state) {
  std::vector<GameRecord> games;
  for (int i = 0; i < kGames; ++i) games.push_back(Game(i));
  std::vector<WideGame> wide;
  for (const GameRecord& game : games) wide.push_back(ToWide(game));
  if (FormatPage(games).size() != kGames * 301 || SwprintfPage(wide).size() != kGames * 301)
    state.SkipWithError("a page has the wrong size");
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      std::u16string page = FormatPage(games);
      benchmark::DoNotOptimize(page.data());
      benchmark::ClobberMemory();
    });
    baseline += Seconds([&] {
      std::wstring page = SwprintfPage(wide);
      benchmark::DoNotOptimize(page.data());
      benchmark::ClobberMemory();
    });
  }
  platform::bench::Report(state, gPage, measured, baseline);
}
BENCHMARK(BM_ScoresPage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gPage}, kFigure);
}
