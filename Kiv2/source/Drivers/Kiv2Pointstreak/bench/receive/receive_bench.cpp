// Every delivery of every league takes this path: a 300-game scoreboard in
// ten <schedule> blocks, delivered in the file stream's 10000-byte pieces,
// through the driver's receive path (widening, cutting, translation and
// storing). Measured against the same ten blocks handed directly to the
// translator's "Scores" rule and stored, in the same run: the driver adds
// only the widening and the cutting. Run by hand:
//   taskset -c 0,1 kiv2pointstreak_receive_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CPointstreakDriver.h"
#include "connected_driver.h"
#include "platform/bstr.h"
#include "platform/oleauto.h"
#include "platform/unicode.h"
#include "ratios.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

constexpr size_t kPiece = 10000;
constexpr int kBlocks = 10;
constexpr int kGamesPerBlock = 30;
Ratio gReceive{"OnReceiveData, a 300-game scoreboard in 10000-byte pieces"};

std::string N(long value) { return std::to_string(value); }

// Ten blocks of 30 games of the NAHL (teams 36-59, LGID 164), as the
// provider's document carries them.
std::vector<std::string> Blocks() {
  std::vector<std::string> blocks;
  for (int block = 0; block < kBlocks; ++block) {
    std::string text = "<schedule league=\"NAHL\" season=\"2013\" part=\"" + N(block) +
                       "\"><XML_File_ID>NAHL-" + N(block) + "</XML_File_ID><h>scoreboard</h>";
    for (int game = 0; game < kGamesPerBlock; ++game) {
      const int id = 40000 + block * kGamesPerBlock + game;
      text += "<game id=\"" + N(id) + "\" league=\"NAHL\" date=\"2013-02-03 19:05\" time=\"12:31\" "
              "period=\"2\" status=\"In Progress\" note=\"Power-play goal at 7:29 of the second "
              "period; the visitors lead the season series\"><visitor team=\"" +
              N(36 + game % 24) + "\" score=\"" + N(game % 7) + "\"/><home team=\"" +
              N(36 + (game + 1) % 24) + "\" score=\"" + N(game % 5) + "\"/></game>";
    }
    blocks.push_back(text + "</schedule>");
  }
  return blocks;
}

platform::Variant Piece(const std::string& bytes) {
  platform::Variant value;
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(value.parray, &data);
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(data));
  SafeArrayUnaccessData(value.parray);
  return value;
}

// The rule is in the driver's folder before the driver connects.
struct RulesInPlace {
  explicit RulesInPlace(const std::string& name) {
    const fs::path folder =
        fs::temp_directory_path() / (name + "_" + std::to_string(::getpid())) / "driver";
    fs::create_directories(folder);
    fs::copy_file(POINTSTREAK_RULES, folder / "trans_pointstreak.xml",
                  fs::copy_options::overwrite_existing);
  }
};

struct Setup : RulesInPlace,
               driverframework_bench::ConnectedDriver<CPointstreakDriver, IPointstreakDriver> {
  Setup()
      : RulesInPlace("pointstreak_bench"),
        ConnectedDriver("pointstreak_bench",
                        {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE}) {}
  CPointstreakDriver& Driver() { return *static_cast<CPointstreakDriver*>(driver.Get()); }
};

void BM_Receive(benchmark::State& state) {
  Setup setup;
  CPointstreakDriver& driver = setup.Driver();
  const std::vector<std::string> blocks = Blocks();
  std::string document = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<scoreboard>";
  for (const std::string& block : blocks) document += block + "\r\n";
  document += "</scoreboard>";
  std::vector<platform::Variant> pieces;
  for (size_t at = 0; at < document.size(); at += kPiece)
    pieces.push_back(Piece(document.substr(at, kPiece)));
  // What the baseline hands over: each block as the driver cuts it.
  std::vector<std::u16string> stripped;
  for (const std::string& block : blocks)
    stripped.push_back(u"<schedule>" + platform::Utf8ToUtf16(block.substr(block.find('>') + 1)));

  // Both paths store the same 300 rows.
  for (const platform::Variant& piece : pieces)
    if (driver.OnReceiveData(3, piece) != S_OK) std::abort();
  ComPtr<IXMLDOMDocument> stored;
  CSportsDBClient::Instance().QueryDocument(u"SELECT COMPID FROM HK_COMPETITIONS WHERE LGID = 164",
                                            stored.ReleaseAndGetAddressOf());
  Bstr storedXml;
  if (stored) stored->get_xml(storedXml.Out());
  size_t rows = 0;
  for (size_t at = 0; (at = storedXml.View().find(u"<COMPID>", at)) != std::u16string_view::npos; ++at)
    ++rows;
  if (rows != kBlocks * kGamesPerBlock) std::abort();

  CFeedTranslator& translator = *driver.Translator();
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      for (const platform::Variant& piece : pieces)
        if (driver.OnReceiveData(3, piece) != S_OK) std::abort();
    });
    baseline += Seconds([&] {
      for (const std::u16string& block : stripped) {
        ComPtr<IXMLDOMDocument> result;
        if (translator.TranslateText(u"Scores", block.c_str(), result.ReleaseAndGetAddressOf()) != S_OK)
          std::abort();
        if (CSportsDBClient::Instance().PersistDocument(result.Get()) != S_OK) std::abort();
      }
    });
  }
  state.counters["bytes"] = static_cast<double>(document.size());
  Report(state, gReceive, measured, baseline);
}
BENCHMARK(BM_Receive)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return platform::bench::RunAndCheck(argc, argv, {&gReceive}, 1.3); }
