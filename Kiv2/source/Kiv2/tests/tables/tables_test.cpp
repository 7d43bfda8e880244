// The table's columns and rows from the core module, registered on a
// temporary registry and created by ProgID: the naming rule of a row's
// fields and a table's columns, a row's slots by position, and what the
// classes register and answer as persistent objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DataTableFixture.h"
#include "Kiv2.h"
#include "deadlock_watch.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

std::string Utf8(const Bstr& text) { return platform::Utf16ToUtf8(text.View()); }

// A position or a number as a variant. As a table's designator it means the slot with that number,
// whereas Text means a column's name.
Variant I4(LONG value) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// For a row's get_Field such text is converted to a number, so "1" is position 1. For a table's
// get_Column the same text is a name and is never read as a position.
Variant Text(const char16_t* text) {
  Variant v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// Registers the core module and the fixture module on a new registry for each test, then creates
// objects by ProgID as a client would. The helpers check their own HRESULTs with EXPECT, so a
// failure is recorded and the helper still returns, possibly with a null pointer.
class Tables : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_DATATABLE_FIXTURE), S_OK);
  }

  template <class I>
  static ComPtr<I> New(const char16_t* progId, const IID& iid) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ComPtr<I> object;
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.ReleaseAndGetVoidAddressOf()),
        S_OK);
    return object;
  }
  static ComPtr<IKiv2Column> NewColumn() {
    return New<IKiv2Column>(u"ZKiv2.Column", IID_IKiv2Column);
  }
  static ComPtr<IKiv2Row> NewRow() { return New<IKiv2Row>(u"ZKiv2.Row", IID_IKiv2Row); }
  static ComPtr<IKiv2Field> NewField() { return New<IKiv2Field>(u"ZKiv2.Field", IID_IKiv2Field); }
  static ComPtr<IKiv2Table> NewTable() { return New<IKiv2Table>(u"ZKiv2.Table", IID_IKiv2Table); }

  // A table of `columns` columns (inserted unnamed) and `rows` empty rows.
  static ComPtr<IKiv2Table> TableOf(LONG columns, LONG rows) {
    ComPtr<IKiv2Table> table = NewTable();
    // The columns go in before the rows, because inserting a column also opens slots in the rows
    // already there. In this order the rows still have no slots, and the unnamed columns become
    // "Column_0", "Column_1" and so on.
    for (LONG i = 0; i < columns; ++i) {
      ComPtr<IKiv2Column> column;
      EXPECT_EQ(table->CreateColumn(column.ReleaseAndGetAddressOf()), S_OK);
      EXPECT_EQ(table->InsertColumn(i, column.Get()), S_OK);
    }
    for (LONG i = 0; i < rows; ++i) {
      ComPtr<IKiv2Row> row;
      EXPECT_EQ(table->CreateRow(row.ReleaseAndGetAddressOf()), S_OK);
      EXPECT_EQ(table->AddRow(row.Get()), S_OK);
    }
    return table;
  }

  // S_OK with a null pointer is a valid answer and stands for an empty slot, so a caller that may
  // meet one has to check the result. A position outside the table is an error and fails the
  // expectation. RowAt and FieldAt work the same way.
  static ComPtr<IKiv2Column> ColumnAt(IKiv2Table* table, const Variant& designator) {
    ComPtr<IKiv2Column> column;
    EXPECT_EQ(table->get_Column(designator, column.ReleaseAndGetAddressOf()), S_OK);
    return column;
  }

  static ComPtr<IKiv2Row> RowAt(IKiv2Table* table, LONG position) {
    ComPtr<IKiv2Row> row;
    EXPECT_EQ(table->get_Row(position, row.ReleaseAndGetAddressOf()), S_OK);
    return row;
  }

  static LONG Columns(IKiv2Table* table) {
    // Starting at -1 keeps a call that succeeds without writing the count from passing as an empty
    // table. Rows and CountOf do the same.
    LONG count = -1;
    EXPECT_EQ(table->get_ColumnCount(&count), S_OK);
    return count;
  }

  static LONG Rows(IKiv2Table* table) {
    LONG count = -1;
    EXPECT_EQ(table->get_RowCount(&count), S_OK);
    return count;
  }

  static std::vector<std::string> ColumnNames(IKiv2Table* table) {
    std::vector<std::string> names;
    for (LONG i = 0; i < Columns(table); ++i) {
      ComPtr<IKiv2Column> column = ColumnAt(table, I4(i));
      names.push_back(column ? NameOf(column.Get()) : "-");
    }
    return names;
  }

  // A field's Data as text, with its type: "BSTR:3", "I4:4".
  static std::string DataOf(IKiv2Field* field) {
    Variant data;
    EXPECT_EQ(field->get_Data(data.Out()), S_OK);
    // The type is taken before the conversion to text, so a number 4 and a string "4" stay apart
    // as "I4:4" and "BSTR:4". If the data has no text form, the type prefix alone is returned.
    const std::string type = data.vt == VT_BSTR ? "BSTR:" : data.vt == VT_I4 ? "I4:" : "other:";
    Variant text;
    if (FAILED(VariantChangeType(text.Out(), &data, 0, VT_BSTR))) return type;
    return type +
           platform::Utf16ToUtf8(std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal)));
  }

  // The table the item (column, row or field) reports, through the row's
  // or field's parent where it has one.
  static IUnknown* Identity(IUnknown* object) {
    // COM requires one object to answer IID_IUnknown with the same pointer whichever interface is
    // asked, so equal results mean the same object. The reference is dropped on return, so
    // somebody else must keep the object alive during the comparison. Null in gives null out.
    ComPtr<IUnknown> unknown;
    if (object) object->QueryInterface(IID_IUnknown, unknown.ReleaseAndGetVoidAddressOf());
    return unknown.Get();  // compared only, never used
  }

  static ComPtr<IKiv2Field> NamedField(const char16_t* name) {
    ComPtr<IKiv2Field> field = NewField();
    // The field belongs to no row yet, so it keeps the name exactly as given. Any suffix seen
    // later was therefore added when the field was put into a row.
    EXPECT_EQ(Context(field.Get())->put_Name(Bstr(name).Get()), S_OK);
    return field;
  }

  static ComPtr<IZLBindContext> Context(IUnknown* object) {
    ComPtr<IZLBindContext> context;
    EXPECT_EQ(object->QueryInterface(IID_IZLBindContext, context.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return context;
  }

  static std::string NameOf(IUnknown* object) {
    Bstr name;
    ComPtr<IKiv2Column> column;
    // Columns are asked through their own get_Name. Rows' fields have none there, so anything that
    // is not a column is asked through its bind context.
    if (SUCCEEDED(object->QueryInterface(IID_IKiv2Column, column.ReleaseAndGetVoidAddressOf())))
      EXPECT_EQ(column->get_Name(name.Out()), S_OK);
    else
      EXPECT_EQ(Context(object)->get_Name(name.Out()), S_OK);
    return Utf8(name);
  }

  static ComPtr<IKiv2Field> FieldAt(IKiv2Row* row, LONG position) {
    ComPtr<IKiv2Field> field;
    EXPECT_EQ(row->get_Field(I4(position), field.ReleaseAndGetAddressOf()), S_OK);
    return field;
  }

  static LONG CountOf(IKiv2Row* row) {
    LONG count = -1;
    EXPECT_EQ(row->get_FieldCount(&count), S_OK);
    return count;
  }

  // The names of a row's slots, "-" for an empty one.
  static std::vector<std::string> Names(IKiv2Row* row) {
    std::vector<std::string> names;
    // The count is read again on each pass, so it is also checked each time. A null field is an
    // empty slot and becomes "-", which keeps the index in the result equal to the position in the
    // row.
    for (LONG i = 0; i < CountOf(row); ++i) {
      ComPtr<IKiv2Field> field = FieldAt(row, i);
      names.push_back(field ? NameOf(field.Get()) : "-");
    }
    return names;
  }
};

// ---- Unique names ---------------------------------------------------------------------

TEST_F(Tables, FieldsPutIntoARowGetNamesNoSiblingBears) {
  struct Case {
    const char16_t* present;
    const char16_t* wanted;
    std::vector<std::string> expected;  // the row's names after putting wanted twice
  };
  // A clash is solved in one of two ways. "Score" has no number, so it gets "_1" and then "_2";
  // "Col7" counts on to "Col8" and "Col9". "A1" and "12" instead gain a digit, giving "A11" and
  // "121", and count on from there. An empty name starts from "Field_0", and "score" does not
  // clash with "Score" because case matters.
  const Case cases[] = {
      {u"Score", u"Score", {"Score", "Score_1", "Score_2"}},
      {u"Col7", u"Col7", {"Col7", "Col8", "Col9"}},
      {u"A1", u"A1", {"A1", "A11", "A12"}},
      {u"12", u"12", {"12", "121", "122"}},
      {u"Field_0", u"", {"Field_0", "Field_1", "Field_2"}},
      {u"Score", u"score", {"Score", "score", "score_1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(Bstr(c.present)) + " / " + Utf8(Bstr(c.wanted)));
    ComPtr<IKiv2Row> row = NewRow();
    ASSERT_EQ(row->AddField(NamedField(c.present).Get()), S_OK);
    // The wanted name is put twice from two separate fields. The first shows how a clash is
    // solved, the second that the name made for the first is itself taken into account.
    ASSERT_EQ(row->AddField(NamedField(c.wanted).Get()), S_OK);
    ASSERT_EQ(row->AddField(NamedField(c.wanted).Get()), S_OK);
    EXPECT_EQ(Names(row.Get()), c.expected);
  }
}

TEST_F(Tables, EmptyAndCreatedFieldsAndAReplacedSlot) {
  ComPtr<IKiv2Row> row = NewRow();
  ASSERT_EQ(row->AddField(NamedField(u"").Get()), S_OK);
  ASSERT_EQ(row->AddField(NamedField(u"").Get()), S_OK);
  EXPECT_EQ(Names(row.Get()), (std::vector<std::string>{"Field_0", "Field_1"}));

  // Created fields are named "Field" by their InitNew.
  ComPtr<IKiv2Row> created = NewRow();
  for (int i = 0; i < 2; ++i) {
    ComPtr<IKiv2Field> field;
    ASSERT_EQ(created->CreateField(field.ReleaseAndGetAddressOf()), S_OK);
    // At this point the field exists but is in no row: the count is still 0 in the first pass and
    // 1 in the second. AddField is what makes it a member and settles its name, so the second
    // "Field" becomes "Field_1".
    EXPECT_EQ(CountOf(created.Get()), i);  // creating changes nothing
    ASSERT_EQ(created->AddField(field.Get()), S_OK);
  }
  EXPECT_EQ(Names(created.Get()), (std::vector<std::string>{"Field", "Field_1"}));

  // The field being replaced still counts while the newcomer is named.
  ComPtr<IKiv2Row> replaced = NewRow();
  ComPtr<IKiv2Field> old = NamedField(u"Score");
  ASSERT_EQ(replaced->AddField(old.Get()), S_OK);
  // Naming comes before the old field is taken out. The newcomer "Score" meets the old "Score" in
  // the same slot and becomes "Score_1", although it ends up alone in the row.
  ASSERT_EQ(replaced->put_Field(I4(0), NamedField(u"Score").Get()), S_OK);
  EXPECT_EQ(Names(replaced.Get()), (std::vector<std::string>{"Score_1"}));
  // The replaced field left the row: its renames are its own again.
  EXPECT_EQ(Context(old.Get())->put_Name(Bstr(u"Score_1").Get()), S_OK);
  EXPECT_EQ(NameOf(old.Get()), "Score_1");
}

TEST_F(Tables, AFieldRenamedInsideItsRowGetsTheRowsAnswer) {
  ComPtr<IKiv2Row> row = NewRow();
  ComPtr<IKiv2Field> home = NamedField(u"Home");
  ComPtr<IKiv2Field> away = NamedField(u"Away");
  ASSERT_EQ(row->AddField(home.Get()), S_OK);
  ASSERT_EQ(row->AddField(away.Get()), S_OK);
  // The call succeeds although the name is taken, and the field ends up as "Home_1". A caller who
  // needs the final name has to read it back after put_Name.
  ASSERT_EQ(Context(away.Get())->put_Name(Bstr(u"Home").Get()), S_OK);
  EXPECT_EQ(NameOf(away.Get()), "Home_1");
  // Its own name again is no clash with itself.
  ASSERT_EQ(Context(home.Get())->put_Name(Bstr(u"Home").Get()), S_OK);
  EXPECT_EQ(NameOf(home.Get()), "Home");
  // Out of the row, the field keeps what it is given.
  ASSERT_EQ(row->DeleteField(1), S_OK);
  ASSERT_EQ(Context(away.Get())->put_Name(Bstr(u"Home").Get()), S_OK);
  EXPECT_EQ(NameOf(away.Get()), "Home");
}

TEST_F(Tables, AColumnOutsideATableKeepsAnyName) {
  ComPtr<IKiv2Column> column = NewColumn();
  Bstr name;
  ASSERT_EQ(column->get_Name(name.Out()), S_OK);
  // A new column has a null name, not an empty string. The check is made on the Bstr itself
  // because NameOf turns the name into plain text. Setting null at the end must bring the null
  // back.
  EXPECT_TRUE(name.IsNull());
  ASSERT_EQ(column->put_Name(Bstr(u"Score").Get()), S_OK);
  EXPECT_EQ(NameOf(column.Get()), "Score");
  ASSERT_EQ(column->put_Name(Bstr(u"").Get()), S_OK);
  EXPECT_EQ(NameOf(column.Get()), "");
  ASSERT_EQ(column->put_Name(nullptr), S_OK);
  ASSERT_EQ(column->get_Name(name.Out()), S_OK);
  EXPECT_TRUE(name.IsNull());
}

// ---- Rows by position ---------------------------------------------------------------

TEST_F(Tables, RowPositionsConvertAndNeverLookUpNames) {
  ComPtr<IKiv2Row> row = NewRow();
  for (const char16_t* name : {u"A", u"B", u"C"})
    ASSERT_EQ(row->AddField(NamedField(name).Get()), S_OK);

  ComPtr<IKiv2Field> field;
  // Positions go through a conversion to a number: the text "1" is slot 1, which holds B, and an
  // empty variant is 0, which holds A.
  EXPECT_EQ(row->get_Field(Text(u"1"), field.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(field.Get()), "B");
  EXPECT_EQ(row->get_Field(Variant(), field.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(field.Get()), "A");
  struct Refused {
    const char* what;
    Variant position;
  };
  // "B" is the name of a field in the row and is refused like "abc", since neither converts to a
  // number. For reading, the valid positions are 0 to 2 here, so -1 and the count 3 fail as well.
  const Refused refused[] = {
      {"a name", Text(u"abc")}, {"a known name", Text(u"B")}, {"-1", I4(-1)}, {"the count", I4(3)}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(row->get_Field(r.position, field.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(field.Get(), nullptr);
    // The count is a bad position for reading but a good one for put_Field, which would extend the
    // row to it. The last case therefore uses -1 for the put, or the row would grow and the final
    // check of its names would fail.
    EXPECT_EQ(row->put_Field(r.position.vt == VT_I4 && r.position.lVal == 3 ? I4(-1) : r.position,
                             NewField().Get()),
              E_INVALIDARG);
  }
  EXPECT_EQ(Names(row.Get()), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(Tables, InsertPutAndDeleteMoveTheSlots) {
  ComPtr<IKiv2Row> row = NewRow();
  for (const char16_t* name : {u"A", u"B", u"C"})
    ASSERT_EQ(row->AddField(NamedField(name).Get()), S_OK);
  ASSERT_EQ(row->InsertField(0, NamedField(u"N").Get()), S_OK);
  EXPECT_EQ(Names(row.Get()), (std::vector<std::string>{"N", "A", "B", "C"}));
  // The row has four slots, 0 to 3. Inserting at 6 fills 4 and 5 with empty slots first, so the
  // field really lands at 6 and the count becomes 7.
  ASSERT_EQ(row->InsertField(6, NamedField(u"Far").Get()), S_OK);
  EXPECT_EQ(Names(row.Get()), (std::vector<std::string>{"N", "A", "B", "C", "-", "-", "Far"}));
  EXPECT_EQ(row->InsertField(-1, NamedField(u"X").Get()), E_INVALIDARG);

  ASSERT_EQ(row->DeleteField(4), S_OK);  // an empty slot goes like any other
  EXPECT_EQ(Names(row.Get()), (std::vector<std::string>{"N", "A", "B", "C", "-", "Far"}));
  // After the deletion six slots are left, so 6 is one past the end. DeleteField refuses it,
  // unlike InsertField and put_Field, which accept positions past the end and pad the row.
  EXPECT_EQ(row->DeleteField(6), E_INVALIDARG);
  EXPECT_EQ(row->DeleteField(-1), E_INVALIDARG);
  ASSERT_EQ(row->AddField(nullptr), S_OK);  // an empty slot at the end
  EXPECT_EQ(CountOf(row.Get()), 7);

  ComPtr<IKiv2Row> empty = NewRow();
  // Putting at 5 into a row without slots creates 0 to 4 as empty ones and gives a count of 6.
  // Reading such an empty slot succeeds with a null field.
  ASSERT_EQ(empty->put_Field(I4(5), NamedField(u"F").Get()), S_OK);
  EXPECT_EQ(Names(empty.Get()), (std::vector<std::string>{"-", "-", "-", "-", "-", "F"}));
  EXPECT_EQ(FieldAt(empty.Get(), 2).Get(), nullptr);
}

TEST_F(Tables, APositionFarBeyondTheEndChangesNothing) {
  ComPtr<IKiv2Row> row = NewRow();
  ASSERT_EQ(row->AddField(NamedField(u"A").Get()), S_OK);
  ComPtr<IKiv2Field> field = NamedField(u"A");
  // The row already has an "A", so naming this field for the row would turn it into "A_1". The
  // position must be tested before that, or a refused call would leave the caller's field renamed.
  EXPECT_EQ(row->put_Field(I4(70000), field.Get()), E_OUTOFMEMORY);
  EXPECT_EQ(row->InsertField(0x7fffffff, field.Get()), E_OUTOFMEMORY);
  EXPECT_EQ(CountOf(row.Get()), 1);
  EXPECT_EQ(NameOf(field.Get()), "A");                      // not renamed either
  // 65536 is the highest position accepted, and as positions start at 0 it makes 65537 slots. An
  // attempt at 70000 is refused before the row grows.
  EXPECT_EQ(row->put_Field(I4(65536), field.Get()), S_OK);  // the limit itself
  EXPECT_EQ(CountOf(row.Get()), 65537);
}

TEST_F(Tables, FieldsTakeTheRowAndLeaveItWithANullParent) {
  ComPtr<IKiv2Row> row = NewRow();
  ComPtr<IKiv2Field> kept = NamedField(u"Kept");
  ComPtr<IKiv2Field> deleted = NamedField(u"Deleted");
  ASSERT_EQ(row->AddField(kept.Get()), S_OK);
  ASSERT_EQ(row->AddField(deleted.Get()), S_OK);
  ASSERT_EQ(row->DeleteField(1), S_OK);
  // This drops the test's reference to the row while `kept` is still a member and `deleted` has
  // already left. The two fields cover both ways of losing a row: its end and DeleteField.
  row.Reset();
  // Neither field may reach the row any more: a rename is its own.
  for (IKiv2Field* field : {kept.Get(), deleted.Get()}) {
    ASSERT_EQ(Context(field)->put_Name(Bstr(u"Same").Get()), S_OK);
    EXPECT_EQ(NameOf(field), "Same");
    ComPtr<IZLBindContext> parent;
    // Having no parent is an ordinary answer: the call returns S_OK with a null pointer, so
    // callers must check the pointer and not just the result code.
    EXPECT_EQ(Context(field)->get_Parent(parent.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(parent.Get(), nullptr);
  }
}

TEST_F(Tables, WidthHeightAndTypename) {
  ComPtr<IKiv2Column> column = NewColumn();
  ComPtr<IKiv2Row> row = NewRow();
  LONG value = 0;
  ASSERT_EQ(column->get_Width(&value), S_OK);
  EXPECT_EQ(value, 100);
  ASSERT_EQ(row->get_Height(&value), S_OK);
  EXPECT_EQ(value, 20);
  EXPECT_EQ(CountOf(row.Get()), 0);
  // Zero and negative sizes are stored and returned unchanged. The classes do not clamp them, so
  // code that uses a width or a height has to cope with such values.
  for (LONG wanted : {0L, -5L}) {
    ASSERT_EQ(column->put_Width(wanted), S_OK);
    ASSERT_EQ(column->get_Width(&value), S_OK);
    EXPECT_EQ(value, wanted);
    ASSERT_EQ(row->put_Height(wanted), S_OK);
    ASSERT_EQ(row->get_Height(&value), S_OK);
    EXPECT_EQ(value, wanted);
  }
  Bstr type;
  ASSERT_EQ(column->get_Typename(type.Out()), S_OK);
  EXPECT_EQ(Utf8(type), "Column");
  // A null out pointer is answered with E_INVALIDARG by get_Typename but with E_POINTER by the
  // other three methods. The difference is part of what clients see.
  EXPECT_EQ(column->get_Typename(nullptr), E_INVALIDARG);
  EXPECT_EQ(column->get_Name(nullptr), E_POINTER);
  EXPECT_EQ(row->get_FieldCount(nullptr), E_POINTER);
  EXPECT_EQ(row->CreateField(nullptr), E_POINTER);
}

// ---- Classes --------------------------------------------------------------------------

TEST_F(Tables, PagesXmlAndCloneOfColumnsAndRows) {
  ComPtr<IKiv2Column> column = NewColumn();
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(column->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CAUUID uuids{};
  ASSERT_EQ(pages->GetPages(&uuids), S_OK);
  ASSERT_EQ(uuids.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(uuids.pElems[0], CLSID_CPPColumn));
  CoTaskMemFree(uuids.pElems);

  ComPtr<IKiv2Row> row = NewRow();
  // A row has no property pages of its own. The pointer passed here still held the column's
  // interface, which ReleaseAndGetVoidAddressOf lets go before the call.
  EXPECT_EQ(row->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()),
            E_NOINTERFACE);

  ComPtr<IZLXmlPersist> persist;
  ASSERT_EQ(column->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  Bstr xml;
  ASSERT_EQ(persist->SaveXml(0, xml.Out()), S_OK);
  // A column that was never named is written with an empty Name attribute, together with the
  // default width of 100.
  EXPECT_EQ(Utf8(xml), "<Column xmlns=\"urn:schemas-zanovar-com:kiv2\" Name=\"\" width=\"100\"/>");

  // A clone carries name and width over.
  ASSERT_EQ(column->put_Name(Bstr(u"Home").Get()), S_OK);
  ASSERT_EQ(column->put_Width(42), S_OK);
  ComPtr<IUnknown> copy;
  // Clone returns a bare IUnknown, so the copy has to be asked for its column interface before its
  // name and width can be compared with "Home" and 42.
  ASSERT_EQ(persist->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IKiv2Column> cloned;
  ASSERT_EQ(copy->QueryInterface(IID_IKiv2Column, cloned.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(NameOf(cloned.Get()), "Home");
  LONG width = 0;
  ASSERT_EQ(cloned->get_Width(&width), S_OK);
  EXPECT_EQ(width, 42);

  ComPtr<IPersistStreamInit> stream;
  ASSERT_EQ(row->QueryInterface(IID_IPersistStreamInit, stream.ReleaseAndGetVoidAddressOf()), S_OK);
  // By the COM convention S_OK means changed and S_FALSE means unchanged, so SUCCEEDED would not
  // tell them apart. A new row is unchanged, and InitNew marks it as changed.
  EXPECT_EQ(stream->IsDirty(), S_FALSE);
  ASSERT_EQ(stream->InitNew(), S_OK);
  EXPECT_EQ(stream->IsDirty(), S_OK);
}

// ---- The table ------------------------------------------------------------------------

TEST_F(Tables, ColumnNamesInATable) {
  ComPtr<IKiv2Table> table = TableOf(1, 0);
  EXPECT_EQ(ColumnNames(table.Get()), (std::vector<std::string>{"Column_0"}));
  ComPtr<IKiv2Column> unnamed;
  ASSERT_EQ(table->CreateColumn(unnamed.ReleaseAndGetAddressOf()), S_OK);
  // The unnamed column is named while being inserted: "Column_0" is in use, so it becomes
  // "Column_1".
  ASSERT_EQ(table->InsertColumn(1, unnamed.Get()), S_OK);
  ComPtr<IKiv2Column> home;
  ASSERT_EQ(table->CreateColumn(home.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(home->put_Name(Bstr(u"Home").Get()), S_OK);
  ASSERT_EQ(table->InsertColumn(2, home.Get()), S_OK);
  ComPtr<IKiv2Column> second;
  ASSERT_EQ(table->CreateColumn(second.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(second->put_Name(Bstr(u"Home").Get()), S_OK);  // outside: kept
  EXPECT_EQ(NameOf(second.Get()), "Home");
  ASSERT_EQ(table->InsertColumn(3, second.Get()), S_OK);
  EXPECT_EQ(ColumnNames(table.Get()),
            (std::vector<std::string>{"Column_0", "Column_1", "Home", "Home_1"}));
  // A rename inside the table to a sibling's name gets a suffix; its own
  // name again stays.
  ASSERT_EQ(unnamed->put_Name(Bstr(u"Home").Get()), S_OK);
  EXPECT_EQ(NameOf(unnamed.Get()), "Home_2");
  ASSERT_EQ(home->put_Name(Bstr(u"Home").Get()), S_OK);
  EXPECT_EQ(NameOf(home.Get()), "Home");
  // Deleted, it is free again.
  ASSERT_EQ(table->DeleteColumn(3), S_OK);
  ASSERT_EQ(second->put_Name(Bstr(u"Home").Get()), S_OK);
  EXPECT_EQ(NameOf(second.Get()), "Home");
}

TEST_F(Tables, DesignatorsAndCells) {
  ComPtr<IKiv2Table> empty = NewTable();
  EXPECT_EQ(Columns(empty.Get()), 0);
  EXPECT_EQ(Rows(empty.Get()), 0);
  ComPtr<IKiv2Column> column;
  ComPtr<IKiv2Field> field;
  // An empty table has no position 0. The getters report a column they cannot find as
  // E_INVALIDARG, while SetValue reports the same situation as E_FAIL.
  EXPECT_EQ(empty->get_Column(I4(0), column.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(empty->get_Field(I4(0), 0, field.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(empty->SetValue(I4(0), 0, Text(u"v")), E_FAIL);

  ComPtr<IKiv2Table> table = TableOf(2, 2);
  // The name "1" is put on the column at position 1 so that text and number lead to the same
  // column below. What tells them apart is "0": valid as a number, but no column has that name.
  ASSERT_EQ(ColumnAt(table.Get(), I4(1))->put_Name(Bstr(u"1").Get()), S_OK);
  // An empty variant as designator counts as position 0, the same as for a row's fields.
  EXPECT_EQ(Identity(ColumnAt(table.Get(), Variant()).Get()),
            Identity(ColumnAt(table.Get(), I4(0)).Get()));
  // Digits in a string are a name: "1" is the column so named, at 1; "0"
  // names no column.
  EXPECT_EQ(Identity(ColumnAt(table.Get(), Text(u"1")).Get()),
            Identity(ColumnAt(table.Get(), I4(1)).Get()));
  EXPECT_EQ(table->get_Column(Text(u"0"), column.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(table->get_Column(I4(2), column.ReleaseAndGetAddressOf()), E_INVALIDARG);

  // Two columns with one name, as a load may leave them: the lower wins.
  ComPtr<IKiv2Table> loaded = TableOf(2, 1);
  for (LONG i = 0; i < 2; ++i) {
    ComPtr<IZLXmlPersist> persist;
    ASSERT_EQ(ColumnAt(loaded.Get(), I4(i))
                  ->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // LoadXml sets the name without applying the table's rule for unique names, which put_Name
    // would do. This is how two columns of one table can both be called "X", and a lookup by name
    // then stops at the lower position.
    ASSERT_EQ(
        persist->LoadXml(
            0,
            Bstr(u"<Column xmlns=\"urn:schemas-zanovar-com:kiv2\" Name=\"X\" width=\"1\"/>").Get()),
        S_OK);
  }
  EXPECT_EQ(ColumnNames(loaded.Get()), (std::vector<std::string>{"X", "X"}));
  EXPECT_EQ(Identity(ColumnAt(loaded.Get(), Text(u"X")).Get()),
            Identity(ColumnAt(loaded.Get(), I4(0)).Get()));

  // A missing cell is created as "Field" with the value; an existing one
  // keeps its field object.
  ASSERT_EQ(table->SetValue(Text(u"Column_0"), 1, Text(u"3")), S_OK);
  ComPtr<IKiv2Field> cell;
  ASSERT_EQ(table->get_Field(I4(0), 1, cell.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_NE(cell.Get(), nullptr);
  EXPECT_EQ(NameOf(cell.Get()), "Field");
  EXPECT_EQ(DataOf(cell.Get()), "BSTR:3");
  ASSERT_EQ(table->SetValue(I4(0), 1, I4(4)), S_OK);
  ComPtr<IKiv2Field> again;
  ASSERT_EQ(table->get_Field(Text(u"Column_0"), 1, again.ReleaseAndGetAddressOf()), S_OK);
  // The same pointer shows that the second SetValue wrote into the existing field. Clients holding
  // the cell see the new value, now of type I4, without fetching the cell again.
  EXPECT_EQ(again.Get(), cell.Get());
  EXPECT_EQ(DataOf(cell.Get()), "I4:4");
  // A second created cell of the row is named by the row's rule.
  ASSERT_EQ(table->SetValue(I4(1), 1, I4(5)), S_OK);
  EXPECT_EQ(Names(RowAt(table.Get(), 1).Get()), (std::vector<std::string>{"Field", "Field_1"}));

  // A numeric designator beyond the columns reaches the row directly.
  ASSERT_EQ(table->SetValue(I4(5), 0, I4(1)), S_OK);
  EXPECT_EQ(CountOf(RowAt(table.Get(), 0).Get()), 6);
  EXPECT_EQ(Columns(table.Get()), 2);
  // An unknown name or a refused value designates nothing.
  EXPECT_EQ(table->SetValue(Text(u"Nope"), 0, I4(1)), E_FAIL);
  EXPECT_EQ(table->get_Field(Text(u"Nope"), 0, field.ReleaseAndGetAddressOf()), E_INVALIDARG);

  // An empty row slot: no row to store into.
  ComPtr<IKiv2Row> far;
  ASSERT_EQ(table->CreateRow(far.ReleaseAndGetAddressOf()), S_OK);
  // The table has two rows, so inserting at 10 leaves 2 to 9 empty and gives 11 rows. Row 5, used
  // below, is one of the empty ones.
  ASSERT_EQ(table->InsertRow(10, far.Get()), S_OK);
  ComPtr<IKiv2Row> row;
  EXPECT_EQ(table->get_Row(5, row.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(row.Get(), nullptr);
  EXPECT_EQ(table->get_Field(I4(0), 5, field.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(field.Get(), nullptr);
  // The three calls treat an empty row slot differently: get_Field succeeds with null, put_Field
  // returns E_INVALIDARG and SetValue returns E_FAIL. None of them creates the missing row.
  EXPECT_EQ(table->put_Field(I4(0), 5, NewField().Get()), E_INVALIDARG);
  EXPECT_EQ(table->SetValue(I4(0), 5, I4(1)), E_FAIL);

  // Far beyond the end: refused, nothing changed.
  EXPECT_EQ(table->SetValue(I4(70000), 0, I4(1)), E_OUTOFMEMORY);
  EXPECT_EQ(table->put_Field(I4(70000), 0, NewField().Get()), E_OUTOFMEMORY);
  EXPECT_EQ(CountOf(RowAt(table.Get(), 0).Get()), 6);
  ComPtr<IKiv2Row> another;
  ASSERT_EQ(table->CreateRow(another.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(table->InsertRow(200000, another.Get()), E_OUTOFMEMORY);
  EXPECT_EQ(Rows(table.Get()), 11);
}

TEST_F(Tables, ColumnsAndRowsStayAligned) {
  ComPtr<IKiv2Table> wide = TableOf(0, 1);
  ComPtr<IKiv2Column> column;
  ASSERT_EQ(wide->CreateColumn(column.ReleaseAndGetAddressOf()), S_OK);
  // The highest column position is 2047, so a table holds at most 2048 columns, far fewer than a
  // row can hold slots. The refused calls include a null column, and none of them may change the
  // count.
  EXPECT_EQ(wide->InsertColumn(2048, column.Get()), E_INVALIDARG);
  EXPECT_EQ(wide->InsertColumn(-1, column.Get()), E_INVALIDARG);
  EXPECT_EQ(wide->InsertColumn(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(Columns(wide.Get()), 0);
  // Inserting at 2047 into a table without columns fills 0 to 2046 with empty slots. The existing
  // row follows and gets 2048 slots, so positions in rows and columns still match.
  ASSERT_EQ(wide->InsertColumn(2047, column.Get()), S_OK);
  EXPECT_EQ(Columns(wide.Get()), 2048);
  EXPECT_EQ(ColumnAt(wide.Get(), I4(2046)).Get(), nullptr);
  EXPECT_EQ(CountOf(RowAt(wide.Get(), 0).Get()), 2048);

  // Rows with fields at 0, 1, 2 (and one of two slots).
  ComPtr<IKiv2Table> table = TableOf(3, 0);
  // The fields are added before the row joins the table. Their names A, B and C repeat in each row
  // because a name has to be unique just within its row.
  for (int r = 0; r < 2; ++r) {
    ComPtr<IKiv2Row> row;
    ASSERT_EQ(table->CreateRow(row.ReleaseAndGetAddressOf()), S_OK);
    for (const char16_t* name : {u"A", u"B", u"C"})
      ASSERT_EQ(row->AddField(NamedField(name).Get()), S_OK);
    ASSERT_EQ(table->AddRow(row.Get()), S_OK);
  }
  ComPtr<IKiv2Row> shortRow;
  ASSERT_EQ(table->CreateRow(shortRow.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(shortRow->AddField(NamedField(u"A").Get()), S_OK);
  ASSERT_EQ(shortRow->AddField(NamedField(u"B").Get()), S_OK);
  // For rows -1 means append, so the row lands at 2 behind the two full ones. For columns the same
  // value is refused, as seen above.
  ASSERT_EQ(table->InsertRow(-1, shortRow.Get()), S_OK);  // appends
  EXPECT_EQ(Identity(RowAt(table.Get(), 2).Get()), Identity(shortRow.Get()));

  ComPtr<IKiv2Column> middle;
  ASSERT_EQ(table->CreateColumn(middle.ReleaseAndGetAddressOf()), S_OK);
  // An inserted column opens an empty slot at the same position in each row, moving later fields
  // right: A, B, C becomes A, -, B, C, and the short row A, B becomes A, -, B. Without this, cells
  // would slide under the wrong column.
  ASSERT_EQ(table->InsertColumn(1, middle.Get()), S_OK);
  EXPECT_EQ(Names(RowAt(table.Get(), 0).Get()), (std::vector<std::string>{"A", "-", "B", "C"}));
  EXPECT_EQ(Names(shortRow.Get()), (std::vector<std::string>{"A", "-", "B"}));
  ASSERT_EQ(table->DeleteColumn(1), S_OK);
  EXPECT_EQ(Names(RowAt(table.Get(), 1).Get()), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(Names(shortRow.Get()), (std::vector<std::string>{"A", "B"}));
  // The full rows lose C, which stood in slot 2. The short row has just slots 0 and 1, so there is
  // nothing to remove and the missing slot must not make the call fail.
  ASSERT_EQ(table->DeleteColumn(2), S_OK);  // the short row has no slot 2
  EXPECT_EQ(Names(shortRow.Get()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Names(RowAt(table.Get(), 0).Get()), (std::vector<std::string>{"A", "B"}));
  // Two columns are left after the last deletion, so position 2 no longer exists.
  EXPECT_EQ(table->DeleteColumn(2), E_INVALIDARG);

  ComPtr<IKiv2Row> far;
  ASSERT_EQ(table->CreateRow(far.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(table->InsertRow(10, far.Get()), S_OK);
  EXPECT_EQ(Rows(table.Get()), 11);
  // The three rows occupy 0 to 2 and the new one sits at 10, so 3 to 9 are empty. An empty slot
  // can be deleted like a filled one, which brings the count from 11 to 10.
  for (LONG i = 3; i < 10; ++i) EXPECT_EQ(RowAt(table.Get(), i).Get(), nullptr);
  ASSERT_EQ(table->DeleteRow(5), S_OK);
  EXPECT_EQ(Rows(table.Get()), 10);
  EXPECT_EQ(table->DeleteRow(10), E_INVALIDARG);
}

TEST_F(Tables, SetValueAsAMethodCommand) {
  ComPtr<IKiv2Table> table = TableOf(2, 2);
  ASSERT_EQ(ColumnAt(table.Get(), I4(1))->put_Name(Bstr(u"Away").Get()), S_OK);
  // 0x130D is 4877 in decimal, so both rounds name the same method, once by number and once by
  // text.
  for (const Variant& id : {I4(0x130D), Text(u"4877")}) {
    ComPtr<IZLCACommand> command;
    ASSERT_EQ(table->CreateCommand(ZLCACmdMethod, command.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(command->put_ElementID(id), S_OK);
    ASSERT_EQ(command->put_ParamValue(0, Bstr(u"Column").Get(), Text(u"Away")), S_OK);
    ASSERT_EQ(command->put_ParamValue(0, Bstr(u"Row").Get(), I4(1)), S_OK);
    // The two rounds send different values, "3" and "4", to the same cell. The second round
    // therefore cannot pass on what the first one left there.
    ASSERT_EQ(command->put_ParamValue(0, Bstr(u"Value").Get(), Text(id.vt == VT_I4 ? u"3" : u"4")),
              S_OK);
    Bstr mime;
    Variant result;
    ASSERT_EQ(table->ExecuteCommand(command.Get(), mime.Out(), result.Out()), S_OK);
    EXPECT_EQ(Utf8(mime), "application/zlca-message");
    ComPtr<IKiv2Field> cell;
    ASSERT_EQ(table->get_Field(Text(u"Away"), 1, cell.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_NE(cell.Get(), nullptr);
    EXPECT_EQ(DataOf(cell.Get()), id.vt == VT_I4 ? "BSTR:3" : "BSTR:4");
  }
}

TEST_F(Tables, TheTypeInformationDescribesSetValue) {
  ComPtr<IKiv2Table> table = NewTable();
  Variant info;
  ASSERT_EQ(Context(table.Get())->GetZLTypeInfo(info.Out()), S_OK);
  // The description arrives as a message object inside a VT_DISPATCH variant. Its type is checked
  // first because pdispVal is meaningless for any other type.
  ASSERT_EQ(info.vt, VT_DISPATCH);
  ComPtr<IZLCAMessage> message;
  ASSERT_EQ(info.pdispVal->QueryInterface(IID_IZLCAMessage, message.ReleaseAndGetVoidAddressOf()),
            S_OK);
  LONG count = 0;
  ASSERT_EQ(message->get_CommandCount(&count), S_OK);
  int found = 0;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IZLCACommand> command;
    ASSERT_EQ(message->get_CommandByIndex(i, command.ReleaseAndGetAddressOf()), S_OK);
    Bstr name;
    command->get_Name(name.Out());
    // The description holds other commands too, so the loop looks for this one by name. The checks
    // below run just for a match, which is why `found` is compared with 1 at the end: with no
    // match they would be skipped silently.
    if (name != u"SetValue") continue;
    ++found;
    Bstr text;
    ASSERT_EQ(command->get_ShortDescription(text.Out()), S_OK);
    EXPECT_EQ(Utf8(text), "Sets the value of a cell");
    LONG params = 0;
    ASSERT_EQ(command->get_ParamCount(0, &params), S_OK);
    ASSERT_EQ(params, 3);
    const char* names[] = {"Column", "Row", "Value"};
    // The order of the parameters matters as well as their types, since they are fetched by index.
    // The row is a plain unsigned number, while the column is a variant so that it can be a
    // position or a name.
    const LONG types[] = {VT_VARIANT, VT_UI4, VT_VARIANT};
    for (LONG p = 0; p < 3; ++p) {
      ComPtr<IZLCAParameter> param;
      ASSERT_EQ(command->get_ParamByIndex(0, p, param.ReleaseAndGetAddressOf()), S_OK);
      ASSERT_EQ(param->get_Name(text.Out()), S_OK);
      EXPECT_EQ(Utf8(text), names[p]);
      LONG type = VT_EMPTY;
      ASSERT_EQ(param->get_VarType(&type), S_OK);
      EXPECT_EQ(type, types[p]);
      Variant editor;
      ASSERT_EQ(param->get_Editor(editor.Out()), S_OK);
      ASSERT_EQ(editor.vt, VT_BSTR);
      EXPECT_EQ(std::u16string(editor.bstrVal), u"{21DADCA0-2703-480D-8B44-1BD6A929FC10}");
    }
  }
  EXPECT_EQ(found, 1);
}

TEST_F(Tables, ParentsFollowMembership) {
  ComPtr<IKiv2Table> table = TableOf(1, 1);
  // This is a second reference to the table. It has to be reset together with `table` further
  // down, or the table would live on and the checks after its end would test nothing.
  ComPtr<IZLBindContext> tableContext = Context(table.Get());
  ASSERT_EQ(table->SetValue(I4(0), 0, I4(1)), S_OK);
  ComPtr<IKiv2Field> cell;
  ASSERT_EQ(table->get_Field(I4(0), 0, cell.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLBindContext> parent;
  ASSERT_EQ(Context(cell.Get())->get_Parent(parent.ReleaseAndGetAddressOf()), S_OK);
  // The parent a field reports is the table, not the row that holds it. Both sides go through
  // Identity because they are pointers to different interfaces.
  EXPECT_EQ(Identity(parent.Get()), Identity(table.Get()));
  // Deleting the row also cuts its fields off from the table, although the test still holds the
  // cell.
  ASSERT_EQ(table->DeleteRow(0), S_OK);
  ASSERT_EQ(Context(cell.Get())->get_Parent(parent.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(parent.Get(), nullptr);

  // A row joining the table passes it on to the fields it already holds.
  ComPtr<IKiv2Row> row;
  ASSERT_EQ(table->CreateRow(row.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IKiv2Field> field = NamedField(u"F");
  ASSERT_EQ(row->AddField(field.Get()), S_OK);
  // A row from CreateRow is not yet a member of the table, so the field in it has no parent at
  // this point. AddRow is what changes that.
  ASSERT_EQ(Context(field.Get())->get_Parent(parent.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(parent.Get(), nullptr);
  ASSERT_EQ(table->AddRow(row.Get()), S_OK);
  ASSERT_EQ(Context(field.Get())->get_Parent(parent.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Identity(parent.Get()), Identity(table.Get()));

  // Kept after the table's last release: no parent, renames consult nothing.
  ComPtr<IKiv2Column> column = ColumnAt(table.Get(), I4(0));
  tableContext.Reset();
  table.Reset();
  ASSERT_EQ(column->put_Name(Bstr(u"Column_0").Get()), S_OK);
  EXPECT_EQ(NameOf(column.Get()), "Column_0");
  ASSERT_EQ(Context(field.Get())->get_Parent(parent.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(parent.Get(), nullptr);
  ASSERT_EQ(Context(field.Get())->put_Name(Bstr(u"G").Get()), S_OK);
  EXPECT_EQ(NameOf(field.Get()), "G");
}

TEST_F(Tables, ATableReleasedWhileItsColumnIsRenamed) {
  // The race between the release and a rename depends on timing, so it is tried 20 times with a
  // new table each time.
  for (int round = 0; round < 20; ++round) {
    ComPtr<IKiv2Table> table = TableOf(2, 0);
    ComPtr<IKiv2Column> column = ColumnAt(table.Get(), I4(0));
    std::atomic<bool> started{false};
    auto renamer = std::async(std::launch::async, [&] {
      for (int i = 0; i < 200; ++i) {
        // "Column_1" is the name of the other column, so on odd passes the rename has to ask the
        // table for a free name. This is the moment at which the table may be going away.
        column->put_Name(Bstr(i % 2 ? u"Column_1" : u"Other").Get());
        started = true;
      }
    });
    while (!started) std::this_thread::yield();
    table.Reset();
    ASSERT_EQ(renamer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
}

TEST_F(Tables, ConcurrentRenamesInsertsAndCellsNeverDeadlock) {
  ComPtr<IKiv2Table> table = TableOf(2, 2);
  ComPtr<IKiv2Column> a = ColumnAt(table.Get(), I4(0));
  ComPtr<IKiv2Column> b = ColumnAt(table.Get(), I4(1));
  ASSERT_EQ(a->put_Name(Bstr(u"A").Get()), S_OK);
  ASSERT_EQ(b->put_Name(Bstr(u"B").Get()), S_OK);
  constexpr int kRounds = 10000;
  std::atomic<int> failures{0};
  // Workers count failures in an atomic, and the test compares the number once after they have
  // finished. That keeps 10000 rounds from each writing their own message.
  auto check = [&](HRESULT hr) {
    if (FAILED(hr)) ++failures;
  };
  auto rename = [&](IKiv2Column* column, const char16_t* one, const char16_t* other) {
    // The column and the names are copied because the parameters of `rename` are gone when the
    // thread runs. `check` is taken by reference and lives in the test body, which outlasts the
    // workers.
    return [=, &check] {
      for (int i = 0; i < kRounds; ++i) check(column->put_Name(Bstr(i % 2 ? one : other).Get()));
    };
  };
  std::vector<std::future<void>> workers;
  workers.push_back(std::async(std::launch::async, rename(a.Get(), u"A", u"B")));
  workers.push_back(std::async(std::launch::async, rename(b.Get(), u"B", u"A")));
  workers.push_back(std::async(std::launch::async, [&] {
    // This is the sole worker that changes the number of columns. Position 2 is therefore always
    // its own new column, and neither the insert nor the delete may fail. Naming it "A" makes it
    // compete with the two renamers.
    for (int i = 0; i < kRounds; ++i) {
      ComPtr<IKiv2Column> column;
      check(table->CreateColumn(column.ReleaseAndGetAddressOf()));
      check(column->put_Name(Bstr(u"A").Get()));
      check(table->InsertColumn(2, column.Get()));
      check(table->DeleteColumn(2));
    }
  }));
  workers.push_back(std::async(std::launch::async, [&] {
    // By name: a rename may just have taken the name away, so a set may miss.
    for (int i = 0; i < kRounds; ++i) table->SetValue(Text(i % 2 ? u"A" : u"B"), i % 2, I4(i));
  }));
  // One point in time shared by the four workers: together they have 30 seconds, not 30 each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (auto& worker : workers) ASSERT_EQ(worker.wait_until(deadline), std::future_status::ready);
  EXPECT_EQ(failures, 0);
  const std::vector<std::string> names = ColumnNames(table.Get());
  ASSERT_EQ(names.size(), 2u);
  // Which name each column ends with depends on how the threads interleave, so the test asks just
  // that the two differ.
  EXPECT_NE(names[0], names[1]);
}

// Two real fields following the fixture source and two fixture fields, in
// rows 0 and 1: (real, fixture) and (fixture, real). The table is a child of
// the source, so the real fields' links resolve to it.
class TableConnection : public Tables {
 protected:
  void SetUp() override {
    Tables::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_CFixtureSource, nullptr, CLSCTX_ALL, IID_IFixtureSource,
                               source.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(source->QueryInterface(IID_IFixtureSourceControl,
                                     sourceControl.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // The source answers with the number 21, which the connection test later expects to find in
    // the real fields as "I4:21".
    ASSERT_EQ(sourceControl->SetAnswer(Bstr(u"text/x-score").Get(), I4(21), S_OK), S_OK);
    table = TableOf(2, 2);
    // The table is made a child of the source before the fields go in and before any Connect,
    // since a link is resolved by way of the parents.
    ASSERT_EQ(source->AddChild(Context(table.Get()).Get()), S_OK);
    for (int i = 0; i < 2; ++i) {
      real[i] = NewField();
      CLSID clsid{};
      ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
      ComPtr<IZLCACommand> query;
      ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLCACommand,
                                 query.ReleaseAndGetVoidAddressOf()),
                S_OK);
      ASSERT_EQ(real[i]->put_Query(query.Get()), S_OK);
      ASSERT_EQ(CoCreateInstance(CLSID_CFixtureField, nullptr, CLSCTX_ALL, IID_IKiv2Field,
                                 fixture[i].ReleaseAndGetVoidAddressOf()),
                S_OK);
      ASSERT_EQ(fixture[i]->QueryInterface(IID_IFixtureFieldControl,
                                           control[i].ReleaseAndGetVoidAddressOf()),
                S_OK);
    }
    // The diagonal layout makes the order of the calls visible. Row by row, fixture 0 (row 0,
    // column 1) comes before fixture 1 (row 1, column 0); column by column it would be the other
    // way round.
    ASSERT_EQ(table->put_Field(I4(0), 0, real[0].Get()), S_OK);
    ASSERT_EQ(table->put_Field(I4(1), 0, fixture[0].Get()), S_OK);
    ASSERT_EQ(table->put_Field(I4(0), 1, fixture[1].Get()), S_OK);
    ASSERT_EQ(table->put_Field(I4(1), 1, real[1].Get()), S_OK);
  }

  // Runs after a failed SetUp too, so both pointers are checked. The results are ignored because a
  // test may have told a fixture field to fail its Disconnect.
  void TearDown() override {
    if (table) table->Disconnect();
    if (source) source->RemoveAllChildren();
    Tables::TearDown();
  }

  // The fixture fields' calls in the order they happened: "0:Connect", ...
  std::vector<std::string> Calls() {
    std::vector<std::pair<LONG, std::string>> calls;
    for (int i = 0; i < 2; ++i) {
      LONG count = 0;
      EXPECT_EQ(control[i]->CallCount(&count), S_OK);
      for (LONG n = 0; n < count; ++n) {
        Bstr call;
        LONG order = 0;
        EXPECT_EQ(control[i]->GetCall(n, call.Out(), &order), S_OK);
        // The order number is comparable between the two fields, so sorting the pairs by it merges
        // two separate logs into one sequence. The calls are never cleared, hence a test sees
        // everything since SetUp.
        calls.emplace_back(order, std::to_string(i) + ":" + Utf8(call));
      }
    }
    std::sort(calls.begin(), calls.end());
    std::vector<std::string> result;
    for (auto& call : calls) result.push_back(call.second);
    return result;
  }

  // Counts fills five numbers and this returns the first, the advices still in force at the
  // source. The real fields hold one each while connected, so 2 means both are linked and 0 that
  // nothing was left behind.
  LONG LiveAdvices() {
    LONG live = 0, callbacks = 0, advices = 0, registrations = 0, executions = 0;
    EXPECT_EQ(sourceControl->Counts(&live, &callbacks, &advices, &registrations, &executions),
              S_OK);
    return live;
  }

  Kiv2ObjectState State() {
    Kiv2ObjectState state = Kiv2StateNone;
    EXPECT_EQ(table->get_State(&state), S_OK);
    return state;
  }

  ComPtr<IFixtureSource> source;
  ComPtr<IFixtureSourceControl> sourceControl;
  ComPtr<IKiv2Table> table;
  ComPtr<IKiv2Field> real[2];
  ComPtr<IKiv2Field> fixture[2];
  ComPtr<IFixtureFieldControl> control[2];
};

TEST_F(TableConnection, ConnectReachesEveryFieldInRowOrder) {
  // Starts at -1 so that the 0 below is known to have been written by Connect. The second Connect
  // passes null, which is allowed when the caller does not want the number.
  LONG error = -1;
  ASSERT_EQ(table->Connect(&error), S_OK);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(State(), Kiv2StateConnected);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"0:Connect", "1:Connect"}));
  EXPECT_EQ(LiveAdvices(), 2);
  // The source's events reach the real fields.
  LONG last = 0;
  // The two real fields were the last to register, so their cookies are the last one and the one
  // before it. An event is raised for each, and both fields must then hold the source's answer.
  ASSERT_EQ(source->get_LastCookie(&last), S_OK);
  for (LONG cookie : {last - 1, last})
    ASSERT_EQ(sourceControl->RaiseFromThread(0x08000003, I4(cookie)), S_OK);
  for (auto& field : real) EXPECT_EQ(DataOf(field.Get()), "I4:21");

  // Connected again: disconnected first.
  ASSERT_EQ(table->Connect(nullptr), S_OK);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"0:Connect", "1:Connect", "0:Disconnect",
                                               "1:Disconnect", "0:Connect", "1:Connect"}));
  EXPECT_EQ(LiveAdvices(), 2);
}

TEST_F(TableConnection, AFieldFailingToConnectLeavesTheTableDisconnected) {
  // The first argument is the result for Connect, the second for Disconnect. Fixture 1 is in row
  // 1, so by the time it fails the fields of row 0 are already connected and have to be undone.
  ASSERT_EQ(control[1]->SetResults(E_FAIL, S_OK), S_OK);
  EXPECT_EQ(table->Connect(nullptr), E_FAIL);
  EXPECT_EQ(State(), Kiv2StateNone);
  EXPECT_EQ(LiveAdvices(), 0);
  // The undoing covers the field that failed as well: fixture 1 gets a Disconnect although its
  // Connect returned E_FAIL. A field must accept that call in this state.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"0:Connect", "1:Connect", "0:Disconnect", "1:Disconnect"}));
}

TEST_F(TableConnection, DisconnectTriesEveryField) {
  ASSERT_EQ(table->Connect(nullptr), S_OK);
  // Fixture 0 is reached first and refuses to disconnect. The table must still go on to fixture 1,
  // drop the advices and count as disconnected, and then report the failure to the caller.
  ASSERT_EQ(control[0]->SetResults(S_OK, E_FAIL), S_OK);
  EXPECT_EQ(table->Disconnect(), E_FAIL);
  EXPECT_EQ(State(), Kiv2StateNone);
  EXPECT_EQ(LiveAdvices(), 0);
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"0:Connect", "1:Connect", "0:Disconnect", "1:Disconnect"}));
}

TEST_F(Tables, ConcurrentFieldRenamesInARowStayApart) {
  ComPtr<IKiv2Table> table = TableOf(2, 1);
  ComPtr<IKiv2Row> row = RowAt(table.Get(), 0);
  ComPtr<IKiv2Field> a = NamedField(u"A");
  ComPtr<IKiv2Field> b = NamedField(u"B");
  ASSERT_EQ(row->AddField(a.Get()), S_OK);
  ASSERT_EQ(row->AddField(b.Get()), S_OK);
  auto rename = [](IKiv2Field* field, const char16_t* one, const char16_t* other) {
    return [=] {
      // Each thread alternates between its field's own first name and the other's, so the row has
      // to settle clashes from two sides. The threads use raw pointers, which `a` and `b` keep
      // valid.
      for (int i = 0; i < 5000; ++i) Context(field)->put_Name(Bstr(i % 2 ? one : other).Get());
    };
  };
  auto first = std::async(std::launch::async, rename(a.Get(), u"A", u"B"));
  auto second = std::async(std::launch::async, rename(b.Get(), u"B", u"A"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  ASSERT_EQ(first.wait_until(deadline), std::future_status::ready);
  ASSERT_EQ(second.wait_until(deadline), std::future_status::ready);
  EXPECT_NE(NameOf(a.Get()), NameOf(b.Get()));
}

// Two tables each taking a column, or a row's field, that still belongs to
// the other, at the same moment: each renames the newcomer, which must not go
// through the other table's lock while its own is held.
TEST_F(Tables, TwoTablesTakingEachOthersColumnsAndFieldsAtOnce) {
  constexpr int kRounds = 300;
  DeadlockWatch watch("two tables taking each other's columns and fields",
                      std::chrono::seconds(8));  // a round's bound
  struct Side {
    ComPtr<IKiv2Table> table;
    ComPtr<IKiv2Column> column;
    ComPtr<IKiv2Row> row;
    ComPtr<IKiv2Field> field;
  };
  // Both sides use the name "A" for the column and for the field. The newcomer therefore always
  // clashes with the member already there and has to be renamed, which is the step this test is
  // about.
  auto make = [](const char16_t* name) {
    Side side;
    side.table = TableOf(1, 1);
    side.column = ColumnAt(side.table.Get(), I4(0));
    EXPECT_EQ(side.column->put_Name(Bstr(name).Get()), S_OK);
    side.row = RowAt(side.table.Get(), 0);
    side.field = NamedField(name);
    EXPECT_EQ(side.row->put_Field(I4(0), side.field.Get()), S_OK);
    return side;
  };
  for (int round = 0; round < kRounds; ++round) {
    // Both sides are built anew for each round, because taking a column or a field changes the two
    // tables.
    Side a = make(u"A");
    Side b = make(u"A");
    std::atomic<int> ready{0};
    auto take = [&ready](Side& to, Side& from, bool columns) {
      // Each thread reports in and spins until the other has done so too, which brings the two
      // inserts as close together as possible. Without it one could be over before the other
      // began.
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      return columns ? to.table->InsertColumn(0, from.column.Get())
                     : to.row->InsertField(0, from.field.Get());
    };
    // Even rounds take columns and odd rounds fields, so each kind is tried 150 times.
    const bool columns = round % 2 == 0;
    auto first = std::async(std::launch::async, [&] { return take(a, b, columns); });
    const HRESULT second = take(b, a, columns);
    EXPECT_EQ(second, S_OK);
    EXPECT_EQ(first.get(), S_OK);
    // Reached once both inserts are done. It tells the watch that the round ended, so the eight
    // seconds apply to a single round and not to the whole loop.
    watch.Progress();
  }
}

TEST_F(Tables, TheTablesFileTypeAndPages) {
  ComPtr<IKiv2Table> table = NewTable();
  ComPtr<IZLFileType> type;
  ASSERT_EQ(table->QueryInterface(IID_IZLFileType, type.ReleaseAndGetVoidAddressOf()), S_OK);
  // The extension is compared without regard to case, and the bare word "xtbl" counts as well.
  // Another extension gives S_FALSE, a success code, so callers must compare with S_OK and not use
  // SUCCEEDED.
  for (const char16_t* path : {u"x.xtbl", u"X.XTBL", u"xtbl"})
    EXPECT_EQ(type->IsFileOfType(Bstr(path).Get()), S_OK) << Utf8(Bstr(path));
  EXPECT_EQ(type->IsFileOfType(Bstr(u"x.xdst").Get()), S_FALSE);
  Bstr text;
  ASSERT_EQ(type->GetFilePattern(text.Out()), S_OK);
  EXPECT_EQ(Utf8(text), "xtbl");
  ASSERT_EQ(type->GetDefaultExtension(text.Out()), S_OK);
  EXPECT_EQ(Utf8(text), "xtbl");
  ASSERT_EQ(Context(table.Get())->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(Utf8(text), "Table");

  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(table->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CAUUID uuids{};
  ASSERT_EQ(pages->GetPages(&uuids), S_OK);
  ASSERT_EQ(uuids.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(uuids.pElems[0], CLSID_CPPTable));
  CoTaskMemFree(uuids.pElems);
}

// False means that the key could not be opened for reading, whatever the reason. The tests use it
// for keys below HKEY_CLASSES_ROOT.
bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// Gives no value if the key is missing, has no default value, or has one that is not plain text.
// Comparing with an optional thus keeps "no value" apart from an empty string.
std::optional<std::u16string> DefaultValue(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  char16_t buffer[256] = {};
  // The size is passed in bytes, not characters: 256 characters of two bytes make 512. A longer
  // value makes the query fail and is reported as no value.
  DWORD bytes = sizeof buffer;
  DWORD type = 0;
  const LONG read =
      RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  // The key is closed before the result is looked at, so the early return below does not leave it
  // open.
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::u16string(buffer);
}

std::u16string GuidText(REFGUID guid) {
  // A GUID in braces is 38 characters long and needs 39 with the terminating zero, so 40 are
  // enough.
  OLECHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

TEST_F(Tables, OnlyTheTableRegistersInCategories) {
  for (const CATID* category : {&CATID_Kiv2Object, &CATID_Kiv2ChildObject}) {
    const std::u16string under = u"Component Categories\\" + GuidText(*category) + u"\\";
    // The entry below a category carries the class name as its default value, so this checks the
    // text as well as the presence of the key. Columns and rows must have no entry in either
    // category.
    EXPECT_EQ(DefaultValue(under + GuidText(CLSID_CXTable)),
              std::optional<std::u16string>(u"Table"));
    EXPECT_FALSE(KeyExists(under + GuidText(CLSID_CXColumn)));
    EXPECT_FALSE(KeyExists(under + GuidText(CLSID_CXRow)));
  }
  for (const char16_t* progId : {u"ZKiv2.Table", u"ZKiv2.Column", u"ZKiv2.Row"})
    EXPECT_TRUE(KeyExists(progId)) << Utf8(Bstr(progId));

  // The second argument asks for the registration to be undone. The keys of the three classes must
  // go, while the two category keys remain.
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE, true), S_OK);
  for (const CLSID* clsid : {&CLSID_CXTable, &CLSID_CXColumn, &CLSID_CXRow})
    EXPECT_FALSE(KeyExists(u"CLSID\\" + GuidText(*clsid)));
  for (const CATID* category : {&CATID_Kiv2Object, &CATID_Kiv2ChildObject})
    EXPECT_TRUE(KeyExists(u"Component Categories\\" + GuidText(*category)));
}

}  // namespace
