// One poll of a busy Sunday's scores document: 16 games with every leader
// handed to the NFL driver's scores handler in the file stream's
// 10000-byte pieces (widening, cutting, translation, store), against the
// same 16 blocks transformed with the same stylesheet and lookup through
// libxslt alone and applied through the sports database's Apply, in the
// same run. Run by hand:
//   taskset -c 0,1 kiv2nfl_feed_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CNFLDriver.h"
#include "bare_translation.h"
#include "connected_driver.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "ratios.h"

namespace {

namespace fs = std::filesystem;
using driverframework_bench::BareTranslation;
using driverframework_bench::ReadFileBytes;
using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

constexpr int kGames = 16;
constexpr size_t kPiece = 10000;
Ratio gPoll{"OnScoresReceived of 16 games"};

// The corpus's first game, the block with every leader, 16 times with
// distinct ids.
std::vector<std::string> Blocks() {
  const std::string corpus = ReadFileBytes(fs::path(NFL_FEED) / "corpus" / "scores.xml");
  const size_t begin = corpus.find("<Scoreboard>");
  // 13 is the length of "</Scoreboard>", so the cut includes the closing tag and the block parses
  // as a document of its own.
  const size_t end = corpus.find("</Scoreboard>") + 13;
  const std::string game = corpus.substr(begin, end - begin);
  std::vector<std::string> blocks;
  for (int i = 1; i <= kGames; ++i) {
    std::string block = game;
    const size_t at = block.find("id=\"29001\"");
    // The pattern id="29001" is 10 characters long, and its replacement, 29101 up to 29116, has
    // the same length. Distinct ids keep the 16 blocks from being stored as one game.
    block.replace(at, 10, "id=\"" + std::to_string(29100 + i) + "\"");
    blocks.push_back(block);
  }
  return blocks;
}

std::vector<platform::Variant> Pieces(const std::string& document) {
  std::vector<platform::Variant> pieces;
  // Cuts by byte count without regard to tags, so an element may span two pieces. 25000 bytes
  // would give pieces of 10000, 10000 and 5000; an empty document gives none.
  for (size_t at = 0; at < document.size(); at += kPiece) {
    const size_t size = std::min(kPiece, document.size() - at);
    platform::Variant piece;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
    if (!array) std::abort();
    std::copy_n(document.data() + at, size, static_cast<char*>(array->pvData));
    piece.vt = VT_ARRAY | VT_UI1;
    piece.parray = array;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

struct Setup : driverframework_bench::ConnectedDriver<CNFLDriver, INFLDriver> {
  Setup()
      : ConnectedDriver("nfl_bench", {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE,
                                      ZLSFILE_MODULE}) {
    // The rules are loaded below by bare file name, so the stylesheet has to be in the driver
    // folder first.
    fs::copy_file(fs::path(NFL_FEED) / "trans_nfl.xml", home / "driver" / "trans_nfl.xml");
    CNFLDriver& nfl = *static_cast<CNFLDriver*>(driver.Get());
    if (nfl.Translator()->LoadTranslationRules(u"trans_nfl.xml") != S_OK) std::abort();
    ComPtr<IXMLDOMDocument> teams;
    if (FAILED(CSportsDBClient::Instance().SelectTeamsOfLeague(u"1", teams.ReleaseAndGetAddressOf())))
      std::abort();
    // The lookup has to be in place before the first piece arrives, because the handler translates
    // with it.
    nfl.Translator()->SetTranslatorLookup(u"Teams", teams.Get());
  }
};

void BM_ScoresPoll(benchmark::State& state) {
  Setup setup;
  CNFLDriver& nfl = *static_cast<CNFLDriver*>(setup.driver.Get());
  const std::vector<std::string> blocks = Blocks();
  std::string document = "<Scores>\n";
  for (const std::string& block : blocks) document += block + "\n";
  document += "</Scores>\n";
  // Cut once before the loop, so the slicing and the array allocations stay out of the measured
  // time.
  const std::vector<platform::Variant> pieces = Pieces(document);

  const BareTranslation plain(fs::path(NFL_FEED) / "trans_nfl.xml", "Scores");

  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    // The pieces go in document order, and a failed call aborts, so a poll that stored only part
    // of the games can't pass as a fast one.
    measured += Seconds([&] {
      for (const platform::Variant& piece : pieces)
        if (FAILED(nfl.OnScoresReceived(piece))) std::abort();
    });
    // Made after the measured poll and outside the timed lambda. It lasts to the end of the
    // iteration, so the next poll runs without it.
    const BareTranslation::LoaderScope bare;
    baseline += Seconds([&] {
      for (const std::string& block : blocks) {
        xmlDocPtr input = xmlReadMemory(block.data(), static_cast<int>(block.size()), nullptr,
                                        nullptr, XML_PARSE_NONET);
        plain.Apply(input, setup.db.Get());
      }
    });
  }
  // Reported once from the sums over all iterations, so a slow iteration weighs by its time in
  // both totals.
  Report(state, gPoll, measured, baseline);
}
BENCHMARK(BM_ScoresPoll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return platform::bench::RunAndCheck(argc, argv, {&gPoll}, 1.5); }
