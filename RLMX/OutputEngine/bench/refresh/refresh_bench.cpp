// The command data refresh on the path every driver event takes for every
// open output: a Score-by-League answer of 200 baseball games loaded into a
// document and refreshed into an output twice (every game new, then every
// game updated in place), against libxml2 doing the bare reading the
// refresh stands on in the same run: the parse, the record list and one
// selection per element of the baseball parser's table. The same for an
// answer of the NFL driver: 16 football games with every element the
// football parser reads. Run by hand:
//   taskset -c 0,1 rlmx_refresh_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CRLMXOutput.h"
#include "CommandMap.h"
#include "GameRecord.h"
#include "IRLMXOutputHost.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/module.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

Ratio gRefresh{"RefreshData, 200 baseball games twice"};
Ratio gFootball{"RefreshData, 16 football games twice"};

constexpr int kGames = 200;
constexpr int kFootballGames = 16;
constexpr LONG kKey = 1;

std::string N(long value) { return std::to_string(value); }

// The answer as the sports database gives it: the competition table's 34
// columns as bare names, then the joined team and league columns and the
// baseball columns with their alias and dot.
std::string ScoreByLeagueAnswer() {
  static const char* const kCompetition[] = {
      "COMPID",   "LGID",       "GROUPID",   "PRIORITY",  "VTMID",      "HTMID",
      "VSCORE",   "HSCORE",     "GAMEDATETIME", "GAMETIME", "INNING",   "VRECORD",
      "HRECORD",  "VRANK",      "HRANK",     "OUTS",      "TOP_BOTTOM", "RUNNERS",
      "VPITCHID", "HPITCHID",   "SAVEPITCHID", "GAMENOTE", "BALLS",     "STRIKES",
      "ONBASE1",  "ONBASE2",    "ONBASE3",   "BATTERID",  "GAMESTATUS", "VHITS",
      "HHITS",    "VERR",       "HERR",      "DISABLED"};
  static const char* const kJoined[] = {
      "LGINFO.LGNAME",      "VTEAMINFO.VNAME",  "HTEAMINFO.HNAME", "VTEAMINFO.VLONGNAME",
      "HTEAMINFO.HLONGNAME", "VTEAMINFO.VRANK", "HTEAMINFO.HRANK"};
  static const char* const kBaseball[] = {
      "VPITCH.VPITCHNAME", "VPITCH.VPITCHNUM", "HPITCH.HPITCHNAME", "HPITCH.HPITCHNUM",
      "SAVEPITCH.SAVEPITCHNAME", "SAVEPITCH.SAVEPITCHNUM", "OB1.OB1NUM", "OB1.OB1NAME",
      "OB2.OB2NUM", "OB2.OB2NAME", "OB3.OB3NUM", "OB3.OB3NAME", "BATTER.BATTERNUM",
      "BATTER.BATTERNAME"};
  auto value = [](const std::string& column, int game) -> std::string {
    if (column == "COMPID") return N(1000 + game);
    if (column == "LGID") return "1";
    if (column == "HTMID") return N(1 + (game * 7) % 30);
    if (column == "PRIORITY") return N(game % 4);
    if (column == "GAMEDATETIME") return "2005-04-12 " + N(12 + game % 10) + ":05";
    if (column == "INNING") return N(1 + game % 9);
    if (column == "TOP_BOTTOM") return game % 2 ? "T" : "B";
    if (column == "GAMENOTE") return game % 10 ? "" : "12:Rain delay";
    if (column == "VSCORE" || column == "HSCORE" || column == "RUNNERS") return N(game % 8);
    if (column == "VTEAMINFO.VNAME") return "NTH";
    if (column == "HTEAMINFO.HNAME") return "STH";
    if (column.find("LONGNAME") != std::string::npos) return "Team of game " + N(game);
    if (column.find("NAME") != std::string::npos) return "Player " + N(game);
    return N(game % 13);
  };
  std::string answer = "<Records>";
  for (int game = 0; game < kGames; ++game) {
    answer += "<Record>";
    auto add = [&](const char* column) {
      answer += std::string("<") + column + ">" + value(column, game) + "</" + column + ">";
    };
    for (const char* column : kCompetition) add(column);
    for (const char* column : kJoined) add(column);
    for (const char* column : kBaseball) add(column);
    answer += "</Record>";
  }
  return answer + "</Records>";
}

