// A table's content in its saved forms, with the core module and the
// data-table fixture registered on a temporary registry: the XML form and
// ".xtbl" files (golden, byte for byte), what an XML load makes of every
// kind of container content, the byte-stream form against its record
// layout, hostile streams, and large tables through every form and Clone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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
using Bytes = std::vector<unsigned char>;

// Builds tables through the COM interfaces of the registered modules, saves them as XML text, as a
// file or as a byte stream, loads the result into another table and compares the two. Comparison
// goes through text: ColumnNames, RowText and Snapshot turn slots, sizes and typed field values
// into strings, with "-" for an empty slot. The fixture's SetUp has to register both modules
// before a test creates its first object. The stream tests also assemble the expected bytes by
// hand with the Put helpers, or patch saved bytes to see how a load copes.
Variant I4(LONG value) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

Variant Text(const char16_t* text) {
  Variant v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// Binary mode keeps line ends untranslated, which a byte-for-byte comparison needs. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A null object gives a null result with no failure recorded, while a refused interface is a test
// failure. Helpers that call straight through the result therefore need a live object that has the
// interface.
template <class Q>
ComPtr<Q> As(IUnknown* object, REFIID iid) {
  ComPtr<Q> result;
  if (object) {
    EXPECT_EQ(object->QueryInterface(iid, result.ReleaseAndGetVoidAddressOf()), S_OK);
  }
  return result;
}

// A null object gives an empty name.
std::string NameOf(IUnknown* object) {
  Bstr name;
  ComPtr<IKiv2Column> column = As<IKiv2Column>(object, IID_IKiv2Column);
  if (column) {
    EXPECT_EQ(column->get_Name(name.Out()), S_OK);
  }
  return platform::Utf16ToUtf8(name.View());
}

// A field's name, and its Data as "type:text".
std::string FieldText(IKiv2Field* field) {
  // The type number is part of the text, so a VT_I4 3 ("Field=3:3") and a VT_I2 3 ("Field=2:3") do
  // not compare equal. A field without data ends after the colon, as in "G=0:", and data that has
  // no string form shows as "?". The string's length is taken from the BSTR, so an embedded null
  // does not cut it.
  ComPtr<IZLBindContext> context = As<IZLBindContext>(field, IID_IZLBindContext);
  Bstr name;
  EXPECT_EQ(context->get_Name(name.Out()), S_OK);
  Variant data;
  EXPECT_EQ(field->get_Data(data.Out()), S_OK);
  Variant text;
  std::string value = "?";
  if (data.vt == VT_EMPTY) value = "";
  else if (SUCCEEDED(VariantChangeType(text.Out(), &data, 0, VT_BSTR)))
    value = platform::Utf16ToUtf8(std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal)));
  return platform::Utf16ToUtf8(name.View()) + "=" + std::to_string(data.vt) + ":" + value;
}

