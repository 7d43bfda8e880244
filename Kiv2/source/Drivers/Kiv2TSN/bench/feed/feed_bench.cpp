// The TSN feed on the path every score message takes while games are live:
// one message of 15 basketball games handed to the receive path as one read,
// through translation to the stored rows. Measured against the plain work
// it stands on in the same run: the message parsed with libxml2, the
// "General" and "Scores" stylesheets (compiled once) applied with libxslt
// and the same lookups, and the result applied to the database component.
// Run by hand: taskset -c 0,1 kiv2tsn_feed_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CFeedReceiver.h"
#include "CFeedTranslator.h"
#include "CSportsDBClient.h"
#include "CZanSportsDB.h"
#include "XmlHelpers.h"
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

Ratio gReceive{"ReceiveData, one message of 15 basketball games"};

std::string N(long value) { return std::to_string(value); }

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no error, so a
// wrong path shows only when the text is used.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Unlike assert, this check stays in builds with NDEBUG, so a benchmark never goes on to time a
// setup that failed.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "setup failed: %s\n", what);
  std::abort();
}

ComPtr<IXMLDOMDocument> LoadText(const std::string& utf8) {
  ComPtr<IXMLDOMDocument> document;
  // The text is handed over as UTF-16: a declaration naming UTF-8 goes.
  const std::string body = utf8.rfind("<?xml", 0) == 0 ? utf8.substr(utf8.find("?>") + 2) : utf8;
  Require(LoadXmlDocument(document.ReleaseAndGetAddressOf(), platform::Utf8ToUtf16(body).c_str()) ==
              S_OK,
          "a document");
  return document;
}

// A score message of league 6567 (basketball), as the feed sends it: 15
// games of the league's 30 teams, about 12 KB.
std::string ScoreMessage() {
  // Game n pairs the codes T(2n + 1) and T(2n + 2): the first is T1 at T2, the last, number 14,
  // T29 at T30. Each of the 30 codes is used once and must exist as a CODE among the teams Setup
  // stores, or the lookup has nothing to match.
  std::string message =
      "<message><XML_File_ID>20001</XML_File_ID><heading>AC Scores</heading>"
      "<category>Scores</category><league>AC</league>";
  for (int game = 0; game < 15; ++game) {
    message += "<game id=\"" + N(7000 + game) +
               "\" date=\"2026-12-14\" time=\"19:30\" clock=\"4:12\" status=\"In Progress\" "
               "period=\"3\"><visitor code=\"T" +
               N(2 * game + 1) + "\" score=\"" + N(40 + game) +
               "\" record=\"10-4\" rank=\"2\"/><home code=\"T" + N(2 * game + 2) + "\" score=\"" +
               N(50 + game) +
               "\" record=\"8-6\" rank=\"5\"/><note>Played at the home arena before a sellout "
               "crowd; the visitors lead the season series two games to one, and the home side "
               "has won six straight at home. The starting guards return from injury tonight, "
               "and both benches are at full strength for the first time this month. Broadcast "
               "on the regional network with the radio call on the flagship station. Tip-off was "
               "delayed ten minutes for a ceremony honouring last season's conference champions, "
               "and the teams meet again next week on the visitors' floor in the second game of "
               "a home-and-home set.</note></game>";
  }
  return message + "</message>";
}

// The order of the steps in the constructor matters: the home folder and its rules file come
// first, then the database, its schema, the leagues and the teams. The two lookup lists are
// selected only once those rows are stored, and are given to the translator after its rules are
// loaded.
struct Setup {
  ComPtr<IZanSportsDB> db;
  CSportsDBClient client;
  fs::path home;
  std::unique_ptr<CFeedTranslator> translator;
  ComPtr<IXMLDOMDocument> leagues;
  ComPtr<IXMLDOMDocument> teams;

