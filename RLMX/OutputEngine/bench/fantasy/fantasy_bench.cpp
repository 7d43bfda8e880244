// One fantasy-football tick with 25 leaders in each list and GamesToShow 25
// (four pages of 25 lines and the rank text; no send) against glibc's
// swprintf making the same 100 lines with the pages' four formats from the
// same values held as wchar_t strings, measured in the same run. main
// prints the ratio and fails above the figure. Run by hand on an idle
// machine:
//   taskset -c 0,1 build/dev/bin/rlmx_fantasy_bench
#include <benchmark/benchmark.h>

#include <array>
#include <cwchar>
#include <string>
#include <vector>

#include "FantasyLines.h"
#include "ratios.h"

namespace {

using platform::bench::Ratio;
using platform::bench::Seconds;

// The limit is handed to RunAndCheck in main, after BM_FantasyFootballPages has given its two
// times to gPages through Report.
constexpr double kFigure = 2;
constexpr int kLeaders = 25;

Ratio gPages{"formatting a fantasy-football tick of 4 x 25 leaders"};

// Only the last name depends on i: 0 gives "Leader a" and 24 gives "Leader y". The other values
// are the same short ASCII texts for each leader.
FantasyFootballLeader Leader(int i) {
  FantasyFootballLeader p;
  p.FIRST_NAME = u"Home";
  p.LAST_NAME = u"Leader " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
  p.LONGNAME = u"North City";
  p.SHORTNAME = u"NTH";
  p.POINTS = u"12";
  p.FG_CONV = u"3";
  p.FG_ATT = u"4";
  p.PA_CONV = u"3";
  p.PA_ATT = u"3";
  p.PASS_COMP = u"21";
  p.PASS_ATT = u"30";
  p.PASS_YDS = u"250";
  p.PASS_TD = u"2";
  p.PASS_INT = u"1";
  p.PASS_LONG = u"45";
  p.PASS_RATING = u"101.5";
  p.REC = u"7";
  p.REC_YDS = u"98";
  p.REC_TD = u"1";
  p.REC_LONG = u"40";
  p.RUSH_ATT = u"18";
  p.RUSH_YDS = u"112";
  p.RUSH_TD = u"2";
  p.RUSH_LONG = u"19";
  return p;
}

// Widens one code unit at a time, which is enough for the ASCII values here. A surrogate pair
// would stay two elements.
std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// The leader's fields as wchar_t strings.
struct WideLeader {
  // ToWide fills these by position and they share one type, so the compiler will not notice two
  // swapped names. A change of order here needs the same change there.
  std::wstring first, last, longName, shortName, points, fgConv, fgAtt, paConv, paAtt, passComp,
      passAtt, passYds, passTd, passInt, passLong, passRating, rec, recYds, recTd, recLong,
      rushAtt, rushYds, rushTd, rushLong;
};

WideLeader ToWide(const FantasyFootballLeader& p) {
  return {Wide(p.FIRST_NAME), Wide(p.LAST_NAME), Wide(p.LONGNAME),  Wide(p.SHORTNAME),
          Wide(p.POINTS),     Wide(p.FG_CONV),   Wide(p.FG_ATT),    Wide(p.PA_CONV),
          Wide(p.PA_ATT),     Wide(p.PASS_COMP), Wide(p.PASS_ATT),  Wide(p.PASS_YDS),
          Wide(p.PASS_TD),    Wide(p.PASS_INT),  Wide(p.PASS_LONG), Wide(p.PASS_RATING),
          Wide(p.REC),        Wide(p.REC_YDS),   Wide(p.REC_TD),    Wide(p.REC_LONG),
          Wide(p.RUSH_ATT),   Wide(p.RUSH_YDS),  Wide(p.RUSH_TD),   Wide(p.RUSH_LONG)};
}

// Gives the three arguments of one %*.*ls: the minimum width, the precision and the text. Passing
// the same number twice pads short texts and cuts long ones, so a field is exactly that wide. It
// reads a variable named w at the place of use.
#define F(width, value) width, width, w.value.c_str()

// The four pages and the rank text, as the writer lays them out.
std::array<std::wstring, 5> SwprintfPages(const std::vector<WideLeader>& leaders) {
  std::array<std::wstring, 5> texts;
  // The order kicker, passer, receiver, rusher ties together this table, the switch below and the
  // page numbers compared in the benchmark.
  const size_t widths[] = {kFantasyKickerLineWidth, kFantasyPasserLineWidth,
                           kFantasyReceiverLineWidth, kFantasyRusherLineWidth};
  for (size_t n = 0; n < 4; ++n) {
    texts[n].assign(leaders.size() * widths[n], L' ');
    wchar_t* at = texts[n].data();
    for (const WideLeader& w : leaders) {
      switch (n) {
        case 0:
          // The limit is one more than the line because swprintf also writes a null. That null
          // lands on the next line's first character, which the next call overwrites, or on the
          // string's own terminator after the last line. The nine fields here take 15 + 20 + 20 +
          // 5 + 5 * 2 = 70 characters.
          swprintf(at, widths[n] + 1, L"%-*.*ls%-*.*ls%-*.*ls%-*.*ls%*.*ls%*.*ls%*.*ls%*.*ls%*.*ls",
                   F(15, first), F(20, last), F(20, longName), F(5, shortName), F(2, points),
                   F(2, fgConv), F(2, fgAtt), F(2, paConv), F(2, paAtt));
          break;
        case 1:
          swprintf(at, widths[n] + 1,
                   L"%-*.*ls%-*.*ls%-*.*ls%-*.*ls%*.*ls%*.*ls%*.*ls%*.*ls%*.*ls%*.*ls%*.*ls",
                   F(15, first), F(20, last), F(20, longName), F(5, shortName), F(2, passComp),
                   F(2, passAtt), F(3, passYds), F(1, passTd), F(1, passInt), F(2, passLong),
                   F(5, passRating));
          break;
        case 2:
          swprintf(at, widths[n] + 1, L"%-*.*ls%-*.*ls%-*.*ls%-*.*ls%*.*ls%*.*ls%*.*ls%*.*ls",
                   F(15, first), F(20, last), F(20, longName), F(5, shortName), F(2, rec),
                   F(3, recYds), F(1, recTd), F(2, recLong));
          break;
        default:
          swprintf(at, widths[n] + 1, L"%-*.*ls%-*.*ls%-*.*ls%-*.*ls%*.*ls%*.*ls%*.*ls%*.*ls",
                   F(15, first), F(20, last), F(20, longName), F(5, shortName), F(2, rushAtt),
                   F(3, rushYds), F(1, rushTd), F(2, rushLong));
          break;
      }
      at += widths[n];
    }
  }
  // Four lists of 25 ranks at two characters each make 200. List n starts at n * 50 and rank i + 1
  // at i * 2 within it, so rank 10 of the second list is at 50 + 18 = 68. More than 25 leaders
  // would run into the next list's part.
  texts[4].assign(200, L' ');
  for (size_t n = 0; n < 4; ++n)
    for (size_t i = 0; i < leaders.size(); ++i)
      swprintf(texts[4].data() + n * 50 + i * 2, 3, L"%*d", 2, static_cast<int>(i + 1));
  return texts;
}

#undef F

void BM_FantasyFootballPages(benchmark::State& state) {
  std::vector<FantasyFootballLeader> list;
  for (int i = 0; i < kLeaders; ++i) list.push_back(Leader(i));
  std::array<std::vector<FantasyFootballLeader>, 4> lists = {list, list, list, list};
  std::array<LONG, 4> positions{};
  std::vector<WideLeader> wide;
  for (const FantasyFootballLeader& p : list) wide.push_back(ToWide(p));

  // The positions are passed by pointer, so they are set back to zero before each call to make
  // every run start from the same leaders.
  const auto ours = [&] {
    positions = {};
    return FormatFantasyFootballPages({&lists[0], &lists[1], &lists[2], &lists[3]},
                                      {&positions[0], &positions[1], &positions[2], &positions[3]},
                                      kLeaders, kLeaders);
  };
  // Both sides are built once and compared before timing, so the ratio is between two ways of
  // making identical text.
  const FantasyFootballPages check = ours();
  const std::array<std::wstring, 5> theirs = SwprintfPages(wide);
  for (size_t n = 0; n < 4; ++n)
    if (Wide(check.pages[n]) != theirs[n]) state.SkipWithError("the pages differ");
  if (Wide(check.ranks) != theirs[4]) state.SkipWithError("the rank texts differ");

  double measured = 0;
  double baseline = 0;
  // Both sides run in each iteration, so a change in the machine's speed during the run touches
  // both sums.
  for (auto _ : state) {
    measured += Seconds([&] {
      // The result is created and destroyed inside the lambda, so its allocations belong to the
      // work being measured. DoNotOptimize and ClobberMemory keep the compiler from dropping the
      // writes to a text nobody reads.
      FantasyFootballPages texts = ours();
      benchmark::DoNotOptimize(texts.pages[0].data());
      benchmark::ClobberMemory();
    });
    // The wide strings were made before the loop, so the baseline pays for formatting and its own
    // page buffers but not for the conversion.
    baseline += Seconds([&] {
      std::array<std::wstring, 5> texts = SwprintfPages(wide);
      benchmark::DoNotOptimize(texts[0].data());
      benchmark::ClobberMemory();
    });
  }
  platform::bench::Report(state, gPages, measured, baseline);
}
BENCHMARK(BM_FantasyFootballPages)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gPages}, kFigure);
}
