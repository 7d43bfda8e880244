// The dataset of the core module, with the data-table fixture registered on
// a temporary registry and "ZKiv2.StoredProc" naming the fixture's stand-in:
// its child classes, its own answers, its XML, file and stream forms with
// tables inside, the classes a file may make it create, its registration,
// and a dataset held and saved by the driver manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DataTableFixture.h"
#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "registry_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

// Sets type and value by hand, so the variant is exactly VT_I4. It serves both as a cell's value
// and as a column index.
Variant I4(LONG value) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

Variant Text(const char16_t* text) {
  Variant v;
  v.vt = VT_BSTR;
  // The variant owns the new string and frees it when it is cleared or destroyed.
  v.bstrVal = SysAllocString(text);
  return v;
}

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps the line ends as they are on disk, since the tests compare bytes and look
  // for "\r\n". A file that cannot be opened gives an empty string and no error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::u16string GuidText(REFGUID guid) {
  OLECHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Any failure to open the key counts as absent, not just a missing key.
bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// The answer is nullopt for a missing key, a missing default value, a type other than REG_SZ or
// text that does not fit the buffer. An empty string therefore means that the value exists and is
// empty.
std::optional<std::u16string> DefaultValue(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  char16_t buffer[256] = {};
  DWORD bytes = sizeof buffer;
  DWORD type = 0;
  const LONG read =
      RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::u16string(buffer);
}

// The iid must be the one of Q, as nothing here ties the two together. A null object gives a null
// pointer without a test failure; a refused interface is recorded as a failure.
template <class Q>
ComPtr<Q> As(IUnknown* object, REFIID iid) {
  ComPtr<Q> result;
  if (object) {
    EXPECT_EQ(object->QueryInterface(iid, result.ReleaseAndGetVoidAddressOf()), S_OK);
  }
  return result;
}

std::string NameOf(IUnknown* object) {
  Bstr name;
  ComPtr<IZLBindContext> context = As<IZLBindContext>(object, IID_IZLBindContext);
  if (context) {
    EXPECT_EQ(context->get_Name(name.Out()), S_OK);
  }
  return platform::Utf16ToUtf8(name.View());
}

std::string ColumnName(IKiv2Column* column) {
  Bstr name;
  EXPECT_EQ(column->get_Name(name.Out()), S_OK);
  return platform::Utf16ToUtf8(name.View());
}

