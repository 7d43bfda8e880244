// Objects as whole XML files in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "PersistFixtures.h"
#include "XmlFiles.h"
#include "platform/bstr.h"
#include "platform/variant.h"
#include "test_support.h"

using fixtures::CLeaf;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr CLSID kLeafOnly[] = {fixtures::CLSID_TestLeaf};
// Admits the leaf's CLSID by name; the remaining fields stay empty, null and false.
constexpr CZLAllowedClasses kLeafSet{kLeafOnly, {}, nullptr, false};

// The returned pointer carries a reference, so NewLeaf(...).Get() used as an argument stays valid
// until the end of that full expression.
ComPtr<IUnknown> NewLeaf(const char16_t* label) {
  ComPtr<IZLXmlPersist> leaf;
  EXPECT_EQ(platform::MakeComObject<CLeaf>(&leaf), S_OK);
  fixtures::LeafOf(leaf.Get())->label = Bstr(label);
  return ComPtr<IUnknown>(leaf);
}

// Binary mode keeps line ends as written; text mode on Windows would turn "\r\n" into "\n" and
// break the check on the declaration.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

TEST(XmlFiles, SavedFileLoadsBackAndKeepsItsShape) {
  platform::test::TempDir temp;
  const std::u16string path = (temp / "leaf.xml").u16string();
  ASSERT_EQ(SaveObjectToXmlFile(NewLeaf(u"saved").Get(), path.c_str(), nullptr, TRUE, TRUE), S_OK);
  const std::string bytes = ReadAll(temp / "leaf.xml");
  // Searching backwards from position 0 can match there alone, so this is a prefix test.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\"?>\r\n", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("<Leaf clsid=\"{6A1B2C3D-0001-4E5F-8A9B-0C1D2E3F4A5B}\""), std::string::npos)
      << bytes;

  ComPtr<IUnknown> created;
  ASSERT_EQ(CreateObjectFromXmlFile(path.c_str(), created.ReleaseAndGetAddressOf(), TRUE, &kLeafSet),
            S_OK);
  EXPECT_EQ(fixtures::LeafOf(created.Get())->label, u"saved");

  // Starting from "before" makes "saved" proof that the load changed this existing object.
  ComPtr<IUnknown> loaded = NewLeaf(u"before");
  EXPECT_EQ(LoadObjectFromXmlFile(loaded.Get(), path.c_str(), u"/Leaf"), S_OK);
  EXPECT_EQ(fixtures::LeafOf(loaded.Get())->label, u"saved");
  // The file exists but its root is Leaf, so the path selects nothing: E_FAIL. A missing file
  // gives E_INVALIDARG instead.
  EXPECT_EQ(LoadObjectFromXmlFile(loaded.Get(), path.c_str(), u"/Other"), E_FAIL);
  const std::u16string missing = (temp / "missing.xml").u16string();
  EXPECT_EQ(LoadObjectFromXmlFile(loaded.Get(), missing.c_str(), u"/Leaf"), E_INVALIDARG);

  // A class outside the caller's set is refused before it exists.
  static constexpr CZLAllowedClasses kNone{};
  // This counter never goes down, so an equal value afterwards shows that no leaf was built even
  // briefly; a count of live instances would miss one made and destroyed.
  const int before = CLeaf::created;
  EXPECT_EQ(CreateObjectFromXmlFile(path.c_str(), created.ReleaseAndGetAddressOf(), TRUE, &kNone),
            E_ACCESSDENIED);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(CLeaf::created, before);

  // Without "clsid" there is nothing to create.
  ASSERT_EQ(SaveObjectToXmlFile(NewLeaf(u"x").Get(), path.c_str(), nullptr, FALSE, FALSE), S_OK);
  EXPECT_EQ(CreateObjectFromXmlFile(path.c_str(), created.ReleaseAndGetAddressOf(), TRUE, &kLeafSet),
            E_FAIL);
  EXPECT_EQ(created, nullptr);
}

TEST(XmlFiles, ChildListsCountOnlyWrittenChildren) {
  ComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(CreateXmlDocument(document.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IXMLDOMElement> root;
  ASSERT_EQ(document->createElement(Bstr(u"Root").Get(), root.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IXMLDOMNode> appended;
  document->appendChild(root.Get(), appended.ReleaseAndGetAddressOf());

  CZLHashMap<ComPtr<IUnknown>> children;
  EXPECT_EQ(SaveChildObjectsToXml(root.Get(), u"Items", FALSE, children), S_OK);
  ComPtr<IStream> plain;
  CreateStreamOnHGlobal(nullptr, TRUE, plain.ReleaseAndGetAddressOf());
  children.Set(u"a", NewLeaf(u"1"));
  // The keys hash to 97, 98 and 99, which are bins 12, 13 and 14 of 17, so the stream is visited
  // between the two leaves. Numbering by map position would give the leaves 0 and 2; counting
  // written children gives 0 and 1.
  children.Set(u"b", ComPtr<IUnknown>(plain));
  children.Set(u"c", NewLeaf(u"3"));
  EXPECT_EQ(SaveChildObjectsToXml(root.Get(), u"Items", FALSE, children), S_OK);
  Bstr xml;
  root->get_xml(xml.Out());
  // One container, replaced rather than added; positions skip the stream.
  EXPECT_EQ(xml.View().find(u"<Items/>"), std::u16string_view::npos);
  LONG lists = 0;
  ComPtr<IXMLDOMNodeList> nodes;
  root->selectNodes(Bstr(u"Items").Get(), nodes.ReleaseAndGetAddressOf());
  nodes->get_length(&lists);
  EXPECT_EQ(lists, 1);
  root->selectNodes(Bstr(u"Items/Leaf").Get(), nodes.ReleaseAndGetAddressOf());
  nodes->get_length(&lists);
  EXPECT_EQ(lists, 2);
  EXPECT_NE(xml.View().find(u"item-pos=\"0\""), std::u16string_view::npos);
  EXPECT_NE(xml.View().find(u"item-pos=\"1\""), std::u16string_view::npos);
  EXPECT_EQ(xml.View().find(u"item-pos=\"2\""), std::u16string_view::npos);
}
