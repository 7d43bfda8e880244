// The named-property store: its operations, its byte form and its XML form,
// on real memory streams, the platform's DOM and a temporary registry.
#include <gtest/gtest.h>

#include "CZLNamedPropertyStore.h"
#include "../store_table.h"
#include "../zls_test_support.h"

namespace {

using namespace zls_test;

constexpr char kGoldenMixed[] =
    "<Owner><NamedItems>"
    R"(<NamedItem itemindex="1" name="Speed" vt="3">5</NamedItem>)"
    R"(<NamedItem itemindex="2" name="Title" vt="8">a&amp;b</NamedItem>)"
    R"(<NamedItem itemindex="3" name="" vt="11">-1</NamedItem>)"
    R"(<NamedItem itemindex="4" name="Ratio" vt="5">0.25</NamedItem>)"
    R"(<NamedItem xmlns:dt="urn:schemas-microsoft-com:datatypes" itemindex="5" name="Bytes" )"
    R"(vt="8209" dt:dt="bin.base64" array-elemsize="1" array-elemcount="3">AQID</NamedItem>)"
    "</NamedItems></Owner>";

class DirectAccess : public StoreAccess {
 public:
  explicit DirectAccess(CZLNamedPropertyStore& store) : store_(store) {}
  HRESULT Get(VARIANT* key, VARIANT* value) override {
    return store_.AccessProperty(key, value, true);
  }
  HRESULT Put(VARIANT* key, const VARIANT& value) override {
    return store_.AccessProperty(key, const_cast<VARIANT*>(&value), false);
  }
  HRESULT SetCount(LONG count) override { return store_.SetItemCount(count); }
  LONG Count() override {
    LONG count = -1;
    store_.GetItemCount(&count);
    return count;
  }
  HRESULT Execute(BSTR name, VARIANT* parameter) override {
    return store_.ExecuteNamed(name, parameter);
  }

 private:
  CZLNamedPropertyStore& store_;
};

std::string ItemsOf(CZLNamedPropertyStore& store) {
  DirectAccess access(store);
  return Items(access);
}

TEST(NamedPropertyStore, OperationsFollowTheirScripts) {
  for (const StoreCase& row : StoreCases()) {
    CZLNamedPropertyStore store;
    DirectAccess access(store);
    EXPECT_EQ(row.run(access), row.expected) << row.script;
  }
}

TEST(NamedPropertyStore, NullKeyOrValueIsRefused) {
  CZLNamedPropertyStore store;
  Variant key(u"a");
  Variant value;
  EXPECT_EQ(store.AccessProperty(nullptr, &value, true), E_POINTER);
  EXPECT_EQ(store.AccessProperty(&key, nullptr, false), E_POINTER);
  EXPECT_EQ(store.Count(), 0);
}

TEST(NamedPropertyStore, NullStringKeyMatchesAnEmptyNameAndANewOneStaysNull) {
  CZLNamedPropertyStore store;
  Variant nullKey;
  nullKey.vt = VT_BSTR;
  nullKey.bstrVal = nullptr;
  Variant seven(7);
  ASSERT_EQ(store.AccessProperty(&nullKey, &seven, false), S_OK);
  ASSERT_EQ(store.Count(), 1);
  EXPECT_EQ(store.Item(0)->Name(), nullptr);
  // A later empty-name key finds the same item.
  Variant emptyKey(u"");
  Variant value;
  EXPECT_EQ(store.AccessProperty(&emptyKey, value.Out(), true), S_OK);
  EXPECT_EQ(Describe(value), "3:7");
}

// ---- Byte form -------------------------------------------------------------------------------

class StoreBytes : public Registered {};

TEST_F(StoreBytes, WritesTheGoldenBytes) {
  CZLNamedPropertyStore store;
  DirectAccess access(store);
  PutText(access, u"Speed", Variant(5));
  PutText(access, u"", Variant(true));
  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(store.SaveToStream(stream.Get()), S_OK);
  const std::vector<BYTE> expected = {
      0x02, 0x00, 0x00, 0x00,                                                        // count
      0x0C, 0x00, 0x00, 0x00, 0x53, 0x00, 0x70, 0x00, 0x65, 0x00, 0x65, 0x00, 0x64,  // "Speed"
      0x00, 0x00, 0x00,                                                              //
      0x03, 0x00, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00,                                // VT_I4 5
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00,                                            // ""
      0x0B, 0x00, 0x0B, 0x00, 0xFF, 0xFF,                                            // true
  };
  EXPECT_EQ(BytesOf(stream.Get()), expected);

  CZLNamedPropertyStore loaded;
  EXPECT_EQ(loaded.LoadFromStream(stream.Get()), S_OK);
  EXPECT_EQ(ItemsOf(loaded), "Speed=3:5|=11:-1");
}

TEST_F(StoreBytes, NullNameWritesCountZeroAndReloadsNull) {
  CZLNamedPropertyStore store;
  Variant key;
  key.bstrVal = nullptr;
  key.vt = VT_BSTR;
  Variant value(u"v");
  ASSERT_EQ(store.PutItem(&key, value), S_OK);
  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(store.SaveToStream(stream.Get()), S_OK);
  const std::vector<BYTE> bytes = BytesOf(stream.Get());
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 4, bytes.begin() + 8), (std::vector<BYTE>{0, 0, 0, 0}));

  CZLNamedPropertyStore loaded;
  ASSERT_EQ(loaded.LoadFromStream(stream.Get()), S_OK);
  ASSERT_EQ(loaded.Count(), 1);
  EXPECT_EQ(loaded.Item(0)->Name(), nullptr);
  EXPECT_EQ(Describe(loaded.Item(0)->Value()), "8:v");
}