// Every element the football parser reads: the score texts, the situation
// and leader blocks of the record's field table, and the computed ones.
std::vector<std::string> FootballElements() {
  std::vector<std::string> names = {"COMPID",  "PRIORITY", "LGINFO.LGNAME", "VTEAMINFO.VNAME",
                                    "HTEAMINFO.HNAME", "VTEAMINFO.VLONGNAME",
                                    "HTEAMINFO.HLONGNAME", "PERIOD", "VSCORE", "HSCORE",
                                    "HPOSS", "GPOSS", "GAMETIME", "GAMEDATETIME"};
  bool leaders = false;
  for (const GameRecordField& field : GameRecordFields()) {
    const std::string element = platform::Utf16ToUtf8(field.element);
    if (element == "DOWN") leaders = true;
    if (leaders) names.push_back(element);
    if (element == "HDEF_FUMBLE") break;
  }
  names.push_back("GAMENOTE");
  return names;
}

// The NFL driver's answer: every element filled.
std::string FootballAnswer() {
  std::string answer = "<Records>";
  for (int game = 0; game < kFootballGames; ++game) {
    answer += "<Record><LGID>12</LGID><HTMID>" + N(game) + "</HTMID>";
    for (const std::string& column : FootballElements()) {
      std::string value = "Text " + N(game);
      if (column == "COMPID") value = N(5000 + game);
      if (column == "PRIORITY" || column == "PERIOD") value = N(1 + game % 4);
      if (column == "HPOSS" || column == "GPOSS") value = game % 2 ? "1" : "0";
      if (column == "GAMEDATETIME") value = "4/12/2005 " + N(12 + game % 10) + ":05";
      if (column == "GAMENOTE") value = game % 4 ? "" : "Guest scores";
      answer += "<" + column + ">" + value + "</" + column + ">";
    }
    answer += "</Record>";
  }
  return answer + "</Records>";
}

class BenchHost : public IRLMXOutputHost {
 public:
  std::u16string GetDriverName() override { return driverName; }
  std::u16string driverName = u"MLB";
  int RunOutputSetupDialog(IZLStream*, const std::u16string&, CommandMap*) override { return 2; }
  void ShowErrorBox(const std::u16string&, const std::u16string&) override {}
};

// A fresh data root with the stream library, the TCP transport and the Kiv2
// core registered, and one output whose TCP stream holds the settings of a
// scores output taking the command "Scores".
struct Setup {
  std::filesystem::path home;
  BenchHost host;
  CommandMap commands;
  std::unique_ptr<CRLMXOutput> output;
  std::string answer = ScoreByLeagueAnswer();
  Bstr answerText{platform::Utf8ToUtf16(answer)};
  std::string footballAnswer = FootballAnswer();
  Bstr footballText{platform::Utf8ToUtf16(footballAnswer)};

