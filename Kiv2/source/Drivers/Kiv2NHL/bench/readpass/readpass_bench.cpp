// One read pass of the NHL driver over 16 games with summaries (the pause
// after each store off), against the same 16 files read and transformed
// with the same stylesheet through libxslt alone and applied through the
// sports database's Apply, in the same run. Run by hand:
//   taskset -c 0,1 kiv2nhl_readpass_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CNHLDriver.h"
#include "bare_translation.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "ratios.h"
#include "receiving_driver.h"

namespace {

namespace fs = std::filesystem;
using driverframework_bench::BareTranslation;
using driverframework_bench::ReadFileBytes;
using platform::Bstr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

constexpr int kGames = 16;
Ratio gPass{"ReadGameSummaries over 16 games"};

std::string GameId(int game) { return std::to_string(2012020200 + game); }

// A driver whose receiver holds 16 summaries of games stored in
// HK_COMPETITIONS.
struct Setup : kiv2nhl_bench::ReceivingDriver {
  std::vector<fs::path> summaries;

  Setup() : ReceivingDriver("nhl_bench") {
    const std::string summary = ReadFileBytes(fs::path(NHL_FEED) / "corpus" / "2012020101-GS.xml");
    std::u16string games = u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>";
    for (int game = 1; game <= kGames; ++game) {
      std::string text = summary;
      const size_t at = text.find("2012020101");
      text.replace(at, 10, GameId(game));
      summaries.push_back(receiver / (GameId(game) + "-GS.xml"));
      std::ofstream(summaries.back(), std::ios::binary) << text;
      games += u"<Record><COMPID>" + platform::Utf8ToUtf16(GameId(game)) +
               u"</COMPID><LGID>1</LGID><VTMID>1</VTMID><HTMID>14</HTMID></Record>";
    }
    games += u"</Records>";
    if (db->Apply(Bstr(games).Get()) != S_OK) std::abort();
  }
};

void BM_ReadPass(benchmark::State& state) {
  Setup setup;
  CNHLDriver& nhl = setup.Nhl();
  const BareTranslation plain(fs::path(NHL_FEED) / "trans_nhl.xml", "Scores");

  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] { nhl.ReadGameSummaries(); });
    const BareTranslation::LoaderScope bare;
    baseline += Seconds([&] {
      for (const fs::path& summary : setup.summaries) {
        xmlDocPtr input = xmlReadFile(summary.c_str(), nullptr, XML_PARSE_NONET);
        plain.Apply(input, setup.db.Get());
      }
    });
  }
  Report(state, gPass, measured, baseline);
}
BENCHMARK(BM_ReadPass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return platform::bench::RunAndCheck(argc, argv, {&gPass}, 1.5); }
