// The table's columns and rows from the core module, registered on a
// temporary registry and created by ProgID: the naming rule of a row's
// fields and a table's columns, a row's slots by position, and what the
// classes register and answer as persistent objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataTableFixture.h"
#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/registrar.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

std::string Utf8(const Bstr& text) { return platform::Utf16ToUtf8(text.View()); }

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
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return object;
  }
  static ComPtr<IKiv2Column> NewColumn() { return New<IKiv2Column>(u"ZKiv2.Column", IID_IKiv2Column); }
  static ComPtr<IKiv2Row> NewRow() { return New<IKiv2Row>(u"ZKiv2.Row", IID_IKiv2Row); }
  static ComPtr<IKiv2Field> NewField() { return New<IKiv2Field>(u"ZKiv2.Field", IID_IKiv2Field); }

  static ComPtr<IKiv2Field> NamedField(const char16_t* name) {
    ComPtr<IKiv2Field> field = NewField();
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
    EXPECT_EQ(CountOf(created.Get()), i);  // creating changes nothing
    ASSERT_EQ(created->AddField(field.Get()), S_OK);
  }
  EXPECT_EQ(Names(created.Get()), (std::vector<std::string>{"Field", "Field_1"}));

  // The field being replaced still counts while the newcomer is named.
  ComPtr<IKiv2Row> replaced = NewRow();
  ComPtr<IKiv2Field> old = NamedField(u"Score");
  ASSERT_EQ(replaced->AddField(old.Get()), S_OK);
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
  for (const char16_t* name : {u"A", u"B", u"C"}) ASSERT_EQ(row->AddField(NamedField(name).Get()), S_OK);

  ComPtr<IKiv2Field> field;
  EXPECT_EQ(row->get_Field(Text(u"1"), field.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(field.Get()), "B");
  EXPECT_EQ(row->get_Field(Variant(), field.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(field.Get()), "A");
  struct Refused {
    const char* what;
    Variant position;
  };
  const Refused refused[] = {{"a name", Text(u"abc")}, {"a known name", Text(u"B")},
                             {"-1", I4(-1)},          {"the count", I4(3)}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(row->get_Field(r.position, field.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(field.Get(), nullptr);
    EXPECT_EQ(row->put_Field(r.position.vt == VT_I4 && r.position.lVal == 3 ? I4(-1) : r.position,
                             NewField().Get()),
              E_INVALIDARG);
  }
  EXPECT_EQ(Names(row.Get()), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(Tables, InsertPutAndDeleteMoveTheSlots) {
  ComPtr<IKiv2Row> row = NewRow();
  for (const char16_t* name : {u"A", u"B", u"C"}) ASSERT_EQ(row->AddField(NamedField(name).Get()), S_OK);
  ASSERT_EQ(row->InsertField(0, NamedField(u"N").Get()), S_OK);
  EXPECT_EQ(Names(row.Get()), (std::vector<std::string>{"N", "A", "B", "C"}));
  ASSERT_EQ(row->InsertField(6, NamedField(u"Far").Get()), S_OK);
  EXPECT_EQ(Names(row.Get()), (std::vector<std::string>{"N", "A", "B", "C", "-", "-", "Far"}));
  EXPECT_EQ(row->InsertField(-1, NamedField(u"X").Get()), E_INVALIDARG);

  ASSERT_EQ(row->DeleteField(4), S_OK);  // an empty slot goes like any other
  EXPECT_EQ(Names(row.Get()), (std::vector<std::string>{"N", "A", "B", "C", "-", "Far"}));
  EXPECT_EQ(row->DeleteField(6), E_INVALIDARG);
  EXPECT_EQ(row->DeleteField(-1), E_INVALIDARG);
  ASSERT_EQ(row->AddField(nullptr), S_OK);  // an empty slot at the end
  EXPECT_EQ(CountOf(row.Get()), 7);

  ComPtr<IKiv2Row> empty = NewRow();
  ASSERT_EQ(empty->put_Field(I4(5), NamedField(u"F").Get()), S_OK);
  EXPECT_EQ(Names(empty.Get()), (std::vector<std::string>{"-", "-", "-", "-", "-", "F"}));
  EXPECT_EQ(FieldAt(empty.Get(), 2).Get(), nullptr);
}

TEST_F(Tables, APositionFarBeyondTheEndChangesNothing) {
  ComPtr<IKiv2Row> row = NewRow();
  ASSERT_EQ(row->AddField(NamedField(u"A").Get()), S_OK);
  ComPtr<IKiv2Field> field = NamedField(u"A");
  EXPECT_EQ(row->put_Field(I4(70000), field.Get()), E_OUTOFMEMORY);
  EXPECT_EQ(row->InsertField(0x7fffffff, field.Get()), E_OUTOFMEMORY);
  EXPECT_EQ(CountOf(row.Get()), 1);
  EXPECT_EQ(NameOf(field.Get()), "A");  // not renamed either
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
  row.Reset();
  // Neither field may reach the row any more: a rename is its own.
  for (IKiv2Field* field : {kept.Get(), deleted.Get()}) {
    ASSERT_EQ(Context(field)->put_Name(Bstr(u"Same").Get()), S_OK);
    EXPECT_EQ(NameOf(field), "Same");
    ComPtr<IZLBindContext> parent;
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
  EXPECT_EQ(row->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()),
            E_NOINTERFACE);

  ComPtr<IZLXmlPersist> persist;
  ASSERT_EQ(column->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  Bstr xml;
  ASSERT_EQ(persist->SaveXml(0, xml.Out()), S_OK);
  EXPECT_EQ(Utf8(xml), "<Column xmlns=\"urn:schemas-zanovar-com:kiv2\" Name=\"\" width=\"100\"/>");

  // A clone carries name and width over.
  ASSERT_EQ(column->put_Name(Bstr(u"Home").Get()), S_OK);
  ASSERT_EQ(column->put_Width(42), S_OK);
  ComPtr<IUnknown> copy;
  ASSERT_EQ(persist->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IKiv2Column> cloned;
  ASSERT_EQ(copy->QueryInterface(IID_IKiv2Column, cloned.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(NameOf(cloned.Get()), "Home");
  LONG width = 0;
  ASSERT_EQ(cloned->get_Width(&width), S_OK);
  EXPECT_EQ(width, 42);

  ComPtr<IPersistStreamInit> stream;
  ASSERT_EQ(row->QueryInterface(IID_IPersistStreamInit, stream.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(stream->IsDirty(), S_FALSE);
  ASSERT_EQ(stream->InitNew(), S_OK);
  EXPECT_EQ(stream->IsDirty(), S_OK);
}

}  // namespace