  Setup() {
    home = std::filesystem::temp_directory_path() / ("rlmx_refresh_bench_" + N(::getpid()));
    std::filesystem::create_directories(home);
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    for (const char* module : {ZLSTREAMS_MODULE, ZLSTCP_MODULE, KIV2_MODULE})
      if (FAILED(platform::RegisterModule(module, false))) std::abort();
    output = std::make_unique<CRLMXOutput>(host);
    output->SetIndex(0);
    output->Initialize();
    output->SetCommandMap(&commands);
    ComPtr<IZLStream> stream = output->GetStream();
    if (!stream || FAILED(stream->put_Type(Variant(u"ZLSTcp.ZLStreamTcp")))) std::abort();
    auto put = [&](const char16_t* key, const Variant& value) {
      Variant name(key);
      if (FAILED(stream->PutNamedProperty(&name, value))) std::abort();
    };
    put(u"OutputType", Variant(LONG{0}));
    put(u"InGameOnly", Variant(LONG{0}));
    put(u"NumCommands", Variant(LONG{1}));
    put(u"OutputCmd_0", Variant(u"Scores"));

    CLSID clsid{};
    CommandMapEntry entry;
    if (FAILED(CLSIDFromProgID(u"ZKiv2.Command", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                                entry.Command.ReleaseAndGetVoidAddressOf())))
      std::abort();
    entry.Command->put_Name(Bstr(u"Scores").Get());
    entry.Command->put_CID(0x2002);
    commands.Insert(kKey, std::move(entry));
  }
  ~Setup() {
    output.reset();
    commands.Clear();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
};

// The refresh: the answer loaded as the main dialog loads it, then two
// refreshes of an output without records.
void Refresh(Setup& setup, const Bstr& text) {
  ComPtr<IXMLDOMDocument2> document;
  if (FAILED(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IXMLDOMDocument2, document.ReleaseAndGetVoidAddressOf())))
    std::abort();
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (document->loadXML(text.Get(), &loaded) != S_OK || !loaded) std::abort();
  setup.commands.Find(kKey)->ResultDocument = document;
  setup.output->RefreshData(kKey);
  setup.output->RefreshData(kKey);
}

// The baseline: libxml2's own reading of the same answer.
void ReadWithLibxml(const std::string& answer, const std::vector<std::string>& elements) {
  xmlDocPtr doc = xmlReadMemory(answer.data(), static_cast<int>(answer.size()), nullptr, "UTF-8",
                                XML_PARSE_NOBLANKS);
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  xmlXPathObjectPtr records =
      xmlXPathEval(reinterpret_cast<const xmlChar*>("/child::node()/Record"), context);
  const int count = records && records->nodesetval ? records->nodesetval->nodeNr : 0;
  for (int i = 0; i < count; ++i) {
    context->node = records->nodesetval->nodeTab[i];
    for (const std::string& name : elements) {
      xmlXPathObjectPtr found = xmlXPathEval(reinterpret_cast<const xmlChar*>(name.c_str()), context);
      if (found && found->nodesetval && found->nodesetval->nodeNr > 0) {
        xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[0]);
        benchmark::DoNotOptimize(text);
        xmlFree(text);
      }
      xmlXPathFreeObject(found);
    }
  }
  xmlXPathFreeObject(records);
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
}

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_Refresh(benchmark::State& state) {
  Setup& setup = TheSetup();
  setup.host.driverName = u"MLB";
  std::vector<std::string> elements;
  for (std::u16string_view name : CRLMXOutputCore::FParseGameRecordElements())
    elements.push_back(platform::Utf16ToUtf8(name));
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    setup.output->ClearRecords();
    measured += Seconds([&] { Refresh(setup, setup.answerText); });
    baseline += Seconds([&] { ReadWithLibxml(setup.answer, elements); });
  }
  if (setup.output->Core().CommandRecords.size() != 1 ||
      setup.output->Core().CommandRecords[0].Games.size() != kGames)
    std::abort();
  state.counters["elements"] = static_cast<double>(elements.size());
  Report(state, gRefresh, measured, baseline);
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);

void BM_FootballRefresh(benchmark::State& state) {
  Setup& setup = TheSetup();
  setup.host.driverName = u"NFL";
  const std::vector<std::string> elements = FootballElements();
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    setup.output->ClearRecords();
    measured += Seconds([&] { Refresh(setup, setup.footballText); });
    baseline += Seconds([&] { ReadWithLibxml(setup.footballAnswer, elements); });
  }
  const auto& sets = setup.output->Core().CommandRecords;
  if (sets.size() != 1 || sets[0].Games.size() != kFootballGames ||
      sets[0].Games[0].HDEF_FUMBLE.empty())
    std::abort();
  state.counters["elements"] = static_cast<double>(elements.size());
  Report(state, gFootball, measured, baseline);
}
BENCHMARK(BM_FootballRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gRefresh, &gFootball}, 3.0);
}
