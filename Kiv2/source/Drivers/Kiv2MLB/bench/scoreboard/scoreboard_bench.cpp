// The scoreboard's way on every delivery of every level: a 15-game
// document (about 70 KB) from the stream's byte array until its record sets
// are stored, against the "Scoreboard" rule applied by libxslt alone to the
// document parsed by libxml2 plus the database's Apply of the same record
// sets; and cutting the scoreboard elements out of a received text (1 MB
// holding 30 scoreboards), against a plain loop of finds for the two markers
// that also copies each fragment. Run by hand:
//   taskset -c 0,1 kiv2mlb_scoreboard_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "CMLBDriver.h"
#include "CSportsDBClient.h"
#include "ScoreboardFragments.h"
#include "XmlHelpers.h"
#include "connected_driver.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

Ratio gCut{"CutScoreboardFragments of 30 scoreboards in 1 MB"};
Ratio gStore{"ProcessScoreboardData of 15 games (70 KB)"};

// ---- Scoreboard to database ----

// A day of 15 running games between the league's clubs, padded as the feed
// is with its media and notes.
std::string GenerateDay(const std::vector<std::string>& codes) {
  std::string day = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                    "<games year=\"2013\" month=\"04\" day=\"22\">\r\n";
  for (int n = 0; n < 15; ++n) {
    // Game n pairs codes 2n and 2n + 1, wrapping at the end of the list. With four codes, game 2
    // repeats the pair of game 0. An empty list would divide by zero and a single code would play
    // itself, hence the caller's check for two.
    const std::string away = codes[(2 * n) % codes.size()], home = codes[(2 * n + 1) % codes.size()];
    // One digit is appended per player: game 0 has 6001 to 6007 and game 1 has 6201 to 6207, so no
    // id appears in two games.
    const std::string id = std::to_string(600 + n * 20);
    day += "<game id=\"2013/04/22/" + away + "mlb-" + home + "mlb-1\" away_code=\"" + away +
           "\" home_code=\"" + home + "\" away_league_id=\"103\" home_league_id=\"103\""
           " away_win=\"5\" away_loss=\"3\" home_win=\"4\" home_loss=\"4\" time=\"7:05\" ampm=\"PM\">"
           "<status status=\"In Progress\" inning=\"7\" top_inning=\"Y\" b=\"2\" s=\"1\" o=\"1\"/>"
           "<linescore>";
    for (int inning = 0; inning < 7; ++inning)
      day += "<inning away=\"" + std::to_string(inning % 3) + "\" home=\"" + std::to_string(inning % 2) + "\"/>";
    // The 3,600 filler characters of the media title make up about 54,000 of the document's 70 KB.
    day += "<r away=\"3\" home=\"2\"/><h away=\"7\" home=\"6\"/><e away=\"0\" home=\"1\"/></linescore>"
           "<pitcher id=\"" + id + "1\" first=\"Home\" last=\"Reliever\" number=\"50\" wins=\"2\" losses=\"1\" era=\"3.10\"/>"
           "<opposing_pitcher id=\"" + id + "2\" first=\"Visitor\" last=\"Pitcher\" number=\"22\" wins=\"3\" losses=\"0\" era=\"1.95\"/>"
           "<batter id=\"" + id + "3\" first=\"Lead\" last=\"Batter\" number=\"7\" h=\"2\" ab=\"3\" avg=\".310\" hr=\"4\" rbi=\"12\"/>"
           "<ondeck id=\"" + id + "4\" first=\"Next\" last=\"Hitter\" number=\"8\" avg=\".250\" hr=\"1\" rbi=\"5\"/>"
           "<inhole id=\"" + id + "5\" first=\"Third\" last=\"Hitter\" number=\"9\" avg=\".280\" hr=\"2\" rbi=\"9\"/>"
           "<runners_on_base><runner_on_1b id=\"" + id + "6\" first=\"First\" last=\"Runner\"/></runners_on_base>"
           "<home_runs><player id=\"" + id + "7\" first=\"Long\" last=\"Ball\" team_code=\"" + away +
           "\" hr=\"1\" std_hr=\"6\"/></home_runs>"
           "<game_media><media type=\"game\" title=\"" + std::string(3600, 'm') + "\"/></game_media>"
           "</game>\r\n";
  }
  // The line break after the closing tag fills the two extra characters that
  // CutScoreboardFragments takes with a fragment.
  return day + "</games>\r\n";
}

