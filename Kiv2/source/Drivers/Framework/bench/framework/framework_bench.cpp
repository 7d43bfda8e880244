// The framework on the paths that fill the pages and carry a feed to the
// displays: a select loaded into a document, and one translation with a
// lookup parameter. Each is measured against the plain work it stands on
// in the same run. Run by hand: taskset -c 0,1 driverframework_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/xsltutils.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CFeedTranslator.h"
#include "CSportsDBClient.h"
#include "CZanSportsDB.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

Ratio gSelect{"SelectTeamsOfLeague, 1,000 teams"};
Ratio gTranslate{"Translate, 300 games with 1,000 teams"};

std::string N(long value) { return std::to_string(value); }

// A database of its own for each benchmark, in a temporary directory named after the process id,
// so parallel runs do not share files. Both benchmarks of one run use the same path, which works
// because the destructor removes the directory before the next Setup creates it.
struct Setup {
  CSportsDBClient client;
  ComPtr<IZanSportsDB> db;
  std::filesystem::path home;

  Setup() {
    home = std::filesystem::temp_directory_path() / ("framework_bench_" + N(::getpid()));
    std::filesystem::create_directories(home);
    // Set before the database object is created, so that whatever reads the variable from then on
    // finds the temporary directory.
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    platform::MakeComObject<CZanSportsDB>(&db);
    client.AttachDatabase(db.Get());
    ComPtr<IXMLDOMDocument> schema;
    LoadXmlDocument(schema.ReleaseAndGetAddressOf(),
                    u"<ZanSports><Table name=\"TEAMS\"><Field name=\"TMID\" type=\"int\" pk=\"true\"/>"
                    u"<Field name=\"LGID\" type=\"int\"/><Field name=\"TMRANK\" type=\"int\"/>"
                    u"<Field name=\"CODE\"/><Field name=\"LOC\"/><Field name=\"SHORTNAME\"/>"
                    u"<Field name=\"LONGNAME\"/><Field name=\"NICKNAME\"/><Field name=\"DIVID\" "
                    u"type=\"int\"/><Field name=\"CONFID\" type=\"int\"/><Field name=\"DISABLED\" "
                    u"type=\"int\"/></Table></ZanSports>");
    // A failed setup ends the run, since times taken over missing data would mean nothing.
    if (client.LoadSchema(schema.Get(), u"Bench") != S_OK) std::abort();
    std::string doc = "<Records>";
    // All 1,000 teams are in league 8, so selecting that league returns the whole table. The codes
    // C1 to C1000 are the ones ScoresFeed refers to; ranks run from 0 to 29, with team 30 getting
    // 0.
    for (int tm = 1; tm <= 1000; ++tm) {
      doc += "<Record Table=\"TEAMS\"><TMID>" + N(tm) + "</TMID><LGID>8</LGID><TMRANK>" +
             N(tm % 30) + "</TMRANK><CODE>C" + N(tm) + "</CODE><LOC>Town " + N(tm) +
             "</LOC><SHORTNAME>Team " + N(tm) + "</SHORTNAME><LONGNAME>Team number " + N(tm) +
             "</LONGNAME><DISABLED>false</DISABLED></Record>";
    }
    doc += "</Records>";
    if (db->Apply(Bstr(platform::Utf8ToUtf16(doc)).Get()) != S_OK) std::abort();
  }
  ~Setup() {
    // The client and the database are let go before their directory is deleted. The error_code
    // overload keeps a failing removal from throwing out of the destructor.
    client.Close();
    db.Reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
};

void BM_Select(benchmark::State& state) {
  Setup setup;
  const Bstr sql(u"SELECT * FROM TEAMS WHERE LGID = '8'");
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    // The document is released inside the timed block, so tearing it down counts, as xmlFreeDoc
    // does in the baseline. Timing both sides in each iteration lets changes in machine load fall
    // on both.
    measured += Seconds([&] {
      ComPtr<IXMLDOMDocument> teams;
      setup.client.SelectTeamsOfLeague(u"8", teams.ReleaseAndGetAddressOf());
      benchmark::DoNotOptimize(teams.Get());
    });
    // The plain work is the same rows queried as text, converted to UTF-8 and parsed by libxml2,
    // without the framework's document around them.
    baseline += Seconds([&] {
      Bstr answer;
      setup.db->Query(sql.Get(), answer.Out());
      const std::string utf8 = platform::Utf16ToUtf8(answer.View());
      xmlDocPtr doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr,
                                    XML_PARSE_NONET);
      benchmark::DoNotOptimize(doc);
      xmlFreeDoc(doc);
    });
  }
  Report(state, gSelect, measured, baseline);
}
BENCHMARK(BM_Select)->Unit(benchmark::kMillisecond);

// Each game looks up two teams by scanning the records of $Teams: 300 games x 2 lookups x 1,000
// teams is about 600,000 code comparisons. current() is needed because inside the predicate the
// context node is the Record, not the game.
const char kScores[] =
    "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\">"
    "<xsl:param name=\"Teams\"/><xsl:template match=\"/\"><Records>"
    "<xsl:for-each select=\"//game\"><Record Table=\"BB_COMPETITIONS\"><COMPID><xsl:value-of "
    "select=\"@id\"/></COMPID><VTMID><xsl:value-of select=\"$Teams//Record[CODE = current()/@visitor]"
    "/TMID\"/></VTMID><HTMID><xsl:value-of select=\"$Teams//Record[CODE = current()/@home]/TMID\"/>"
    "</HTMID><VSCORE><xsl:value-of select=\"@vscore\"/></VSCORE></Record></xsl:for-each>"
    "</Records></xsl:template></xsl:stylesheet>";