  Setup() {
    // The process id in the name keeps two runs at the same time out of each other's files.
    home = fs::temp_directory_path() / ("tsn_feed_bench_" + N(::getpid()));
    fs::create_directories(home);
    // Set before the database and the translator are created, so whatever reads the variable from
    // then on finds the temporary folder.
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    fs::copy_file(TSN_RULES, home / "trans_tsn.xml", fs::copy_options::overwrite_existing);
    platform::MakeComObject<CZanSportsDB>(&db);
    Require(client.AttachDatabase(db.Get()) == S_OK, "the database");
    ComPtr<IXMLDOMDocument> schema = LoadText(ReadText(fs::path(TSN_RESOURCES) / "schema.xml"));
    Require(client.LoadSchema(schema.Get(), u"TsnSports") == S_OK, "the schema");
    Require(client.PersistDocument(
                LoadText(ReadText(fs::path(TSN_RESOURCES) / "leagues.xml")).Get()) == S_OK,
            "the leagues");
    // Team n gets the id 100 + n and the code Tn, so code T30 in a message stands for team 130 in
    // the stored game.
    std::string records = "<Records><Table name=\"TEAMS\" action=\"Update\"/>";
    for (int team = 1; team <= 30; ++team)
      records += "<Record Table=\"TEAMS\"><TMID>" + N(100 + team) +
                 "</TMID><LGID>6567</LGID><CODE>T" + N(team) + "</CODE><SHORTNAME>T" + N(team) +
                 "</SHORTNAME><LONGNAME>Team " + N(team) + "</LONGNAME></Record>";
    Require(client.PersistDocument(LoadText(records + "</Records>").Get()) == S_OK, "the teams");
    Require(client.SelectLeagues(leagues.ReleaseAndGetAddressOf()) == S_OK, "the league list");
    Require(client.SelectAllTeams(teams.ReleaseAndGetAddressOf()) == S_OK, "the team list");
    translator =
        std::make_unique<CFeedTranslator>(u"tsn_", platform::Utf8ToUtf16(home.string() + "/"));
    Require(translator->LoadTranslationRules(u"trans_tsn.xml") == S_OK, "the rules");
    translator->SetCopyEnabled(false);
    translator->SetTranslatorLookup(u"Leagues", leagues.Get());
    translator->SetTranslatorLookup(u"Teams", teams.Get());
  }
  // The translator goes first, the client is closed before the last reference to the database is
  // dropped, and the folder is removed once nothing here uses it. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~Setup() {
    translator.reset();
    client.Close();
    db.Reset();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
};

// The plain lookups reach the stylesheet as documents the loader hands out,
// as the framework's translation benchmark does it.
xmlDocPtr gLeagues = nullptr;
// Globals because the loader is a plain function without state of its own. Both are filled before
// BareLoader is installed and freed only after the last transform.
xmlDocPtr gTeams = nullptr;
// Name and value pairs closed by a null pointer. libxslt evaluates each value as an XPath
// expression, so the document() calls are run and reach BareLoader with the "lookup:" addresses.
const char* kParameters[] = {"Leagues", "document('lookup:leagues')", "Teams",
                             "document('lookup:teams')", nullptr};

xmlDocPtr BareLoader(const xmlChar* uri, xmlDictPtr, int, void*, xsltLoadType type) {
  // Only document() calls are answered; a stylesheet that includes or imports another gets nothing
  // here.
  if (type != XSLT_LOAD_DOCUMENT) return nullptr;
  const bool teams = xmlStrstr(uri, BAD_CAST "teams") != nullptr;
  // The transform context frees the documents it loaded, so it gets a deep copy. Handing out the
  // globals themselves would leave them dangling after the first iteration.
  xmlDocPtr copy = xmlCopyDoc(teams ? gTeams : gLeagues, 1);
  // libxslt finds a document it has already loaded by its URL, so with this set a second
  // document() call for the same address in one transform reuses the copy.
  if (copy != nullptr) copy->URL = xmlStrdup(uri);
  return copy;
}

// Carries a document of the COM interface over to libxml2 by way of its text, since the plain path
// needs an xmlDoc. The caller owns the result and frees it with xmlFreeDoc.
xmlDocPtr ReadUtf16Document(IXMLDOMDocument* document) {
  Bstr text;
  document->get_xml(text.Out());
  const std::string utf8 = platform::Utf16ToUtf8(text.View());
  return xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr,
                       XML_PARSE_NONET);
}

// The stylesheet of the rule named `name` in the rules file, compiled.
xsltStylesheetPtr CompileRule(xmlDocPtr rules, const char* name) {
  // Walks the children of the root for the record with the wanted name and compiles the first
  // element inside it. The result is null when no record matches or the match holds no element;
  // the caller checks for that.
  for (xmlNodePtr record = xmlDocGetRootElement(rules)->children; record; record = record->next) {
    if (record->type != XML_ELEMENT_NODE) continue;
    xmlChar* attribute = xmlGetProp(record, BAD_CAST "name");
    // xmlGetProp returns a copy owned by the caller, so it is freed before either way out of this
    // step. It is null for a record without a name, which then does not match.
    const bool match = attribute && xmlStrcmp(attribute, BAD_CAST name) == 0;
    xmlFree(attribute);
    if (!match) continue;
    for (xmlNodePtr child = record->children; child; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      xmlDocPtr sheet = xmlNewDoc(BAD_CAST "1.0");
      // A compiled stylesheet owns its document and frees it with itself. The rule is therefore
      // copied into a document of its own, which leaves the rules file whole for the next rule and
      // for its own release.
      xmlDocSetRootElement(sheet, xmlDocCopyNode(child, sheet, 1));
      return xsltParseStylesheetDoc(sheet);
    }
  }
  return nullptr;
}

