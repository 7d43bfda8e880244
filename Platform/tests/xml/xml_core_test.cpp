// The libxml2-facing core of the XML layer where the DOM tests do not reach
// it: the internal subset, namespace references across moved subtrees, the
// XPath literal helpers and the atomic writer.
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
#include "xml/XmlWriter.h"
#include "xml/XmlXPath.h"

namespace platform::xml {
namespace {

// On a failed parse the document is cleared, so nothing from an earlier load remains. White space
// is dropped before the tree is handed over unless preserve is set, which lets tests take children
// as an element directly.
bool Load(DocumentCore& document, const std::string& text, bool preserve = false) {
  ParseFailure failure;
  xmlDocPtr parsed = ParseDocument(text, true, failure);
  if (parsed == nullptr) {
    document.Clear();
    return false;
  }
  if (!preserve) DropWhitespaceText(parsed);
  document.TakeParsed(parsed);
  return true;
}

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

TEST(XmlCore, DoctypeIsKeptButNoChild) {
  DocumentCore document;
  ASSERT_TRUE(Load(document, "<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>"));
  EXPECT_EQ(Xml(document), "<!DOCTYPE a [\n<!ENTITY e \"v\">\n]>\r\n<a>v</a>\r\n");
  std::vector<xmlNodePtr> nodes;
  // libxml2 links the document type into the tree as a child of the document, but XPath has no
  // such node, so only the root element may come back.
  EXPECT_EQ(SelectNodes(document.DocNode(), "/node()", false, nodes), S_OK);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes.front(), Root(document));
}
TEST(XmlCore, XPathLiterals) {
  EXPECT_EQ(XPathStringLiteral(u"it's"), u"\"it's\"");
  EXPECT_EQ(XPathStringLiteral(u"say \"hi\""), u"'say \"hi\"'");
  // XPath 1.0 has no escape inside a literal, so text with both quote kinds is cut at the
  // apostrophe: a, then the apostrophe in double quotes, then b"c in single quotes.
  EXPECT_EQ(XPathStringLiteral(u"a'b\"c"), u"concat('a', \"'\", 'b\"c')");
  EXPECT_EQ(XPathStringLiteral(u"'\""), u"concat(\"'\", '\"')");
  EXPECT_TRUE(IsXPathNumberKey(u"4801"));
  for (const char16_t* refused : {u"48 01", u"-1", u"", u"1e3", u"4801]"})
    EXPECT_FALSE(IsXPathNumberKey(refused));
}

TEST(XmlCore, TreeEditsAcrossDocuments) {
  DocumentCore target;
  ASSERT_TRUE(Load(target, "<Save xmlns='urn:a'><Keep/></Save>"));
  {
    DocumentCore source;
    ASSERT_TRUE(Load(source, "<T xmlns:p='urn:p'><p:Record a='1'><Field/></p:Record></T>"));
    xmlNodePtr record = Root(source)->children;
    // Inserting moves the node instead of copying it. With a null reference node it lands last,
    // after Keep.
    ASSERT_EQ(target.Insert(Root(target), record, nullptr), S_OK);
    EXPECT_EQ(record->doc, target.Doc());
    EXPECT_EQ(Xml(Root(source)), "<T xmlns:p=\"urn:p\"/>");
  }  // the source document is gone; the moved record must not point into it
  // The declaration of p stayed behind on T, so Record must carry its own. Field was in no
  // namespace and needs xmlns="" to stay out of the default urn:a.
  EXPECT_EQ(Xml(Root(target)),
            "<Save xmlns=\"urn:a\"><Keep/><p:Record xmlns:p=\"urn:p\" a=\"1\"><Field "
            "xmlns=\"\"/></p:Record></Save>");

  xmlNodePtr keep = Root(target)->children;
  xmlNodePtr replacement = target.CreateElement("New", nullptr);
  ASSERT_EQ(target.Replace(Root(target), replacement, keep), S_OK);
  // The replaced node stays usable while detached and still shows its namespace. As it is no
  // longer a child of the root, removing it again is refused.
  EXPECT_EQ(Xml(keep), "<Keep xmlns=\"urn:a\"/>");
  EXPECT_EQ(target.Remove(Root(target), keep), E_INVALIDARG);

  xmlNodePtr copy = target.Clone(Root(target), true);
  EXPECT_EQ(copy->parent, nullptr);
  EXPECT_EQ(Xml(copy), Xml(Root(target)));

  ASSERT_EQ(target.SetAttribute(Root(target), "clsid", "1"), S_OK);
  ASSERT_EQ(target.SetAttribute(Root(target), "Name", "2"), S_OK);
  ASSERT_EQ(target.SetAttribute(Root(target), "Flags", "3"), S_OK);
  // Setting Name a second time changes the value where it stands, so the order stays clsid, Name,
  // Flags. The shallow clone below keeps attributes but no children.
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

  // The fault makes the next write fail; -1 switches it off again before anything else is written.
  SetAtomicWriteFaultForTesting(2);
  EXPECT_TRUE(FAILED(WriteFileAtomically(path, "new content", 11)));
  SetAtomicWriteFaultForTesting(-1);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  // One entry in the folder means the failed write left no temporary file beside config.xml.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  EXPECT_EQ(WriteFileAtomically((dir / "missing" / "x.xml").string(), "x", 1),
            static_cast<HRESULT>(0x80070003u));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace platform::xml