TEST_F(StoreBytes, KeepsEveryItemAndPositionOnReload) {
  struct Case {
    const char* store;
    std::function<void(StoreAccess&)> fill;
    std::string items;
  } cases[] = {
      {"a, (empty), (empty), b",
       [](StoreAccess& s) {
         PutText(s, u"a", Variant(1));
         PutAt(s, 1, Variant(2));
         PutAt(s, 2, Variant(3));
         PutText(s, u"b", Variant(4));
       },
       "a=3:1|=3:2|=3:3|b=3:4"},
      {"201 items by position", [](StoreAccess& s) { PutAt(s, 200, Variant(9)); }, ""},
  };
  for (const Case& c : cases) {
    CZLNamedPropertyStore store;
    DirectAccess access(store);
    c.fill(access);
    ComPtr<IStream> stream = NewStream();
    ASSERT_EQ(store.SaveToStream(stream.Get()), S_OK) << c.store;
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    CZLNamedPropertyStore loaded;
    EXPECT_EQ(loaded.LoadFromStream(stream.Get()), S_OK) << c.store;
    EXPECT_EQ(loaded.Count(), store.Count()) << c.store;
    EXPECT_EQ(ItemsOf(loaded), ItemsOf(store)) << c.store;
    if (!c.items.empty()) {
      EXPECT_EQ(ItemsOf(loaded), c.items) << c.store;
    }
  }
}

TEST_F(StoreBytes, ACountTheBytesCannotHoldIsRefusedAndLeavesTheStoreEmpty) {
  std::vector<BYTE> bytes = {0x40, 0x42, 0x0F, 0x00};  // 1,000,000
  bytes.resize(14, 0);
  CZLNamedPropertyStore store;
  DirectAccess access(store);
  PutText(access, u"old", Variant(1));
  EXPECT_EQ(store.LoadFromStream(StreamOf(bytes).Get()), E_UNEXPECTED);
  EXPECT_EQ(store.Count(), 0);
}