// The stylesheet of one rule of the rules file, as a document of its own.
xmlDocPtr RuleStylesheet(const char* name) {
  // The caller owns the returned document. A missing rule, or one without an element inside it,
  // ends in the abort at the bottom.
  xmlDocPtr rules = xmlReadFile(MLB_RULES, nullptr, XML_PARSE_NONET);
  if (!rules) std::abort();
  for (xmlNodePtr record = xmlDocGetRootElement(rules)->children; record; record = record->next) {
    if (record->type != XML_ELEMENT_NODE) continue;
    // xmlGetProp returns an allocated copy, or null without the attribute, so the match is kept in
    // a bool and the copy freed before any `continue`.
    xmlChar* ruleName = xmlGetProp(record, BAD_CAST "name");
    const bool wanted = ruleName && std::strcmp(reinterpret_cast<char*>(ruleName), name) == 0;
    xmlFree(ruleName);
    if (!wanted) continue;
    for (xmlNodePtr child = record->children; child; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      xmlDocPtr style = xmlNewDoc(BAD_CAST "1.0");
      // The rule's first element is copied deeply into the new document, because freeing `rules`
      // takes the original node with it.
      xmlDocSetRootElement(style, xmlDocCopyNode(child, style, 1));
      xmlFreeDoc(rules);
      return style;
    }
  }
  std::abort();
}

// Kept at namespace scope because BareLoader's signature has no room for them. BM_Store fills both
// before its loop and frees them after it.
xmlDocPtr gLeagues = nullptr;
xmlDocPtr gTeams = nullptr;
// Name and value pairs, ended by a null. libxslt evaluates the values as XPath expressions: 'TBD'
// needs its inner quotes to be a string, and the document() calls are what reach BareLoader.
const char* kParameters[] = {"Leagues", "document('lookup:leagues')", "Teams", "document('lookup:teams')",
                             "TBDText", "'TBD'", "LeagueId", "'103'", nullptr};

// Serves document() loads alone and returns null for stylesheet loads. Any address other than
// lookup:teams gets the leagues.
xmlDocPtr BareLoader(const xmlChar* uri, xmlDictPtr, int, void*, xsltLoadType type) {
  if (type != XSLT_LOAD_DOCUMENT) return nullptr;
  const bool teams = std::strcmp(reinterpret_cast<const char*>(uri), "lookup:teams") == 0;
  // libxslt frees the documents it loaded together with the transform context, so it gets a copy
  // and the originals last for the next iteration.
  xmlDocPtr copy = xmlCopyDoc(teams ? gTeams : gLeagues, 1);
  // libxslt compares this URL to find a document it has already loaded, so a repeated document()
  // call needs no second copy. It is duplicated because xmlFreeDoc frees it.
  if (copy != nullptr) copy->URL = xmlStrdup(uri);
  return copy;
}

// Goes through the serialized text, so the baseline works on a plain libxml2 tree. The caller
// frees the result.
xmlDocPtr ParseDocument(IXMLDOMDocument* document) {
  Bstr xml;
  document->get_xml(xml.Out());
  const std::string text = platform::Utf16ToUtf8(xml.View());
  return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
}

