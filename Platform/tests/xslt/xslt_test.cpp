// XSLT as the system uses it: pretty-printing a document in place, the feed
// translator's compiled rules with their lookups, and stylesheets that try to
// reach outside their parameters.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "platform/xslt.h"
#include "platform/registry.h"
#include "registry_support.h"
#include "test_support.h"

namespace platform {
namespace {

const char* const kIndent = IndentStylesheet();

const char kXslNs[] = "http://www.w3.org/1999/XSL/Transform";

ComPtr<IXMLDOMDocument2> NewDocument() {
  ComPtr<IXMLDOMDocument2> document;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                             document.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return document;
}

// The white space setting has to precede loadXML because it governs the parse. EXPECT is used
// since gtest's ASSERT macros cannot return from a function with a result, so a failed parse is
// reported and the document is still returned.
ComPtr<IXMLDOMDocument2> Parse(const std::string& text, bool preserveWhiteSpace = false) {
  ComPtr<IXMLDOMDocument2> document = NewDocument();
  EXPECT_EQ(document->put_preserveWhiteSpace(preserveWhiteSpace ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(document->loadXML(Bstr(Utf8ToUtf16(text)).Get(), &ok), S_OK) << text;
  EXPECT_EQ(ok, VARIANT_TRUE) << text;
  return document;
}

ComPtr<IXMLDOMDocument2> LoadFile(const std::filesystem::path& path) {
  ComPtr<IXMLDOMDocument2> document = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(document->load(Variant(Utf8ToUtf16(path.string())), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << path;
  return document;
}

std::string Xml(IXMLDOMNode* node) {
  Bstr xml;
  EXPECT_EQ(node->get_xml(xml.Out()), S_OK);
  return Utf16ToUtf8(xml.View());
}

// A result other than S_OK fails the test but does not stop it, and the pointer is returned as it
// is. Callers that dereference it directly rely on a match.
ComPtr<IXMLDOMNode> SelectOne(IXMLDOMNode* context, const std::string& expression) {
  ComPtr<IXMLDOMNode> node;
  EXPECT_EQ(context->selectSingleNode(Bstr(Utf8ToUtf16(expression)).Get(), node.ReleaseAndGetAddressOf()),
            S_OK)
      << expression;
  return node;
}

// The texts of every node `expression` selects, joined by "|".
std::string Texts(IXMLDOMNode* context, const std::string& expression) {
  ComPtr<IXMLDOMNodeList> list;
  EXPECT_EQ(context->selectNodes(Bstr(Utf8ToUtf16(expression)).Get(), list.ReleaseAndGetAddressOf()), S_OK);
  std::string joined;
  LONG length = 0;
  // Length starts at zero, so a selection that yields no list length gives an empty string.
  list->get_length(&length);
  for (LONG i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> node;
    list->get_item(i, node.ReleaseAndGetAddressOf());
    Bstr text;
    node->get_text(text.Out());
    // The separator goes before every text but the first, so an empty text still takes up a place:
    // two nodes always show one bar.
    if (i != 0) joined += '|';
    joined += Utf16ToUtf8(text.View());
  }
  return joined;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

ComPtr<IXSLTemplate> NewTemplate() {
  ComPtr<IXSLTemplate> compiled;
  EXPECT_EQ(CoCreateInstance(CLSID_XSLTemplate40, nullptr, CLSCTX_INPROC_SERVER, IID_IXSLTemplate,
                             compiled.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return compiled;
}

// A processor compiled from `stylesheet` (a document or an element).
ComPtr<IXSLProcessor> Processor(IXMLDOMNode* stylesheet) {
  // The template handle is released when this function returns, so the processor has to keep
  // working without its caller holding the template.
  ComPtr<IXSLTemplate> compiled = NewTemplate();
  EXPECT_EQ(compiled->putref_stylesheet(stylesheet), S_OK) << LastXsltFailure();
  ComPtr<IXSLProcessor> processor;
  EXPECT_EQ(compiled->createProcessor(processor.ReleaseAndGetAddressOf()), S_OK);
  return processor;
}

// The return code is handed back instead of checked, because ParameterKinds also expects refusals.
// It is also the one test that passes a uri.
HRESULT AddParameter(IXSLProcessor* processor, const char* name, const VARIANT& value,
                     const char16_t* uri = u"") {
  return processor->addParameter(Bstr(Utf8ToUtf16(name)).Get(), value, Bstr(uri).Get());
}

HRESULT Transform(IXSLProcessor* processor, VARIANT_BOOL* done = nullptr) {
  VARIANT_BOOL ignored = VARIANT_FALSE;
  return processor->transform(done != nullptr ? done : &ignored);
}

// The type tag and the union member are set together, since a reader of the variant picks the
// member by vt.
Variant I4(LONG value) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// The body is pasted in unescaped, so it must already be well-formed XML. The version matters to
// some cases: 1.1 goes with xsl:document and 2.0 with forwards-compatible processing.
std::string Stylesheet(const std::string& body, const char* version = "1.0") {
  return std::string("<xsl:stylesheet version=\"") + version + "\" xmlns:xsl=\"" + kXslNs + "\">" + body +
         "</xsl:stylesheet>";
}

// ---- pretty-printing in place ----------------------------------------------------------

TEST(Xslt, PrettyPrintInPlaceSavesTheExactLayout) {
  test::TempDir temp;
  ComPtr<IXMLDOMDocument2> indent = Parse(kIndent);
  const std::string firstRow =
      "<?xml version=\"1.0\"?>\r\n<Root>\r\n  <A>text</A>\r\n  <B>\r\n    <C/>\r\n  </B>\r\n</Root>\r\n";
  struct Case {
    std::string before;      // loaded with loadXML, or a file path to load
    bool fromFile;
    const char* commandText;  // put into //Cmd when set
    std::string saved;
  };
  // This name must match the file that row 0 saves in the loop below. The last row loads it, so
  // the row that writes it has to stay first.
  const std::filesystem::path firstFile = temp / "0.xml";
  // The second row shows that the comment and the processing instruction are dropped while the
  // attributes keep their order, b before a. In the third, the carriage return is written as a
  // character reference and the line feed as it is. A source without an XML declaration is saved
  // without one.
  const Case cases[] = {
      {"<?xml version=\"1.0\"?><Root><A>text</A><B><C/></B></Root>", false, nullptr, firstRow},
      {"<?xml version=\"1.0\"?><Root b=\"1\" a=\"2\"><!--c--><A/><?pi x?></Root>", false, nullptr,
       "<?xml version=\"1.0\"?>\r\n<Root b=\"1\" a=\"2\">\r\n  <A/>\r\n</Root>\r\n"},
      {"<Root><Cmd/></Root>", false, "SELECT *\r\nFROM T",
       "<Root>\r\n  <Cmd>SELECT *&#13;\nFROM T</Cmd>\r\n</Root>\r\n"},
      // The transform is idempotent: its own output comes out unchanged.
      {firstFile.string(), true, nullptr, firstRow},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row);
    ComPtr<IXMLDOMDocument2> document = c.fromFile ? LoadFile(c.before) : Parse(c.before);
    if (c.commandText != nullptr) {
      // The text is set through the DOM because an XML parser turns CR LF into a single LF; loaded
      // from markup, the carriage return would never reach the tree.
      ASSERT_EQ(SelectOne(document.Get(), "//Cmd")->put_text(Bstr(Utf8ToUtf16(c.commandText)).Get()), S_OK);
    }
    // The old root is fetched before the transform, as the document holds a different tree
    // afterwards.
    ComPtr<IXMLDOMElement> oldRoot;
    ASSERT_EQ(document->get_documentElement(oldRoot.ReleaseAndGetAddressOf()), S_OK);
    const std::string oldXml = Xml(oldRoot.Get());

    // The document is both source and destination here, so the result replaces the very tree that
    // was read.
    ASSERT_EQ(document->transformNodeToObject(indent.Get(), Variant(document)), S_OK) << LastXsltFailure();
    const std::filesystem::path file = temp / (std::to_string(row) + ".xml");
    ASSERT_EQ(document->save(Variant(Utf8ToUtf16(file.string()))), S_OK);
    EXPECT_EQ(ReadBytes(file), c.saved);
    // A handle to the old tree still works, detached from the document.
    EXPECT_EQ(Xml(oldRoot.Get()), oldXml);
    ++row;
  }
}

TEST(Xslt, TransformNodeGivesTextAndLeavesTheSourceAlone) {
  ComPtr<IXMLDOMDocument2> indent = Parse(kIndent);
  const std::string sourceText = "<Root>\n  <A>x</A>\n  <B><C/></B>\n</Root>";
  // White space is preserved on purpose: with it dropped at load, the source would have nothing
  // for the stylesheet to strip and the comparison with the earlier text would prove little.
  ComPtr<IXMLDOMDocument2> source = Parse(sourceText, true);
  const std::string before = Xml(source.Get());

  Bstr text;
  ASSERT_EQ(source->transformNode(indent.Get(), text.Out()), S_OK) << LastXsltFailure();
  // The LF line ends of the source are gone and the indentation is rebuilt with CR LF; C, which
  // shared a line with B, now has its own.
  EXPECT_EQ(Utf16ToUtf8(text.View()), "<Root>\r\n  <A>x</A>\r\n  <B>\r\n    <C/>\r\n  </B>\r\n</Root>\r\n");
  // The stylesheet strips white space, but only in the layer's own copy.
  EXPECT_EQ(Xml(source.Get()), before);

  // A node is transformed as a document of its own: "/" is its copy.
  ComPtr<IXMLDOMDocument2> rootName =
      Parse(Stylesheet("<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                       "<xsl:value-of select=\"name(*)\"/>:<xsl:value-of select=\"count(//*)\"/>"
                       "</xsl:template>"));
  // The copy holds only B and its child C, hence the name B and a count of 2. Run against the
  // whole document, the same stylesheet would give Root and 4.
  ASSERT_EQ(SelectOne(source.Get(), "//B")->transformNode(rootName.Get(), text.Out()), S_OK);
  EXPECT_EQ(Utf16ToUtf8(text.View()), "B:2");

  // Into a stream: the same text in UTF-8.
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(source->transformNodeToObject(indent.Get(), Variant(ComPtr<IUnknown>(stream.Get()))), S_OK);
  LARGE_INTEGER zero{};
  // Writing leaves the stream position at the end, so it has to be rewound before the text can be
  // read back.
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  char buffer[256] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
  // The string is built from the count that was read, not from a terminator. The expected text is
  // 54 bytes, well inside the buffer.
  EXPECT_EQ(std::string(buffer, read), "<Root>\r\n  <A>x</A>\r\n  <B>\r\n    <C/>\r\n  </B>\r\n</Root>\r\n");
}

// The copy a run reads keeps what a stylesheet can see of the source: IDs
// declared by the document type, the namespaces of elements and attributes,
// adjacent texts as one text, short and long texts.
TEST(Xslt, TheSourceCopyKeepsWhatAStylesheetReads) {
  // The internal subset declares k as an ID attribute. Without that declaration in the copy,
  // id('k1') would find nothing and the first field of the result would be blank.
  ComPtr<IXMLDOMDocument2> source = Parse(
      "<!DOCTYPE r [<!ATTLIST e k ID #IMPLIED>]>"
      "<r><e k=\"k1\" v=\"found\"/><p:a xmlns:p=\"urn:p\" p:x=\"px\"><b xmlns=\"urn:d\"/></p:a>"
      "<t>a</t><long>a text longer than sixteen bytes</long></r>");
  ASSERT_TRUE(source);
  ComPtr<IXMLDOMText> second;
  // Appending a second text node leaves a and b side by side in the DOM, a state that parsing
  // alone would not give. XPath sees adjacent text as one node, so the count must be 1 and the
  // value ab.
  ASSERT_EQ(source->createTextNode(Bstr(u"b").Get(), second.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(SelectOne(source.Get(), "//t")->appendChild(second.Get(), nullptr), S_OK);
  ComPtr<IXMLDOMDocument2> reader = Parse(Stylesheet(
      "<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:value-of select=\""
      "concat(id('k1')/@v, '|', count(//*[local-name()='a' and namespace-uri()='urn:p']), '|',"
      " //@*[namespace-uri()='urn:p'], '|', namespace-uri(//*[local-name()='b']), '|',"
      " count(//t/text()), ':', //t, '|', //long)\"/></xsl:template>"));
  Bstr text;
  ASSERT_EQ(source->transformNode(reader.Get(), text.Out()), S_OK) << LastXsltFailure();
  // In order: the v of the element found by ID, the number of a elements in urn:p, the value of
  // p:x, the namespace of b, the text count with the joined text, and the long text.
  EXPECT_EQ(Utf16ToUtf8(text.View()), "found|1|px|urn:d|1:ab|a text longer than sixteen bytes");
}

// ---- template and processor --------------------------------------------------------------

const char kRule[] =
    "<xsl:param name=\"Teams\"/>"
    "<xsl:param name=\"TBDText\" select=\"'none'\"/>"
    "<xsl:template match=\"/\"><Records><xsl:for-each select=\"//game\"><Record>"
    "<LOC><xsl:value-of select=\"$Teams//Record[TMID=current()/@home]/LOC\"/></LOC>"
    "<TIME><xsl:value-of select=\"$TBDText\"/></TIME>"
    "</Record></xsl:for-each></Records></xsl:template>";

// The xsl prefix is declared either on Records or on the stylesheet element itself. In the first
// form the stylesheet only inherits the declaration, so compiling that element alone has to bring
// it along.
std::string RulesFile(bool xslOnRecords) {
  const std::string declaration = std::string(" xmlns:xsl=\"") + kXslNs + "\"";
  return "<Records" + (xslOnRecords ? declaration : "") + ">\n  <Record name=\"Scores\" parameters=\"Teams\">\n" +
         "    <xsl:stylesheet version=\"1.0\"" + (xslOnRecords ? "" : declaration) + ">" + kRule +
         "</xsl:stylesheet>\n  </Record>\n</Records>\n";
}

// The first place belongs to team 10 and the second to team 20, the two home values in the feed,
// so results come out in argument order.
std::string Teams(const char* first, const char* second) {
  return std::string("<Records><Record><TMID>10</TMID><LOC>") + first +
         "</LOC></Record><Record><TMID>20</TMID><LOC>" + second + "</LOC></Record></Records>";
}

TEST(Xslt, TranslationRuleLooksTeamsUpInADocumentParameter) {
  test::TempDir temp;
  // The value holds both quote kinds, so it cannot be written as a single XPath literal and has to
  // reach the stylesheet unchanged all the same.
  const std::string tbd = "it's \"TBD\"";
  for (bool xslOnRecords : {false, true}) {
    SCOPED_TRACE(xslOnRecords);
    WriteBytes(temp / "rules.xml", RulesFile(xslOnRecords));
    ComPtr<IXMLDOMDocument2> rules = LoadFile(temp / "rules.xml");
    ComPtr<IXMLDOMNode> rule;
    // First child is the stylesheet element only because LoadFile leaves white space preservation
    // off; otherwise it would be the line break and indent before it.
    ASSERT_EQ(SelectOne(rules.Get(), "./Records/Record")->get_firstChild(rule.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IXSLProcessor> processor = Processor(rule.Get());
    ASSERT_TRUE(processor);

    ComPtr<IXMLDOMDocument2> output = NewDocument();
    // In the rule, current() is the game being processed, not the Record under test. Home 10
    // therefore finds Boston and home 20 finds Denver.
    ComPtr<IXMLDOMDocument2> feed = Parse("<scores><game home=\"10\"/><game home=\"20\"/></scores>");
    ComPtr<IXMLDOMDocument2> teamsA = Parse(Teams("Boston", "Denver"));
    ComPtr<IXMLDOMDocument2> teamsB = Parse(Teams("Austin", "Chicago"));
    ASSERT_EQ(processor->put_output(Variant(output)), S_OK);
    ASSERT_EQ(processor->put_input(Variant(feed)), S_OK);
    ASSERT_EQ(AddParameter(processor.Get(), "Teams", Variant(teamsA)), S_OK);
    ASSERT_EQ(AddParameter(processor.Get(), "TBDText", Variant(Utf8ToUtf16(tbd))), S_OK);

    VARIANT_BOOL done = VARIANT_FALSE;
    ASSERT_EQ(Transform(processor.Get(), &done), S_OK) << LastXsltFailure();
    EXPECT_EQ(done, VARIANT_TRUE);
    EXPECT_EQ(Texts(output.Get(), "//LOC"), "Boston|Denver");
    EXPECT_EQ(Texts(output.Get(), "//TIME"), tbd + "|" + tbd);

    // The parameter reads the live document at each run.
    ASSERT_EQ(SelectOne(teamsA.Get(), "//Record[TMID=10]/LOC")->put_text(Bstr(u"Worcester").Get()), S_OK);
    // No parameter, input or output is set again before this run; all of them stay with the
    // processor from the run before.
    ASSERT_EQ(Transform(processor.Get()), S_OK);
    EXPECT_EQ(Texts(output.Get(), "//LOC"), "Worcester|Denver");

    // A new lookup replaces the old; the output document is reused.
    ASSERT_EQ(AddParameter(processor.Get(), "Teams", Variant(teamsB)), S_OK);
    ASSERT_EQ(Transform(processor.Get()), S_OK);
    EXPECT_EQ(Texts(output.Get(), "//LOC"), "Austin|Chicago");
    // The full path finds the same two texts as the search at any depth, so no records from the
    // earlier runs are left and they sit directly under one Records root.
    EXPECT_EQ(Texts(output.Get(), "/Records/Record/LOC"), "Austin|Chicago");
    Variant held;
    ASSERT_EQ(processor->get_output(held.Out()), S_OK);
    ComPtr<IUnknown> heldIdentity;
    ComPtr<IUnknown> outputIdentity;
    // COM guarantees equal pointers for one object only when both are asked for as IUnknown. The
    // IDispatch and document pointers could differ even for the same document.
    ASSERT_EQ(held.pdispVal->QueryInterface(IID_IUnknown, heldIdentity.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(output->QueryInterface(IID_IUnknown, outputIdentity.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(heldIdentity.Get(), outputIdentity.Get());
  }
}

TEST(Xslt, ParameterKinds) {
  // The defaults are picked so that a parameter that did not arrive shows up: -1 matches no TMID,
  // false() prints nothing, and /.. is an empty node set.
  ComPtr<IXMLDOMDocument2> stylesheet = Parse(Stylesheet(
      "<xsl:param name=\"Teams\" select=\"/..\"/><xsl:param name=\"k\" select=\"-1\"/>"
      "<xsl:param name=\"flag\" select=\"false()\"/><xsl:param name=\"p\" select=\"/..\"/>"
      "<xsl:param name=\"s\" select=\"'default'\"/><xsl:param name=\"n\" select=\"0\"/>"
      "<xsl:template match=\"/\"><out>"
      "<k><xsl:value-of select=\"$Teams//Record[TMID=$k]/LOC\"/></k>"
      "<flag><xsl:if test=\"$flag\">yes</xsl:if></flag>"
      "<p><xsl:value-of select=\"$p/@x\"/>/<xsl:value-of select=\"name($p)\"/></p>"
      "<s><xsl:value-of select=\"$s\"/></s>"
      "<n><xsl:value-of select=\"$n * 2\"/></n>"
      "</out></xsl:template>"));
  ComPtr<IXSLProcessor> processor = Processor(stylesheet.Get());
  ComPtr<IXMLDOMDocument2> input = Parse("<in/>");
  ComPtr<IXMLDOMDocument2> output = NewDocument();
  ASSERT_EQ(processor->put_input(Variant(input)), S_OK);
  ASSERT_EQ(processor->put_output(Variant(output)), S_OK);
  ComPtr<IXMLDOMDocument2> teams =
      Parse("<Records><Record><TMID>4801</TMID><LOC>Green Bay</LOC></Record></Records>");
  // The item is passed from inside a larger document, and $p has to be that element itself: $p/@x
  // gives 7 and name($p) gives item.
  ComPtr<IXMLDOMDocument2> holder = Parse("<holder><item x=\"7\"/></holder>");
  // Teams is added once and stays for every row; the row for k needs it to turn 4801 into Green
  // Bay.
  ASSERT_EQ(AddParameter(processor.Get(), "Teams", Variant(teams)), S_OK);

  struct Case {
    const char* name;
    Variant value;
    const char* path;
    const char* expected;
  };
  // Rows share one processor and build on each other. The empty variant comes right after abc and
  // brings back the stylesheet's default, so it undoes the earlier value. The n rows are doubled
  // by the stylesheet, which shows that they arrive as numbers: 1.25 becomes 2.5.
  const Case cases[] = {
      {"k", I4(4801), "/out/k", "Green Bay"},
      {"flag", Variant(true), "/out/flag", "yes"},
      {"p", Variant(SelectOne(holder.Get(), "//item")), "/out/p", "7/item"},
      {"s", Variant(u"abc"), "/out/s", "abc"},
      {"s", Variant(), "/out/s", "default"},
      {"n", Variant(DOUBLE{1.25}), "/out/n", "2.5"},
      {"n", Variant(LONGLONG{-21}), "/out/n", "-42"},
      // Numbers whose short text has an exponent ("1.5e+06", "1e-05"):
      // XPath 1.0 numbers are written without one, and with every digit.
      {"n", Variant(DOUBLE{1500000}), "/out/n", "3000000"},
      {"n", Variant(DOUBLE{1234567}), "/out/n", "2469134"},
      {"n", Variant(DOUBLE{-0.000012345678}), "/out/n", "-0.000024691356"},
      {"n", I4(-1500000), "/out/n", "-3000000"},
      {"n", Variant(DOUBLE{0.00001}), "/out/n", "0.00002"},
      {"n", Variant(DOUBLE{-0.0000125}), "/out/n", "-0.000025"},
      {"n", Variant(FLOAT{1e8F}), "/out/n", "200000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(AddParameter(processor.Get(), c.name, c.value), S_OK);
    ASSERT_EQ(Transform(processor.Get()), S_OK) << LastXsltFailure();
    EXPECT_EQ(Texts(output.Get(), c.path), c.expected);
  }

  // A parameter name in a namespace is refused, even with a value that was accepted above.
  EXPECT_EQ(AddParameter(processor.Get(), "Teams", Variant(teams), u"urn:x"), E_INVALIDARG);
  // XPath 1.0 has no literal for NaN or infinity, so neither can be written as a number and both
  // are refused when added, before a run.
  EXPECT_EQ(AddParameter(processor.Get(), "n", Variant(std::numeric_limits<double>::quiet_NaN())),
            E_INVALIDARG);
  EXPECT_EQ(AddParameter(processor.Get(), "n", Variant(std::numeric_limits<double>::infinity())),
            E_INVALIDARG);
  EXPECT_EQ(AddParameter(processor.Get(), "not a name", Variant(u"x")), E_INVALIDARG);
}

TEST(Xslt, ProcessorsOfOneTemplateRunOnSeveralThreads) {
  ComPtr<IXMLDOMDocument2> stylesheet = Parse(Stylesheet(
      "<xsl:param name=\"who\"/><xsl:template match=\"/\">"
      "<out><xsl:value-of select=\"$who\"/>:<xsl:value-of select=\"count(//i)\"/></out></xsl:template>"));
  // One compiled template serves both threads, while each thread creates its own processor, input
  // and output.
  ComPtr<IXSLTemplate> compiled = NewTemplate();
  ASSERT_EQ(compiled->putref_stylesheet(stylesheet.Get()), S_OK);
  // Both slots exist before a thread starts and each thread appends only to its own, so no lock is
  // needed.
  std::vector<std::string> results(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      ComPtr<IXSLProcessor> processor;
      // A failure just ends the thread. Its result then stays short and the comparison after the
      // join fails.
      if (compiled->createProcessor(processor.ReleaseAndGetAddressOf()) != S_OK) return;
      ComPtr<IXMLDOMDocument2> input = Parse(t == 0 ? "<r><i/></r>" : "<r><i/><i/><i/></r>");
      ComPtr<IXMLDOMDocument2> output = NewDocument();
      processor->put_input(Variant(input));
      processor->put_output(Variant(output));
      AddParameter(processor.Get(), "who", Variant(std::u16string_view(t == 0 ? u"a" : u"b")));
      for (int run = 0; run < 25; ++run) {
        if (Transform(processor.Get()) != S_OK) return;
        results[static_cast<std::size_t>(t)] += Texts(output.Get(), "/out") + ",";
      }
    });
  }
  // Joining comes first because the results are read below and the threads use locals of this test
  // by reference.
  for (std::thread& thread : threads) thread.join();
  std::string expectedA;
  std::string expectedB;
  for (int run = 0; run < 25; ++run) {
    expectedA += "a:1,";
    expectedB += "b:3,";
  }
  EXPECT_EQ(results[0], expectedA);
  EXPECT_EQ(results[1], expectedB);
}

// ---- failures and refusals ------------------------------------------------------------------

// A listening loopback socket that counts the connections made to it.
class Listener {
 public:
  // The port is left at zero, so the kernel picks a free one on bind and getsockname reads it
  // back. Calling listen is enough for connections to complete; nothing here accepts them.
  Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  int Port() const { return port_; }
  // Whether a connection is waiting (a connect completes in the kernel,
  // before the transform that made it returns).
  bool Connected() const {
    // A zero timeout makes this a look, not a wait. A listening socket becomes readable once a
    // connection is queued.
    pollfd entry{fd_, POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
  }

 private:
  int fd_;
  int port_ = 0;
};

TEST(Xslt, FailuresAndRefusalsLeaveTheOutputAsItWas) {
  test::TempDir temp;
  const std::filesystem::path secret = temp / "secret.xml";
  WriteBytes(secret, "<secret>TOPSECRET</secret>");
  const std::filesystem::path written = temp / "out.xml";
  const std::filesystem::path module = temp / "module.xsl";
  WriteBytes(module, Stylesheet("<xsl:template match=\"/\"><included/></xsl:template>"));
  Listener listener;
  const std::string http = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/x";

  // With kNoCompile the stylesheet is refused when it is set on the template. With kFails it
  // compiles but the run fails and the output keeps its content. With kCompletes the run succeeds
  // and the output is replaced.
  enum class Expect { kNoCompile, kFails, kCompletes };
  struct Case {
    std::string stylesheet;
    Expect expect;
    bool withInput = true;
    const char* failureNames = nullptr;  // a text LastXsltFailure() must hold
  };
  // A document() call that yields no nodes copies nothing and counts 0, which gives <out>0</out>.
  // Had the target been loaded, its content and a count of 1 would show instead.
  const auto copyOf = [](const std::string& uri) {
    return Stylesheet("<xsl:template match=\"/\"><out><xsl:copy-of select=\"document('" + uri +
                      "')\"/><xsl:value-of select=\"count(document('" + uri + "'))\"/></out></xsl:template>");
  };
  // Every completing row has to produce <out>0</out>, as they share one check below; that is why
  // the fallback in the last row prints 0. The failing rows cover a terminating message, two root
  // elements, bare text, a write to a file, a run without input, and results without an element.
  const Case cases[] = {
      {"<Root><A/></Root>", Expect::kNoCompile},
      {Stylesheet("<xsl:template match=\"/\"><out/><xsl:message terminate=\"yes\">stop</xsl:message>"
                  "</xsl:template>"),
       Expect::kFails},
      {Stylesheet("<xsl:template match=\"/\"><one/><two/></xsl:template>"), Expect::kFails},
      {Stylesheet("<xsl:output method=\"text\"/><xsl:template match=\"/\">words</xsl:template>"), Expect::kFails},
      {copyOf(secret.string()), Expect::kCompletes},
      {copyOf("file://" + secret.string()), Expect::kCompletes},
      {copyOf(http), Expect::kCompletes},
      {Stylesheet("<xsl:template match=\"/\"><xsl:document href=\"" + written.string() +
                      "\"><x/></xsl:document><out/></xsl:template>",
                  "1.1"),
       Expect::kFails},
      {Stylesheet("<xsl:include href=\"" + module.string() + "\"/>"), Expect::kNoCompile},
      {Stylesheet("<xsl:template match=\"/\"><out/></xsl:template>"), Expect::kFails, false},
      // A result without an element would empty the document it lands in.
      {Stylesheet("<xsl:template match=\"/\"/>"), Expect::kFails},
      {Stylesheet("<xsl:template match=\"/\"><xsl:text> \r\n </xsl:text><xsl:comment>c</xsl:comment>"
                  "</xsl:template>"),
       Expect::kFails},
      // A mistyped instruction is an error in XSLT 1.0; a later version asks
      // for forwards-compatible processing, where it falls back.
      {Stylesheet("<xsl:template match=\"/\"><out><xsl:valueof select=\"0\"/></out></xsl:template>"),
       Expect::kNoCompile, true, "xsl:valueof"},
      {Stylesheet("<xsl:template match=\"/\"><out><xsl:valueof select=\"1\"><xsl:fallback>0</xsl:fallback>"
                  "</xsl:valueof></out></xsl:template>",
                  "2.0"),
       Expect::kCompletes},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    // Each row captures its own stderr and expects none, so messages from the XSLT library must
    // end up in LastXsltFailure() instead.
    test::StderrCapture capture;
    ComPtr<IXMLDOMDocument2> stylesheet = Parse(c.stylesheet);
    ComPtr<IXSLTemplate> compiled = NewTemplate();
    const HRESULT compiledResult = compiled->putref_stylesheet(stylesheet.Get());
    if (c.expect == Expect::kNoCompile) {
      EXPECT_EQ(compiledResult, E_FAIL);
      EXPECT_FALSE(LastXsltFailure().empty());
      if (c.failureNames != nullptr) {
        EXPECT_NE(LastXsltFailure().find(c.failureNames), std::string::npos) << LastXsltFailure();
      }
      EXPECT_EQ(capture.Stop(), "");
      // Refused stylesheets have no processor to run, so the row ends here, after its own stderr
      // check.
      continue;
    }
    ASSERT_EQ(compiledResult, S_OK) << LastXsltFailure();
    ComPtr<IXSLProcessor> processor;
    ASSERT_EQ(compiled->createProcessor(processor.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IXMLDOMDocument2> input = Parse("<in/>");
    // The output starts with content, and a handle to kept is taken, so a failed run can be
    // checked for both equal text and an unreplaced node.
    ComPtr<IXMLDOMDocument2> output = Parse("<?xml version=\"1.0\"?><Before><kept/></Before>");
    ComPtr<IXMLDOMNode> kept = SelectOne(output.Get(), "//kept");
    if (c.withInput) {
      ASSERT_EQ(processor->put_input(Variant(input)), S_OK);
    }
    ASSERT_EQ(processor->put_output(Variant(output)), S_OK);

    const std::filesystem::path savedBefore = temp / "before.xml";
    const std::filesystem::path savedAfter = temp / "after.xml";
    // Saved before the run so that a failed transform can be compared byte by byte, as the file on
    // disk would show it.
    ASSERT_EQ(output->save(Variant(Utf8ToUtf16(savedBefore.string()))), S_OK);

    // Starting at true makes the check for false meaningful: the failing transform has to write
    // the flag itself.
    VARIANT_BOOL done = VARIANT_TRUE;
    const HRESULT hr = processor->transform(&done);
    if (c.expect == Expect::kFails) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(done, VARIANT_FALSE);
      EXPECT_EQ(Xml(output.Get()), "<?xml version=\"1.0\"?>\r\n<Before><kept/></Before>\r\n");
      ASSERT_EQ(output->save(Variant(Utf8ToUtf16(savedAfter.string()))), S_OK);
      EXPECT_EQ(ReadBytes(savedAfter), ReadBytes(savedBefore));
      ComPtr<IXMLDOMNode> parent;
      // Kept must still hang in its old tree. Had the content been rebuilt with equal text, the
      // comparisons above would pass but this handle could have lost its parent.
      ASSERT_EQ(kept->get_parentNode(parent.ReleaseAndGetAddressOf()), S_OK);
      EXPECT_EQ(Xml(parent.Get()), "<Before><kept/></Before>");
    } else {
      EXPECT_EQ(hr, S_OK) << LastXsltFailure();
      EXPECT_EQ(done, VARIANT_TRUE);
      EXPECT_EQ(Xml(output.Get()), "<?xml version=\"1.0\"?>\r\n<out>0</out>\r\n");
    }
    EXPECT_EQ(capture.Stop(), "");
  }
  // Checked once after all rows: xsl:document created no file, and neither the http address nor
  // anything else led to a connection.
  EXPECT_FALSE(std::filesystem::exists(written));
  EXPECT_FALSE(listener.Connected());
}

// A stylesheet from a rule file must not run without bound: exponential
// recursion within the template depth limit is stopped by the time limit
// (set low here), endless recursion by the library's depth limit.
class XsltLimits : public test::FreshRegistry {};

TEST_F(XsltLimits, RunawayStylesheetsStopWithAMessage) {
  // An ASSERT inside this lambda returns from the lambda only; the test is marked failed but goes
  // on to the transform.
  auto setTimeLimit = [](DWORD limitMs) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"TransformTimeLimit", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&limitMs), sizeof limitMs),
              ERROR_SUCCESS);
    RegCloseKey(key);
  };

  // The recursion case runs without a time limit, so that on a slow machine it is the depth
  // limit, not the clock, that stops it.
  struct Case {
    std::string stylesheet;
    const char* failureNames;
    // The limit and the expected text belong together: 200 must appear in the message as "200 ms",
    // so change both or neither. Zero means no time limit.
    DWORD timeLimitMs;
  };
  // Each call of f makes two more with n reduced by one, so n = 2 already takes 1 + 2 + 4 calls,
  // while the nesting grows by only one level per step. The second stylesheet calls itself without
  // a condition and so gets deeper until it is stopped.
  const Case cases[] = {
      // 2^40 calls, 40 deep.
      {Stylesheet("<xsl:template match=\"/\"><out><xsl:call-template name=\"f\">"
                  "<xsl:with-param name=\"n\" select=\"40\"/></xsl:call-template></out></xsl:template>"
                  "<xsl:template name=\"f\"><xsl:param name=\"n\"/><xsl:if test=\"$n &gt; 0\">"
                  "<xsl:call-template name=\"f\"><xsl:with-param name=\"n\" select=\"$n - 1\"/>"
                  "</xsl:call-template><xsl:call-template name=\"f\">"
                  "<xsl:with-param name=\"n\" select=\"$n - 1\"/></xsl:call-template></xsl:if>"
                  "</xsl:template>"),
       "200 ms", 200},
      {Stylesheet("<xsl:template match=\"/\"><out><xsl:call-template name=\"f\"/></out></xsl:template>"
                  "<xsl:template name=\"f\"><xsl:call-template name=\"f\"/></xsl:template>"),
       "recursion", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failureNames);
    // Written before the processor is created, so the limit is in place for both the compile and
    // the run.
    setTimeLimit(c.timeLimitMs);
    test::StderrCapture capture;
    // The parsed stylesheet is a temporary that is released at the end of this statement, so the
    // processor runs without its caller keeping the document.
    ComPtr<IXSLProcessor> processor = Processor(Parse(c.stylesheet).Get());
    ASSERT_TRUE(processor);
    ComPtr<IXMLDOMDocument2> input = Parse("<in/>");
    ComPtr<IXMLDOMDocument2> output = Parse("<Before/>");
    ASSERT_EQ(processor->put_input(Variant(input)), S_OK);
    ASSERT_EQ(processor->put_output(Variant(output)), S_OK);
    VARIANT_BOOL done = VARIANT_TRUE;
    EXPECT_EQ(processor->transform(&done), E_FAIL);
    EXPECT_EQ(done, VARIANT_FALSE);
    EXPECT_NE(LastXsltFailure().find(c.failureNames), std::string::npos) << LastXsltFailure();
    // Being stopped halfway counts as a failure like any other: the output keeps its old root and
    // no partial result appears.
    EXPECT_EQ(Xml(output.Get()), "<Before/>\r\n");
    EXPECT_EQ(capture.Stop(), "");
  }
}

}  // namespace
}  // namespace platform
