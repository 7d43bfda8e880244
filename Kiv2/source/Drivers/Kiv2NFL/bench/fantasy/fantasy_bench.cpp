// The NFL fantasy page's fill without widgets: the passing leaders among
// 2,000 FB_STATS rows (the query, the teams once, one row per record with
// its team's location), against the same SELECT through the component's
// Query and a libxml2 parse of its answer. Run by hand:
//   taskset -c 0,1 kiv2nfl_fantasy_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CNFLDriver.h"
#include "CNFLPPFantasy.h"
#include "CSportsDBClient.h"
#include "CZanSportsDB.h"
#include "XmlHelpers.h"
#include "attached_database.h"
#include "platform/bstr.h"
#include "platform/object.h"
#include "platform/unicode.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

// Report adds each iteration's pair of times here, and main hands it to RunAndCheck with the 2.0.
Ratio gPassing{"CNFLPPFantasy::ReadLeaders, passing, 2000 FB_STATS rows"};

constexpr int kPlayers = 2000;

std::string N(long value) { return std::to_string(value); }

// Fills the attached database with one document of 2,000 records. The values are arithmetic on the
// player's number, so each run reads the same data.
struct Setup : driverframework_bench::AttachedDatabase<CNFLDriver> {
  Setup() : AttachedDatabase("nfl_fantasy_bench", 206, u"NFLFantasyBench", {4u, 208u}) {
    std::string stats = "<Records><Table name=\"FB_STATS\" action=\"Update\"/>";
    for (int p = 0; p < kPlayers; ++p) {
      // Every third player has no passing attempts: player 3 gets 0, player 4 gets 104. The factor
      // 37 scatters the yards, so that the records do not arrive in order of yards: player 100 has
      // 4200, player 109 only 533. Team ids run from 1 to 32.
      stats += "<Record><PLRID>" + N(10000 + p) + "</PLRID><FIRST_NAME>First" + N(p) +
               "</FIRST_NAME><LAST_NAME>Last" + N(p) + "</LAST_NAME><TMID>" + N(p % 32 + 1) +
               "</TMID><PASS_ATT>" + N(p % 3 ? 100 + p % 400 : 0) + "</PASS_ATT><PASS_COMP>" +
               N(60 + p % 200) + "</PASS_COMP><PASS_YDS>" + N(500 + (p * 37) % 4000) +
               "</PASS_YDS><PASS_TD>" + N(p % 30) + "</PASS_TD><PASS_LONG>" + N(20 + p % 60) +
               "</PASS_LONG><PASS_INT>" + N(p % 15) + "</PASS_INT><PASS_RATING>" + N(50 + p % 70) +
               ".5</PASS_RATING><POINTS>" + N(p % 100) + "</POINTS><REC>" + N(p % 80) +
               "</REC><REC_YDS>" + N(p % 1200) + "</REC_YDS><RUSH_ATT>" + N(p % 250) +
               "</RUSH_ATT><RUSH_YDS>" + N(p % 1500) + "</RUSH_YDS></Record>";
    }
    // Without the rows both sides would time an empty table, so a failed Apply ends the run.
    if (db->Apply(Bstr(platform::Utf8ToUtf16(stats + "</Records>")).Get()) != S_OK) std::abort();
  }
};

void BM_Passing(benchmark::State& state) {
  // Built before the loop, so filling the table is in neither time.
  Setup setup;
  const std::u16string sql = CNFLPPFantasy::CategorySql(CNFLPPFantasy::kPassing);
  for (auto _ : state) {
    std::vector<CNFLPPFantasy::Leader> leaders;
    const double measured =
        Seconds([&] { CNFLPPFantasy::ReadLeaders(CNFLPPFantasy::kPassing, leaders); });
    // An empty result would make the measured side look fast for no work.
    if (leaders.empty()) std::abort();
    // The baseline includes the conversion to UTF-8, since xmlReadMemory parses bytes, and the
    // release of the answer and the parsed tree.
    const double baseline = Seconds([&] {
      Bstr answer;
      setup.db->Query(Bstr(sql).Get(), answer.Out());
      const std::string text = platform::Utf16ToUtf8(answer.View());
      xmlDocPtr parsed = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                       XML_PARSE_NONET);
      // Keeps the compiler from treating the parse result as unused.
      benchmark::DoNotOptimize(parsed);
      xmlFreeDoc(parsed);
    });
    Report(state, gPassing, measured, baseline);
  }
}
// Each of the ten iterations times both sides one after the other, so they run under similar
// conditions.
BENCHMARK(BM_Passing)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gPassing}, 2.0);
}