void BM_Store(benchmark::State& state) {
  driverframework_bench::ConnectedDriver<CMLBDriver, IMLBDriver> setup(
      "mlb_scoreboard_bench", {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE});
  // copy_file throws when the target exists, so the home directory must not hold a rules file yet.
  // The file is in place and slots 0 to 7 are switched off before Connect runs.
  std::filesystem::copy_file(MLB_RULES, setup.home / "driver" / "trans_mlb.xml");
  for (LONG slot = 0; slot < 8; ++slot) setup.driver->put_URLEnabled(slot, 0);
  LONG error = 0;
  if (FAILED(setup.driver->Connect(&error))) std::abort();
  // An unchecked downcast to reach the class's own methods; it holds as long as setup.driver is a
  // CMLBDriver.
  auto& driver = *static_cast<CMLBDriver*>(setup.driver.Get());

  CSportsDBClient& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> leagues, teams;
  client.SelectLeagues(leagues.ReleaseAndGetAddressOf());
  client.SelectAllTeams(teams.ReleaseAndGetAddressOf());
  ComPtr<IXMLDOMDocument> league;
  client.SelectTeamsOfLeague(u"103", league.ReleaseAndGetAddressOf());
  ComPtr<IXMLDOMNodeList> codeNodes;
  // The clubs come from the stored teams of league 103, the league that the generated games and
  // the LeagueId parameter name.
  league->selectNodes(Bstr(u"//Record/CODE").Get(), codeNodes.ReleaseAndGetAddressOf());
  std::vector<std::string> codes;
  LONG count = 0;
  codeNodes->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> node;
    codeNodes->get_item(i, node.ReleaseAndGetAddressOf());
    Bstr text;
    node->get_text(text.Out());
    codes.push_back(platform::Utf16ToUtf8(text.View()));
  }
  if (codes.size() < 2) std::abort();
  const std::string day = GenerateDay(codes);

  // The record sets the path stores, for the baseline's Apply.
  std::vector<ComPtr<IXMLDOMDocument>> sets;
  const ScoreboardFragments cut = CutScoreboardFragments(platform::Utf8ToUtf16(day));
  // The baseline applies one record set per iteration, so the day must give exactly one fragment
  // and one set; otherwise the two sides would store different amounts.
  if (cut.fragments.size() != 1 ||
      FAILED(driver.Translator()->TranslateMessage(cut.fragments[0].c_str(), sets)) || sets.size() != 1)
    std::abort();
  Bstr setText;
  sets[0]->get_xml(setText.Out());

  xmlDocPtr styleDoc = RuleStylesheet("Scoreboard");
  // The stylesheet takes over styleDoc, and xsltFreeStylesheet releases both after the loop.
  xsltStylesheetPtr style = xsltParseStylesheetDoc(styleDoc);
  if (!style) std::abort();
  gLeagues = ParseDocument(leagues.Get());
  gTeams = ParseDocument(teams.Get());

  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(day.size()));
  void* data = nullptr;
  SafeArrayAccessData(bytes, &data);
  std::memcpy(data, day.data(), day.size());
  SafeArrayUnaccessData(bytes);
  VARIANT delivery;
  // The variant just points at the array. All iterations deliver the same one, and
  // SafeArrayDestroy frees it once at the end.
  delivery.vt = VT_ARRAY | VT_UI1;
  delivery.parray = bytes;

  double measured = 0, baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      if (FAILED(driver.ProcessScoreboardData(0, delivery))) std::abort();
    });
    // The loader is global to the process, so the previous one is put back after each baseline for
    // the driver's next translation. Both switches stay outside the timing.
    const xsltDocLoaderFunc facadeLoader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(BareLoader);
    baseline += Seconds([&] {
      xmlDocPtr feed = xmlReadMemory(day.data(), static_cast<int>(day.size()), nullptr, nullptr,
                                     XML_PARSE_NONET);
      xsltTransformContextPtr context = xsltNewTransformContext(style, feed);
      // A new context starts with the process's default security preferences. Null leaves this one
      // without any, so its document() loads pass no access check.
      xsltSetCtxtSecurityPrefs(nullptr, context);
      xmlDocPtr result = xsltApplyStylesheetUser(style, feed, kParameters, nullptr, nullptr, context);
      benchmark::DoNotOptimize(result);
      // Also frees the copies that BareLoader handed out during the transform.
      xsltFreeTransformContext(context);
      xmlFreeDoc(result);
      xmlFreeDoc(feed);
      // Stores the set translated before the loop, not this round's result, so serializing the
      // result is not part of the baseline.
      if (FAILED(setup.db->Apply(setText.Get()))) std::abort();
    });
    xsltSetLoaderFunc(facadeLoader);
  }
  SafeArrayDestroy(bytes);
  xmlFreeDoc(gLeagues);
  xmlFreeDoc(gTeams);
  xsltFreeStylesheet(style);
  Report(state, gStore, measured, baseline);
}
BENCHMARK(BM_Store)->Unit(benchmark::kMillisecond);

// ---- Cutting ----

// 30 scoreboards of the feed's layout, about 35 KB each.
const std::u16string& Text() {
  static const std::u16string text = [] {
    std::u16string game =
        u"<game id=\"2013/04/22/nthmlb-sthmlb-1\" away_code=\"nth\" home_code=\"sth\" time=\"7:05\""
        u" ampm=\"PM\"><status status=\"In Progress\" inning=\"7\" top_inning=\"Y\" b=\"2\" s=\"1\""
        u" o=\"1\"/><linescore><inning away=\"1\" home=\"0\"/><r away=\"3\" home=\"2\"/></linescore>"
        u"<batter id=\"611\" first=\"Lead\" last=\"Batter\"/></game>\r\n";
    // Games are added until the board reaches 35,000 characters, so it overshoots by less than one
    // game. The closing line break is what both cutters take as the two extra characters.
    std::u16string board = u"<games year=\"2013\" month=\"04\" day=\"22\">\r\n";
    while (board.size() < 35000) board += game;
    board += u"</games>\r\n";
    std::u16string all = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    for (int i = 0; i < 30; ++i) all += board;
    return all;
  }();
  return text;
}

// Does not restart at a later opening tag and keeps no rest. It agrees with CutScoreboardFragments
// on this text because every board in it is closed.
std::vector<std::u16string> Baseline(std::u16string_view text) {
  std::vector<std::u16string> out;
  size_t at = 0;
  for (;;) {
    const size_t open = text.find(u"<games ", at);
    if (open == std::u16string_view::npos) break;
    const size_t close = text.find(u"</games>", open);
    if (close == std::u16string_view::npos) break;
    // The closing tag has 8 characters, and 10 adds the two after it. The next search starts at 8,
    // so an opening tag directly behind a close is still found.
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
    // Both results are declared outside the timed functions, so destroying the fragments is not
    // measured.
    const double measured = Seconds([&] { cut = CutScoreboardFragments(text); });
    const double baseline = Seconds([&] { plain = Baseline(text); });
    if (cut.fragments.size() != 30 || plain.size() != 30) state.SkipWithError("not 30 scoreboards");
    benchmark::DoNotOptimize(cut);
    benchmark::DoNotOptimize(plain);
    // Reports per iteration, where BM_Store sums its times and reports once after the loop.
    Report(state, gCut, measured, baseline);
  }
}
BENCHMARK(BM_Cut)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return platform::bench::RunAndCheck(argc, argv, {&gCut, &gStore}, 1.5); }
