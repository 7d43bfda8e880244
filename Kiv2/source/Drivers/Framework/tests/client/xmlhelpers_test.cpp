// The XML helpers and the small driver helpers on the platform's DOM.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "DriverHelpers.h"
#include "client_fixture.h"

namespace driverframework_test {
namespace {

// Checks loading XML from text, resources and files, reading and changing single values, building
// resolve requests, and the helpers for text commands, text files and the module folder. Results
// are mostly compared as serialized XML, so element order, attributes and leftover nodes count as
// well as values. Several tests reuse one document, record or out pointer from step to step, so
// their statements depend on order.
std::u16string NameOf(IXMLDOMNode* node) {
  Bstr name;
  node->get_nodeName(name.Out());
  return std::u16string(name.View());
}

// The serialized node includes its whole subtree, which lets one string comparison cover structure
// and content.
std::u16string XmlOf(IXMLDOMNode* node) {
  Bstr xml;
  node->get_xml(xml.Out());
  return std::u16string(xml.View());
}

TEST_F(Framework, DocumentsFromTextResourcesAndFiles) {
  ComPtr<IXMLDOMDocument> document;
  // Malformed text still returns S_OK and a document; the failure shows as a missing root element.
  // A caller has to check for the root and not rely on the result code.
  EXPECT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), u"<a><b></a>"), S_OK);
  ASSERT_TRUE(document);
  ComPtr<IXMLDOMElement> root;
  EXPECT_EQ(document->get_documentElement(root.ReleaseAndGetAddressOf()), S_FALSE);
  EXPECT_EQ(LoadXmlDocument(nullptr, u"<a/>"), E_INVALIDARG);
  // The declared encoding agrees with the 16-bit text passed in, and the declaration must not stop
  // the parse.
  ASSERT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(),
                            u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>x</a>"),
            S_OK);
  ASSERT_EQ(document->get_documentElement(root.ReleaseAndGetAddressOf()), S_OK);

  ComPtr<IXMLDOMNode> node;
  ASSERT_EQ(LoadXmlRootNode(node.ReleaseAndGetAddressOf(), u"<Records><Record/></Records>"), S_OK);
  EXPECT_EQ(NameOf(node.Get()), u"Records");
  EXPECT_EQ(XmlOf(node.Get()), u"<Records><Record/></Records>");  // its document lives on

  // An id that cannot be loaded gives E_POINTER, while 9001 loads a document whose root a holds
  // the euro sign, which shows that non-ASCII text survives.
  EXPECT_EQ(LoadXmlResource(4711, "XML", document.ReleaseAndGetAddressOf()), E_POINTER);
  ASSERT_EQ(LoadXmlResource(9001, "XML", document.ReleaseAndGetAddressOf()), S_OK);
  Bstr text;
  ASSERT_EQ(GetXmlNodeText(text.Out(), u"/a", document.Get()), S_OK);
  EXPECT_EQ(text, std::u16string_view(u"\u20AC"));

  const auto file = Home() / "doc.xml";
  {
    // The inner block closes the stream, so the text is on disk before the file is loaded.
    std::ofstream out(file);
    out << "<Rules><Record name=\"x\"/></Rules>";
  }
  ComPtr<IXMLDOMDocument> loaded;
  EXPECT_EQ(LoadXmlFile(platform::Utf8ToUtf16(file.string()).c_str(),
                        loaded.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_TRUE(loaded);
  ComPtr<IXMLDOMDocument> missing;
  EXPECT_TRUE(FAILED(LoadXmlFile(platform::Utf8ToUtf16((Home() / "nope.xml").string()).c_str(),
                                 missing.ReleaseAndGetAddressOf())));
  EXPECT_FALSE(missing);
}

TEST_F(Framework, SingleValuesAreReadAndWritten) {
  ComPtr<IXMLDOMNode> record;
  // The trailing text node is there for the attribute check on a node that is not an element. The
  // fields cover an empty element, a filled one, a lower-case name and one holding just a blank.
  ASSERT_EQ(LoadXmlRootNode(record.ReleaseAndGetAddressOf(),
                            u"<Record Table=\"TEAMS\"><A/><B>1</B><c/><D> </D>text</Record>"),
            S_OK);
  Bstr value;
  ASSERT_EQ(GetXmlAttribute(record.Get(), u"Table", value.Out()), S_OK);
  EXPECT_EQ(value, std::u16string_view(u"TEAMS"));
  EXPECT_EQ(GetXmlAttribute(record.Get(), u"Nope", value.Out()), E_POINTER);
  EXPECT_EQ(GetXmlAttribute(record.Get(), u"Table", nullptr), E_POINTER);
  ComPtr<IXMLDOMNode> textNode;
  ASSERT_EQ(record->get_lastChild(textNode.ReleaseAndGetAddressOf()), S_OK);
  Bstr none;
  // A text node has no attribute map, and this gives the same E_POINTER as an attribute that is
  // absent.
  EXPECT_EQ(GetXmlAttribute(textNode.Get(), u"Table", none.Out()), E_POINTER);

  // Setting changes an existing attribute and does not create one, so the record must not contain
  // the name afterwards.
  EXPECT_EQ(SetXmlAttributeText(u"Missing", record.Get(), u"x"), E_POINTER);
  EXPECT_EQ(XmlOf(record.Get()).find(u"Missing"), std::u16string::npos);
  // Null text empties the attribute but keeps it, which is why the final XML shows Table="".
  EXPECT_EQ(SetXmlAttributeText(u"Table", record.Get(), nullptr), S_OK);
  ASSERT_EQ(GetXmlAttribute(record.Get(), u"Table", value.Out()), S_OK);
  EXPECT_EQ(value, std::u16string_view(u""));

  BSTR kept = SysAllocString(u"unchanged");
  // A path without a match fails and leaves the caller's string alone, so a default set beforehand
  // survives.
  EXPECT_EQ(GetXmlNodeText(&kept, u"./Nope", record.Get()), E_FAIL);
  EXPECT_EQ(std::u16string_view(kept), u"unchanged");
  SysFreeString(kept);
  EXPECT_EQ(GetXmlNodeText(nullptr, u"./B", record.Get()), E_INVALIDARG);
  ASSERT_EQ(GetXmlChildText(u"B", record.Get(), value.Out()), S_OK);
  EXPECT_EQ(value, std::u16string_view(u"1"));

  ASSERT_EQ(textNode.Get() != nullptr, true);
  ComPtr<IXMLDOMNode> removedText;
  // The loose text goes first so that the record compared below consists of elements.
  ASSERT_EQ(record->removeChild(textNode.Get(), removedText.ReleaseAndGetAddressOf()), S_OK);
  // A and the blank D are removed and B stays because it has text. The empty c stays because the
  // list names C, so the exception list ignores case.
  ASSERT_EQ(RemoveEmptyFieldNodes(record.Get(), {u"C"}), S_OK);
  EXPECT_EQ(XmlOf(record.Get()), u"<Record Table=\"\"><B>1</B><c/></Record>");
}

// With a, b, c the request lists c, a, b: the last parameter moves to the front and the others
// keep their order. Without parameters one empty Param is still written.
TEST_F(Framework, ResolveRequestsListTheLastParameterFirst) {
  struct Case {
    std::vector<std::u16string> parameters;
    std::u16string expected;
  };
  const Case cases[] = {
      {{}, u"<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param/></Resolve>"},
      {{u"a"}, u"<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>a</Param></Resolve>"},
      {{u"a", u"b", u"c"},
       u"<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>c</Param><Param>a</Param>"
       u"<Param>b</Param></Resolve>"},
  };
  for (const Case& c : cases) {
    ComPtr<IXMLDOMElement> resolve;
    ASSERT_EQ(BuildResolveRequest(u"UPDATEID", u"NEWUPDATE", c.parameters,
                                  resolve.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_EQ(XmlOf(resolve.Get()), c.expected);
  }
  EXPECT_EQ(BuildResolveRequest(u"A", u"B", {}, nullptr), E_POINTER);
}

TEST_F(Framework, TextCommandsAndTextFiles) {
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateTextCommand(u"SELECT * FROM TEAMS", command.ReleaseAndGetAddressOf()), S_OK);
  Bstr text;
  ASSERT_EQ(command->get_CommandText(text.Out()), S_OK);
  EXPECT_EQ(text, std::u16string_view(u"SELECT * FROM TEAMS"));
  EXPECT_EQ(CreateTextCommand(nullptr, command.ReleaseAndGetAddressOf()), E_POINTER);

  // Nothing in this test creates the two folders, so the write has to make them itself.
  const auto file = Home() / "copies" / "deeper" / "out.txt";
  ASSERT_EQ(WriteTextFile(platform::Utf8ToUtf16(file.string()).c_str(), u"A\u20AC"), S_OK);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is little-endian UTF-16 without a byte order mark: A is 41 00 and U+20AC is AC 20.
  // The explicit length of 4 is needed because the literal contains a zero byte.
  EXPECT_EQ(bytes, std::string("A\0\xAC\x20", 4));
  // A folder that cannot be made: a file stands where it would go.
  const auto blocked = Home() / "copies" / "deeper" / "out.txt" / "inner" / "x.txt";
  EXPECT_EQ(WriteTextFile(platform::Utf8ToUtf16(blocked.string()).c_str(), u"x"), E_FAIL);

  Bstr folder;
  ASSERT_EQ(GetModuleFolder(folder.Out()), S_OK);
  ASSERT_FALSE(folder.View().empty());
  // The trailing slash lets a caller append a file name directly.
  EXPECT_EQ(folder.View().back(), u'/');
  EXPECT_EQ(GetModuleFolder(nullptr), E_POINTER);
}

}  // namespace
}  // namespace driverframework_test
