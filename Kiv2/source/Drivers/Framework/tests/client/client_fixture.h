// The framework tests' fixture: a fresh registry with the sports database
// and the Kiv2 module registered, a client of its own, and a forwarding
// database that records every statement the client sends.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "CSportsDBClient.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "../support/recording_database.h"

namespace driverframework_test {

using platform::Bstr;
using platform::ComPtr;

class Framework : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(SPORTSDB_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_MODULE), S_OK);
  }
  void TearDown() override {
    recorder_.Reset();
    FreshRegistry::TearDown();
  }

  // The client on a recording database over a new real one.
  void UseRecordingDatabase(CSportsDBClient& client) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZanSportsDatabase.ZanSportsDB", &clsid), S_OK);
    ComPtr<IZanSportsDB> real;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZanSportsDB,
                               real.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(platform::MakeComObject<RecordingDatabase>(&recorder_), S_OK);
    Recorder().SetReal(real.Get());
    ASSERT_EQ(client.AttachDatabase(recorder_.Get()), S_OK);
  }
  RecordingDatabase& Recorder() { return *static_cast<RecordingDatabase*>(recorder_.Get()); }

  // Schema 238 and the three seeds, as a driver's connect stores them.
  static void BuildStats(CSportsDBClient& client) {
    ComPtr<IXMLDOMDocument> schema;
    ASSERT_EQ(LoadXmlResource(238, "XML", schema.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(client.LoadSchema(schema.Get(), u"StatsSports"), S_OK);
    for (UINT seed : {240u, 216u, 237u}) {
      ComPtr<IXMLDOMDocument> document;
      ASSERT_EQ(LoadXmlResource(seed, "XML", document.ReleaseAndGetAddressOf()), S_OK);
      ASSERT_EQ(client.PersistDocument(document.Get()), S_OK) << seed;
    }
  }

  static HRESULT Store(CSportsDBClient& client, const std::u16string& xml) {
    ComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), xml.c_str()), S_OK);
    return client.PersistDocument(document.Get());
  }

  // The texts selected by `xpath` in `document`.
  static std::vector<std::u16string> Texts(IXMLDOMDocument* document, const char16_t* xpath) {
    std::vector<std::u16string> texts;
    ComPtr<IXMLDOMNodeList> nodes;
    if (document->selectNodes(Bstr(xpath).Get(), nodes.ReleaseAndGetAddressOf()) != S_OK)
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

  static std::u16string Count(CSportsDBClient& client, const std::u16string& sql) {
    ComPtr<IXMLDOMDocument> answer;
    EXPECT_EQ(client.QueryDocument(sql.c_str(), answer.ReleaseAndGetAddressOf()), S_OK);
    const auto texts = Texts(answer.Get(), u"/Records/Record/*[1]");
    return texts.empty() ? u"<none>" : texts.front();
  }

  ComPtr<IZanSportsDB> recorder_;
};

inline std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

}  // namespace driverframework_test
