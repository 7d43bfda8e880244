// One poll of a busy Sunday's scores document: 16 games with every leader
// handed to the NFL driver's scores handler in the file stream's
// 10000-byte pieces (widening, cutting, translation, store), against the
// same 16 blocks transformed with the same stylesheet and lookup through
// libxslt alone and applied through the sports database's Apply, in the
// same run. Run by hand:
//   taskset -c 0,1 kiv2nfl_feed_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CNFLDriver.h"
#include "connected_driver.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "ratios.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

constexpr int kGames = 16;
constexpr size_t kPiece = 10000;
Ratio gPoll{"OnScoresReceived of 16 games"};

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The corpus's first game, the block with every leader, 16 times with
// distinct ids.
std::vector<std::string> Blocks() {
  const std::string corpus = ReadBytes(fs::path(NFL_FEED) / "corpus" / "scores.xml");
  const size_t begin = corpus.find("<Scoreboard>");
  const size_t end = corpus.find("</Scoreboard>") + 13;
  const std::string game = corpus.substr(begin, end - begin);
  std::vector<std::string> blocks;
  for (int i = 1; i <= kGames; ++i) {
    std::string block = game;
    const size_t at = block.find("id=\"29001\"");
    block.replace(at, 10, "id=\"" + std::to_string(29100 + i) + "\"");
    blocks.push_back(block);
  }
  return blocks;
}

std::vector<platform::Variant> Pieces(const std::string& document) {
  std::vector<platform::Variant> pieces;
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
    fs::copy_file(fs::path(NFL_FEED) / "trans_nfl.xml", home / "driver" / "trans_nfl.xml");
    CNFLDriver& nfl = *static_cast<CNFLDriver*>(driver.Get());
    if (nfl.Translator()->LoadTranslationRules(u"trans_nfl.xml") != S_OK) std::abort();
    ComPtr<IXMLDOMDocument> teams;
    if (FAILED(CSportsDBClient::Instance().SelectTeamsOfLeague(u"1", teams.ReleaseAndGetAddressOf())))
      std::abort();
    nfl.Translator()->SetTranslatorLookup(u"Teams", teams.Get());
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
  const std::string file = ReadBytes(fs::path(NFL_FEED) / "trans_nfl.xml");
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

void BM_ScoresPoll(benchmark::State& state) {
  Setup setup;
  CNFLDriver& nfl = *static_cast<CNFLDriver*>(setup.driver.Get());
  const std::vector<std::string> blocks = Blocks();
  std::string document = "<Scores>\n";
  for (const std::string& block : blocks) document += block + "\n";
  document += "</Scores>\n";
  const std::vector<platform::Variant> pieces = Pieces(document);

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
    measured += Seconds([&] {
      for (const platform::Variant& piece : pieces)
        if (FAILED(nfl.OnScoresReceived(piece))) std::abort();
    });
    const xsltDocLoaderFunc facadeLoader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(BareLoader);
    baseline += Seconds([&] {
      for (const std::string& block : blocks) {
        xmlDocPtr input = xmlReadMemory(block.data(), static_cast<int>(block.size()), nullptr,
                                        nullptr, XML_PARSE_NONET);
        xsltTransformContextPtr context = xsltNewTransformContext(style, input);
        xsltSetCtxtSecurityPrefs(nullptr, context);
        xmlDocPtr result =
            xsltApplyStylesheetUser(style, input, kParameters, nullptr, nullptr, context);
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
  Report(state, gPoll, measured, baseline);
}
BENCHMARK(BM_ScoresPoll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return platform::bench::RunAndCheck(argc, argv, {&gPoll}, 1.5); }