TEST_F(StoreBytes, EveryStrictPrefixFails) {
  CZLNamedPropertyStore store;
  DirectAccess access(store);
  PutText(access, u"Speed", Variant(5));
  // Put before any unnamed item: a null key matches an empty name.
  Variant nullName;
  nullName.bstrVal = nullptr;
  nullName.vt = VT_BSTR;
  store.PutItem(&nullName, Variant(u"text"));
  PutAt(access, 2, Variant(true));
  PutText(access, u"Kiv2Object", NewFixture(CLSID_FixtureDriver));
  PutText(access, u"Last", Variant(2.5));
  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(store.SaveToStream(stream.Get()), S_OK);
  const std::vector<BYTE> bytes = BytesOf(stream.Get());

  for (size_t length = 0; length < bytes.size(); ++length) {
    CZLNamedPropertyStore loaded;
    const HRESULT hr =
        loaded.LoadFromStream(StreamOf({bytes.begin(), bytes.begin() + length}).Get());
    EXPECT_TRUE(FAILED(hr)) << "prefix of " << length << " bytes";
  }
  CZLNamedPropertyStore whole;
  EXPECT_EQ(whole.LoadFromStream(StreamOf(bytes).Get()), S_OK);
  EXPECT_EQ(ItemsOf(whole), "Speed=3:5|=8:text|=11:-1|Kiv2Object=9|Last=5:2.5");
}

TEST_F(StoreBytes, AnObjectOfARefusedClassKeepsItsPositionEmpty) {
  CZLNamedPropertyStore store;
  DirectAccess access(store);
  PutText(access, u"first", Variant(1));
  PutText(access, u"outsider", NewFixture(CLSID_FixtureOutsider));
  PutText(access, u"driver", NewFixture(CLSID_FixtureDriver));
  PutText(access, u"after", Variant(u"next"));
  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(store.SaveToStream(stream.Get()), S_OK);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);

  const auto before = Created();
  CZLNamedPropertyStore loaded;
  EXPECT_EQ(loaded.LoadFromStream(stream.Get()), S_OK);
  const auto after = Created();
  EXPECT_EQ(after.second - before.second, 0) << "the refused class was created";
  EXPECT_EQ(after.first - before.first, 1);
  EXPECT_EQ(ItemsOf(loaded), "first=3:1|outsider=0|driver=9|after=8:next");
}

// ---- XML form --------------------------------------------------------------------------------

class StoreXml : public Registered {};

TEST_F(StoreXml, AnEmptyStoreWritesNothing) {
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ComPtr<IXMLDOMElement> owner = NewElement(document.Get(), u"Owner");
  CZLNamedPropertyStore store;
  EXPECT_EQ(store.SaveToXml(owner.Get()), S_OK);
  EXPECT_EQ(XmlOf(owner.Get()), "<Owner/>");
}

TEST_F(StoreXml, LoadsItemsByTheirIndexes) {
  struct Case {
    const char* xml;
    HRESULT result;
    std::string items;
  } cases[] = {
      {R"(<O><NamedItems><NamedItem itemindex="3" name="x" vt="3">7</NamedItem></NamedItems></O>)",
       S_OK, "=3:0|=3:0|x=3:7"},
      {R"(<O><Other/></O>)", S_OK, ""},
      {R"(<O><NamedItems><NamedItem itemindex="1" name="a" vt="3">1</NamedItem>)"
       R"(<NamedItem itemindex="1" name="b" vt="8">two</NamedItem></NamedItems></O>)",
       S_OK, "b=8:two"},
      {R"(<O><NamedItems><NamedItem itemindex="0" name="zero" vt="3">1</NamedItem>)"
       R"(<NamedItem itemindex="abc" name="abc" vt="3">1</NamedItem>)"
       R"(<NamedItem itemindex="70000" name="far" vt="3">1</NamedItem>)"
       R"(<NamedItem itemindex="2" name="kept" vt="3">2</NamedItem></NamedItems></O>)",
       S_OK, "=3:0|kept=3:2"},
      {R"(<O><NamedItems><NamedItem itemindex="1" vt="3">4</NamedItem></NamedItems></O>)", S_OK,
       "=3:4"},
      // Text that does not convert to its type is kept unread, as is an
      // item without a type.
      {R"(<O><NamedItems><NamedItem itemindex="1" name="nt" vt="3">abc</NamedItem>)"
       R"(<NamedItem itemindex="2" name="novt">5</NamedItem></NamedItems></O>)",
       S_OK, ""},
  };
  for (const Case& c : cases) {
    CZLNamedPropertyStore store;
    DirectAccess access(store);
    PutText(access, u"stale", Variant(1));
    EXPECT_EQ(store.LoadFromXml(Parse(c.xml).Get()), c.result) << c.xml;
    EXPECT_EQ(ItemsOf(store), c.items) << c.xml;
  }
}

