// The property maps of the four table classes on small classes of this test
// that carry the members the maps name, on the persistence template (column,
// row) and on the object base (table, dataset); and the categories the core
// registers for the field.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CKiv2ObjectImpl.h"
#include "DataTableMaps.h"
#include "IZLXmlPersistImpl.h"
#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"

// The members a column and a row keep; the persistence template gives the rest.
template <class T>
class MapFixture : public platform::ComObjectRoot<T>, public IZLXmlPersistImpl<T> {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // The array is static, so the returned span stays valid after the call.
    static constexpr platform::InterfaceEntry map[] = {
        platform::ComObjectRoot<T>::template Interface<IZLXmlPersist>(),
        platform::ComObjectRoot<T>::template Interface<IPersistStreamInit>(),
        platform::ComObjectRoot<T>::template Interface<IPersistStream>(),
    };
    return map;
  }
  static const OLECHAR* XmlNamespace() noexcept { return kKiv2XmlNamespace; }
  // Hands out the address of the object's own lock, so two objects never wait for each other
  // through it.
  CRITICAL_SECTION* ObjectLock() noexcept { return &lock_; }

 protected:
  // The lock is ready before the derived class is constructed and is deleted after the derived
  // class is destroyed, so it covers the whole life of the members the map reads and writes.
  MapFixture() { InitializeCriticalSectionAndSpinCount(&lock_, 0); }
  ~MapFixture() { DeleteCriticalSection(&lock_); }

 private:
  CRITICAL_SECTION lock_;
};

// The map template is instantiated with this class and reaches the members by name, so `name_` and
// `width_` must keep their names and stay accessible to it.
class FixtureColumn : public MapFixture<FixtureColumn> {
 public:
  static const CLSID& XmlClsid() noexcept { return CLSID_CXColumn; }
  static const OLECHAR* XmlTagName() noexcept { return kColumnIdentity.elementName; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    return ColumnXmlPropMap<FixtureColumn>(count);
  }
  platform::Bstr name_;
  // The default shows up in the tests as width="100" and as the last four bytes of the stream, 64
  // 00 00 00.
  LONG width_ = 100;
};

class FixtureRow : public MapFixture<FixtureRow> {
 public:
  static const CLSID& XmlClsid() noexcept { return CLSID_CXRow; }
  static const OLECHAR* XmlTagName() noexcept { return kRowIdentity.elementName; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    return RowXmlPropMap<FixtureRow>(count);
  }
  LONG height_ = 20;
};

// Adds only the identity and the map. The members that the table map names come from the object
// base, so this class tests the two together.
class FixtureTable : public CKiv2ObjectImpl<FixtureTable, IKiv2Object, zl_typeinfo::CXTable> {
 public:
  static const CLSID& XmlClsid() noexcept { return CLSID_CXTable; }
  static const OLECHAR* XmlTagName() noexcept { return kTableIdentity.elementName; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    return TableXmlPropMap<FixtureTable>(count);
  }
};

