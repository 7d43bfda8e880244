// The fixture of the sports-database tests: a fresh data root and registry
// per test with the sports-database and Kiv2 modules registered, a component
// object created by ProgID, and helpers over its answers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Kiv2.h"
#include "ZanSportsDatabase.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/xmldom.h"
#include "registry_support.h"

namespace sportsdb_test {

using platform::Bstr;
using platform::ComPtr;

// The tables of the fixture schema, in schema order.
inline const char* const kFixtureTables[] = {"LEAGUES", "TEAMS",   "BB_COMPETITIONS", "NEWS",
                                             "NEWUPDATE", "ROSTERS", "DIVISIONS"};

class SportsDb : public platform::test::FreshRegistry {
 protected:
  void SetUp() override;
  void TearDown() override;

  static ComPtr<IZanSportsDB> Create();
  static ComPtr<IXMLDOMDocument> LoadDocument(const std::u16string& xml);
  // A file of SportsDB/tests/data as UTF-16.
  static std::u16string Data(const char* file);

  HRESULT BuildSchema(IZanSportsDB* db, const std::u16string& schemaXml,
                      const char16_t* name = u"StatsSports");
  // Builds the fixture schema into db_ and stores the named documents.
  void BuildFixture(std::initializer_list<const char*> documents = {});
  HRESULT ApplyFile(const char* file) { return Apply(Data(file)); }
  HRESULT Apply(const std::u16string& text);
  // The answer text; fails the test when the status differs.
  std::u16string Query(const std::u16string& sql, HRESULT expected = S_OK);
  // The texts of element `name` of every record of the answer.
  std::vector<std::u16string> Column(const std::u16string& sql, const char16_t* name);
  // The element names of the first record.
  std::vector<std::u16string> ElementNames(const std::u16string& sql);
  // One value: the first element of the first record.
  std::u16string Scalar(const std::u16string& sql);
  // Rows of every fixture table.
  std::map<std::string, long> RowCounts();

  ComPtr<IZanSportsDB> db_;
};

// A ZKiv2.Command with the text and, when given, the element attribute
// "UpdateSql".
ComPtr<IZLCACommand> NewCommand(const std::u16string& text, const std::u16string& updateSql = {});

}  // namespace sportsdb_test