class TableFiles : public platform::test::FreshRegistry {
 protected:
  // The base class prepares the registry that the two registrations write to, so it goes first. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_DATATABLE_FIXTURE), S_OK);
  }

  static ComPtr<IKiv2Table> NewTable() {
    ComPtr<IKiv2Table> table;
    EXPECT_EQ(CoCreateInstance(CLSID_CXTable, nullptr, CLSCTX_ALL, IID_IKiv2Table,
                               table.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return table;
  }

  // A table named `name` with a fixed ElementID, so that files compare.
  static ComPtr<IKiv2Table> NamedTable(const char16_t* name) {
    ComPtr<IKiv2Table> table = NewTable();
    EXPECT_EQ(table->put_Name(Bstr(name).Get()), S_OK);
    EXPECT_EQ(table->put_ID(Text(u"{0B5E1F00-0000-4000-8000-00000000AB01}")), S_OK);
    return table;
  }

  // The column comes from the table but holds no slot in it yet; the caller places it with
  // InsertColumn.
  static ComPtr<IKiv2Column> NewColumn(IKiv2Table* table, const char16_t* name) {
    ComPtr<IKiv2Column> column;
    EXPECT_EQ(table->CreateColumn(column.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(column->put_Name(Bstr(name).Get()), S_OK);
    return column;
  }

  // The worked example: columns Home and Away, one row with a VT_I4 field
  // in each.
  static ComPtr<IKiv2Table> WorkedExample() {
    ComPtr<IKiv2Table> table = NamedTable(u"Scores");
    EXPECT_EQ(table->InsertColumn(0, NewColumn(table.Get(), u"Home").Get()), S_OK);
    EXPECT_EQ(table->InsertColumn(1, NewColumn(table.Get(), u"Away").Get()), S_OK);
    ComPtr<IKiv2Row> row;
    EXPECT_EQ(table->CreateRow(row.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(table->AddRow(row.Get()), S_OK);
    // SetValue finds its target by column name and row index, so the columns and the row must
    // already be in the table. The fields are created by these calls, and the loaded copy shows
    // the names they got: "Field" and "Field_1".
    EXPECT_EQ(table->SetValue(Text(u"Home"), 0, I4(3)), S_OK);
    EXPECT_EQ(table->SetValue(Text(u"Away"), 0, I4(1)), S_OK);
    return table;
  }

  // Starting from -1 keeps a call that wrote nothing from passing for an empty table; loops up to
  // the count then do not run at all.
  static LONG Columns(IKiv2Table* table) {
    LONG count = -1;
    EXPECT_EQ(table->get_ColumnCount(&count), S_OK);
    return count;
  }
  static LONG Rows(IKiv2Table* table) {
    LONG count = -1;
    EXPECT_EQ(table->get_RowCount(&count), S_OK);
    return count;
  }

  // The column slots by name, "-" for an empty slot.
  static std::vector<std::string> ColumnNames(IKiv2Table* table) {
    std::vector<std::string> names;
    for (LONG i = 0; i < Columns(table); ++i) {
      ComPtr<IKiv2Column> column;
      // An empty slot is no error: the call answers S_OK and leaves the pointer null.
      EXPECT_EQ(table->get_Column(I4(i), column.ReleaseAndGetAddressOf()), S_OK);
      names.push_back(column ? NameOf(column.Get()) : "-");
    }
    return names;
  }

  // Every row as "height|field|field", "-" for an empty row or field slot.
  static std::vector<std::string> RowText(IKiv2Table* table) {
    // A row of height 9 with fields at 0 and 3 gives "9|F=3:4|-|-|G=0:", and a row without field
    // slots is just its height, such as "33".
    std::vector<std::string> rows;
    for (LONG r = 0; r < Rows(table); ++r) {
      ComPtr<IKiv2Row> row;
      EXPECT_EQ(table->get_Row(r, row.ReleaseAndGetAddressOf()), S_OK);
      if (!row) {
        rows.push_back("-");
        continue;
      }
      LONG height = 0;
      LONG count = 0;
      EXPECT_EQ(row->get_Height(&height), S_OK);
      EXPECT_EQ(row->get_FieldCount(&count), S_OK);
      std::string text = std::to_string(height);
      for (LONG f = 0; f < count; ++f) {
        ComPtr<IKiv2Field> field;
        EXPECT_EQ(row->get_Field(I4(f), field.ReleaseAndGetAddressOf()), S_OK);
        text += "|" + (field ? FieldText(field.Get()) : std::string("-"));
      }
      rows.push_back(text);
    }
    return rows;
  }

  // Everything a table shows of its content.
  static std::string Snapshot(IKiv2Table* table) {
    // Columns come first, on one line with their widths, then one line for each row. The worked
    // example gives "Home/100;Away/100;", a line break and "20|Field=3:3|Field_1=3:1".
    std::string text;
    for (LONG i = 0; i < Columns(table); ++i) {
      ComPtr<IKiv2Column> column;
      EXPECT_EQ(table->get_Column(I4(i), column.ReleaseAndGetAddressOf()), S_OK);
      LONG width = 0;
      if (column) column->get_Width(&width);
      text += (column ? NameOf(column.Get()) + "/" + std::to_string(width) : "-") + ";";
    }
    for (const std::string& row : RowText(table)) text += "\n" + row;
    return text;
  }

  // The HRESULT goes back unchecked, so the caller decides whether the load should succeed. The
  // same holds for the other load helpers.
  static HRESULT LoadXml(IUnknown* object, const std::u16string& xml) {
    return As<IZLXmlPersist>(object, IID_IZLXmlPersist)->LoadXml(0, Bstr(xml).Get());
  }

  static std::string SaveXml(IUnknown* object) {
    Bstr xml;
    EXPECT_EQ(As<IZLXmlPersist>(object, IID_IZLXmlPersist)->SaveXml(0, xml.Out()), S_OK);
    return platform::Utf16ToUtf8(xml.View());
  }

  static HRESULT SaveFile(IUnknown* object, const fs::path& path) {
    return As<IPersistFile>(object, IID_IPersistFile)
        ->Save(platform::Utf8ToUtf16(path.string()).c_str(), TRUE);
  }
  static HRESULT LoadFile(IUnknown* object, const fs::path& path) {
    return As<IPersistFile>(object, IID_IPersistFile)
        ->Load(platform::Utf8ToUtf16(path.string()).c_str(), 0);
  }

  // Saves to a growing memory stream and copies out what was written. Save leaves the stream's
  // position behind its last byte, so the size is taken from Stat and the position set back to the
  // start before reading.
  static Bytes SaveStream(IUnknown* object) {
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(As<IPersistStreamInit>(object, IID_IPersistStreamInit)->Save(stream.Get(), TRUE),
              S_OK);
    STATSTG stat{};
    // STATFLAG_NONAME spares the name string, which the caller would otherwise have to free.
    stream->Stat(&stat, STATFLAG_NONAME);
    Bytes bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    EXPECT_EQ(read, bytes.size());
    return bytes;
  }

  // Loads the first `length` bytes, which may be fewer than `bytes` holds but not more; the
  // cut-stream test feeds each shorter prefix this way. Zero leaves the stream empty. Writing
  // moves the position, hence the seek back before Load.
  static HRESULT LoadStream(IUnknown* object, const Bytes& bytes, size_t length) {
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
    ULONG written = 0;
    if (length) stream->Write(bytes.data(), static_cast<ULONG>(length), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return As<IPersistStreamInit>(object, IID_IPersistStreamInit)->Load(stream.Get());
  }
  static HRESULT LoadStream(IUnknown* object, const Bytes& bytes) {
    return LoadStream(object, bytes, bytes.size());
  }

  // How many counted children the fixture module has made so far.
  static LONG CountedCreated() {
    // The counter can be read only through an instance, and making that instance counts too. Two
    // calls with nothing created in between therefore differ by exactly one, which is what the
    // tests expect.
    ComPtr<ICountedChild> probe;
    EXPECT_EQ(CoCreateInstance(CLSID_CCountedChild, nullptr, CLSCTX_ALL, IID_ICountedChild,
                               probe.ReleaseAndGetVoidAddressOf()),
              S_OK);
    LONG created = -1;
    if (probe) probe->get_InstancesCreated(&created);
    return created;
  }
};

// ---- The XML form and files -----------------------------------------------------------

TEST_F(TableFiles, WorkedExampleFileIsGoldenAndLoadsBack) {
  ComPtr<IKiv2Table> table = WorkedExample();
  const fs::path saved = Home() / "worked_example.xtbl";
  ASSERT_EQ(SaveFile(table.Get(), saved), S_OK);
  const std::string golden = ReadFile(fs::path(TABLEFILES_GOLDEN_DIR) / "worked_example.xtbl");
  // ReadFile answers a missing file with an empty string, so this tells an absent golden file from
  // a real difference in content.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(ReadFile(saved), golden);

  ComPtr<IKiv2Table> loaded = NewTable();
  ASSERT_EQ(LoadFile(loaded.Get(), saved), S_OK);
  // The width 100 and the height 20 were never set by WorkedExample; they are the values a new
  // column and a new row start with.
  EXPECT_EQ(Snapshot(loaded.Get()), "Home/100;Away/100;\n20|Field=3:3|Field_1=3:1");
  ComPtr<IKiv2Row> row;
  ASSERT_EQ(loaded->get_Row(0, row.ReleaseAndGetAddressOf()), S_OK);
  for (LONG f = 0; f < 2; ++f) {
    ComPtr<IKiv2Field> field;
    ASSERT_EQ(row->get_Field(I4(f), field.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IZLBindContext> parent;
    // The parent a field reports is the table itself, not the row that holds it.
    ASSERT_EQ(As<IZLBindContext>(field.Get(), IID_IZLBindContext)
                  ->get_Parent(parent.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_TRUE(platform::IsSameObject(parent.Get(), loaded.Get())) << f;
    // A loaded field is not connected.
    Kiv2ObjectState state = Kiv2StateConnected;
    As<IKiv2Object>(field.Get(), IID_IKiv2Object)->get_State(&state);
    EXPECT_EQ(state, Kiv2StateNone);
  }
  // The loaded columns belong to the table: a rename to a sibling's name
  // is made unique.
  ComPtr<IKiv2Column> away;
  ASSERT_EQ(loaded->get_Column(I4(1), away.ReleaseAndGetAddressOf()), S_OK);
  // The put succeeds even though the name is taken; what changes is the name that is stored.
  ASSERT_EQ(away->put_Name(Bstr(u"Home").Get()), S_OK);
  EXPECT_NE(NameOf(away.Get()), "Home");
  // The old name has to be back before the second save, or the file could not match the golden
  // one.
  ASSERT_EQ(away->put_Name(Bstr(u"Away").Get()), S_OK);

  const fs::path again = Home() / "again.xtbl";
  ASSERT_EQ(SaveFile(loaded.Get(), again), S_OK);
  // The loaded table was given no name or ID by the test, so equal bytes mean that both came out
  // of the file.
  EXPECT_EQ(ReadFile(again), golden);
}

// `columns` and `rows` hold the expected result in the form that ColumnNames and RowText produce.
struct XmlLoadCase {
  const char* what;
  const char16_t* content;  // inside "Table"
  std::vector<std::string> columns;
  std::vector<std::string> rows;
};

TEST_F(TableFiles, XmlLoadFillsSlotsByPosition) {
  const LONG countedBefore = CountedCreated();
  // Together the cases fix how many slots a list gets: at least one for each child node, and more
  // if an accepted position lies beyond that. Positions 0, 5 and 2 make six slots from three
  // elements, while two columns and a comment make three slots with the last one empty. A missing
  // or non-numeric position falls back to the child index, so "abc", third among its siblings,
  // lands in slot 2. Negative and very large positions are dropped, but their elements still count
  // towards the length.
  const std::vector<XmlLoadCase> cases = {
      {"empty containers", u"<Columns/><Rows/>", {}, {}},
      {"positions 0, 5, 2",
       u"<Columns><Column item-pos='0' Name='A'/><Column item-pos='5' Name='B'/>"
       u"<Column item-pos='2' Name='C'/></Columns>",
       {"A", "-", "C", "-", "-", "B"},
       {}},
      {"a later duplicate replaces the earlier",
       u"<Columns><Column item-pos='1' Name='A'/><Column item-pos='1' Name='B'/></Columns>",
       {"-", "B"},
       {}},
      {"a comment takes a slot",
       u"<Columns><Column item-pos='0' Name='A'/><!-- note --><Column item-pos='1' Name='B'/>"
       u"</Columns>",
       {"A", "B", "-"},
       {}},
      {"no item-pos: the child index",
       u"<Columns><Column item-pos='0' Name='A'/><!-- note --><Column Name='C'/></Columns>",
       {"A", "-", "C"},
       {}},
      {"element names are not examined",
       u"<Columns><Whatever item-pos='0' Name='A' width='7'/></Columns>",
       {"A"},
       {}},
      {"hostile positions are skipped",
       u"<Columns><Column item-pos='-1' Name='neg'/><Column item-pos='2147483647' Name='max'/>"
       u"<Column item-pos='abc' Name='abc'/><Column item-pos='70000' Name='far'/></Columns>",
       {"-", "-", "abc", "-"},
       {}},
      {"a foreign clsid still makes a column",
       u"<Columns><Column item-pos='0' clsid='{3C7E5A10-51B2-4C8E-9D41-7A0F2B6C1E13}' "
       u"Name='A'/></Columns>",
       {"A"},
       {}},
      {"duplicate names stay",
       u"<Columns><Column item-pos='0' Name='Score'/><Column item-pos='1' Name='Score'/>"
       u"</Columns>",
       {"Score", "Score"},
       {}},
      {"a row's fields at 0 and 3",
       u"<Columns/><Rows><Row item-pos='0' height='9'><Fields>"
       u"<Field item-pos='0' Name='F'><Data vt='3'>4</Data></Field>"
       u"<Field item-pos='3' Name='G'/></Fields></Row></Rows>",
       {},
       {"9|F=3:4|-|-|G=0:"}},
      {"rows at 0 and 2 with an empty slot",
       u"<Rows><Row item-pos='2' height='5'/><Row item-pos='0'/></Rows>",
       {},
       {"20", "-", "5"}},
      {"no containers", u"", {}, {}},
  };
  for (const XmlLoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every load replaces what the table held before.
    ComPtr<IKiv2Table> table = WorkedExample();
    // The table already holds two columns and a row, so the cases that expect empty lists also
    // prove that the old content was cleared, even when the XML has no containers.
    ASSERT_EQ(LoadXml(table.Get(), std::u16string(u"<Table Name='T'>") + c.content + u"</Table>"),
              S_OK);
    EXPECT_EQ(ColumnNames(table.Get()), c.columns);
    EXPECT_EQ(RowText(table.Get()), c.rows);
  }
  // A higher number would mean that a load had created an object from the clsid attribute instead
  // of making a plain column.
  EXPECT_EQ(CountedCreated(), countedBefore + 1);  // the probe alone
}

TEST_F(TableFiles, XmlSaveWritesFilledSlotsAndReplacesContainers) {
  // Columns at 0 and 2 of 3: "item-pos" 0 and 2, reloaded with slot 1 empty.
  ComPtr<IKiv2Table> table = NamedTable(u"T");
  ASSERT_EQ(table->InsertColumn(0, NewColumn(table.Get(), u"A").Get()), S_OK);
  // Inserting at 2 with one column present leaves slot 1 empty instead of moving the column up to
  // it.
  ASSERT_EQ(table->InsertColumn(2, NewColumn(table.Get(), u"B").Get()), S_OK);
  const std::string xml = SaveXml(table.Get());
  // The empty slot leaves no element behind. The gap survives only in the item-pos values, which
  // is why the reload can put B back at 2.
  EXPECT_NE(xml.find("<Columns xmlns=\"\"><Column item-pos=\"0\" Name=\"A\" width=\"100\"/>"
                     "<Column item-pos=\"2\" Name=\"B\" width=\"100\"/></Columns><Rows xmlns=\"\"/>"),
            std::string::npos)
      << xml;
  ComPtr<IKiv2Table> loaded = NewTable();
  ASSERT_EQ(LoadXml(loaded.Get(), platform::Utf8ToUtf16(xml)), S_OK);
  EXPECT_EQ(ColumnNames(loaded.Get()), (std::vector<std::string>{"A", "-", "B"}));

  // An empty table writes both containers.
  const std::string empty = SaveXml(NamedTable(u"E").Get());
  EXPECT_NE(empty.find("<Columns xmlns=\"\"/><Rows xmlns=\"\"/>"), std::string::npos) << empty;

  // Saving into an element that holds the containers replaces them where
  // they stand.
  ComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2,
                             document.ReleaseAndGetVoidAddressOf()),
            S_OK);
  VARIANT_BOOL parsed = VARIANT_FALSE;
  // The containers stand in the opposite order to the one a fresh save writes, with other elements
  // between and after them. A save that removed them and appended new ones would change this
  // order.
  ASSERT_EQ(document->loadXML(Bstr(u"<Table><Rows><Row/></Rows><Objects/><Columns/><Extra/></Table>")
                                  .Get(),
                              &parsed),
            S_OK);
  ComPtr<IXMLDOMElement> root;
  ASSERT_EQ(document->get_documentElement(root.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLXmlPersist> persist = As<IZLXmlPersist>(table.Get(), IID_IZLXmlPersist);
  ASSERT_EQ(persist->Save(0, root.Get()), S_OK);
  // The second save meets containers that the first one wrote and has to replace those as well,
  // not add another pair.
  ASSERT_EQ(persist->Save(0, root.Get()), S_OK);
  std::vector<std::string> order;
  ComPtr<IXMLDOMNode> child;
  root->get_firstChild(child.ReleaseAndGetAddressOf());
  while (child) {
    Bstr name;
    child->get_nodeName(name.Out());
    order.push_back(platform::Utf16ToUtf8(name.View()));
    // The next node needs its own pointer: ReleaseAndGetAddressOf on `child` would let go of the
    // node that is being asked.
    ComPtr<IXMLDOMNode> next;
    child->get_nextSibling(next.ReleaseAndGetAddressOf());
    child = std::move(next);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Rows", "Objects", "Columns", "Extra"}));

  // A node that is no element.
  ComPtr<IXMLDOMText> text;
  ASSERT_EQ(document->createTextNode(Bstr(u"x").Get(), text.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(persist->Save(0, text.Get()), E_NOINTERFACE);
  EXPECT_EQ(persist->Load(0, text.Get()), E_NOINTERFACE);
  // The refused load left the table's columns as they were.
  EXPECT_EQ(ColumnNames(table.Get()), (std::vector<std::string>{"A", "-", "B"}));
}

// ---- The stream form ------------------------------------------------------------------

void Put32(Bytes& out, ULONG value) {
  // Lowest byte first, whatever the byte order of the machine: 0x00010000 becomes 00 00 01 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void Put64(Bytes& out, ULONGLONG value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void PutBytes(Bytes& out, std::initializer_list<unsigned char> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
// A string record: the byte count with the terminator, then UTF-16LE.
void PutString(Bytes& out, const char* ascii) {
  // The loop runs to `length` inclusive, so the terminator is written too. "A" gives the count 4,
  // then 41 00 00 00. Each character gets a zero high byte, so only ASCII text comes out right.
  const ULONG length = static_cast<ULONG>(std::strlen(ascii));
  Put32(out, (length + 1) * 2);
  for (ULONG i = 0; i <= length; ++i) PutBytes(out, {static_cast<unsigned char>(ascii[i]), 0});
}
// An object record around `data`.
void PutRecord(Bytes& out, std::initializer_list<unsigned char> clsid, const Bytes& data) {
  // A record is 16 bytes of class ID, an 8-byte length and then the data. The length counts the
  // data alone, which lets a reader step over a record whose class it does not take.
  PutBytes(out, clsid);
  Put64(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
}

constexpr std::initializer_list<unsigned char> kColumnClass = {
    0x66, 0xFF, 0x71, 0x61, 0x30, 0x9A, 0xD7, 0x11, 0xBA, 0xF1, 0x00, 0x20, 0xED, 0x33, 0xF6, 0x4B};
// Differs from the column's ID in the first byte only, so a search has to compare all 16 bytes to
// tell the two apart.
constexpr std::initializer_list<unsigned char> kRowClass = {
    0x39, 0xFF, 0x71, 0x61, 0x30, 0x9A, 0xD7, 0x11, 0xBA, 0xF1, 0x00, 0x20, 0xED, 0x33, 0xF6, 0x4B};

// For the name "A" this is 4 + 8 + 4 = 16 bytes, so the whole column record takes 40 with its
// class ID and length.
Bytes ColumnData(const char* name, ULONG width) {
  Bytes data;
  Put32(data, 0x00010000);
  PutString(data, name);
  Put32(data, width);
  return data;
}

// Always 12 bytes, which makes a row record 36 long.
Bytes RowData(ULONG height) {
  Bytes data;
  Put32(data, 0x00010000);
  Put32(data, height);
  Put32(data, 0);  // no field slots
  return data;
}

// Where the `n`th (0-based) copy of `pattern` begins in `bytes`.
size_t Find(const Bytes& bytes, std::initializer_list<unsigned char> pattern, int n) {
  // `n` goes down only on a match, because && skips the decrement otherwise; n = 1 therefore finds
  // the second copy. The bound adds to `i` instead of subtracting from the size, so input shorter
  // than the pattern cannot wrap around. Without a match the result is npos.
  const Bytes wanted(pattern);
  for (size_t i = 0; i + wanted.size() <= bytes.size(); ++i)
    if (std::equal(wanted.begin(), wanted.end(), bytes.begin() + i) && n-- == 0) return i;
  return std::string::npos;
}

TEST_F(TableFiles, StreamFormFollowsTheRecordLayout) {
  ComPtr<IKiv2Table> table = NamedTable(u"T");
  // The object base's part is what the table writes with empty lists.
  Bytes expected = SaveStream(table.Get());
  ASSERT_GE(expected.size(), 8u);
  // Two 32-bit counts of zero, the columns' and the rows', end an empty table's stream. With them
  // cut off, what is left is the part that comes before the lists, and the expected lists can be
  // appended to it.
  EXPECT_EQ(Bytes(expected.end() - 8, expected.end()), Bytes(8, 0));
  expected.resize(expected.size() - 8);

  ASSERT_EQ(table->InsertColumn(0, NewColumn(table.Get(), u"A").Get()), S_OK);
  ASSERT_EQ(table->InsertColumn(2, NewColumn(table.Get(), u"B").Get()), S_OK);
  ComPtr<IKiv2Row> row;
  ASSERT_EQ(table->CreateRow(row.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(row->put_Height(33), S_OK);
  ASSERT_EQ(table->AddRow(row.Get()), S_OK);

  // The count is of slots, not of columns: A at 0, an empty slot, B at 2. An empty slot is 16 zero
  // bytes with no length after them. The columns take 4 + 40 + 16 + 40 = 100 bytes and the rows 4
  // + 36 = 40.
  Put32(expected, 3);
  PutRecord(expected, kColumnClass, ColumnData("A", 100));
  expected.insert(expected.end(), 16, 0);
  PutRecord(expected, kColumnClass, ColumnData("B", 100));
  Put32(expected, 1);
  PutRecord(expected, kRowClass, RowData(33));
  const Bytes saved = SaveStream(table.Get());
  EXPECT_EQ(saved, expected);

  ComPtr<IKiv2Table> loaded = NewTable();
  ASSERT_EQ(LoadStream(loaded.Get(), saved), S_OK);
  EXPECT_EQ(ColumnNames(loaded.Get()), (std::vector<std::string>{"A", "-", "B"}));
  EXPECT_EQ(RowText(loaded.Get()), (std::vector<std::string>{"33"}));
  ULARGE_INTEGER size{};
  ASSERT_EQ(As<IPersistStreamInit>(loaded.Get(), IID_IPersistStreamInit)->GetSizeMax(&size), S_OK);
  // The reported size is exact here, not merely an upper bound, and it is asked of the loaded
  // table, so it also shows that nothing was lost.
  EXPECT_EQ(size.QuadPart, saved.size());

  // Every cut of the stream fails, and nothing it read stays half-made.
  for (size_t length = 0; length < saved.size(); ++length) {
    ComPtr<IKiv2Table> cut = NewTable();
    EXPECT_TRUE(FAILED(LoadStream(cut.Get(), saved, length))) << length;
  }
}

TEST_F(TableFiles, StreamRecordsOfOtherClassesAreSteppedOver) {
  const LONG countedBefore = CountedCreated();
  ComPtr<IKiv2Table> table = NamedTable(u"T");
  const char16_t* names[] = {u"A", u"B", u"C"};
  for (LONG i = 0; i < 3; ++i)
    ASSERT_EQ(table->InsertColumn(i, NewColumn(table.Get(), names[i]).Get()), S_OK);
  for (LONG i = 0; i < 3; ++i) {
    ComPtr<IKiv2Row> row;
    ASSERT_EQ(table->CreateRow(row.ReleaseAndGetAddressOf()), S_OK);
    // Heights 10, 11 and 12 tell the rows apart, so a missing one can be recognised by its place.
    ASSERT_EQ(row->put_Height(10 + i), S_OK);
    ASSERT_EQ(table->AddRow(row.Get()), S_OK);
  }
  const Bytes saved = SaveStream(table.Get());
  const unsigned char counted[] = {0x10, 0x5A, 0x7E, 0x3C, 0xB2, 0x51, 0x8E, 0x4C,
                                   0x9D, 0x41, 0x7A, 0x0F, 0x2B, 0x6C, 0x1E, 0x13};
  const unsigned char unknown[] = {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  struct Patch {
    const char* what;
    std::initializer_list<unsigned char> clsid;
    const unsigned char* replacement;
    std::vector<std::string> columns;
    std::vector<std::string> rows;
  };
  // Each patch changes the middle one of three records. The expected lists keep an empty slot
  // there and the neighbours at their old positions. The last patch uses a class the module does
  // know, but of the wrong kind for the list.
  const std::vector<Patch> patches = {
      {"column as counted child", kColumnClass, counted, {"A", "-", "C"}, {"10", "11", "12"}},
      {"column as unknown class", kColumnClass, unknown, {"A", "-", "C"}, {"10", "11", "12"}},
      {"row as counted child", kRowClass, counted, {"A", "B", "C"}, {"10", "-", "12"}},
      {"row as column", kRowClass, kColumnClass.begin(), {"A", "B", "C"}, {"10", "-", "12"}},
  };
  for (const Patch& patch : patches) {
    SCOPED_TRACE(patch.what);
    Bytes bytes = saved;
    // The second copy of the class ID belongs to column B or to the row of height 11.
    const size_t at = Find(bytes, patch.clsid, 1);
    ASSERT_NE(at, std::string::npos);
    // Only the class ID is overwritten. The length behind it stays correct, and that is what
    // brings the load to the start of the next record.
    std::copy(patch.replacement, patch.replacement + 16, bytes.begin() + at);
    ComPtr<IKiv2Table> loaded = NewTable();
    ASSERT_EQ(LoadStream(loaded.Get(), bytes), S_OK);
    EXPECT_EQ(ColumnNames(loaded.Get()), patch.columns);
    EXPECT_EQ(RowText(loaded.Get()), patch.rows);
  }
  EXPECT_EQ(CountedCreated(), countedBefore + 1);  // the probe alone

  // A count far beyond what the stream holds: 20 bytes follow it.
  Bytes forged = SaveStream(NamedTable(u"T").Get());
  // Drops both list counts, so that the forged number is read as the column count.
  forged.resize(forged.size() - 8);
  Put32(forged, 0xFFFFFFFF);
  forged.insert(forged.end(), 20, 0);
  // Starting from a filled table shows how far the load got: the old columns are gone, while the
  // old row is still there.
  ComPtr<IKiv2Table> loaded = WorkedExample();
  EXPECT_EQ(LoadStream(loaded.Get(), forged), E_FAIL);
  EXPECT_EQ(Columns(loaded.Get()), 0);
  EXPECT_EQ(Rows(loaded.Get()), 1);  // the rows' step is not reached
}

TEST_F(TableFiles, AFieldThatCannotBeWrittenKeepsItsSlot) {
  ComPtr<IKiv2Table> table = NamedTable(u"T");
  ComPtr<IKiv2Row> row;
  ASSERT_EQ(table->CreateRow(row.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(table->AddRow(row.Get()), S_OK);
  ASSERT_EQ(table->SetValue(I4(0), 0, I4(1)), S_OK);
  // Skipping index 1 leaves that slot free for the failing field. The table has no columns at all,
  // so a value can be set by index without one.
  ASSERT_EQ(table->SetValue(I4(2), 0, I4(3)), S_OK);
  ComPtr<IKiv2Field> failing;
  ASSERT_EQ(CoCreateInstance(CLSID_CFixtureField, nullptr, CLSCTX_ALL, IID_IKiv2Field,
                             failing.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // From here on, saving this field answers E_UNEXPECTED. SaveStream still expects S_OK from the
  // table, so one bad field must not fail the whole save.
  ASSERT_EQ(As<IFixtureFieldControl>(failing.Get(), IID_IFixtureFieldControl)
                ->SetSaveFailure(E_UNEXPECTED),
            S_OK);
  ASSERT_EQ(row->put_Field(I4(1), failing.Get()), S_OK);
  ComPtr<IKiv2Row> after;
  ASSERT_EQ(table->CreateRow(after.ReleaseAndGetAddressOf()), S_OK);
  // A second row after the failing field shows that the stream stays aligned: a half-written field
  // record would spoil what is read next.
  ASSERT_EQ(after->put_Height(44), S_OK);
  ASSERT_EQ(table->AddRow(after.Get()), S_OK);

  ComPtr<IKiv2Table> loaded = NewTable();
  ASSERT_EQ(LoadStream(loaded.Get(), SaveStream(table.Get())), S_OK);
  EXPECT_EQ(RowText(loaded.Get()),
            (std::vector<std::string>{"20|Field=3:1|-|Field_1=3:3", "44"}));
}

// ---- Round trips ----------------------------------------------------------------------

TEST_F(TableFiles, LargeTableSurvivesEveryForm) {
  ComPtr<IKiv2Table> table = NamedTable(u"Big");
  constexpr LONG kColumns = 20;
  constexpr LONG kRows = 50;
  for (LONG c = 0; c < kColumns; ++c) {
    const std::u16string name = u"C" + platform::Utf8ToUtf16(std::to_string(c));
    ComPtr<IKiv2Column> column = NewColumn(table.Get(), name.c_str());
    // Widths run from 40 to 59, all different, so swapped columns would show in the snapshot.
    ASSERT_EQ(column->put_Width(40 + c), S_OK);
    ASSERT_EQ(table->InsertColumn(c, column.Get()), S_OK);
  }
  for (LONG r = 0; r < kRows; ++r) {
    ComPtr<IKiv2Row> row;
    ASSERT_EQ(table->CreateRow(row.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(row->put_Height(15 + r % 7), S_OK);
    ASSERT_EQ(table->AddRow(row.Get()), S_OK);
    for (LONG c = 0; c < kColumns; ++c) {
      Variant value;
      // The type depends on row plus column, so with 20 columns and 50 rows each row and each
      // column holds all six kinds. Row 2, column 3 gives 5, which is the default case, a VT_UI1
      // of 3.
      switch ((r + c) % 6) {
        case 0: value = I4(r * 100 + c); break;
        case 1: value = Text(u"Team \u00e9 <&>"); break;
        // A letter outside ASCII and three characters that XML must escape test both the encoding
        // and the quoting.
        case 2: value.vt = VT_R8; value.dblVal = r + c / 8.0; break;
        // Eighths are exact in binary and short in decimal, so the XML text form loses nothing:
        // row 1, column 1 is 1.125.
        case 3: value.vt = VT_BOOL; value.boolVal = (r & 1) ? VARIANT_TRUE : VARIANT_FALSE; break;
        case 4: value.vt = VT_I2; value.iVal = static_cast<SHORT>(-r); break;
        default: value.vt = VT_UI1; value.bVal = static_cast<BYTE>(c); break;
      }
      ASSERT_EQ(table->SetValue(I4(c), r, value), S_OK);
    }
  }
  // Taken once, before the first save, so each copy is measured against the same text.
  const std::string original = Snapshot(table.Get());

  const fs::path file = Home() / "big.xtbl";
  ASSERT_EQ(SaveFile(table.Get(), file), S_OK);
  ComPtr<IKiv2Table> fromFile = NewTable();
  ASSERT_EQ(LoadFile(fromFile.Get(), file), S_OK);
  EXPECT_EQ(Snapshot(fromFile.Get()), original);

  ComPtr<IKiv2Table> fromStream = NewTable();
  ASSERT_EQ(LoadStream(fromStream.Get(), SaveStream(table.Get())), S_OK);
  EXPECT_EQ(Snapshot(fromStream.Get()), original);

  ComPtr<IZLBindContext> clone;
  ASSERT_EQ(table->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  // Clone answers a bind context, so the table interface has to be asked for before a snapshot can
  // be taken.
  EXPECT_EQ(Snapshot(As<IKiv2Table>(clone.Get(), IID_IKiv2Table).Get()), original);

  // The pretty-printed file edited by hand: other indentation, same content.
  std::string text = ReadFile(file);
  std::string edited;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each pair of spaces becomes a tab and a space, and the extra step skips the second space;
    // four spaces turn into two such pairs. Single spaces, as in the team text, stay untouched, so
    // only the layout between elements changes.
    if (text.compare(i, 2, "  ") == 0) {
      edited += "\t ";
      ++i;
    } else {
      edited += text[i];
    }
  }
  const fs::path editedFile = Home() / "edited.xtbl";
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before it is loaded.
  std::ofstream(editedFile, std::ios::binary) << edited;
  ComPtr<IKiv2Table> fromEdited = NewTable();
  ASSERT_EQ(LoadFile(fromEdited.Get(), editedFile), S_OK);
  EXPECT_EQ(Columns(fromEdited.Get()), kColumns);
  EXPECT_EQ(Rows(fromEdited.Get()), kRows);
  EXPECT_EQ(Snapshot(fromEdited.Get()), original);
}

}  // namespace