class FixtureDataset
    : public CKiv2ObjectImpl<FixtureDataset, IKiv2Object, zl_typeinfo::CXDataset> {
 public:
  static const CLSID& XmlClsid() noexcept { return CLSID_CXDataset; }
  static const OLECHAR* XmlTagName() noexcept { return kDatasetIdentity.elementName; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept {
    return DatasetXmlPropMap<FixtureDataset>(count);
  }
};

namespace {

using platform::Bstr;
using platform::ComPtr;

template <class T>
ComPtr<IZLXmlPersist> Make() {
  platform::ComObject<T>* raw = nullptr;
  EXPECT_EQ(platform::ComObject<T>::CreateInstance(&raw), S_OK);
  ComPtr<IZLXmlPersist> object;
  // The cast picks one interface base to call through, as the class derives from several. The
  // reference that QueryInterface adds is the one handed to the caller.
  EXPECT_EQ(static_cast<IZLXmlPersist*>(raw)->QueryInterface(IID_IZLXmlPersist,
                                                            object.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return object;
}

std::string XmlOf(IZLXmlPersist* object) {
  Bstr xml;
  EXPECT_EQ(object->SaveXml(0, xml.Out()), S_OK);
  return platform::Utf16ToUtf8(xml.View());
}

// The page list is allocated for the caller, so it is copied into the vector first and then freed.
// A map without pages gives a count of zero and an empty vector.
std::vector<CLSID> Pages(const XmlPropMapEntry* map) {
  CAUUID pages{};
  EXPECT_EQ(GetXmlPropMapPages(map, &pages), S_OK);
  std::vector<CLSID> list(pages.pElems, pages.pElems + pages.cElems);
  CoTaskMemFree(pages.pElems);
  return list;
}

// A temporary registry, so that loading a table reads no one's categories.
class DataMaps : public platform::test::FreshRegistry {};

TEST_F(DataMaps, ColumnAndRowWriteTheirOwnPart) {
  ComPtr<IZLXmlPersist> column = Make<FixtureColumn>();
  // A new column writes its name even though it is empty, and the width with its default.
  EXPECT_EQ(XmlOf(column.Get()),
            "<Column xmlns=\"urn:schemas-zanovar-com:kiv2\" Name=\"\" width=\"100\"/>");
  ComPtr<IZLXmlPersist> row = Make<FixtureRow>();
  EXPECT_EQ(XmlOf(row.Get()), "<Row xmlns=\"urn:schemas-zanovar-com:kiv2\" height=\"20\"/>");

  // The stream form: the version word, the name, the width.
  ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(column->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IStream> stream;
  // TRUE lets the stream free its memory block with its last release, so the test has no handle to
  // clean up.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  STATSTG stat{};
  // STATFLAG_NONAME leaves out the name, which the caller would otherwise have to free. Only the
  // size is needed.
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  std::vector<unsigned char> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER start{};
  // Saving left the position at the end; without going back to the start the read would return no
  // bytes.
  ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
  ULONG read = 0;
  ASSERT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
  // Guards the two ranges below: four bytes from the front and four from the back must exist and
  // not overlap, with at least one byte for the name between them.
  ASSERT_GE(bytes.size(), 9u);
  // The version word is 0x00010000, stored with the low byte first.
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4),
            (std::vector<unsigned char>{0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(std::vector<unsigned char>(bytes.end() - 4, bytes.end()),
            (std::vector<unsigned char>{0x64, 0x00, 0x00, 0x00}));
}

TEST_F(DataMaps, LoadingKeepsWhatTheElementLacks) {
  ComPtr<IZLXmlPersist> column = Make<FixtureColumn>();
  ASSERT_EQ(column->LoadXml(0, Bstr(u"<Column Name=\"Away\" width=\"40\"/>").Get()), S_OK);
  // This element has no width, so the 40 from the first load stays while the name changes to Home.
  // Loading does not reset to the default of 100.
  ASSERT_EQ(column->LoadXml(0, Bstr(u"<Column Name=\"Home\"/>").Get()), S_OK);
  EXPECT_EQ(XmlOf(column.Get()),
            "<Column xmlns=\"urn:schemas-zanovar-com:kiv2\" Name=\"Home\" width=\"40\"/>");
  // Empty text is refused as a bad argument, while text that does not parse is a failure.
  EXPECT_EQ(column->LoadXml(0, Bstr(u"").Get()), E_INVALIDARG);
  EXPECT_EQ(column->LoadXml(0, Bstr(u"<Column").Get()), E_FAIL);

  ComPtr<IZLXmlPersist> table = Make<FixtureTable>();
  ComPtr<IZLAttributes> attributes;
  ASSERT_EQ(table->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf()), S_OK);
  // The attribute is set before a load whose element has no Attributes child; the count of 1
  // afterwards shows that the load did not clear it.
  ASSERT_EQ(attributes->SetAttribute(Bstr(u"Sport").Get(), platform::Variant(u"Hockey")), S_OK);
  ASSERT_EQ(table->LoadXml(0, Bstr(u"<Table Name=\"T\" Enabled=\"0\"/>").Get()), S_OK);
  LONG count = 0;
  EXPECT_EQ(attributes->AttributeCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  ComPtr<IKiv2Object> object;
  ASSERT_EQ(table->QueryInterface(IID_IKiv2Object, object.ReleaseAndGetVoidAddressOf()), S_OK);
  // Starts as true, so the false read below must have come from the object and hence from
  // Enabled="0".
  VARIANT_BOOL enabled = VARIANT_TRUE;
  EXPECT_EQ(object->get_Enabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_FALSE);
}

TEST_F(DataMaps, TableAndDatasetWriteTheObjectBaseThenTheirOwnRows) {
  ComPtr<IZLXmlPersist> table = Make<FixtureTable>();
  const std::string xml = XmlOf(table.Get());
  // An empty attribute collection writes no element at all.
  EXPECT_EQ(xml.find("<Attributes"), std::string::npos) << xml;
  std::vector<size_t> positions;
  // The leading space ties each match to the start of an attribute name, so a longer name with the
  // same ending does not count.
  for (const char* name : {" Name=", " ElementID=", " Order=", " Enabled=", " Persist=",
                           " LinkSource=\"\""})
    positions.push_back(xml.find(name));
  for (size_t i = 0; i < positions.size(); ++i) {
    ASSERT_NE(positions[i], std::string::npos) << i << ": " << xml;
    if (i > 0) {
      // Strictly rising positions prove the order: the rows of the object base come first and
      // LinkSource, the table's own, comes last.
      EXPECT_LT(positions[i - 1], positions[i]) << xml;
    }
  }
  const std::string dataset = XmlOf(Make<FixtureDataset>().Get());
  EXPECT_NE(dataset.find("<Dataset"), std::string::npos) << dataset;
  EXPECT_EQ(dataset.find("LinkSource"), std::string::npos) << dataset;
  EXPECT_NE(dataset.find(" Persist="), std::string::npos) << dataset;
}

TEST_F(DataMaps, PagesAndCounts) {
  ULONG count = 0;
  const std::vector<CLSID> column = Pages(ColumnXmlPropMap<FixtureColumn>(&count));
  // Three rows although the column writes two attributes, with one property page reported. The
  // row's map below counts one for its single height, so a closing entry is not part of the count.
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(column.size(), 1u);
  EXPECT_TRUE(IsEqualCLSID(column[0], CLSID_CPPColumn));
  const std::vector<CLSID> table = Pages(TableXmlPropMap<FixtureTable>(&count));
  EXPECT_EQ(count, 8u);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_TRUE(IsEqualCLSID(table[0], CLSID_CPPTable));
  EXPECT_TRUE(Pages(DatasetXmlPropMap<FixtureDataset>(&count)).empty());
  EXPECT_EQ(count, 6u);
  EXPECT_TRUE(Pages(RowXmlPropMap<FixtureRow>(&count)).empty());
  EXPECT_EQ(count, 1u);
}

TEST_F(DataMaps, ConcurrentFirstUseBuildsOneMap) {
  std::array<const XmlPropMapEntry*, 16> seen{};
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the array needs no lock. It is read after all threads
  // are joined.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = TableXmlPropMap<FixtureTable>(nullptr); });
  for (std::thread& thread : threads) thread.join();
  // Pointers are compared, not contents: two equal maps at different addresses would fail.
  for (const XmlPropMapEntry* map : seen) EXPECT_EQ(map, seen[0]);
  // Index 7 is the last of the table's eight rows, so the map was complete when it was handed out.
  EXPECT_EQ(std::u16string_view(seen[0][7].path), u"@LinkSource");
}

// The field registers under the data objects' categories with its type name.
class DataTableRegistration : public platform::test::FreshRegistry {};

// Gives nothing when the key is missing, has no default value, or holds one that is not a string,
// so a test can expect absence with nullopt.
std::optional<std::u16string> DefaultValue(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  char16_t buffer[256] = {};
  // The size is in bytes: 256 characters make 512. A longer value makes the query fail and comes
  // back as nullopt.
  DWORD bytes = sizeof buffer;
  DWORD type = 0;
  const LONG read =
      RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  // Closed before the result is examined, so both returns below leave no key open.
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::u16string(buffer);
}

std::u16string GuidText(REFGUID guid) {
  OLECHAR text[40] = {};
  // A GUID in braces takes 38 characters and the terminating null makes 39, so 40 are enough.
  StringFromGUID2(guid, text, 40);
  return text;
}

TEST_F(DataTableRegistration, FieldAndStyleRegisterAsSpecified) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
  // The field must be listed under both categories and the style under neither, although the same
  // module registers both classes.
  for (const CATID* category : {&CATID_Kiv2Object, &CATID_Kiv2ChildObject}) {
    EXPECT_EQ(DefaultValue(u"Component Categories\\" + GuidText(*category) + u"\\" +
                           GuidText(CLSID_CXField)),
              std::optional<std::u16string>(u"Field"));
    EXPECT_EQ(DefaultValue(u"Component Categories\\" + GuidText(*category) + u"\\" +
                           GuidText(CLSID_CXStyle)),
              std::nullopt);
  }
  EXPECT_EQ(DefaultValue(u"ZKiv2.Field.1"), std::optional<std::u16string>(u"CXField Object"));
  EXPECT_EQ(DefaultValue(u"ZKiv2.Style"), std::optional<std::u16string>(u"CXStyle Object"));
  // The name without a version points to the current one through CurVer.
  EXPECT_EQ(DefaultValue(u"ZKiv2.Style\\CurVer"), std::optional<std::u16string>(u"ZKiv2.Style.1"));
}

}  // namespace
