/*
 * Prepares the sports-database component for each test and turns its XML answers into values that
 * tests can compare. SetUp registers the two modules before creating db_, the object that the
 * schema, document and query helpers work on. The reading helpers share one path: Query returns
 * the answer text, LoadDocument parses it, and an XPath expression picks the wanted elements. A
 * schema has to be built before documents are applied, which BuildFixture takes care of. Helpers
 * that return a value record failures without stopping the test.
 */
#include "sportsdb_fixture.h"

#include <fstream>
#include <sstream>

#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"

namespace sportsdb_test {

// The base class goes first because the registrations need its fresh registry, and Create can
// resolve the ProgID only once the modules are registered. The final check stops a test from
// running with a null db_.
void SportsDb::SetUp() {
  FreshRegistry::SetUp();
  ASSERT_EQ(platform::test::RegisterModuleForTest(SPORTSDB_MODULE), S_OK);
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_MODULE), S_OK);
  db_ = Create();
  ASSERT_TRUE(db_);
}

// Reverses SetUp: db_ gives up its reference before the base class cleans up.
void SportsDb::TearDown() {
  db_.Reset();
  FreshRegistry::TearDown();
}

// Uses EXPECT because the ASSERT macros need a function returning void. On failure the pointer
// comes back null, which SetUp turns into a fatal failure.
ComPtr<IZanSportsDB> SportsDb::Create() {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"ZanSportsDatabase.ZanSportsDB", &clsid), S_OK);
  ComPtr<IZanSportsDB> db;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZanSportsDB,
                             db.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return db;
}

ComPtr<IXMLDOMDocument> SportsDb::LoadDocument(const std::u16string& xml) {
  ComPtr<IXMLDOMDocument> document;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IXMLDOMDocument, document.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The parse result is checked apart from the HRESULT, and the offending text is printed when it
  // is not well-formed XML.
  VARIANT_BOOL loaded = VARIANT_FALSE;
  EXPECT_EQ(document->loadXML(Bstr(xml).Get(), &loaded), S_OK);
  EXPECT_EQ(loaded, VARIANT_TRUE) << platform::Utf16ToUtf8(xml);
  return document;
}

std::u16string SportsDb::Data(const char* file) {
  // Binary mode keeps line endings as they are in the file. A file that cannot be opened is
  // reported by name and yields empty text.
  std::ifstream in(std::string(SPORTSDB_TEST_DATA) + "/" + file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  std::ostringstream text;
  text << in.rdbuf();
  return platform::Utf8ToUtf16(text.str());
}

HRESULT SportsDb::BuildSchema(IZanSportsDB* db, const std::u16string& schemaXml,
                              const char16_t* name) {
  ComPtr<IXMLDOMDocument> schema = LoadDocument(schemaXml);
  return db->Build(schema.Get(), Bstr(name).Get());
}

// The schema comes first because the documents fill its tables. Documents are applied in the order
// listed, and the first one that does not return S_OK ends the loop. An empty list leaves just the
// schema.
void SportsDb::BuildFixture(std::initializer_list<const char*> documents) {
  ASSERT_EQ(BuildSchema(db_.Get(), Data("schema.xml")), S_OK);
  for (const char* document : documents) {
    ASSERT_EQ(ApplyFile(document), S_OK) << document;
  }
}

HRESULT SportsDb::Apply(const std::u16string& text) { return db_->Apply(Bstr(text).Get()); }

std::u16string SportsDb::Query(const std::u16string& sql, HRESULT expected) {
  Bstr answer;
  EXPECT_EQ(db_->Query(Bstr(sql).Get(), answer.Out()), expected) << platform::Utf16ToUtf8(sql);
  return std::u16string(answer.View());
}

// For the name NAME the path is /Records/Record/NAME. A record without that element adds nothing,
// so the result can be shorter than the number of records and its positions need not match them.
std::vector<std::u16string> SportsDb::Column(const std::u16string& sql, const char16_t* name) {
  std::vector<std::u16string> values;
  ComPtr<IXMLDOMDocument> answer = LoadDocument(Query(sql));
  ComPtr<IXMLDOMNodeList> nodes;
  EXPECT_EQ(answer->selectNodes(Bstr(u"/Records/Record/" + std::u16string(name)).Get(),
                                nodes.ReleaseAndGetAddressOf()),
            S_OK);
  LONG count = 0;
  nodes->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> node;
    nodes->get_item(i, node.ReleaseAndGetAddressOf());
    Bstr text;
    node->get_text(text.Out());
    values.emplace_back(text.View());
  }
  return values;
}

std::vector<std::u16string> SportsDb::ElementNames(const std::u16string& sql) {
  std::vector<std::u16string> names;
  ComPtr<IXMLDOMDocument> answer = LoadDocument(Query(sql));
  ComPtr<IXMLDOMNodeList> nodes;
  // XPath counts from 1, so Record[1] is the first record, while get_item below counts from 0.
  // Names come in document order, and an answer without records gives an empty list.
  EXPECT_EQ(answer->selectNodes(Bstr(u"/Records/Record[1]/*").Get(),
                                nodes.ReleaseAndGetAddressOf()),
            S_OK);
  LONG count = 0;
  nodes->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> node;
    nodes->get_item(i, node.ReleaseAndGetAddressOf());
    Bstr name;
    node->get_nodeName(name.Out());
    names.emplace_back(name.View());
  }
  return names;
}

std::u16string SportsDb::Scalar(const std::u16string& sql) {
  ComPtr<IXMLDOMDocument> answer = LoadDocument(Query(sql));
  ComPtr<IXMLDOMNode> node;
  // selectSingleNode returns S_FALSE when nothing matches, which a FAILED test would let through
  // with a null node. The marker text keeps a missing record apart from an element that is present
  // but empty.
  if (answer->selectSingleNode(Bstr(u"/Records/Record[1]/*[1]").Get(),
                               node.ReleaseAndGetAddressOf()) != S_OK)
    return u"<none>";
  Bstr text;
  node->get_text(text.Out());
  return std::u16string(text.View());
}

std::map<std::string, long> SportsDb::RowCounts() {
  std::map<std::string, long> counts;
  for (const char* table : kFixtureTables) {
    const std::u16string count =
        Scalar(u"SELECT COUNT(*) AS N FROM " + platform::Utf8ToUtf16(table));
    counts[table] = std::stol(platform::Utf16ToUtf8(count));
  }
  return counts;
}

ComPtr<IZLCACommand> NewCommand(const std::u16string& text, const std::u16string& updateSql) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
  ComPtr<IZLCACommand> command;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                             command.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(command->put_CommandText(Bstr(text).Get()), S_OK);
  // An empty updateSql leaves the attribute unset, so the command then has no change query at all
  // instead of a blank one.
  if (!updateSql.empty()) {
    ComPtr<IZLAttributes> attributes;
    EXPECT_EQ(command->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf()),
              S_OK);
    platform::Variant value(updateSql.c_str());
    EXPECT_EQ(attributes->SetAttribute(Bstr(u"UpdateSql").Get(), value), S_OK);
  }
  return command;
}

}  // namespace sportsdb_test