TEST_F(StoreXml, MixedItemsWriteTheGoldenTextAndReloadTheSame) {
  CZLNamedPropertyStore store;
  DirectAccess access(store);
  PutText(access, u"Speed", Variant(5));
  PutText(access, u"Title", Variant(u"a&b"));
  PutAt(access, 2, Variant(true));
  PutText(access, u"Ratio", Variant(0.25));
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
  for (BYTE i = 0; i < 3; ++i) static_cast<BYTE*>(bytes->pvData)[i] = static_cast<BYTE>(i + 1);
  Variant array;
  array.vt = VT_ARRAY | VT_UI1;
  array.parray = bytes;
  PutText(access, u"Bytes", array);

  ComPtr<IXMLDOMDocument> document = NewDocument();
  ComPtr<IXMLDOMElement> owner = NewElement(document.Get(), u"Owner");
  ASSERT_EQ(store.SaveToXml(owner.Get()), S_OK);
  EXPECT_EQ(XmlOf(owner.Get()), kGoldenMixed);

  CZLNamedPropertyStore loaded;
  ASSERT_EQ(loaded.LoadFromXml(Parse(XmlOf(owner.Get())).Get()), S_OK);
  EXPECT_EQ(ItemsOf(loaded), ItemsOf(store));
  ASSERT_EQ(loaded.Count(), 5);
  const VARIANT& reloaded = loaded.Item(4)->Value();
  ASSERT_EQ(reloaded.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(reloaded.parray->pvData),
                              static_cast<BYTE*>(reloaded.parray->pvData) + 3),
            (std::vector<BYTE>{1, 2, 3}));
}

TEST_F(StoreXml, AValueThatCannotBeWrittenFailsTheWholeSave) {
  CZLNamedPropertyStore store;
  DirectAccess access(store);
  PutText(access, u"ok", Variant(1));
  Variant strings;
  strings.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  strings.vt = VT_ARRAY | VT_BSTR;
  PutText(access, u"strings", strings);
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ComPtr<IXMLDOMElement> owner = NewElement(document.Get(), u"Owner");
  EXPECT_EQ(store.SaveToXml(owner.Get()), E_INVALIDARG);
  EXPECT_EQ(XmlOf(owner.Get()), "<Owner/>");
}

TEST_F(StoreXml, ObjectsComeBackOnlyFromTheAllowedSet) {
  const std::string xml =
      "<O><NamedItems>"
      "<NamedItem itemindex=\"1\" name=\"d\" vt=\"9\" clsid=\"{7B2E4C10-5A61-4D0E-9E2B-1F3A5C7D9E01}\"/>"
      "<NamedItem itemindex=\"2\" name=\"o\" vt=\"9\" clsid=\"{7B2E4C10-5A61-4D0E-9E2B-1F3A5C7D9E02}\"/>"
      "</NamedItems></O>";
  const auto before = Created();
  CZLNamedPropertyStore store;
  EXPECT_EQ(store.LoadFromXml(Parse(xml).Get()), S_OK);
  const auto after = Created();
  EXPECT_EQ(ItemsOf(store), "d=9");
  EXPECT_EQ(after.first - before.first, 1);
  EXPECT_EQ(after.second - before.second, 0);
}

}  // namespace
