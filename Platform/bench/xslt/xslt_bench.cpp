// XSLT costs against libxslt alone, measured in the same run: pretty-printing
// a 1 MB object document into another document, and translating a feed with a
// team lookup through a processor. main prints each ratio (facade time /
// baseline time) and fails when one exceeds its figure.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>

#include <time.h>

#include <cstdio>
#include <string>

#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "platform/xslt.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

constexpr double kFigure = 1.5;

const char* const kIndent = platform::IndentStylesheet();

const char kRule[] = R"xsl(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:param name="Teams"/>
  <xsl:param name="TBDText" select="'none'"/>
  <xsl:template match="/"><Records><xsl:for-each select="//game"><Record>
    <LOC><xsl:value-of select="$Teams//Record[TMID=current()/@home]/LOC"/></LOC>
    <TIME><xsl:value-of select="$TBDText"/></TIME>
  </Record></xsl:for-each></Records></xsl:template>
</xsl:stylesheet>)xsl";

using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;
Ratio gPrettyPrint{"pretty-print"};
Ratio gTranslation{"translation"};

// About 1 MB in the shape of the XML layer's benchmark document: nested
// objects with attributes, typed values, Base64 blobs and a namespaced part,
// indented with CR LF and two spaces.
std::string ObjectDocument(std::size_t bytes) {
  std::string out = "<?xml version=\"1.0\"?>\r\n<Message clsid=\"{6171FF11-9A30-11D7-BAF1-0020ED33F64B}\">\r\n";
  const std::string blob(5460, 'A');
  for (int item = 0; out.size() < bytes; ++item) {
    const std::string n = std::to_string(item);
    out += "  <Object Name=\"Object" + n + "\" Flags=\"3\" item-pos=\"" + n + "\">\r\n";
    for (int child = 0; child < 4; ++child) {
      const std::string c = std::to_string(child);
      out += "    <Value Name=\"V" + c + "\" Flags=\"0\" item-pos=\"" + c + "\">\r\n";
      out += "      <Count vt=\"3\">" + std::to_string(item * 10 + child) + "</Count>\r\n";
      out += "      <Label vt=\"8\">Label &amp; text " + c + "</Label>\r\n";
      out += "    </Value>\r\n";
    }
    if (item % 100 == 0)
      out += "    <Blob xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" vt=\"8209\" dt:dt=\"bin.base64\">" +
             blob + "</Blob>\r\n";
    if (item % 250 == 0)
      out += "    <Inner xmlns=\"urn:schemas-zanovar-com:kiv2\"><Attributes xmlns=\"\"><A/><B/></Attributes></Inner>\r\n";
    out += "  </Object>\r\n";
  }
  return out + "</Message>\r\n";
}

std::string Feed(std::size_t bytes) {
  std::string text = "<scores>";
  for (int game = 0; text.size() < bytes; ++game)
    text += "<game id=\"" + std::to_string(game) + "\" home=\"" + std::to_string(1000 + game % 200) +
            "\" visitor=\"" + std::to_string(1000 + (game * 7) % 200) + "\" status=\"final\"/>";
  return text + "</scores>";
}

std::string TeamsLookup() {
  std::string text = "<Records>";
  for (int team = 0; team < 200; ++team)
    text += "<Record><TMID>" + std::to_string(1000 + team) + "</TMID><LOC>City " + std::to_string(team) +
            "</LOC><NAME>Team " + std::to_string(team) + "</NAME></Record>";
  return text + "</Records>";
}

xmlDocPtr ParseBytes(const std::string& text) {
  return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NODICT);
}

ComPtr<IXMLDOMDocument2> DomFrom(const std::string& text) {
  ComPtr<IXMLDOMDocument2> document;
  CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                   document.ReleaseAndGetVoidAddressOf());
  VARIANT_BOOL ok = VARIANT_FALSE;
  if (document) document->loadXML(Bstr(platform::Utf8ToUtf16(text)).Get(), &ok);
  return ok == VARIANT_TRUE ? document : ComPtr<IXMLDOMDocument2>();
}

