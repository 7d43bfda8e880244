// The libxml2-facing core of the XML layer, observed through its output:
// parse, whitespace pass, serializer bytes, XPath, typed values and the
// atomic writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/xpathliteral.h"
#include "test_support.h"
#include "xml/XmlParser.h"
#include "xml/XmlText.h"
#include "xml/XmlTree.h"
#include "xml/XmlTypedValue.h"
#include "xml/XmlWriter.h"
#include "xml/XmlXPath.h"

namespace platform::xml {
namespace {

// Exercises the libxml2-level tree code directly, with no component interfaces between: a test
// builds or parses a tree, then compares serialized bytes, selected nodes or result codes with
// literals. Markup enters through Load, which parses, runs the whitespace pass unless told to keep
// white space, and gives the tree to a DocumentCore; the two Xml overloads turn it back into
// bytes. Nodes travel as bare xmlNodePtr values, so the order in which documents are created,
// edited and destroyed matters. The last test leaves XML aside and drives the atomic file writer,
// whose injected fault has to be switched off again after use.
const std::string kKiv2 = "urn:schemas-zanovar-com:kiv2";

// Bad markup gives false and a cleared document, so a caller that reuses one cannot read its old
// tree by mistake. The failure details stay in the local variable; a test that needs them calls
// ParseDocument itself.
bool Load(DocumentCore& document, const std::string& text, bool preserve = false) {
  ParseFailure failure;
  xmlDocPtr parsed = ParseDocument(text, true, failure);
  if (parsed == nullptr) {
    document.Clear();
    return false;
  }
  // The pass removes nodes from the bare tree before the document receives it. At this point no
  // caller holds a node pointer that the removal could leave dangling.
  if (!preserve) DropWhitespaceText(parsed);
  document.TakeParsed(parsed);
  return true;
}

// Writes one subtree as it stands. The document overload below also puts CR LF after a top-level
// node, which is why expectations for whole documents end in a line break and those for nodes do
// not.
std::string Xml(xmlNodePtr node) {
  std::string out;
  XmlWriter(out).WriteNode(node);
  return out;
}

std::string Xml(const DocumentCore& document) {
  std::string out;
  document.Serialize(out);
  return out;
}

xmlNodePtr Root(const DocumentCore& document) { return xmlDocGetRootElement(document.Doc()); }

// SelectNodes answers S_OK just for a non-empty result, since no match is S_FALSE, so front() has
// something to read. Null covers both no match and a refused expression; a test that must tell
// them apart calls SelectNodes directly.
xmlNodePtr SelectOne(xmlNodePtr context, const std::string& expression) {
  std::vector<xmlNodePtr> nodes;
  return SelectNodes(context, expression, true, nodes) == S_OK ? nodes.front() : nullptr;
}

// Counts siblings of whatever kind: elements, text, CDATA sections and comments each add one. The
// whitespace test relies on that to see layout text that was kept.
int ChildCount(xmlNodePtr node) {
  int count = 0;
  for (xmlNodePtr c = node->children; c != nullptr; c = c->next) ++count;
  return count;
}

// An element without a namespace under a parent with a default one has to be written with
// xmlns="". Left out, the child would join the parent's namespace on the next parse, and an
// unprefixed XPath name would no longer find it.
TEST(XmlCore, NamespacesSurviveATextRoundTrip) {
  struct Case {
    const char* name;
    std::string expected;
    const char* lookup;
    bool found;
  };
  const std::vector<Case> cases = {
      {"child", "<Message xmlns=\"" + kKiv2 + "\"><Attributes xmlns=\"\"/></Message>", "Attributes", true},
      {"grandchild", "<Message xmlns=\"" + kKiv2 + "\"><Attributes xmlns=\"\"><Item/></Attributes></Message>",
       "Attributes/Item", true},
      {"plain", "<Message><Attributes/></Message>", "Attributes", true},
      {"namespaced child", "<Message xmlns=\"" + kKiv2 + "\"><X/></Message>", "X", false},
      {"moved", "<Message xmlns=\"" + kKiv2 + "\"><Moved xmlns=\"\"/></Message>", "Moved", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentCore document;
    const std::string name = c.name;
    // A null URI asks for an element in no namespace, which makes "plain" the one case whose root
    // needs no xmlns.
    xmlNodePtr root = document.CreateElement("Message", name == "plain" ? nullptr : &kKiv2);
    ASSERT_EQ(document.Insert(document.DocNode(), root, nullptr), S_OK);
    xmlNodePtr child = nullptr;
    // Declared outside the branch because `child` may point into this document's tree; it has to
    // live until Insert has moved the node out of it.
    DocumentCore other;
    if (name == "namespaced child") {
      child = document.CreateElement("X", &kKiv2);
    } else if (name == "moved") {
      ASSERT_TRUE(Load(other, "<Template><Moved/></Template>"));
      child = Root(other)->children;
    } else {
      child = document.CreateElement("Attributes", nullptr);
    }
    ASSERT_EQ(document.Insert(root, child, nullptr), S_OK);
    if (name == "grandchild") {
      // Item is added after its parent is already in place. As both have no namespace, xmlns=""
      // appears once on Attributes and is not repeated on Item.
      ASSERT_EQ(document.Insert(child, document.CreateElement("Item", nullptr), nullptr), S_OK);
    }
    EXPECT_EQ(Xml(root), c.expected);

    // The lookup runs on reparsed text because the tree in memory still knows each node's
    // namespace and would hide a declaration missing from the output.
    DocumentCore reloaded;
    ASSERT_TRUE(Load(reloaded, Xml(root)));
    EXPECT_EQ(SelectOne(Root(reloaded), c.lookup) != nullptr, c.found);
  }
}

TEST(XmlCore, WhitespaceOnLoad) {
  const std::string columns =
      "<Columns>\r\n  <Column/>\r\n  <!-- note -->\r\n  <Column/>\r\n</Columns>";
  struct Case {
    std::string input;
    bool preserve;
    int children;
  };
  // Three children are Column, comment, Column; seven adds the four runs of white space before,
  // between and after them. White space stays even without the preserve flag under
  // xml:space="preserve", inside CDATA, and where it is part of text with other characters.
  const std::vector<Case> cases = {
      {columns, false, 3},
      {columns, true, 7},
      {"<a xml:space=\"preserve\">  </a>", false, 1},
      {"<a><![CDATA[  ]]></a>", false, 1},
      {"<a>  x  </a>", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    DocumentCore document;
    ASSERT_TRUE(Load(document, c.input, c.preserve));
    EXPECT_EQ(ChildCount(Root(document)), c.children);
  }
  DocumentCore document;
  ASSERT_TRUE(Load(document, "<a>  x  </a>"));
  std::string value;
  // The node's own value keeps the blanks around x, while NodeText with true trims them at the
  // ends. Trimming therefore happens on reading and does not alter the stored text.
  ASSERT_TRUE(NodeValue(Root(document)->children, value));
  EXPECT_EQ(value, "  x  ");
  EXPECT_EQ(NodeText(Root(document), true), "x");
}

TEST(XmlCore, ParseFailureAndDeclarations) {
  ParseFailure failure;
  // The b element is still open when the end tag of a arrives, so the parse yields no document at
  // all, not a repaired one.
  EXPECT_EQ(ParseDocument("<a><b></a>", true, failure), nullptr);
  EXPECT_NE(failure.code, 0);
  EXPECT_FALSE(failure.reason.empty());
  EXPECT_EQ(failure.line, 1);
  EXPECT_EQ(ParseDocument("", true, failure), nullptr);
  EXPECT_NE(failure.code, 0);

  struct Case {
    std::string input;
    std::string output;
  };
  // The encoding is dropped from a declaration while version and standalone stay, and a document
  // without a declaration is not given one. Declaration, DOCTYPE and root each end in CR LF, yet
  // the lines inside the DOCTYPE keep a bare LF. The entity reference comes out replaced by its
  // text.
  const std::vector<Case> cases = {
      {"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\"?><a/>",
       "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<a/>\r\n"},
      {"<?xml version='1.0'?><a/>", "<?xml version=\"1.0\"?>\r\n<a/>\r\n"},
      {"<TaskManager><DESTFILE_COUNT>0</DESTFILE_COUNT></TaskManager>",
       "<TaskManager><DESTFILE_COUNT>0</DESTFILE_COUNT></TaskManager>\r\n"},
      {"<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>", "<!DOCTYPE a [\n<!ENTITY e \"v\">\n]>\r\n<a>v</a>\r\n"},
  };
  for (const Case& c : cases) {
    DocumentCore document;
    ASSERT_TRUE(Load(document, c.input)) << c.input;
    EXPECT_EQ(Xml(document), c.output);
  }

  DocumentCore built;
  // Building a declaration goes through a processing instruction named xml. Its data is read as
  // version information and not copied, as the single quotes given here come out as double quotes.
  xmlNodePtr declaration = built.CreatePI("xml", "version='1.0'");
  ASSERT_EQ(built.Insert(built.DocNode(), declaration, nullptr), S_OK);
  xmlNodePtr root = built.CreateElement("DriverManager", nullptr);
  ASSERT_EQ(built.Insert(built.DocNode(), root, nullptr), S_OK);
  ASSERT_EQ(built.SetAttribute(root, "clsid", "{6171FF11-9A30-11D7-BAF1-0020ED33F64B}"), S_OK);
  EXPECT_EQ(Xml(built),
            "<?xml version=\"1.0\"?>\r\n<DriverManager clsid=\"{6171FF11-9A30-11D7-BAF1-0020ED33F64B}\"/>\r\n");
  // The declaration is kept apart from the child list, so the root is the one child counted here
  // although two nodes were inserted.
  EXPECT_EQ(ChildCount(built.DocNode()), 1);
  // Four refusals follow: a declaration inside an element, a second root element, text at document
  // level, and a node placed under itself, which would make a cycle. The output checked at the end
  // shows that none of them left a trace.
  EXPECT_EQ(built.Insert(root, built.CreatePI("xml", "version='1.0'"), nullptr), E_FAIL);
  EXPECT_EQ(built.Insert(built.DocNode(), built.CreateElement("Second", nullptr), nullptr), E_FAIL);
  EXPECT_EQ(built.Insert(built.DocNode(), built.CreateText("x"), nullptr), E_FAIL);
  EXPECT_EQ(built.Insert(root, root, nullptr), E_FAIL);
  EXPECT_EQ(built.Remove(built.DocNode(), declaration), S_OK);
  EXPECT_EQ(Xml(built), "<DriverManager clsid=\"{6171FF11-9A30-11D7-BAF1-0020ED33F64B}\"/>\r\n");
}

TEST(XmlCore, EscapingAndRoundTrip) {
  struct Case {
    std::string value;
    std::string text;
    std::string attribute;
    bool reloadsEqual;
  };
  // A parser turns CR LF into LF and, in attributes, tab and LF into blanks. So CR is written as a
  // reference everywhere in these values, tab and LF just in attributes. U+0001 is not allowed in
  // XML 1.0 and becomes U+FFFD, hence the one value that does not reload equal. Its literals are
  // split because a following b would be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d", true},
      {"say \"hi\"", "say \"hi\"", "say &quot;hi&quot;", true},
      {"x\r\ny", "x&#13;\ny", "x&#13;&#10;y", true},
      // A value of white space alone would not survive as element text (the
      // whitespace pass drops it), so the tab stands between letters.
      {"a\tb", "a\tb", "a&#9;b", true},
      {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC", true},
      {"a\x01" "b", "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + c.attribute);
    DocumentCore document;
    xmlNodePtr root = document.CreateElement("r", nullptr);
    ASSERT_EQ(document.Insert(document.DocNode(), root, nullptr), S_OK);
    xmlNodePtr element = document.CreateElement("e", nullptr);
    ASSERT_EQ(document.Insert(root, element, nullptr), S_OK);
    ASSERT_EQ(document.SetText(element, c.value), S_OK);
    ASSERT_EQ(document.SetAttribute(root, "v", c.value), S_OK);
    EXPECT_EQ(Xml(element), "<e>" + c.text + "</e>");
    EXPECT_EQ(Xml(root), "<r v=\"" + c.attribute + "\">" + Xml(element) + "</r>");

    DocumentCore reloaded;
    ASSERT_TRUE(Load(reloaded, Xml(document)));
    xmlNodePtr back = Root(reloaded);
    EXPECT_EQ(NodeText(back->children, false) == c.value, c.reloadsEqual);
    // libxml2 lays out xmlAttr with the same leading fields as xmlNode, which is what lets an
    // attribute be passed where a node pointer is expected.
    EXPECT_EQ(NodeText(reinterpret_cast<xmlNodePtr>(back->properties), false) == c.value,
              c.reloadsEqual);
  }

  // The pretty-printer's layout nodes keep their CR LF.
  DocumentCore layout;
  xmlNodePtr a = layout.CreateElement("a", nullptr);
  ASSERT_EQ(layout.Insert(a, layout.CreateElement("b", nullptr), nullptr), S_OK);
  // White space alone keeps its raw CR here, unlike the CR between x and y above, which is written
  // as a reference.
  ASSERT_EQ(layout.Insert(a, layout.CreateText("\r\n  "), nullptr), S_OK);
  ASSERT_EQ(layout.Insert(a, layout.CreateElement("c", nullptr), nullptr), S_OK);
  EXPECT_EQ(Xml(a), "<a><b/>\r\n  <c/></a>");

  DocumentCore cdata;
  // A CDATA section cannot contain its own end mark. The writer cuts between the brackets and the
  // angle bracket: the first section holds x]], the second >y, and a parser reads the two together
  // as the original text.
  xmlNodePtr section = cdata.CreateCData("x]]>y");
  EXPECT_EQ(Xml(section), "<![CDATA[x]]]]><![CDATA[>y]]>");
}

TEST(XmlCore, XPathSelection) {
  DocumentCore document;
  ASSERT_TRUE(Load(document,
                   "<Root><TASK n='1'/><Records><Record><TMID>4801</TMID><LOC>Here</LOC></Record>"
                   "<Record><TMID>04802</TMID><LOC>There</LOC></Record>"
                   "<Record><LOC>it's</LOC><TMID>1</TMID></Record>"
                   "<Record><LOC>say \"hi\"</LOC><TMID>2</TMID></Record>"
                   "<Record><LOC>a'b\"c</LOC><TMID>3</TMID></Record></Records>"
                   "<TASK n='2'><TASK n='3'/></TASK><a><x><b/></x><b/></a></Root>"));
  std::vector<xmlNodePtr> nodes;
  EXPECT_EQ(SelectNodes(document.DocNode(), ".//TASK", false, nodes), S_OK);
  ASSERT_EQ(nodes.size(), 3u);
  // Matches come in document order. The nested TASK opens after its parent n='2', so it is the
  // third.
  EXPECT_EQ(NodeText(reinterpret_cast<xmlNodePtr>(nodes[2]->properties), false), "3");

  // An unquoted number makes XPath compare numerically: the stored 04802 converts to 4802 and
  // matches, where a string comparison would not.
  xmlNodePtr loc = SelectOne(document.DocNode(), ".//Record[TMID=4802]/LOC");
  ASSERT_NE(loc, nullptr);
  EXPECT_EQ(NodeText(loc, true), "There");
  // The vector still holds the three tasks from before, so the empty check also shows that
  // SelectNodes resets it when nothing matches.
  EXPECT_EQ(SelectNodes(Root(document), "Nothing", false, nodes), S_FALSE);
  EXPECT_TRUE(nodes.empty());
  EXPECT_EQ(SelectNodes(Root(document), "Objects/", false, nodes), E_FAIL);
  // The expression is valid XPath, but its result is a number and not a node set, and so it is
  // refused like the syntax error before it.
  EXPECT_EQ(SelectNodes(Root(document), "count(*)", false, nodes), E_FAIL);
  EXPECT_EQ(SelectNodes(Root(document), "a//b", false, nodes), S_OK);
  EXPECT_EQ(nodes.size(), 2u);
  EXPECT_EQ(SelectOne(document.DocNode(), "/child::node()"), Root(document));

  // The keys contain an apostrophe, a double quote, and both, since each calls for another form of
  // literal. Their characters are plain ASCII, so narrowing them one by one loses nothing.
  for (const char16_t* key : {u"it's", u"say \"hi\"", u"a'b\"c"}) {
    std::u16string literal = XPathStringLiteral(key);
    std::string expression = ".//Record[LOC = ";
    for (char16_t c : literal) expression += static_cast<char>(c);
    expression += "]/TMID";
    EXPECT_NE(SelectOne(document.DocNode(), expression), nullptr) << expression;
  }
}

TEST(XmlCore, XPathLiterals) {
  EXPECT_EQ(XPathStringLiteral(u"it's"), u"\"it's\"");
  EXPECT_EQ(XPathStringLiteral(u"say \"hi\""), u"'say \"hi\"'");
  // XPath 1.0 has no escape inside a literal. A key with both quote kinds is cut at the apostrophe
  // into 'a', "'" and 'b"c', then joined by concat. The next line shows that a leading apostrophe
  // yields no empty first piece.
  EXPECT_EQ(XPathStringLiteral(u"a'b\"c"), u"concat('a', \"'\", 'b\"c')");
  EXPECT_EQ(XPathStringLiteral(u"'\""), u"concat(\"'\", '\"')");
  EXPECT_TRUE(IsXPathNumberKey(u"4801"));
  // A number key goes into an expression without quotes, so just digits pass. Blank, sign,
  // exponent, empty text and a bracket that would close the predicate early are refused.
  for (const char16_t* refused : {u"48 01", u"-1", u"", u"1e3", u"4801]"})
    EXPECT_FALSE(IsXPathNumberKey(refused));
}

TEST(XmlCore, BinBase64) {
  DocumentCore document;
  xmlNodePtr element = document.CreateElement("ElementID", nullptr);
  ASSERT_EQ(document.SetAttribute(element, "vt", "8195"), S_OK);
  ASSERT_EQ(SetDataType(document, element, "bin.base64"), S_OK);
  // Setting the same type again succeeds and adds no second attribute, as the expected markup
  // shows; changing to another type is refused.
  ASSERT_EQ(SetDataType(document, element, "bin.base64"), S_OK);
  EXPECT_EQ(SetDataType(document, element, "string"), E_FAIL);
  ASSERT_EQ(document.SetAttribute(element, "array-elemsize", "4"), S_OK);
  ASSERT_EQ(document.SetAttribute(element, "array-elemcount", "3"), S_OK);
  // Twelve bytes match the declared three elements of four bytes and, being a multiple of three,
  // encode to 16 characters without padding.
  const std::uint8_t bytes[] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  ASSERT_EQ(SetBinaryValue(document, element, bytes, sizeof bytes), S_OK);
  EXPECT_EQ(Xml(element),
            "<ElementID xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" vt=\"8195\" "
            "dt:dt=\"bin.base64\" array-elemsize=\"4\" array-elemcount=\"3\">AQAAAAIAAAADAAAA</ElementID>");

  struct Case {
    std::string markup;
    HRESULT result;
  };
  // White space within the encoded text is skipped, and the type attribute is recognized by its
  // namespace URI whatever its prefix. In the last case the type can still be read, but the
  // asterisk makes decoding fail.
  const std::vector<Case> cases = {
      {"<e xmlns:dt='urn:schemas-microsoft-com:datatypes' dt:dt='bin.base64'>AQAA\r\n  AAIA AAAD\tAAAA</e>", S_OK},
      {"<e xmlns:x='urn:schemas-microsoft-com:datatypes' x:dt='bin.base64'>AQAAAAIAAAADAAAA</e>", S_OK},
      {"<e xmlns:dt='urn:schemas-microsoft-com:datatypes' dt:dt='bin.base64'>AQ*A</e>", E_FAIL},
  };
  for (const Case& c : cases) {
    DocumentCore loaded;
    ASSERT_TRUE(Load(loaded, c.markup));
    std::string type;
    ASSERT_TRUE(GetDataType(Root(loaded), type));
    EXPECT_EQ(type, "bin.base64");
    std::vector<std::uint8_t> decoded;
    EXPECT_EQ(GetBinaryValue(Root(loaded), decoded), c.result) << c.markup;
    if (c.result == S_OK) {
      EXPECT_EQ(decoded, std::vector<std::uint8_t>(bytes, bytes + sizeof bytes));
    }
  }
}

TEST(XmlCore, TreeEditsAcrossDocuments) {
  DocumentCore target;
  ASSERT_TRUE(Load(target, "<Save xmlns='urn:a'><Keep/></Save>"));
  {
    DocumentCore source;
    ASSERT_TRUE(Load(source, "<T xmlns:p='urn:p'><p:Record a='1'><Field/></p:Record></T>"));
    xmlNodePtr record = Root(source)->children;
    // The p prefix is declared on T, not on the record. Moving the record has to give it a
    // declaration of its own, or its namespace would still belong to the source document.
    ASSERT_EQ(target.Insert(Root(target), record, nullptr), S_OK);
    EXPECT_EQ(record->doc, target.Doc());
    EXPECT_EQ(Xml(Root(source)), "<T xmlns:p=\"urn:p\"/>");
  }  // the source document is gone; the moved record must not point into it
  EXPECT_EQ(Xml(Root(target)),
            "<Save xmlns=\"urn:a\"><Keep/><p:Record xmlns:p=\"urn:p\" a=\"1\"><Field xmlns=\"\"/></p:Record></Save>");

  xmlNodePtr keep = Root(target)->children;
  xmlNodePtr replacement = target.CreateElement("New", nullptr);
  // The replaced node is detached but not freed, so `keep` may still be read. Its namespace was
  // declared on the Save element, and it now writes that declaration itself.
  ASSERT_EQ(target.Replace(Root(target), replacement, keep), S_OK);
  EXPECT_EQ(Xml(keep), "<Keep xmlns=\"urn:a\"/>");
  EXPECT_EQ(target.Remove(Root(target), keep), E_INVALIDARG);

  xmlNodePtr copy = target.Clone(Root(target), true);
  EXPECT_EQ(copy->parent, nullptr);
  EXPECT_EQ(Xml(copy), Xml(Root(target)));

  ASSERT_EQ(target.SetAttribute(Root(target), "clsid", "1"), S_OK);
  ASSERT_EQ(target.SetAttribute(Root(target), "Name", "2"), S_OK);
  ASSERT_EQ(target.SetAttribute(Root(target), "Flags", "3"), S_OK);
  // Setting Name again changes the value in place: the order stays clsid, Name, Flags. The shallow
  // clone below carries attributes and namespace but no children.
  ASSERT_EQ(target.SetAttribute(Root(target), "Name", "4"), S_OK);
  EXPECT_EQ(Xml(target.Clone(Root(target), false)),
            "<Save xmlns=\"urn:a\" clsid=\"1\" Name=\"4\" Flags=\"3\"/>");
  EXPECT_EQ(target.CreateElement("1bad", nullptr), nullptr);
  EXPECT_EQ(target.CreateElement("a b", nullptr), nullptr);
}

TEST(AtomicFile, ReplacesWholeOrNothing) {
  test::TempDir dir;
  const std::string path = (dir / "config.xml").string();
  ASSERT_EQ(WriteFileAtomically(path, "old", 3), S_OK);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The injected fault makes the 11-byte write fail. Afterwards the file must still read "old",
  // and one directory entry means that no temporary file was left beside it.
  SetAtomicWriteFaultForTesting(2);
  EXPECT_TRUE(FAILED(WriteFileAtomically(path, "new content", 11)));
  // Switched off before the checks, so that later writes are not made to fail as well.
  SetAtomicWriteFaultForTesting(-1);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // The expected code is the HRESULT form of the Win32 "path not found" error. The writer reports
  // a missing directory and does not create it.
  EXPECT_EQ(WriteFileAtomically((dir / "missing" / "x.xml").string(), "x", 1),
            static_cast<HRESULT>(0x80070003u));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace platform::xml
