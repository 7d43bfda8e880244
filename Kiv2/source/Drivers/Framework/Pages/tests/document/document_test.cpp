// The record-set document the pages write with.
#include <gtest/gtest.h>

#include <string>

#include "RecordSetDocument.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"

namespace {

using platform::Bstr;
using platform::ComPtr;

// Uses EXPECT because gtest's ASSERT macros need a function returning void; after a failed load
// the caller therefore goes on with whatever the pointer holds.
ComPtr<IXMLDOMNode> Node(const char16_t* text) {
  ComPtr<IXMLDOMNode> node;
  EXPECT_EQ(LoadXmlRootNode(node.ReleaseAndGetAddressOf(), text), S_OK);
  return node;
}

// Narrow text lets the expectations be ordinary string literals, and gtest prints it readably.
std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// The text from the root element on (the declaration's form is the DOM's).
std::string Body(const RecordSetDocument& document) {
  // Trailing line ends are cut as well, so the comparisons do not depend on how the serializer
  // closes its output.
  std::string xml = U8(document.Xml());
  while (!xml.empty() && (xml.back() == '\n' || xml.back() == '\r')) xml.pop_back();
  const auto at = xml.find("<Records");
  // Without a root element the whole text is returned, so that the failing comparison shows what
  // was really there.
  return at == std::string::npos ? xml : xml.substr(at);
}

// The source record has no Table attribute; the copy gains Table="TEAMS". RemoveAppended takes
// away the record but leaves the table element of SetTable, so the document is ready for the next
// record.
TEST(RecordSetDocument, RecordAppendedAndRemoved) {
  RecordSetDocument document;
  ASSERT_EQ(document.Create(), S_OK);
  ASSERT_EQ(document.SetTable(u"TEAMS", u"Update"), S_OK);
  ComPtr<IXMLDOMNode> copy;
  ASSERT_EQ(RecordSetDocument::CopyRecord(Node(u"<Record><TMID>5</TMID><LOC>Here</LOC></Record>").Get(),
                                          u"TEAMS", copy.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(document.Append(copy.Get()), S_OK);
  EXPECT_EQ(Body(document),
            "<Records><Table name=\"TEAMS\" action=\"Update\"/><Record "
            "Table=\"TEAMS\"><TMID>5</TMID><LOC>Here</LOC></Record></Records>");
  ASSERT_EQ(document.RemoveAppended(), S_OK);
  EXPECT_EQ(Body(document), "<Records><Table name=\"TEAMS\" action=\"Update\"/></Records>");
}

// Builds by hand the sequence a tracked save uses: record, Resolve request, change record, second
// table element. The order of the calls is the order in the text, which the long expectation pins
// down.
TEST(RecordSetDocument, TrackedChangeWithResolveAndSecondTable) {
  RecordSetDocument document;
  ASSERT_EQ(document.Create(), S_OK);
  ASSERT_EQ(document.SetTable(u"ROSTERS", u"Update"), S_OK);
  ComPtr<IXMLDOMNode> record;
  // The source already carries Table="x"; the copy must name ROSTERS instead of keeping the old
  // value or holding both.
  ASSERT_EQ(RecordSetDocument::CopyRecord(Node(u"<Record Table=\"x\"><PLID>1</PLID></Record>").Get(),
                                          u"ROSTERS", record.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(document.Append(record.Get()), S_OK);
  ComPtr<IXMLDOMElement> resolve;
  // The request comes out as one Field, one Table and a Param for the single name in the list.
  ASSERT_EQ(BuildResolveRequest(u"UPDATEID", u"NEWUPDATE", {u"TABLENAME"},
                                resolve.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(document.Append(resolve.Get()), S_OK);
  ComPtr<IXMLDOMNode> change;
  ASSERT_EQ(RecordSetDocument::CopyRecord(
                Node(u"<Record><TABLENAME>ROSTERS</TABLENAME></Record>").Get(), u"NEWUPDATE",
                change.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(document.Append(change.Get()), S_OK);
  // Adds a further table element with its own name and action, while the one SetTable wrote stays
  // as it was.
  ASSERT_EQ(document.AppendTableCopy(u"NEWUPDATE", u"Resolve"), S_OK);
  EXPECT_EQ(Body(document),
            "<Records><Table name=\"ROSTERS\" action=\"Update\"/>"
            "<Record Table=\"ROSTERS\"><PLID>1</PLID></Record>"
            "<Resolve><Field>UPDATEID</Field><Table>NEWUPDATE</Table><Param>TABLENAME</Param></Resolve>"
            "<Record Table=\"NEWUPDATE\"><TABLENAME>ROSTERS</TABLENAME></Record>"
            "<Table name=\"NEWUPDATE\" action=\"Resolve\"/></Records>");
  // One call undoes all four appends, the second table element included, and only the first table
  // element is left.
  ASSERT_EQ(document.RemoveAppended(), S_OK);
  EXPECT_EQ(Body(document), "<Records><Table name=\"ROSTERS\" action=\"Update\"/></Records>");
}

}  // namespace

namespace {
// A list page copies one stored record per change, and a save may delete
// hundreds: every copy stays whole however many came before.
TEST(RecordSetDocument, HundredsOfCopiesOfOneAnswer) {
  std::u16string xml = u"<Records>";
  // The records are alike, so a failure depends on the number of copies made before and not on the
  // content.
  for (int i = 0; i < 300; ++i) xml += u"<Record><A>x</A><B>y</B></Record>";
  xml += u"</Records>";
  platform::ComPtr<IXMLDOMDocument> doc;
  ASSERT_EQ(LoadXmlDocument(doc.ReleaseAndGetAddressOf(), xml.c_str()), S_OK);
  platform::ComPtr<IXMLDOMNodeList> records;
  ASSERT_EQ(doc->selectNodes(platform::Bstr(u"/Records/Record").Get(), records.ReleaseAndGetAddressOf()), S_OK);
  RecordSetDocument out;
  ASSERT_EQ(out.Create(), S_OK);
  for (LONG i = 0; i < 300; ++i) {
    platform::ComPtr<IXMLDOMNode> record;
    ASSERT_EQ(records->get_item(i, record.ReleaseAndGetAddressOf()), S_OK);
    platform::ComPtr<IXMLDOMNode> copy;
    // The index in the message tells how many copies had succeeded before the failing one.
    ASSERT_EQ(RecordSetDocument::CopyRecord(record.Get(), u"T", copy.ReleaseAndGetAddressOf()), S_OK) << i;
    // Every tenth copy, 30 in all, passes through the output document and out again; the other 270
    // are released without ever having been inserted, so both ways a copy can end are mixed.
    if (i % 10 == 0) {
      ASSERT_EQ(out.Append(copy.Get()), S_OK);
      ASSERT_EQ(out.RemoveAppended(), S_OK);
    }
  }
}
}  // namespace