class Dataset : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    // The temporary registry has to be in place first, because everything registered below is
    // written to HKEY_CLASSES_ROOT.
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_DATATABLE_FIXTURE), S_OK);
    // The stored procedure's ProgID names the fixture's stand-in, whether or
    // not the core registers a class of its own under it.
    HKEY key = nullptr;
    // Opens the key if the core has already made it and creates it otherwise. It comes after both
    // registrations so that this value is the one that stays.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, u"ZKiv2.StoredProc\\CLSID", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string clsid = GuidText(CLSID_CFixtureStoredProc);
    // The length is in bytes and includes the terminating null: 38 characters plus one, times two,
    // is 78.
    ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                            static_cast<DWORD>((clsid.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Where the driver manager's files are expected, below the fixture's home folder and not the
  // user's own.
  fs::path ConfigFolder() const { return Home() / "ProgramData" / "Zanovar" / "common" / "kiv2"; }

  static ComPtr<IKiv2Driver> NewDataset(const char16_t* name) {
    CLSID clsid{};
    // The class is looked up by its ProgID and then compared with the known CLSID, so each test
    // that makes a dataset also checks this registration.
    EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.Dataset", &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CXDataset));
    ComPtr<IKiv2Driver> dataset;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2Driver,
                               dataset.ReleaseAndGetVoidAddressOf()),
              S_OK);
    if (dataset) {
      EXPECT_EQ(dataset->put_Name(Bstr(name).Get()), S_OK);
      // A fixed ID keeps a generated one, different on each run, out of the file that is compared
      // with the golden copy.
      EXPECT_EQ(dataset->put_ID(Text(u"{0B5E1F00-0000-4000-8000-00000000DA7A}")), S_OK);
    }
    return dataset;
  }

  // A table named `name` with two columns and one row of two values.
  static ComPtr<IKiv2Table> NewTable(const char16_t* name, LONG first) {
    ComPtr<IKiv2Table> table;
    EXPECT_EQ(CoCreateInstance(CLSID_CXTable, nullptr, CLSCTX_ALL, IID_IKiv2Table,
                               table.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(table->put_Name(Bstr(name).Get()), S_OK);
    // Every table made here gets the same ID, so the tests tell tables apart by name.
    EXPECT_EQ(table->put_ID(Text(u"{0B5E1F00-0000-4000-8000-00000000AB01}")), S_OK);
    for (const char16_t* column : {u"Home", u"Away"}) {
      ComPtr<IKiv2Column> created;
      EXPECT_EQ(table->CreateColumn(created.ReleaseAndGetAddressOf()), S_OK);
      EXPECT_EQ(created->put_Name(Bstr(column).Get()), S_OK);
      LONG count = 0;
      table->get_ColumnCount(&count);
      // The current count is the position after the last column, so each column is appended: Home
      // at 0, Away at 1.
      EXPECT_EQ(table->InsertColumn(count, created.Get()), S_OK);
    }
    ComPtr<IKiv2Row> row;
    // The row is made after the columns, so that both cells can be set by column name in row 0.
    EXPECT_EQ(table->CreateRow(row.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(table->AddRow(row.Get()), S_OK);
    // With first = 3 the row holds 3 under Home and 4 under Away, which Tables() later writes as
    // "3,4".
    EXPECT_EQ(table->SetValue(Text(u"Home"), 0, I4(first)), S_OK);
    EXPECT_EQ(table->SetValue(Text(u"Away"), 0, I4(first + 1)), S_OK);
    return table;
  }

  static ComPtr<IKiv2Driver> DatasetWithTwoTables() {
    ComPtr<IKiv2Driver> dataset = NewDataset(u"Data");
    // The tables differ in name and values, so a form that mixed them up or loaded one twice would
    // show in the text.
    EXPECT_EQ(dataset->AddChild(NewTable(u"League", 3).Get()), S_OK);
    EXPECT_EQ(dataset->AddChild(NewTable(u"Cup", 7).Get()), S_OK);
    return dataset;
  }

  // The tables below `parent` as "name:Home,Away:a,b", sorted by name; each
  // has `parent` as its parent.
  static std::vector<std::string> Tables(IZLBindContext* parent) {
    std::vector<std::string> tables;
    ComPtr<IZLBindContext> child;
    HRESULT hr = parent->get_FirstChild(child.ReleaseAndGetAddressOf());
    // Stops at the first answer other than S_OK or at a null child, so a success code such as
    // S_FALSE ends the walk too.
    while (hr == S_OK && child) {
      ComPtr<IZLBindContext> parentOf;
      child->get_Parent(parentOf.ReleaseAndGetAddressOf());
      // Compares COM identity, since two interface pointers to the same object need not be equal.
      EXPECT_TRUE(platform::IsSameObject(parentOf.Get(), parent));
      std::string text = NameOf(child.Get()) + ":";
      ComPtr<IKiv2Table> table;
      if (SUCCEEDED(child->QueryInterface(IID_IKiv2Table, table.ReleaseAndGetVoidAddressOf()))) {
        LONG columns = 0;
        table->get_ColumnCount(&columns);
        for (LONG c = 0; c < columns; ++c) {
          ComPtr<IKiv2Column> column;
          table->get_Column(I4(c), column.ReleaseAndGetAddressOf());
          // A column that cannot be fetched is written as "-", so it shows up in the comparison
          // and is not skipped.
          text += (c ? "," : "") + (column ? ColumnName(column.Get()) : "-");
        }
        text += ":";
        for (LONG c = 0; c < columns; ++c) {
          ComPtr<IKiv2Field> field;
          // Only row 0 is read. A table without rows, or a cell that is not VT_I4, gives "?", as
          // in "T:Home:?".
          table->get_Field(I4(c), 0, field.ReleaseAndGetAddressOf());
          Variant data;
          if (field) field->get_Data(data.Out());
          text += (c ? "," : "") + (data.vt == VT_I4 ? std::to_string(data.lVal) : "?");
        }
      }
      tables.push_back(text);
      // The next child goes into a pointer of its own because the current one is still the
      // argument of the call; reusing `child` for the output would release it first.
      ComPtr<IZLBindContext> next;
      hr = parent->get_NextChild(child.Get(), next.ReleaseAndGetAddressOf());
      child = std::move(next);
    }
    // Sorted so that the comparison does not depend on the order of the children. Positions are
    // checked separately through item-pos.
    std::sort(tables.begin(), tables.end());
    return tables;
  }

  static const std::vector<std::string>& TwoTables() {
    // In sorted order, so Cup comes first although League is added first.
    static const std::vector<std::string> tables = {"Cup:Home,Away:7,8", "League:Home,Away:3,4"};
    return tables;
  }

  static HRESULT SaveFile(IUnknown* object, const fs::path& path) {
    // TRUE asks the object to remember the path as its current file, which CurrentFile() then
    // reads.
    return As<IPersistFile>(object, IID_IPersistFile)
        ->Save(platform::Utf8ToUtf16(path.string()).c_str(), TRUE);
  }
  static HRESULT LoadFile(IUnknown* object, const fs::path& path) {
    return As<IPersistFile>(object, IID_IPersistFile)
        ->Load(platform::Utf8ToUtf16(path.string()).c_str(), 0);
  }
  static std::u16string CurrentFile(IUnknown* object) {
    LPOLESTR name = nullptr;
    // S_OK is expected even when there is no current file; that case shows as an empty string. The
    // name is allocated for the caller, so it is copied and then freed.
    EXPECT_EQ(As<IPersistFile>(object, IID_IPersistFile)->GetCurFile(&name), S_OK);
    std::u16string result = name ? name : u"";
    CoTaskMemFree(name);
    return result;
  }

  // The document goes back to the caller along with its root element, so that the caller can keep
  // it alive while working on the element.
  static ComPtr<IXMLDOMElement> NewElement(const char16_t* xml,
                                           ComPtr<IXMLDOMDocument2>& document) {
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2,
                               document.ReleaseAndGetVoidAddressOf()),
              S_OK);
    VARIANT_BOOL parsed = VARIANT_FALSE;
    EXPECT_EQ(document->loadXML(Bstr(xml).Get(), &parsed), S_OK);
    ComPtr<IXMLDOMElement> root;
    EXPECT_EQ(document->get_documentElement(root.ReleaseAndGetAddressOf()), S_OK);
    return root;
  }

  static LONG Count(IXMLDOMNode* node, const char16_t* xpath) {
    ComPtr<IXMLDOMNodeList> nodes;
    // Any success code will do, because some queries are expected to match nothing, such as the
    // one for Attributes. The path is relative to the node.
    EXPECT_TRUE(SUCCEEDED(node->selectNodes(Bstr(xpath).Get(), nodes.ReleaseAndGetAddressOf())))
        << platform::Utf16ToUtf8(xpath);
    LONG length = 0;
    if (nodes) nodes->get_length(&length);
    return length;
  }

  // The count is read from an instance made for the purpose, which is itself counted. Two calls
  // with nothing created in between thus differ by one. Without an instance the answer is -1.
  static LONG CountedCreated() {
    ComPtr<ICountedChild> probe;
    EXPECT_EQ(CoCreateInstance(CLSID_CCountedChild, nullptr, CLSCTX_ALL, IID_ICountedChild,
                               probe.ReleaseAndGetVoidAddressOf()),
              S_OK);
    LONG created = -1;
    if (probe) probe->get_InstancesCreated(&created);
    return created;
  }
};

TEST_F(Dataset, ChildTypesAreTheTableAndTheStoredProcedure) {
  ComPtr<IKiv2Driver> dataset = NewDataset(u"Data");
  ComPtr<IZLBindContextPrivate> inner =
      As<IZLBindContextPrivate>(dataset.Get(), IID_IZLBindContextPrivate);
  CAUUID first{};
  CAUUID second{};
  ASSERT_EQ(inner->GetChildTypes(&first), S_OK);
  ASSERT_EQ(inner->GetChildTypes(&second), S_OK);
  ASSERT_EQ(first.cElems, 2u);
  EXPECT_NE(first.pElems, second.pElems);  // built anew on every call
  EXPECT_TRUE(IsEqualCLSID(first.pElems[0], CLSID_CXTable));
  EXPECT_TRUE(IsEqualCLSID(first.pElems[1], CLSID_CFixtureStoredProc));
  // Each call hands over its own array, so each is freed separately.
  CoTaskMemFree(first.pElems);
  CoTaskMemFree(second.pElems);

  ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u"ZKiv2.StoredProc"), ERROR_SUCCESS);
  CAUUID without{};
  ASSERT_EQ(inner->GetChildTypes(&without), S_OK);
  // An unregistered stored procedure does not shorten the list: its place is kept and holds
  // CLSID_NULL, so the table stays at index 0.
  ASSERT_EQ(without.cElems, 2u);
  EXPECT_TRUE(IsEqualCLSID(without.pElems[0], CLSID_CXTable));
  EXPECT_TRUE(IsEqualCLSID(without.pElems[1], CLSID_NULL));
  CoTaskMemFree(without.pElems);
  EXPECT_EQ(inner->GetChildTypes(nullptr), E_POINTER);
}

