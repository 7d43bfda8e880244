// The documents of the tracked form with the TSN pages' parameters, built
// on the framework's record-set document and read back by XPath.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordSetDocument.h"
#include "TsnTrackedForms.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"

namespace {

using platform::Bstr;
using platform::ComPtr;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

ComPtr<IXMLDOMNode> Record(const char16_t* xml) {
  ComPtr<IXMLDOMDocument> document;
  EXPECT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), xml), S_OK);
  ComPtr<IXMLDOMNode> record;
  if (document) {
    EXPECT_EQ(document->selectSingleNode(Bstr(u"/Record").Get(), record.ReleaseAndGetAddressOf()),
              S_OK);
  }
  return record;
}

// The node name (or, with `text`, the text) of every node `xpath` selects.
std::vector<std::u16string> Select(const RecordSetDocument& document, const char16_t* xpath,
                                   bool text = false) {
  std::vector<std::u16string> found;
  ComPtr<IXMLDOMNodeList> nodes;
  if (document.Document()->selectNodes(Bstr(xpath).Get(), nodes.ReleaseAndGetAddressOf()) != S_OK ||
      !nodes)
    return found;
  LONG count = 0;
  nodes->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> node;
    Bstr value;
    if (nodes->get_item(i, node.ReleaseAndGetAddressOf()) != S_OK || !node) continue;
    if (text)
      node->get_text(value.Out());
    else
      node->get_nodeName(value.Out());
    found.emplace_back(value.View());
  }
  return found;
}

using Texts = std::vector<std::u16string>;

TEST(TrackedDocuments, ANewNewsItemTravelsWithItsChangeRecordAndBothRequests) {
  RecordSetDocument document;
  ASSERT_EQ(document.Create(), S_OK);
  ComPtr<IXMLDOMNode> item =
      Record(u"<Record><NEWSID/><LGID>6567</LGID><HEADLINE>Late goal</HEADLINE><STORY/></Record>");
  ASSERT_EQ(
      AppendTrackedNew(document, TsnNewsForm(), item.Get(), {{u"LGID", QStringLiteral("6567")}}),
      S_OK);
  const std::u16string xml = document.Xml();
  SCOPED_TRACE(U8(xml));
  EXPECT_EQ(Select(document, u"/Records/*"),
            (Texts{u"Table", u"Record", u"Resolve", u"Record", u"Resolve", u"Table"}));
  EXPECT_EQ(Select(document, u"/Records/Table/@name", true), (Texts{u"NEWS", u"NEWUPDATE"}));
  EXPECT_EQ(Select(document, u"/Records/Table/@action", true), (Texts{u"Resolve", u"Update"}));
  // The record: its empty id kept, the league, the headline; the empty
  // story left out.
  EXPECT_EQ(Select(document, u"/Records/Record[1]/@Table", true), Texts{u"NEWS"});
  EXPECT_EQ(Select(document, u"/Records/Record[1]/*"), (Texts{u"NEWSID", u"LGID", u"HEADLINE"}));
  EXPECT_EQ(Select(document, u"/Records/Record[1]/*", true), (Texts{u"", u"6567", u"Late goal"}));
  // The UPDATEID request, then the change record, then the id request (the
  // request builder writes the last parameter first).
  EXPECT_EQ(Select(document, u"/Records/Resolve[1]/*", true),
            (Texts{u"UPDATEID", u"NEWUPDATE", u"NEWSID", u"TABLENAME", u"LGID"}));
  EXPECT_EQ(Select(document, u"/Records/Record[2]/@Table", true), Texts{u"NEWUPDATE"});
  EXPECT_EQ(Select(document, u"/Records/Record[2]/*"),
            (Texts{u"NEWSID", u"UPDATEID", u"TABLENAME", u"LGID", u"FLAG"}));
  EXPECT_EQ(Select(document, u"/Records/Record[2]/*", true),
            (Texts{u"", u"", u"NEWS", u"6567", u"1"}));
  EXPECT_EQ(Select(document, u"/Records/Resolve[2]/*", true),
            (Texts{u"NEWSID", u"NEWS", u"STORY", u"LGID", u"HEADLINE"}));

  // Taken out again for the next change.
  ASSERT_EQ(document.RemoveAppended(), S_OK);
  EXPECT_EQ(Select(document, u"/Records/*"), Texts{u"Table"});
}

TEST(TrackedDocuments, AChangedRosterEntryKeepsItsKeysInTheChangeRecord) {
  RecordSetDocument document;
  ASSERT_EQ(document.Create(), S_OK);
  ComPtr<IXMLDOMNode> player = Record(
      u"<Record><PLRID>77</PLRID><TMID>101</TMID><FIRSTNAME/><LASTNAME>NTH</LASTNAME></Record>");
  ASSERT_EQ(
      AppendTrackedChange(document, TsnRostersForm(), player.Get(), u"Update",
                          {{u"PLRID", QStringLiteral("77")}, {u"TMID", QStringLiteral("101")}}),
      S_OK);
  SCOPED_TRACE(U8(document.Xml()));
  EXPECT_EQ(Select(document, u"/Records/*"),
            (Texts{u"Table", u"Record", u"Resolve", u"Record", u"Table"}));
  EXPECT_EQ(Select(document, u"/Records/Table/@action", true), (Texts{u"Update", u"Resolve"}));
  EXPECT_EQ(Select(document, u"/Records/Record[1]/*"), (Texts{u"PLRID", u"TMID", u"LASTNAME"}));
  EXPECT_EQ(Select(document, u"/Records/Resolve/*", true),
            (Texts{u"UPDATEID", u"NEWUPDATE", u"TMID", u"TABLENAME", u"PLRID"}));
  EXPECT_EQ(Select(document, u"/Records/Record[2]/*"),
            (Texts{u"UPDATEID", u"TABLENAME", u"TMID", u"FLAG", u"PLRID"}));
}

TEST(TrackedDocuments, ANewGameUsesTheScheduleActions) {
  RecordSetDocument document;
  ASSERT_EQ(document.Create(), S_OK);
  ComPtr<IXMLDOMNode> game =
      Record(u"<Record><COMPID/><LGID>6567</LGID><VTMID>101</VTMID></Record>");
  ASSERT_EQ(AppendTrackedNew(document, TsnScheduleForm(u"BB_COMPETITIONS"), game.Get(),
                             {{u"TABLENAME", QStringLiteral("BB_COMPETITIONS")},
                              {u"LGID", QStringLiteral("6567")},
                              {u"VTMID", QStringLiteral("101")}}),
            S_OK);
  SCOPED_TRACE(U8(document.Xml()));
  EXPECT_EQ(Select(document, u"/Records/Table/@name", true),
            (Texts{u"BB_COMPETITIONS", u"NEWUPDATE"}));
  EXPECT_EQ(Select(document, u"/Records/Table/@action", true), (Texts{u"Update", u"Resolve"}));
  EXPECT_EQ(Select(document, u"/Records/Resolve[2]/*", true),
            (Texts{u"COMPID", u"BB_COMPETITIONS", u"GAMEDATETIME", u"LGID", u"VTMID", u"HTMID"}));
}

TEST(TrackedDocuments, AFailedStepLeavesNothingAppended) {
  RecordSetDocument document;
  ASSERT_EQ(document.Create(), S_OK);
  EXPECT_EQ(AppendTrackedChange(document, TsnNewsForm(), nullptr, u"Update", {}), E_POINTER);
  EXPECT_EQ(Select(document, u"/Records/*"), Texts{u"Table"});
}

}  // namespace
