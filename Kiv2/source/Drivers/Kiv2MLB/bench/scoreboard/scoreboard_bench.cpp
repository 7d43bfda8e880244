// Cutting the scoreboard elements out of a received text (1 MB holding 30
// scoreboards), against a plain loop of finds for the two markers that also
// copies each fragment, as the cutter hands them out. Run by hand:
//   taskset -c 0,1 kiv2mlb_scoreboard_bench
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "ScoreboardFragments.h"
#include "ratios.h"

namespace {

using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

Ratio gCut{"CutScoreboardFragments of 30 scoreboards in 1 MB"};

// 30 scoreboards of the feed's layout, about 35 KB each.
const std::u16string& Text() {
  static const std::u16string text = [] {
    std::u16string game =
        u"<game id=\"2013/04/22/nthmlb-sthmlb-1\" away_code=\"nth\" home_code=\"sth\" time=\"7:05\""
        u" ampm=\"PM\"><status status=\"In Progress\" inning=\"7\" top_inning=\"Y\" b=\"2\" s=\"1\""
        u" o=\"1\"/><linescore><inning away=\"1\" home=\"0\"/><r away=\"3\" home=\"2\"/></linescore>"
        u"<batter id=\"611\" first=\"Lead\" last=\"Batter\"/></game>\r\n";
    std::u16string board = u"<games year=\"2013\" month=\"04\" day=\"22\">\r\n";
    while (board.size() < 35000) board += game;
    board += u"</games>\r\n";
    std::u16string all = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    for (int i = 0; i < 30; ++i) all += board;
    return all;
  }();
  return text;
}

std::vector<std::u16string> Baseline(std::u16string_view text) {
  std::vector<std::u16string> out;
  size_t at = 0;
  for (;;) {
    const size_t open = text.find(u"<games ", at);
    if (open == std::u16string_view::npos) break;
    const size_t close = text.find(u"</games>", open);
    if (close == std::u16string_view::npos) break;
    const size_t end = std::min(text.size(), close + 10);
    out.emplace_back(text.substr(open, end - open));
    at = close + 8;
  }
  return out;
}

void BM_Cut(benchmark::State& state) {
  const std::u16string& text = Text();
  for (auto _ : state) {
    ScoreboardFragments cut;
    std::vector<std::u16string> plain;
    const double measured = Seconds([&] { cut = CutScoreboardFragments(text); });
    const double baseline = Seconds([&] { plain = Baseline(text); });
    if (cut.fragments.size() != 30 || plain.size() != 30) state.SkipWithError("not 30 scoreboards");
    benchmark::DoNotOptimize(cut);
    benchmark::DoNotOptimize(plain);
    Report(state, gCut, measured, baseline);
  }
}
BENCHMARK(BM_Cut)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return platform::bench::RunAndCheck(argc, argv, {&gCut}, 1.5); }
