// The NFL pages' fixture: a fresh registry with the sports database and the
// core, the module's client on a forwarding database (every document it is
// sent recorded, the n-th refused on request) over a real "NFLSports" built
// from the NFL schema and seeds, and a few games of league 1 and one of
// another league.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CNFLDriver.h"
#include "CSportsDBClient.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "recording_database.h"
#include "registry_support.h"

namespace nfl_pages_test {

using platform::Bstr;
using platform::ComPtr;

// Team 24 disabled "TRUE"; league 2 with team 40 ("Elsewhere"). Games of
// league 1: 501 (priority "0", visitor possession "TRUE"), 502 (team 29 of
// Los Angeles at home, possession "0" and "1"), 503 (the disabled visitor
// 24), 504 (DISABLED empty); 505 of league 2.
constexpr const char16_t* kGames =
    u"<Records>"
    u"<Table name=\"LEAGUES\" action=\"Update\"/>"
    u"<Record Table=\"LEAGUES\"><LGID>2</LGID><CODE>OTH</CODE><SPORT>Football</SPORT>"
    u"<NAME>Other</NAME></Record>"
    u"<Table name=\"TEAMS\" action=\"Update\"/>"
    u"<Record Table=\"TEAMS\"><TMID>24</TMID><DISABLED>TRUE</DISABLED></Record>"
    u"<Record Table=\"TEAMS\"><TMID>40</TMID><LGID>2</LGID><CODE>ELS</CODE><LOC>Elsewhere</LOC>"
    u"<SHORTNAME>ELS</SHORTNAME><DISABLED>false</DISABLED></Record>"
    u"<Table name=\"FB_COMPETITIONS\" action=\"Update\"/>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>501</COMPID><LGID>1</LGID><VTMID>1</VTMID>"
    u"<HTMID>2</HTMID><PRIORITY>0</PRIORITY><GROUPID>W1</GROUPID><GPOSS>TRUE</GPOSS>"
    u"<HPOSS>0</HPOSS><DISABLED>false</DISABLED><VSCORE>7</VSCORE><HSCORE>3</HSCORE>"
    u"<GAMEDATETIME>2006-09-10 13:00</GAMEDATETIME><GAMETIME>1:00 PM</GAMETIME></Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>502</COMPID><LGID>1</LGID><VTMID>3</VTMID>"
    u"<HTMID>29</HTMID><PRIORITY>2</PRIORITY><GROUPID>W1</GROUPID><GPOSS>0</GPOSS>"
    u"<HPOSS>1</HPOSS><DISABLED>false</DISABLED><VSCORE>0</VSCORE><HSCORE>0</HSCORE>"
    u"<GAMEDATETIME>2006-09-10 16:05</GAMEDATETIME></Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>503</COMPID><LGID>1</LGID><VTMID>24</VTMID>"
    u"<HTMID>4</HTMID><DISABLED>false</DISABLED>"
    u"<GAMEDATETIME>2006-09-10 20:15</GAMEDATETIME></Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>504</COMPID><LGID>1</LGID><VTMID>5</VTMID>"
    u"<HTMID>6</HTMID><GAMEDATETIME>2006-09-11 20:30</GAMEDATETIME></Record>"
    u"<Record Table=\"FB_COMPETITIONS\"><COMPID>505</COMPID><LGID>2</LGID><VTMID>40</VTMID>"
    u"<HTMID>40</HTMID><GAMEDATETIME>2006-09-11 21:00</GAMEDATETIME></Record>"
    u"</Records>";

class NFLDatabase : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZanSportsDatabase.ZanSportsDB", &clsid), S_OK);
    ComPtr<IZanSportsDB> real;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZanSportsDB,
                               real.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(platform::MakeComObject<driverframework_test::RecordingDatabase>(&recorder_), S_OK);
    Recorder().SetReal(real.Get());
    auto& client = Client();
    // The NFL build of the client, as the module makes it.
    CNFLDriver::ConfigureSportsDBClient(client);
    ASSERT_EQ(client.AttachDatabase(recorder_.Get()), S_OK);
    // The schema and the seeds, as the driver's connect stores them.
    ComPtr<IXMLDOMDocument> schema;
    ASSERT_EQ(LoadXmlResource(206, "XML", schema.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(client.LoadSchema(schema.Get(), u"NFLSports"), S_OK);
    for (UINT seed : {4u, 208u, 224u, 227u}) {
      ComPtr<IXMLDOMDocument> document;
      ASSERT_EQ(LoadXmlResource(seed, "XML", document.ReleaseAndGetAddressOf()), S_OK);
      ASSERT_EQ(client.PersistDocument(document.Get()), S_OK) << seed;
    }
    ASSERT_EQ(Store(kGames), S_OK);
    Recorder().Forget();
  }
  void TearDown() override {
    Client().Close();
    recorder_.Reset();
    FreshRegistry::TearDown();
  }

  static CSportsDBClient& Client() { return CSportsDBClient::Instance(); }
  driverframework_test::RecordingDatabase& Recorder() {
    return *static_cast<driverframework_test::RecordingDatabase*>(recorder_.Get());
  }
  static HRESULT Store(const std::u16string& xml) {
    ComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), xml.c_str()), S_OK);
    return Client().PersistDocument(document.Get());
  }

  // The texts `xpath` selects in `document`.
  static std::vector<std::u16string> Texts(IXMLDOMDocument* document, const char16_t* xpath) {
    std::vector<std::u16string> texts;
    ComPtr<IXMLDOMNodeList> nodes;
    if (!document ||
        document->selectNodes(Bstr(xpath).Get(), nodes.ReleaseAndGetAddressOf()) != S_OK)
      return texts;
    LONG count = 0;
    nodes->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> node;
      nodes->get_item(i, node.ReleaseAndGetAddressOf());
      Bstr text;
      node->get_text(text.Out());
      texts.emplace_back(text.View());
    }
    return texts;
  }
  static std::string One(IXMLDOMDocument* document, const char16_t* xpath) {
    const auto texts = Texts(document, xpath);
    return texts.empty() ? "<none>" : platform::Utf16ToUtf8(texts.front());
  }
  // The names of the children of the root, each as "name" or, for a
  // Table element, "Table name action".
  static std::vector<std::string> Shape(IXMLDOMDocument* document) {
    std::vector<std::string> shape;
    ComPtr<IXMLDOMNodeList> nodes;
    if (!document ||
        document->selectNodes(Bstr(u"/Records/*").Get(), nodes.ReleaseAndGetAddressOf()) != S_OK)
      return shape;
    LONG count = 0;
    nodes->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> node;
      nodes->get_item(i, node.ReleaseAndGetAddressOf());
      Bstr name;
      node->get_nodeName(name.Out());
      std::string entry = platform::Utf16ToUtf8(name.View());
      if (name.View() == u"Table" || name.View() == u"Record") {
        ComPtr<IXMLDOMElement> element;
        node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf());
        for (const char16_t* attribute : {u"Table", u"name", u"action"}) {
          platform::Variant value;
          if (element && element->getAttribute(Bstr(attribute).Get(), value.Out()) == S_OK &&
              value.vt == VT_BSTR)
            entry += " " + platform::Utf16ToUtf8(
                               std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
        }
      }
      shape.push_back(entry);
    }
    return shape;
  }
  // The field names of the first Record of `table` in the document.
  static std::vector<std::string> Fields(IXMLDOMDocument* document, const std::u16string& table) {
    std::vector<std::string> names;
    ComPtr<IXMLDOMNodeList> nodes;
    const std::u16string xpath = u"/Records/Record[@Table='" + table + u"'][1]/*";
    if (!document ||
        document->selectNodes(Bstr(xpath).Get(), nodes.ReleaseAndGetAddressOf()) != S_OK)
      return names;
    LONG count = 0;
    nodes->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> node;
      nodes->get_item(i, node.ReleaseAndGetAddressOf());
      Bstr name;
      node->get_nodeName(name.Out());
      names.push_back(platform::Utf16ToUtf8(name.View()));
    }
    return names;
  }
  // The recorded documents since the last Forget, parsed.
  std::vector<ComPtr<IXMLDOMDocument>> Sent() {
    std::vector<ComPtr<IXMLDOMDocument>> documents;
    for (const auto& text : Recorder().Documents()) {
      ComPtr<IXMLDOMDocument> document;
      EXPECT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), text.c_str()), S_OK);
      documents.push_back(document);
    }
    return documents;
  }
  // The first field of the statement's first record, read through the
  // component's Query; "<none>" when nothing matches.
  static std::string Value(const std::u16string& sql) {
    ComPtr<IXMLDOMDocument> answer;
    EXPECT_EQ(Client().QueryDocument(sql.c_str(), answer.ReleaseAndGetAddressOf()), S_OK);
    return One(answer.Get(), u"/Records/Record/*[1]");
  }
  static std::string Game(const char16_t* field, const char16_t* game) {
    return Value(u"SELECT " + std::u16string(field) + u" FROM FB_COMPETITIONS WHERE COMPID = " +
                 game);
  }

  ComPtr<IZanSportsDB> recorder_;
};

inline std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

}  // namespace nfl_pages_test
