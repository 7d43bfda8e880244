// The heap a long run of read passes holds: 10,000 passes of the NHL driver
// over 16 games whose summaries the receiver keeps rewriting (two changed
// scores a pass, and every seventh pass one summary damaged the way a file
// written by another program can be), the heap in use taken after the first
// 100 passes and at the end. Whatever a pass keeps (caches, per-read state,
// the XML library's dictionaries, the log's repeat counts) shows as the
// difference. Run by hand:
//   taskset -c 0,1 kiv2nhl_heap_bench
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CNHLDriver.h"
#include "damaged_xml.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "ratios.h"
#include "receiving_driver.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::bench::Ratio;

constexpr int kGames = 16;
constexpr int kPasses = 10000;
constexpr int kSettled = 100;
Ratio gHeld{"heap in use after 10,000 read passes / after the first 100"};

// The bytes the heap has handed out and not yet taken back.
double HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string GameId(int game) { return std::to_string(2012020200 + game); }

struct Setup : kiv2nhl_bench::ReceivingDriver {
  std::string summary;

  Setup() : ReceivingDriver("nhl_heap_bench") {
    summary = ReadFileBytes(fs::path(NHL_FEED) / "corpus" / "2012020101-GS.xml");
    std::u16string games = u"<Records><Table name=\"HK_COMPETITIONS\" action=\"Update\"/>";
    for (int game = 1; game <= kGames; ++game) {
      Write(game, 0);
      games += u"<Record><COMPID>" + platform::Utf8ToUtf16(GameId(game)) +
               u"</COMPID><LGID>1</LGID><VTMID>1</VTMID><HTMID>14</HTMID></Record>";
    }
    games += u"</Records>";
    if (db->Apply(Bstr(games).Get()) != S_OK) std::abort();
  }

  fs::path Path(int game) const { return receiver / (GameId(game) + "-GS.xml"); }

  // The game's summary with a score taken from `pass`, so that each
  // rewrite is a change the pass reads.
  void Write(int game, int pass) {
    std::string text = summary;
    text.replace(text.find("2012020101"), 10, GameId(game));
    const size_t score = text.find("score=\"2\"");
    if (score != std::string::npos)
      text.replace(score, 9, "score=\"" + std::to_string(pass) + "\"");
    std::ofstream(Path(game), std::ios::binary | std::ios::trunc) << text;
  }

  void Damage(int game, int pass) {
    const auto& damaged = platform::test::DamagedXmlDocuments();
    std::ofstream(Path(game), std::ios::binary | std::ios::trunc)
        << damaged[static_cast<size_t>(pass) % damaged.size()].bytes;
  }
};

void BM_HeapOverReadPasses(benchmark::State& state) {
  for (auto _ : state) {
    Setup setup;
    CNHLDriver& nhl = setup.Nhl();
    double settled = 0;
    for (int pass = 1; pass <= kPasses; ++pass) {
      setup.Write(1 + pass % kGames, pass);
      setup.Write(1 + (pass * 7) % kGames, pass);
      if (pass % 7 == 0) setup.Damage(1 + (pass * 3) % kGames, pass);
      nhl.ReadGameSummaries();
      if (pass == kSettled) settled = HeapInUse();
      // The quarters show whether what grows levels off.
      if (pass % (kPasses / 4) == 0)
        std::printf("heap in use after %d passes: %.0f bytes\n", pass, HeapInUse());
    }
    const double end = HeapInUse();
    std::printf("heap in use after %d passes: %.0f bytes; after %d: %.0f bytes (%+.0f)\n", kSettled,
                settled, kPasses, end, end - settled);
    gHeld.measured += end;
    gHeld.baseline += settled;
    state.counters["heap_after_100"] = settled;
    state.counters["heap_at_end"] = end;
    state.counters["summaries_read"] = static_cast<double>(nhl.SummariesRead());
  }
}
BENCHMARK(BM_HeapOverReadPasses)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return platform::bench::RunAndCheck(argc, argv, {&gHeld}, 1.10); }