// Each iteration times the receive path and then the plain path on the same message. The setup,
// the compiled stylesheets and the lookup documents are made beforehand and stay out of both
// times.
void BM_Receive(benchmark::State& state) {
  Setup setup;
  CFeedReceiver::Peer peer;
  peer.logPrefix = u"CTSNDriver(ReceiveData): ";
  peer.successLine = u"Login to TSN Server succeeded!";
  peer.newsEnabled = [] { return false; };
  // The receiver gets bare pointers to the translator and the client. Setup is declared ahead of
  // the receiver and so is destroyed after it, which keeps both pointers valid.
  peer.translator = setup.translator.get();
  peer.client = &setup.client;
  peer.log = [](const std::u16string& line) {
    std::fprintf(stderr, "%s\n", platform::Utf16ToUtf8(line).c_str());
  };
  CFeedReceiver receiver(std::move(peer));
  const std::string message = ScoreMessage();
  VARIANT chunk;
  VariantInit(&chunk);
  chunk.vt = VT_ARRAY | VT_UI1;
  chunk.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(message.size()));
  void* bytes = nullptr;
  // Accessing the data locks the array, and a locked array cannot be destroyed, so the matching
  // unaccess call must come before VariantClear.
  SafeArrayAccessData(chunk.parray, &bytes);
  std::copy(message.begin(), message.end(), static_cast<char*>(bytes));
  SafeArrayUnaccessData(chunk.parray);

  // The baseline's parts, made once.
  xmlDocPtr rules = xmlReadFile(TSN_RULES, nullptr, XML_PARSE_NONET);
  Require(rules != nullptr, "the rules file");
  xsltStylesheetPtr general = CompileRule(rules, "General");
  xsltStylesheetPtr scores = CompileRule(rules, "Scores");
  Require(general && scores, "the two stylesheets");
  gLeagues = ReadUtf16Document(setup.leagues.Get());
  gTeams = ReadUtf16Document(setup.teams.Get());

  // Both paths store the same 15 rows.
  Require(receiver.ReceiveData(chunk) == S_OK, "the receive path");
  ComPtr<IXMLDOMDocument> stored;
  setup.client.QueryDocument(u"SELECT * FROM BB_COMPETITIONS WHERE LGID = 6567",
                             stored.ReleaseAndGetAddressOf());
  Bstr storedXml;
  if (stored) stored->get_xml(storedXml.Out());
  size_t rows = 0;
  // Counts opening COMPID tags, one for each stored game. The step past each hit keeps find from
  // returning the same place again. If the query gave no document the text is empty, the count
  // stays 0 and the check below stops the run.
  for (size_t at = 0; (at = storedXml.View().find(u"<COMPID>", at)) != std::u16string_view::npos;
       ++at)
    ++rows;
  Require(rows == 15, "15 stored games");

  // Both times are summed over all iterations and reported once after the loop, so the ratio is
  // one of totals.
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      if (receiver.ReceiveData(chunk) != S_OK) std::abort();
    });
    // The libxslt document loader is one setting for the whole process. The current one is kept
    // and put back after the baseline, or the next ReceiveData would get its documents from
    // BareLoader.
    const xsltDocLoaderFunc facadeLoader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(BareLoader);
    baseline += Seconds([&] {
      xmlDocPtr input = xmlReadMemory(message.data(), static_cast<int>(message.size()), nullptr,
                                      nullptr, XML_PARSE_NONET);
      // The outcome of "General" picks nothing here, since "Scores" is applied in any case; it is
      // produced only so that its cost is counted.
      xmlDocPtr which = xsltApplyStylesheet(general, input, nullptr);
      benchmark::DoNotOptimize(which);
      // The framework's translator forbids file and network reads by
      // default; the plain transform reads only its lookups.
      xsltTransformContextPtr context = xsltNewTransformContext(scores, input);
      // Changes this context alone; the process-wide default the framework relies on stays as it
      // is.
      xsltSetCtxtSecurityPrefs(nullptr, context);
      xmlDocPtr result =
          xsltApplyStylesheetUser(scores, input, kParameters, nullptr, nullptr, context);
      // Releases the lookup copies along with the context. The result document is separate and
      // stays valid until it is freed below.
      xsltFreeTransformContext(context);
      if (result == nullptr) std::abort();
      xmlChar* text = nullptr;
      int length = 0;
      xsltSaveResultToString(&text, &length, result, scores);
      const std::u16string wide =
          platform::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(text), length));
      if (setup.db->Apply(Bstr(wide).Get()) != S_OK) std::abort();
      xmlFree(text);
      xmlFreeDoc(result);
      xmlFreeDoc(which);
      xmlFreeDoc(input);
    });
    xsltSetLoaderFunc(facadeLoader);
  }
  VariantClear(&chunk);
  // Safe only after the loop, because BareLoader copies from these two documents during each
  // baseline.
  xmlFreeDoc(gTeams);
  xmlFreeDoc(gLeagues);
  xsltFreeStylesheet(scores);
  xsltFreeStylesheet(general);
  xmlFreeDoc(rules);
  state.counters["bytes"] = static_cast<double>(message.size());
  Report(state, gReceive, measured, baseline);
}
BENCHMARK(BM_Receive)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gReceive}, 1.5);
}
