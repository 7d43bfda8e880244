// One read pass of the NHL driver over 16 games with summaries (the pause
// after each store off), against the same 16 files read and transformed
// with the same stylesheet through libxslt alone and applied through the
// sports database's Apply, in the same run. Run by hand:
//   taskset -c 0,1 kiv2nhl_readpass_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CNHLDriver.h"
#include "connected_driver.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "ratios.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

constexpr int kGames = 16;
Ratio gPass{"ReadGameSummaries over 16 games"};

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string GameId(int game) { return std::to_string(2012020200 + game); }

// A connected driver on a folder of 16 summaries of games stored in
// HK_COMPETITIONS.
struct Setup : driverframework_bench::ConnectedDriver<CNHLDriver, INHLDriver> {
  fs::path receiver;
  std::vector<fs::path> summaries;

  Setup() : ConnectedDriver("nhl_bench", {SPORTSDB_MODULE, KIV2_MODULE}) {
    fs::copy_file(fs::path(NHL_FEED) / "trans_nhl.xml", home / "driver" / "trans_nhl.xml");
    CNHLDriver& nhl = *static_cast<CNHLDriver*>(driver.Get());
    if (nhl.Translator()->LoadTranslationRules(u"trans_nhl.xml") != S_OK) std::abort();
    ComPtr<IXMLDOMDocument> teams;
    if (FAILED(CSportsDBClient::Instance().SelectTeamsOfLeague(u"1", teams.ReleaseAndGetAddressOf())))
      std::abort();
    nhl.Translator()->SetTranslatorLookup(u"Teams", teams.Get());
    nhl.SetPeriodsForTest(600000, 600000, false);
    receiver = home / "receiver";
    fs::create_directories(receiver);
    if (FAILED(driver->put_URL(Bstr(platform::Utf8ToUtf16(receiver.string())).Get()))) std::abort();
    const std::string summary = ReadBytes(fs::path(NHL_FEED) / "corpus" / "2012020101-GS.xml");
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

// The lookup reaches the plain stylesheet as a document the loader hands
// out, as the framework's translation benchmark does it.
xmlDocPtr gPlainLookup = nullptr;
const char* kParameters[] = {"Teams", "document('lookup:teams')", nullptr};

xmlDocPtr BareLoader(const xmlChar* uri, xmlDictPtr, int, void*, xsltLoadType type) {
  if (type != XSLT_LOAD_DOCUMENT) return nullptr;
  xmlDocPtr copy = xmlCopyDoc(gPlainLookup, 1);
  if (copy != nullptr) copy->URL = xmlStrdup(uri);
  return copy;
}

// The "Scores" rule's stylesheet of the translation file, as a document of
// its own.
xsltStylesheetPtr ScoresStylesheet() {
  const std::string file = ReadBytes(fs::path(NHL_FEED) / "trans_nhl.xml");
  xmlDocPtr rules =
      xmlReadMemory(file.data(), static_cast<int>(file.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!rules) std::abort();
  for (xmlNodePtr record = xmlDocGetRootElement(rules)->children; record; record = record->next) {
    if (record->type != XML_ELEMENT_NODE) continue;
    xmlChar* name = xmlGetProp(record, BAD_CAST "name");
    const bool scores = name && xmlStrEqual(name, BAD_CAST "Scores");
    xmlFree(name);
    if (!scores) continue;
    for (xmlNodePtr sheet = record->children; sheet; sheet = sheet->next) {
      if (sheet->type != XML_ELEMENT_NODE) continue;
      xmlDocPtr own = xmlNewDoc(BAD_CAST "1.0");
      xmlDocSetRootElement(own, xmlDocCopyNode(sheet, own, 1));
      xmlFreeDoc(rules);
      return xsltParseStylesheetDoc(own);
    }
  }
  std::abort();
}

void BM_ReadPass(benchmark::State& state) {
  Setup setup;
  CNHLDriver& nhl = *static_cast<CNHLDriver*>(setup.driver.Get());
  xsltStylesheetPtr style = ScoresStylesheet();
  ComPtr<IXMLDOMDocument> teams;
  CSportsDBClient::Instance().SelectTeamsOfLeague(u"1", teams.ReleaseAndGetAddressOf());
  Bstr teamsXml;
  teams->get_xml(teamsXml.Out());
  const std::string teamsUtf8 = platform::Utf16ToUtf8(teamsXml.View());
  gPlainLookup = xmlReadMemory(teamsUtf8.data(), static_cast<int>(teamsUtf8.size()), nullptr,
                               nullptr, XML_PARSE_NONET);

  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] { nhl.ReadGameSummaries(); });
    const xsltDocLoaderFunc facadeLoader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(BareLoader);
    baseline += Seconds([&] {
      for (const fs::path& summary : setup.summaries) {
        xmlDocPtr input = xmlReadFile(summary.c_str(), nullptr, XML_PARSE_NONET);
        xsltTransformContextPtr context = xsltNewTransformContext(style, input);
        xsltSetCtxtSecurityPrefs(nullptr, context);
        xmlDocPtr result = xsltApplyStylesheetUser(style, input, kParameters, nullptr, nullptr, context);
        xmlChar* bytes = nullptr;
        int size = 0;
        xmlDocDumpMemory(result, &bytes, &size);
        const std::u16string text =
            platform::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(bytes), size));
        if (setup.db->Apply(Bstr(text).Get()) != S_OK) std::abort();
        xmlFree(bytes);
        xmlFreeDoc(result);
        xsltFreeTransformContext(context);
        xmlFreeDoc(input);
      }
    });
    xsltSetLoaderFunc(facadeLoader);
  }
  xmlFreeDoc(gPlainLookup);
  xsltFreeStylesheet(style);
  Report(state, gPass, measured, baseline);
}
BENCHMARK(BM_ReadPass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return platform::bench::RunAndCheck(argc, argv, {&gPass}, 1.5); }