void BM_PrettyPrint(benchmark::State& state) {
  const std::string bytes = ObjectDocument(1000000);
  ComPtr<IXMLDOMDocument2> stylesheet = DomFrom(kIndent);
  ComPtr<IXMLDOMDocument2> source = DomFrom(bytes);
  ComPtr<IXMLDOMDocument2> target = DomFrom("<empty/>");
  xmlDocPtr plainSource = ParseBytes(bytes);
  xsltStylesheetPtr plainStylesheet = xsltParseStylesheetDoc(ParseBytes(kIndent));
  if (!stylesheet || !source || !target || plainSource == nullptr || plainStylesheet == nullptr) {
    state.SkipWithError("set-up failed");
    return;
  }
  auto facade = [&] {
    if (FAILED(source->transformNodeToObject(stylesheet.Get(), Variant(target))))
      state.SkipWithError("transform failed");
  };
  auto plain = [&] {
    xmlDocPtr result = xsltApplyStylesheet(plainStylesheet, plainSource, nullptr);
    benchmark::DoNotOptimize(result);
    xmlFreeDoc(result);
  };
  // One untimed round of each first: the heap grows to its working size
  // there, so neither side is charged with the process's first page faults
  // on a run of only a few iterations.
  facade();
  plain();
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds(facade);
    baseline += Seconds(plain);
  }
  Report(state, gPrettyPrint, measured, baseline);
  xsltFreeStylesheet(plainStylesheet);
  xmlFreeDoc(plainSource);
}
// Enough rounds that the ratio is the steady cost, not the set-up's wake.
BENCHMARK(BM_PrettyPrint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

xmlDocPtr gPlainLookup = nullptr;

xmlDocPtr BareLoader(const xmlChar* uri, xmlDictPtr, int, void*, xsltLoadType type) {
  if (type != XSLT_LOAD_DOCUMENT) return nullptr;
  xmlDocPtr copy = xmlCopyDoc(gPlainLookup, 1);
  if (copy != nullptr) copy->URL = xmlStrdup(uri);
  return copy;
}

void BM_Translation(benchmark::State& state) {
  const std::string feedBytes = Feed(100 * 1024);
  const std::string teamsBytes = TeamsLookup();
  ComPtr<IXMLDOMDocument2> rule = DomFrom(kRule);
  ComPtr<IXMLDOMDocument2> feed = DomFrom(feedBytes);
  ComPtr<IXMLDOMDocument2> teams = DomFrom(teamsBytes);
  ComPtr<IXMLDOMDocument2> output = DomFrom("<empty/>");
  ComPtr<IXSLTemplate> compiled;
  CoCreateInstance(CLSID_XSLTemplate40, nullptr, CLSCTX_INPROC_SERVER, IID_IXSLTemplate,
                   compiled.ReleaseAndGetVoidAddressOf());
  ComPtr<IXSLProcessor> processor;
  if (!rule || !feed || !teams || !output || !compiled || FAILED(compiled->putref_stylesheet(rule.Get())) ||
      FAILED(compiled->createProcessor(processor.ReleaseAndGetAddressOf()))) {
    state.SkipWithError("set-up failed");
    return;
  }
  processor->put_input(Variant(feed));
  processor->put_output(Variant(output));
  processor->addParameter(Bstr(u"Teams").Get(), Variant(teams), Bstr(u"").Get());
  processor->addParameter(Bstr(u"TBDText").Get(), Variant(u"TBD"), Bstr(u"").Get());

  xmlDocPtr plainFeed = ParseBytes(feedBytes);
  gPlainLookup = ParseBytes(teamsBytes);
  xsltStylesheetPtr plainRule = xsltParseStylesheetDoc(ParseBytes(kRule));
  const char* parameters[] = {"Teams", "document('lookup:teams')", "TBDText", "'TBD'", nullptr};
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      VARIANT_BOOL done = VARIANT_FALSE;
      if (FAILED(processor->transform(&done))) state.SkipWithError("transform failed");
    });
    const xsltDocLoaderFunc facadeLoader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(BareLoader);
    baseline += Seconds([&] {
      xsltTransformContextPtr context = xsltNewTransformContext(plainRule, plainFeed);
      xsltSetCtxtSecurityPrefs(nullptr, context);
      xmlDocPtr result = xsltApplyStylesheetUser(plainRule, plainFeed, parameters, nullptr, nullptr, context);
      benchmark::DoNotOptimize(result);
      xsltFreeTransformContext(context);
      xmlFreeDoc(result);
    });
    xsltSetLoaderFunc(facadeLoader);
  }
  Report(state, gTranslation, measured, baseline);
  xsltFreeStylesheet(plainRule);
  xmlFreeDoc(plainFeed);
  xmlFreeDoc(gPlainLookup);
}
BENCHMARK(BM_Translation)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gPrettyPrint, &gTranslation}, kFigure);
}