TEST_F(Dataset, OwnAnswers) {
  ComPtr<IKiv2Driver> dataset = NewDataset(u"Data");
  Bstr text;
  ASSERT_EQ(dataset->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Dataset");
  ASSERT_EQ(dataset->get_TypeDescription(text.Out()), S_OK);
  // The type name and the description are fixed texts, independent of the name "Data" given to
  // this dataset.
  EXPECT_EQ(text.View(), u"Dataset for table and data management");
  ComPtr<IPictureDisp> picture;
  EXPECT_EQ(dataset->get_TypeImage(picture.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(picture);

  ComPtr<IZLFileType> type = As<IZLFileType>(dataset.Get(), IID_IZLFileType);
  ASSERT_EQ(type->GetFilePattern(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"xdst");
  ASSERT_EQ(type->GetDefaultExtension(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"xdst");
  ASSERT_EQ(type->GetFilterText(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Dataset Files (*.xdst)|*.xdst||");
  EXPECT_EQ(type->Reserved1(), E_NOTIMPL);
  EXPECT_EQ(type->Reserved2(), E_NOTIMPL);
  // Case does not matter and the folder is ignored. The bare "xdst" counts as well, so no dot is
  // required, but the text must end there: "a.xdst.bak" is answered with S_FALSE, which is a "no"
  // and not an error.
  const std::vector<std::pair<const char16_t*, HRESULT>> paths = {
      {u"D.XDST", S_OK}, {u"/data/games.Xdst", S_OK}, {u"xdst", S_OK},       {u"games.xdst", S_OK},
      {u"a.xtbl", S_FALSE},       {u"a.xdst.bak", S_FALSE},
  };
  for (const auto& [path, expected] : paths)
    EXPECT_EQ(type->IsFileOfType(Bstr(path).Get()), expected) << platform::Utf16ToUtf8(path);

  // The driver information is set to null, whatever the output held.
  BSTR info = SysAllocString(u"caller's");
  // The method overwrites the pointer without freeing the old string, so a second copy of the
  // pointer is kept to free it here.
  BSTR held = info;
  EXPECT_EQ(dataset->GetDriverInfo(&info), S_OK);
  EXPECT_EQ(info, nullptr);
  SysFreeString(held);

  ComPtr<IZLBindContext> child;
  EXPECT_EQ(dataset->CreateChild(child.ReleaseAndGetAddressOf()), E_NOTIMPL);
  // An unsupported call must leave the output null, not just return the error.
  EXPECT_FALSE(child);
  ComPtr<IZLCASchema> schema;
  EXPECT_EQ(dataset->GetSchema(nullptr, schema.ReleaseAndGetAddressOf()), E_NOTIMPL);
  LONG cookie = 0;
  EXPECT_EQ(dataset->AdviseQuery(nullptr, &cookie), E_NOTIMPL);
  EXPECT_EQ(dataset->UnadviseQuery(1), E_NOTIMPL);
  CAUUID pages{};
  EXPECT_EQ(As<IKiv2CommandPages>(dataset.Get(), IID_IKiv2CommandPages)
                ->GetCommandPages(nullptr, &pages),
            E_NOTIMPL);
  ASSERT_EQ(As<ISpecifyPropertyPages>(dataset.Get(), IID_ISpecifyPropertyPages)->GetPages(&pages),
            S_OK);
  // Property pages are supported but there are none, so the call succeeds with an empty list,
  // unlike the command pages above.
  EXPECT_EQ(pages.cElems, 0u);
  CoTaskMemFree(pages.pElems);

  // The dataset is its own link, also with a link source and a parent.
  ComPtr<IKiv2Driver> parent = NewDataset(u"Outer");
  ASSERT_EQ(parent->AddChild(dataset.Get()), S_OK);
  // The link source names the parent, which could be taken for a target; ResolveLink must answer
  // with the dataset itself all the same.
  ASSERT_EQ(dataset->put_LinkSource(Bstr(u"Outer").Get()), S_OK);
  ComPtr<IKiv2Object> resolved;
  ASSERT_EQ(dataset->ResolveLink(resolved.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(platform::IsSameObject(resolved.Get(), dataset.Get()));
  // Takes the dataset out of its parent again before the pointers are released.
  parent->RemoveAllChildren();
}

TEST_F(Dataset, NewDatasetFileIsGolden) {
  ComPtr<IKiv2Driver> dataset = NewDataset(u"Data");
  const fs::path saved = Home() / "new_dataset.xdst";
  ASSERT_EQ(SaveFile(dataset.Get(), saved), S_OK);
  const std::string golden = ReadFile(fs::path(DATASET_GOLDEN_DIR) / "new_dataset.xdst");
  // ReadFile gives an empty string for a missing file, so without this check a missing golden file
  // and a failed save would compare as equal.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(ReadFile(saved), golden);
  // A successful save makes the path the current file; the failed load below must clear it again.
  EXPECT_EQ(CurrentFile(dataset.Get()), platform::Utf8ToUtf16(saved.string()));

  // A path that does not exist: E_INVALIDARG, and no current file.
  EXPECT_EQ(LoadFile(dataset.Get(), Home() / "missing.xdst"), E_INVALIDARG);
  EXPECT_EQ(CurrentFile(dataset.Get()), u"");
  // A document without "Dataset".
  std::ofstream(Home() / "other.xdst", std::ios::binary) << "<?xml version=\"1.0\"?><Table/>";
  // The text is well-formed XML, so this is a different failure from the missing file: E_FAIL, not
  // E_INVALIDARG.
  EXPECT_EQ(LoadFile(dataset.Get(), Home() / "other.xdst"), E_FAIL);
}

TEST_F(Dataset, TablesInsideTheXmlFileAndStreamForms) {
  ComPtr<IKiv2Driver> dataset = DatasetWithTwoTables();
  ComPtr<IXMLDOMDocument2> document;
  ComPtr<IXMLDOMElement> root = NewElement(u"<Dataset/>", document);
  ComPtr<IZLXmlPersist> persist = As<IZLXmlPersist>(dataset.Get(), IID_IZLXmlPersist);
  ASSERT_EQ(persist->Save(0, root.Get()), S_OK);
  // The second save into the same element must replace the first. If it appended, the counts below
  // would be two Objects or four tables.
  ASSERT_EQ(persist->Save(0, root.Get()), S_OK);
  EXPECT_EQ(Count(root.Get(), u"Objects"), 1);
  EXPECT_EQ(Count(root.Get(), u"Attributes"), 0);
  EXPECT_EQ(Count(root.Get(), u"Objects/Table"), 2);
  // Positions start at 0 and each is used once, so both tables keep their own place.
  EXPECT_EQ(Count(root.Get(), u"Objects/Table[@item-pos='0']"), 1);
  EXPECT_EQ(Count(root.Get(), u"Objects/Table[@item-pos='1']"), 1);
  EXPECT_EQ(Count(root.Get(), u"Objects/Table[@clsid='{6171FF68-9A30-11D7-BAF1-0020ED33F64B}']"),
            2);

  // Starts with another name, so reading "Data" afterwards shows that the load replaced it.
  ComPtr<IKiv2Driver> fromXml = NewDataset(u"Other");
  ASSERT_EQ(As<IZLXmlPersist>(fromXml.Get(), IID_IZLXmlPersist)->Load(0, root.Get()), S_OK);
  EXPECT_EQ(NameOf(fromXml.Get()), "Data");
  EXPECT_EQ(Tables(fromXml.Get()), TwoTables());

  const fs::path file = Home() / "games.xdst";
  ASSERT_EQ(SaveFile(dataset.Get(), file), S_OK);
  // Each form is loaded into a new dataset, so tables left by an earlier load cannot make this one
  // pass.
  ComPtr<IKiv2Driver> fromFile = NewDataset(u"Other");
  ASSERT_EQ(LoadFile(fromFile.Get(), file), S_OK);
  EXPECT_EQ(Tables(fromFile.Get()), TwoTables());

  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(As<IPersistStreamInit>(dataset.Get(), IID_IPersistStreamInit)->Save(stream.Get(), TRUE),
            S_OK);
  LARGE_INTEGER zero{};
  // The save left the position at the end of the stream, and loading reads from the current
  // position.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ComPtr<IKiv2Driver> fromStream = NewDataset(u"Other");
  ASSERT_EQ(As<IPersistStreamInit>(fromStream.Get(), IID_IPersistStreamInit)->Load(stream.Get()),
            S_OK);
  EXPECT_EQ(Tables(fromStream.Get()), TwoTables());

  ComPtr<IZLBindContext> clone;
  ASSERT_EQ(dataset->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  // The clone has the tables as its own children: Tables() also checks that each names the clone
  // as its parent.
  EXPECT_EQ(Tables(clone.Get()), TwoTables());
}

TEST_F(Dataset, FilesCreateOnlyTablesAndStoredProcedures) {
  // Taken before anything is loaded, as the starting point for counting instances of the class
  // that the file must not create.
  const LONG countedBefore = CountedCreated();
  ComPtr<IXMLDOMDocument2> document;
  // Four children: a registered class that is not a child type, a table, the stored procedure and
  // one with an all-zero class id. Just the second and third may be created.
  ComPtr<IXMLDOMElement> root = NewElement(
      u"<Dataset Name='D'><Objects>"
      u"<Counted Name='Intruder' item-pos='0' clsid='{3C7E5A10-51B2-4C8E-9D41-7A0F2B6C1E13}'/>"
      u"<Table Name='T' item-pos='1' clsid='{6171FF68-9A30-11D7-BAF1-0020ED33F64B}'>"
      u"<Columns><Column item-pos='0' Name='Home'/></Columns></Table>"
      u"<StoredProc Name='P' item-pos='2' clsid='{3C7E5A10-51B2-4C8E-9D41-7A0F2B6C1E12}'/>"
      u"<Nothing Name='Z' item-pos='3' clsid='{00000000-0000-0000-0000-000000000000}'/>"
      u"</Objects></Dataset>",
      document);
  ComPtr<IKiv2Driver> dataset = NewDataset(u"Data");
  ASSERT_EQ(As<IZLXmlPersist>(dataset.Get(), IID_IZLXmlPersist)->Load(0, root.Get()), S_OK);
  // The other two are left out without failing the load. "P:" has no columns as it is not a table,
  // and "T:Home:?" has a column but no row.
  EXPECT_EQ(Tables(dataset.Get()), (std::vector<std::string>{"P:", "T:Home:?"}));
  ComPtr<IZLBindContext> procedure;
  ASSERT_EQ(dataset->get_Child(Text(u"P"), procedure.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IFixtureStoredProc> standIn;
  // Shows that the object was created from the class the ProgID names, not merely that a child
  // called P exists.
  EXPECT_EQ(procedure->QueryInterface(IID_IFixtureStoredProc, standIn.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(CountedCreated(), countedBefore + 1);  // the probe alone

  // With the stored procedure unregistered, its entry allows nothing.
  ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u"ZKiv2.StoredProc"), ERROR_SUCCESS);
  ComPtr<IKiv2Driver> without = NewDataset(u"Data");
  ASSERT_EQ(As<IZLXmlPersist>(without.Get(), IID_IZLXmlPersist)->Load(0, root.Get()), S_OK);
  // The list of child types now holds CLSID_NULL, and the element Nothing carries that very id. It
  // must still not be taken as a match, so only the table remains.
  EXPECT_EQ(Tables(without.Get()), (std::vector<std::string>{"T:Home:?"}));
}

TEST_F(Dataset, RegistersInThreeCategories) {
  for (const CATID* category : {&CATID_Kiv2Object, &CATID_Kiv2Driver, &CATID_Kiv2ChildObject})
    EXPECT_EQ(DefaultValue(u"Component Categories\\" + GuidText(*category) + u"\\" +
                           GuidText(CLSID_CXDataset)),
              std::optional<std::u16string>(u"Dataset"));
  // The name with a version and the one without both lead to the same class.
  EXPECT_EQ(DefaultValue(u"ZKiv2.Dataset\\CLSID"), GuidText(CLSID_CXDataset));
  EXPECT_EQ(DefaultValue(u"ZKiv2.Dataset.1\\CLSID"), GuidText(CLSID_CXDataset));

  // With true as second argument the module is unregistered: the class and both ProgIDs disappear.
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE, true), S_OK);
  for (const std::u16string& key :
       {u"CLSID\\" + GuidText(CLSID_CXDataset), std::u16string(u"ZKiv2.Dataset"),
        std::u16string(u"ZKiv2.Dataset.1")})
    EXPECT_FALSE(KeyExists(key)) << platform::Utf16ToUtf8(key);
  // The category keys themselves stay, as other classes may be listed under them.
  for (const CATID* category : {&CATID_Kiv2Object, &CATID_Kiv2Driver, &CATID_Kiv2ChildObject})
    EXPECT_TRUE(KeyExists(u"Component Categories\\" + GuidText(*category)));
}

TEST_F(Dataset, DriverManagerKeepsADatasetAsADriverFile) {
  CLSID managerClass{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.DriverManager", &managerClass), S_OK);
  ComPtr<IKiv2DriverManager> manager;
  ASSERT_EQ(CoCreateInstance(managerClass, nullptr, CLSCTX_ALL, IID_IKiv2DriverManager,
                             manager.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IKiv2Driver> dataset = DatasetWithTwoTables();
  ASSERT_EQ(manager->AddChild(dataset.Get()), S_OK);
  ASSERT_EQ(manager->Save(), S_OK);
  // The file is named after the child, "Data", with the manager's extension .xdrv and not the
  // dataset's own .xdst.
  const std::string text = ReadFile(ConfigFolder() / "Data.xdrv");
  // Searching backwards from position 0 can match only there, so this tests the beginning of the
  // file: the declaration, a CR LF and a root element that carries its class id.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\r\n<Dataset clsid=\"{6171FF16-", 0), 0u) << text;

  // A second manager has nothing in memory, so what it finds must come from the saved file.
  ComPtr<IKiv2DriverManager> fresh;
  ASSERT_EQ(CoCreateInstance(managerClass, nullptr, CLSCTX_ALL, IID_IKiv2DriverManager,
                             fresh.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(fresh->Load(), S_OK);
  ComPtr<IZLBindContext> loaded;
  ASSERT_EQ(fresh->get_Child(Text(u"Data"), loaded.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(As<IKiv2Driver>(loaded.Get(), IID_IKiv2Driver));
  // The tables inside survive the trip through the driver file with their columns and values.
  EXPECT_EQ(Tables(loaded.Get()), TwoTables());
  // Both managers let go of their children before the pointers are released.
  manager->RemoveAllChildren();
  fresh->RemoveAllChildren();
}

}  // namespace