std::string ScoresFeed() {
  std::string feed = "<scores>";
  for (int game = 1; game <= 300; ++game) {
    // The remainders plus 1 stay within 1 to 1000, so every code finds a team. Game 1 is C2 at C8
    // with score 1; game 300 is C301 at C101 with score 60.
    feed += "<game id=\"" + N(game) + "\" visitor=\"C" + N(1 + game % 1000) + "\" home=\"C" +
            N(1 + (game * 7) % 1000) + "\" vscore=\"" + N(game % 120) + "\"/>";
  }
  return feed + "</scores>";
}

// The lookup reaches the plain stylesheet as a document the loader hands
// out, as the platform's own translation benchmark does it.
xmlDocPtr gPlainLookup = nullptr;
// Name and value pairs ended by null. libxslt evaluates the value as an XPath expression, so
// $Teams becomes the document that BareLoader returns.
const char* kParameters[] = {"Teams", "document('lookup:teams')", nullptr};

// Answers every document() address with the lookup and refuses stylesheet loads. libxslt frees
// loaded documents with the transform context, so it gets a copy and gPlainLookup survives for the
// next iteration. The URL lets libxslt recognise the document if it is asked for again.
xmlDocPtr BareLoader(const xmlChar* uri, xmlDictPtr, int, void*, xsltLoadType type) {
  if (type != XSLT_LOAD_DOCUMENT) return nullptr;
  xmlDocPtr copy = xmlCopyDoc(gPlainLookup, 1);
  if (copy != nullptr) copy->URL = xmlStrdup(uri);
  return copy;
}

void BM_Translate(benchmark::State& state) {
  Setup setup;
  CFeedTranslator translator(u"bench_", platform::Utf8ToUtf16(setup.home.string() + "/"));
  ComPtr<IXMLDOMNode> rule;
  // The stylesheet is nested in the rule element, which works because kScores has no XML
  // declaration. The name is the one Translate asks for, and "Teams" must match both the lookup's
  // name and the xsl:param.
  const std::string ruleText =
      std::string("<Record name=\"Scores\" parameters=\"Teams\">") + kScores + "</Record>";
  LoadXmlRootNode(rule.ReleaseAndGetAddressOf(), platform::Utf8ToUtf16(ruleText).c_str());
  if (translator.AddRule(rule.Get()) != S_OK) std::abort();
  ComPtr<IXMLDOMDocument> teams;
  setup.client.SelectAllTeams(teams.ReleaseAndGetAddressOf());
  translator.SetTranslatorLookup(u"Teams", teams.Get());
  const std::string feed = ScoresFeed();
  ComPtr<IXMLDOMDocument> input;
  LoadXmlDocument(input.ReleaseAndGetAddressOf(), platform::Utf8ToUtf16(feed).c_str());

  // The baseline: the same stylesheet and lookup through libxslt alone.
  xmlDocPtr styleDoc = xmlReadMemory(kScores, sizeof(kScores) - 1, nullptr, nullptr, XML_PARSE_NONET);
  // The stylesheet takes over styleDoc, so xsltFreeStylesheet frees both and styleDoc must not be
  // freed separately.
  xsltStylesheetPtr style = xsltParseStylesheetDoc(styleDoc);
  Bstr teamsXml;
  teams->get_xml(teamsXml.Out());
  // The baseline's lookup is made from the same teams document the translator received, so both
  // sides search the same records.
  const std::string teamsUtf8 = platform::Utf16ToUtf8(teamsXml.View());
  gPlainLookup = xmlReadMemory(teamsUtf8.data(), static_cast<int>(teamsUtf8.size()), nullptr,
                                     nullptr, XML_PARSE_NONET);
  xmlDocPtr feedDoc =
      xmlReadMemory(feed.data(), static_cast<int>(feed.size()), nullptr, nullptr, XML_PARSE_NONET);

  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      ComPtr<IXMLDOMDocument> out;
      if (translator.Translate(u"Scores", input.Get(), out.ReleaseAndGetAddressOf()) != S_OK)
        std::abort();
    });
    // The loader is one setting for the whole process. It is replaced only around the baseline and
    // put back afterwards, so the next Translate runs with the loader it had before.
    const xsltDocLoaderFunc facadeLoader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(BareLoader);
    baseline += Seconds([&] {
      xsltTransformContextPtr context = xsltNewTransformContext(style, feedDoc);
      // Without security preferences on the context, document() goes to BareLoader with no access
      // check.
      xsltSetCtxtSecurityPrefs(nullptr, context);
      xmlDocPtr result =
          xsltApplyStylesheetUser(style, feedDoc, kParameters, nullptr, nullptr, context);
      benchmark::DoNotOptimize(result);
      // Freeing the context also frees the lookup copy it loaded; style and feedDoc stay for the
      // next iteration.
      xsltFreeTransformContext(context);
      xmlFreeDoc(result);
    });
    xsltSetLoaderFunc(facadeLoader);
  }
  xmlFreeDoc(feedDoc);
  xmlFreeDoc(gPlainLookup);
  xsltFreeStylesheet(style);
  Report(state, gTranslate, measured, baseline);
}
BENCHMARK(BM_Translate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int status = platform::bench::RunAndCheck(argc, argv, {&gSelect}, 2.0);
  // The translation has its own bound, apart from the 2.0 given for the select. Exactly 1.50 still
  // passes, and without a baseline time nothing is judged. The exit status is nonzero when either
  // check fails.
  const int translate = gTranslate.baseline > 0 && gTranslate.Value() > 1.5 ? 1 : 0;
  if (gTranslate.baseline > 0)
    std::printf("%s: %.2f (figure 1.50)\n", gTranslate.name, gTranslate.Value());
  return status | translate;
}
