// The field set from the core module, registered on a temporary registry
// with the data-table fixture (fields with scripted results) and the fake
// driver module (a class that counts its instances and is no child class):
// its list by position, the naming rule, connection, the method command,
// persistence in XML, stream and file form, and the display-template import.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DataTableFixture.h"
#include "FakeDriver.h"
#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/profile.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Makes the numeric form of a position for `get_Field`, `put_Field`, `RemoveField` and `SetValue`.
// The tests pass the text form separately, as `Variant(u"1")`, because the set accepts both.
Variant I4(LONG value) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Reads in binary so that line endings reach a comparison unchanged. A path that cannot be opened
// gives an empty string and no error, so an absent file shows up as a text mismatch in the calling
// test.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The braced text form is 38 characters plus the terminator, so 40 is enough and `StringFromGUID2`
// does not fail for lack of room. Registry keys use this same braced form.
std::u16string GuidText(REFGUID guid) {
  OLECHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// A constant ID rather than a generated one, so that whatever a set saves of its identity is the
// same on each run. The comparison with the golden XML depends on this.
constexpr GUID kSetId = {0x0A0B0C0D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// The helpers below return values, so they check with `EXPECT_` macros; `ASSERT_` macros compile
// only in functions returning void. A helper that fails therefore records the failure and still
// returns, possibly with a null pointer, and a test that goes on to use the result must assert on
// it first.
class FieldSets : public platform::test::FreshRegistry {
 protected:
  // The base set-up runs first so that the three registrations land in the registry it prepares. A
  // fatal failure here makes the test framework skip the test body, which could not create its
  // objects anyway.
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_DATATABLE_FIXTURE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_FAKE_DRIVER_MODULE), S_OK);
  }

  // Looks the class up by its ProgID and not by a compiled-in class ID, so each creation also
  // exercises the registration made in `SetUp`. `iid` must be the ID of `I`, since the result is
  // written through an untyped pointer.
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
  static ComPtr<IKiv2FieldSet> NewSet() {
    return New<IKiv2FieldSet>(u"ZKiv2.FieldSet", IID_IKiv2FieldSet);
  }
  // An empty set with a fixed name and ID.
  static ComPtr<IKiv2FieldSet> EmptySet() {
    ComPtr<IKiv2FieldSet> set = NewSet();
    // A new set already holds one field, `Field_0`. Without this call that field would shift the
    // positions and take part in the naming rule.
    EXPECT_EQ(set->RemoveAllFields(), S_OK);
    EXPECT_EQ(set->put_Name(Bstr(u"Scores").Get()), S_OK);
    ComPtr<IZLBindContextPrivate> identity;
    // The ID is set through a separate interface, which has to be queried from the set.
    EXPECT_EQ(set->QueryInterface(IID_IZLBindContextPrivate, identity.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(identity->SetID(kSetId), S_OK);
    return set;
  }
  static ComPtr<IKiv2Field> NamedField(const char16_t* name) {
    ComPtr<IKiv2Field> field = New<IKiv2Field>(u"ZKiv2.Field", IID_IKiv2Field);
    ComPtr<IPersistStreamInit> init;
    EXPECT_EQ(field->QueryInterface(IID_IPersistStreamInit, init.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // Initialising comes before naming, because it may give the object a default name; a set, for
    // one, answers "Fieldset" after `InitNew`.
    EXPECT_EQ(init->InitNew(), S_OK);
    EXPECT_EQ(field->put_Name(Bstr(name).Get()), S_OK);
    return field;
  }
  // Makes a field that also answers `IFixtureFieldControl`, through which a test scripts the
  // results of connecting, disconnecting and saving and reads back the recorded calls.
  static ComPtr<IKiv2Field> FixtureField(const char16_t* name) {
    ComPtr<IKiv2Field> field = New<IKiv2Field>(u"ZLFixture.TableField", IID_IKiv2Field);
    EXPECT_EQ(field->put_Name(Bstr(name).Get()), S_OK);
    return field;
  }

  static std::string NameOf(IZLBindContext* object) {
    Bstr name;
    EXPECT_EQ(object->get_Name(name.Out()), S_OK);
    return Utf8(name.View());
  }
  static LONG Count(IKiv2FieldSet* set) {
    // Starts at -1 so that a call that leaves the value unwritten cannot pass for an empty list.
    LONG count = -1;
    EXPECT_EQ(set->get_FieldCount(&count), S_OK);
    return count;
  }
  // An empty entry is a success with a null pointer, so the check here passes for it. Callers that
  // may meet a gap have to test the pointer; in a list of "A", empty, "B", position 1 gives S_OK
  // and null.
  static ComPtr<IKiv2Field> At(IKiv2FieldSet* set, LONG position) {
    ComPtr<IKiv2Field> field;
    EXPECT_EQ(set->get_Field(I4(position), field.ReleaseAndGetAddressOf()), S_OK);
    return field;
  }
  // The names in list order, "-" for an empty entry.
  static std::vector<std::string> Names(IKiv2FieldSet* set) {
    std::vector<std::string> names;
    for (LONG i = 0; i < Count(set); ++i) {
      ComPtr<IKiv2Field> field = At(set, i);
      names.push_back(field ? NameOf(field.Get()) : "-");
    }
    return names;
  }
  static bool ParentIs(IKiv2Field* field, IUnknown* parent) {
    ComPtr<IZLBindContext> actual;
    EXPECT_EQ(field->get_Parent(actual.ReleaseAndGetAddressOf()), S_OK);
    // Compares object identity and not pointer values, because two interfaces of one COM object
    // can have different addresses. A field without a parent answers false.
    return actual && platform::IsSameObject(actual.Get(), parent);
  }

  static std::string XmlOf(IUnknown* object) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    Bstr xml;
    EXPECT_EQ(persist->SaveXml(0, xml.Out()), S_OK);
    return Utf8(xml.View());
  }
  // Returns the result of the load unchecked, since success or failure of the load is what the
  // tests judge; only the query for the interface is checked here.
  static HRESULT LoadXml(IUnknown* object, const std::string& xml) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return persist->LoadXml(0, Bstr(platform::Utf8ToUtf16(xml)).Get());
  }

  // The stream form of `object`, rewound.
  static ComPtr<IStream> StreamOf(IUnknown* object, HRESULT expected = S_OK) {
    ComPtr<IStream> stream;
    // TRUE makes the stream own its memory block and free it with the last release, so a test that
    // fetches the block's handle must not free it.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IPersistStreamInit> persist;
    EXPECT_EQ(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // A save that is expected to fail still gives back its stream, so a test can load what was
    // written despite the failure.
    EXPECT_EQ(persist->Save(stream.Get(), TRUE), expected);
    // Saving leaves the position at the end of the data; without the rewind a following load would
    // find nothing to read.
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
  }
  static HRESULT LoadStream(IUnknown* object, IStream* stream) {
    ComPtr<IPersistStreamInit> persist;
    EXPECT_EQ(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return persist->Load(stream);
  }

  // Asking for the count creates an instance itself. Two calls with nothing created between them
  // therefore differ by one: if the first answers 4, the second answers 5. That is why the tests
  // expect `before + 1` when a load must not have created the class.
  static LONG FakeInstances() {
    ComPtr<IFakeObject> counter = New<IFakeObject>(u"ZLFixture.FakeObject", IID_IFakeObject);
    LONG count = -1;
    EXPECT_EQ(counter->get_InstancesCreated(&count), S_OK);
    return count;
  }

  // Writes `text` under the data root at `relative` and answers the path.
  std::u16string WriteFile(const fs::path& relative, const std::string& text) {
    const fs::path path = Home() / relative;
    fs::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is handed out. Binary mode keeps the `\r\n` and `\n` of the templates
    // as written, and an existing file is replaced.
    std::ofstream(path, std::ios::binary) << text;
    return platform::Utf8ToUtf16(path.string());
  }
  static HRESULT LoadFile(IUnknown* object, const std::u16string& path) {
    ComPtr<IPersistFile> file;
    EXPECT_EQ(object->QueryInterface(IID_IPersistFile, file.ReleaseAndGetVoidAddressOf()), S_OK);
    return file->Load(path.c_str(), 0);
  }
};

// ---- Identity -------------------------------------------------------------------------------

TEST_F(FieldSets, ANewSetHoldsOneFieldAndAnswersItsIdentity) {
  ComPtr<IKiv2FieldSet> set = NewSet();
  ASSERT_TRUE(set);
  EXPECT_EQ(Names(set.Get()), std::vector<std::string>{"Field_0"});
  // The field has the set as its parent, yet the child count below is 0: fields and children are
  // two separate lists, though members of both point to the same parent.
  EXPECT_TRUE(ParentIs(At(set.Get(), 0).Get(), set.Get()));
  LONG children = -1;
  EXPECT_EQ(set->get_ChildCount(&children), S_OK);
  EXPECT_EQ(children, 0);
  Bstr text;
  EXPECT_EQ(set->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Fieldset");
  EXPECT_EQ(set->get_TypeDescription(text.Out()), E_NOTIMPL);
  ComPtr<IPictureDisp> image;
  EXPECT_EQ(set->get_TypeImage(image.ReleaseAndGetAddressOf()), S_OK);

  ComPtr<IPersistStreamInit> init;
  ASSERT_EQ(set->QueryInterface(IID_IPersistStreamInit, init.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(init->InitNew(), S_OK);
  EXPECT_EQ(NameOf(set.Get()), "Fieldset");
  // `InitNew` leaves one field and does not add a second to the one the set was created with.
  EXPECT_EQ(Count(set.Get()), 1);

  ComPtr<IZLFileType> type;
  ASSERT_EQ(set->QueryInterface(IID_IZLFileType, type.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(type->GetDefaultExtension(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"xfst");
  EXPECT_EQ(type->GetFilterText(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Fieldset Files (*.xfst)|*.xfst|Template Files (*.itf)|*.itf||");
  // The check ignores case and accepts a file name, a full path or the bare extension. A file of
  // another type gives S_FALSE, which counts as success for `SUCCEEDED`, so callers have to
  // compare with S_OK.
  const std::pair<const char16_t*, HRESULT> files[] = {
      {u"a.xfst", S_OK}, {u"C:\\Signs\\b.ITF", S_OK}, {u"xfst", S_OK}, {u"c.xml", S_FALSE}};
  for (const auto& [name, expected] : files)
    EXPECT_EQ(type->IsFileOfType(Bstr(name).Get()), expected) << Utf8(name);

  // The class has to be listed under both categories, each as a subkey named by the class ID with
  // the class name as its default value.
  for (const CATID* category : {&CATID_Kiv2Object, &CATID_Kiv2ChildObject}) {
    const std::u16string key = u"Component Categories\\" + GuidText(*category) + u"\\" +
                               GuidText(CLSID_CXFieldSet);
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened), ERROR_SUCCESS);
    char16_t value[64] = {};
    DWORD bytes = sizeof value;
    // The null value name asks for the key's default value. `bytes` goes in as the size of the
    // buffer, and the zeroed buffer keeps the text terminated.
    EXPECT_EQ(RegQueryValueEx(opened, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                              &bytes),
              ERROR_SUCCESS);
    RegCloseKey(opened);
    EXPECT_EQ(std::u16string(value), u"FieldSet");
  }

  // These numbers are a contract with late-bound callers, and the command test below addresses
  // `SetValue` by its number 0x2008. An ID of 0 marks a name that has to resolve but whose number
  // is not fixed here.
  const std::pair<const char16_t*, DISPID> members[] = {
      {u"FieldCount", 0x2001}, {u"Field", 0x2002},     {u"AddField", 0x2003},
      {u"InsertField", 0x2004}, {u"CreateField", 0x2005}, {u"RemoveField", 0x2006},
      {u"RemoveAllFields", 0x2007}, {u"SetValue", 0x2008}, {u"Connect", 0},
  };
  for (const auto& [name, id] : members) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID found = -1;
    EXPECT_EQ(set->GetIDsOfNames(IID_NULL, names, 1, 0x400, &found), S_OK) << Utf8(name);
    if (id != 0) {
      EXPECT_EQ(found, id) << Utf8(name);
    }
  }
}

// ---- The list -------------------------------------------------------------------------------

TEST_F(FieldSets, FieldsAreAddressedByPositionOnly) {
  ComPtr<IKiv2FieldSet> set = NewSet();
  ASSERT_EQ(set->AddField(NamedField(u"Score").Get()), S_OK);
  ComPtr<IKiv2Field> field;
  // The text "1" is converted to a number and works as a position. "Score" cannot be converted, so
  // it is refused as a wrong type even though a field of that name is in the list.
  ASSERT_EQ(set->get_Field(Variant(u"1"), field.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(field.Get()), "Score");
  EXPECT_EQ(set->get_Field(Variant(u"Score"), field.ReleaseAndGetAddressOf()),
            DISP_E_TYPEMISMATCH);
  EXPECT_FALSE(field);
  // With two fields the valid positions are 0 and 1, so 2 is already out of range for reading.
  EXPECT_EQ(set->get_Field(I4(2), field.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(set->get_Field(I4(-1), field.ReleaseAndGetAddressOf()), E_INVALIDARG);

  // A put two beyond the end leaves empty entries; SetValue fills one.
  ASSERT_EQ(set->put_Field(I4(4), NamedField(u"Far").Get()), S_OK);
  EXPECT_EQ(Names(set.Get()), (std::vector<std::string>{"Field_0", "Score", "-", "-", "Far"}));
  ASSERT_EQ(set->get_Field(I4(2), field.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(field);
  // Setting a value on an empty entry creates the field there. It is named `Field_1` because
  // `Field_0` is taken, and the set becomes its parent.
  ASSERT_EQ(set->SetValue(I4(2), Variant(u"7")), S_OK);
  field = At(set.Get(), 2);
  ASSERT_TRUE(field);
  EXPECT_EQ(NameOf(field.Get()), "Field_1");
  EXPECT_TRUE(ParentIs(field.Get(), set.Get()));
  Variant data;
  EXPECT_EQ(field->get_Data(data.Out()), S_OK);
  EXPECT_EQ(data.vt, VT_BSTR);
  // Unlike a put, `SetValue` does not lengthen the list: with five entries, position 5 is refused
  // and the count stays.
  EXPECT_EQ(set->SetValue(I4(5), Variant(u"x")), E_INVALIDARG);
  EXPECT_EQ(Count(set.Get()), 5);

  // Puts and inserts that would add more than 65536 empty entries.
  EXPECT_EQ(set->put_Field(I4(5 + 65537), NamedField(u"X").Get()), E_OUTOFMEMORY);
  EXPECT_EQ(set->InsertField(5 + 65537, NamedField(u"X").Get()), E_OUTOFMEMORY);
  EXPECT_EQ(set->put_Field(I4(-1), NamedField(u"X").Get()), E_INVALIDARG);
  EXPECT_EQ(set->InsertField(-1, NamedField(u"X").Get()), E_INVALIDARG);
  EXPECT_EQ(set->AddField(nullptr), E_POINTER);
  EXPECT_EQ(Count(set.Get()), 5);

  // An insert moves the later entries up by one, empty ones included: "Score" goes from 1 to 2,
  // the remaining gap from 3 to 4 and "Far" from 4 to 5.
  ASSERT_EQ(set->InsertField(1, NamedField(u"In").Get()), S_OK);
  EXPECT_EQ(Names(set.Get()),
            (std::vector<std::string>{"Field_0", "In", "Score", "Field_1", "-", "Far"}));

  // A removed field keeps its parent; removing all of an empty list is fine.
  ComPtr<IKiv2Field> removed = At(set.Get(), 1);
  ASSERT_EQ(set->RemoveField(I4(1)), S_OK);
  EXPECT_TRUE(ParentIs(removed.Get(), set.Get()));
  // The removal left five entries, at 0 to 4, so 5 is just past the end.
  EXPECT_EQ(set->RemoveField(I4(5)), E_INVALIDARG);
  EXPECT_EQ(set->RemoveAllFields(), S_OK);
  EXPECT_EQ(set->RemoveAllFields(), S_OK);
  EXPECT_EQ(Count(set.Get()), 0);

  // CreateField makes a nameless field the list does not hold.
  ComPtr<IKiv2Field> created;
  // A created field gets its name on being added: the naming test below shows a nameless field
  // becoming `Field_0` in an empty set.
  ASSERT_EQ(set->CreateField(created.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(created.Get()), "");
  EXPECT_EQ(Count(set.Get()), 0);
}

// A free name is kept. A taken name ending in a number has that number raised, so "Line9" becomes
// "Line10" and "Name007" becomes "Name8", losing its zeros. A taken name without one gains "_1",
// then "_2" if that is taken too. The short names "A1" and "7" get a further "1" instead. Case
// matters, so "score" can stand beside "Score".
TEST_F(FieldSets, FieldsGetNamesNoOtherFieldBears) {
  struct Case {
    const char16_t* proposal;
    std::vector<const char16_t*> others;
    std::string result;
  } cases[] = {
      {u"Score", {u"Score"}, "Score_1"},
      {u"Score", {u"Score", u"Score_1"}, "Score_2"},
      {u"Field_0", {u"Field_0"}, "Field_1"},
      {u"Line9", {u"Line9"}, "Line10"},
      {u"Name007", {u"Name007"}, "Name8"},
      {u"A1", {u"A1"}, "A11"},
      {u"score", {u"Score"}, "score"},
      {u"7", {u"7"}, "71"},
      {u"", {}, "Field_0"},
      {u"", {u"Field_0"}, "Field_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.proposal));
    // Each case needs a set of its own, as names left from an earlier case would count as taken.
    ComPtr<IKiv2FieldSet> set = EmptySet();
    for (const char16_t* other : c.others) ASSERT_EQ(set->AddField(NamedField(other).Get()), S_OK);
    ComPtr<IKiv2Field> field = New<IKiv2Field>(u"ZKiv2.Field", IID_IKiv2Field);
    // For an empty proposal no name is put at all, so the field arrives nameless and takes the
    // first free `Field_` number.
    if (*c.proposal) {
      ASSERT_EQ(field->put_Name(Bstr(c.proposal).Get()), S_OK);
    }
    ASSERT_EQ(set->AddField(field.Get()), S_OK);
    EXPECT_EQ(NameOf(field.Get()), c.result);
  }

  ComPtr<IKiv2FieldSet> set = EmptySet();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(set->AddField(NamedField(u"Score").Get()), S_OK);
  EXPECT_EQ(Names(set.Get()), (std::vector<std::string>{"Score", "Score_1", "Score_2"}));

  // The entry being overwritten still counts; the field itself does not.
  set = EmptySet();
  ASSERT_EQ(set->AddField(NamedField(u"A").Get()), S_OK);
  ASSERT_EQ(set->put_Field(I4(0), NamedField(u"A").Get()), S_OK);
  EXPECT_EQ(Names(set.Get()), std::vector<std::string>{"A_1"});
  ComPtr<IKiv2Field> twice = At(set.Get(), 0);
  // One field object may stand at two positions. It is not renamed, since the naming rule leaves
  // the field itself out of the comparison.
  ASSERT_EQ(set->put_Field(I4(1), twice.Get()), S_OK);
  EXPECT_EQ(Names(set.Get()), (std::vector<std::string>{"A_1", "A_1"}));

  // A field renamed in the set follows the rule.
  ASSERT_EQ(set->AddField(NamedField(u"B").Get()), S_OK);
  ComPtr<IKiv2Field> b = At(set.Get(), 2);
  // The call succeeds although the field ends up with a different name from the one asked for, so
  // a caller that needs the real name has to read it back.
  ASSERT_EQ(b->put_Name(Bstr(u"A_1").Get()), S_OK);
  EXPECT_EQ(NameOf(b.Get()), "A_2");

  // A renamed true child keeps its old key.
  ComPtr<IZLBindContext> child = New<IZLBindContext>(u"ZKiv2.Table", IID_IZLBindContext);
  ASSERT_EQ(child->put_Name(Bstr(u"T").Get()), S_OK);
  // The child is filed under the name it bears at this moment. Renaming it later changes the name
  // it answers but not the key, so "T" still finds it and "U" is unknown.
  ASSERT_EQ(set->AddChild(child.Get()), S_OK);
  ASSERT_EQ(child->put_Name(Bstr(u"U").Get()), S_OK);
  EXPECT_EQ(NameOf(child.Get()), "U");
  ComPtr<IZLBindContext> found;
  EXPECT_EQ(set->get_Child(Variant(u"T"), found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(found && platform::IsSameObject(found.Get(), child.Get()));
  EXPECT_EQ(set->get_Child(Variant(u"U"), found.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

// In contrast to `CreateField`, whose field has no name, the object made here is already called
// "Field". A caller has to add it to one of the lists itself.
TEST_F(FieldSets, CreateChildMakesAFieldInNeitherList) {
  ComPtr<IKiv2FieldSet> set = NewSet();
  ComPtr<IZLBindContext> child;
  ASSERT_EQ(set->CreateChild(child.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IKiv2Field> field;
  EXPECT_EQ(child->QueryInterface(IID_IKiv2Field, field.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(NameOf(child.Get()), "Field");
  LONG children = -1;
  EXPECT_EQ(set->get_ChildCount(&children), S_OK);
  EXPECT_EQ(children, 0);
  EXPECT_EQ(Count(set.Get()), 1);
}

// ---- Connection and commands -------------------------------------------------------------------

TEST_F(FieldSets, AFailingFieldUndoesTheConnection) {
  ComPtr<IKiv2FieldSet> set = EmptySet();
  ComPtr<IKiv2Field> fields[] = {FixtureField(u"F1"), FixtureField(u"F2"), FixtureField(u"F3")};
  for (auto& field : fields) ASSERT_EQ(set->AddField(field.Get()), S_OK);
  // A fixture field serves as a child here, so that its call log shows whether connecting the set
  // reaches its children as well as its fields.
  ComPtr<IKiv2Field> child = FixtureField(u"Child");
  ASSERT_EQ(set->AddChild(child.Get()), S_OK);
  auto control = [](IUnknown* field) {
    ComPtr<IFixtureFieldControl> c;
    EXPECT_EQ(field->QueryInterface(IID_IFixtureFieldControl, c.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return c;
  };
  // Collects the names of the calls a fixture field has recorded, in the order in which it lists
  // them.
  auto calls = [&](IUnknown* field) {
    ComPtr<IFixtureFieldControl> c = control(field);
    LONG count = 0;
    c->CallCount(&count);
    std::vector<std::string> seen;
    for (LONG i = 0; i < count; ++i) {
      Bstr call;
      LONG sequence = 0;
      c->GetCall(i, call.Out(), &sequence);
      seen.push_back(Utf8(call.View()));
    }
    return seen;
  };
  // The first argument scripts the result of connecting, the second that of disconnecting.
  ASSERT_EQ(control(fields[1].Get())->SetResults(E_FAIL, S_OK), S_OK);
  LONG error = -1;
  EXPECT_EQ(set->Connect(&error), E_FAIL);
  // F1 had connected and is disconnected again. F2 failed, so it gets no disconnect, and F3 is not
  // reached. The child shows both calls too, so it was connected before F2 failed and was then
  // undone as well.
  EXPECT_EQ(calls(fields[0].Get()), (std::vector<std::string>{"Connect", "Disconnect"}));
  EXPECT_EQ(calls(fields[1].Get()), std::vector<std::string>{"Connect"});
  EXPECT_TRUE(calls(fields[2].Get()).empty());
  EXPECT_EQ(calls(child.Get()), (std::vector<std::string>{"Connect", "Disconnect"}));
  // Starts as the opposite of the expected value, so an output left unwritten fails the check.
  Kiv2ObjectState state = Kiv2StateConnected;
  EXPECT_EQ(set->get_State(&state), S_OK);
  EXPECT_EQ(state, Kiv2StateNone);

  // Disconnect tries every field and reports a failing one.
  ASSERT_EQ(control(fields[1].Get())->SetResults(S_OK, E_FAIL), S_OK);
  ASSERT_EQ(set->Connect(&error), S_OK);
  EXPECT_EQ(set->Disconnect(), E_FAIL);
  // F3 comes after the failing F2 and is still disconnected. The first attempt did not reach F3,
  // so its log holds just the two calls of this round.
  EXPECT_EQ(calls(fields[2].Get()), (std::vector<std::string>{"Connect", "Disconnect"}));
}

TEST_F(FieldSets, TheSetValueMethodCommandSetsAFieldsValue) {
  ComPtr<IKiv2FieldSet> set = NewSet();
  ComPtr<IZLCACommand> command = New<IZLCACommand>(u"ZKiv2.Command", IID_IZLCACommand);
  // A method command names its method by dispatch ID, here that of `SetValue`, and its arguments
  // by parameter name. The position is given as the text "0", which the set converts as it does
  // for `get_Field`.
  ASSERT_EQ(command->put_ElementID(I4(0x2008)), S_OK);
  ASSERT_EQ(command->put_ParamValue(0, Bstr(u"Field").Get(), Variant(u"0")), S_OK);
  ASSERT_EQ(command->put_ParamValue(0, Bstr(u"Value").Get(), Variant(u"42")), S_OK);
  Bstr mime;
  Variant result;
  ASSERT_EQ(set->ExecuteCommand(command.Get(), mime.Out(), result.Out()), S_OK);
  EXPECT_EQ(mime.View(), u"application/zlca-message");
  Variant data;
  ASSERT_EQ(At(set.Get(), 0)->get_Data(data.Out()), S_OK);
  // The value keeps the type it was sent with: "42" stays text and is not turned into a number.
  ASSERT_EQ(data.vt, VT_BSTR);
  EXPECT_EQ(std::u16string_view(data.bstrVal), u"42");

  Variant info;
  ASSERT_EQ(set->GetZLTypeInfo(info.Out()), S_OK);
  ASSERT_EQ(info.vt, VT_DISPATCH);
  ComPtr<IZLCAMessage> message;
  ASSERT_EQ(info.pdispVal->QueryInterface(IID_IZLCAMessage, message.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IZLCACommands> commands;
  ASSERT_EQ(message->get_Commands(commands.ReleaseAndGetAddressOf()), S_OK);
  LONG count = 0;
  ASSERT_EQ(commands->get_Count(&count), S_OK);
  // Without this flag the test would pass when the list has no `SetValue` entry, because the check
  // inside the loop would not run.
  bool described = false;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IZLCACommand> entry;
    if (FAILED(commands->get_Command(i, entry.ReleaseAndGetAddressOf())) || !entry) continue;
    Bstr name;
    entry->get_Name(name.Out());
    if (name.View() != u"SetValue") continue;
    Bstr description;
    entry->get_ShortDescription(description.Out());
    EXPECT_EQ(description.View(), u"Sets the value of a field");
    described = true;
  }
  EXPECT_TRUE(described);
}

// ---- Persistence ----------------------------------------------------------------------------

TEST_F(FieldSets, FieldsSaveByPositionInXmlAndLoadBack) {
  ComPtr<IKiv2FieldSet> set = EmptySet();
  ASSERT_EQ(set->put_Field(I4(0), NamedField(u"A").Get()), S_OK);
  // The list holds one entry at this point, so a put at 2 leaves position 1 empty and the saved
  // form has to carry a gap.
  ASSERT_EQ(set->put_Field(I4(2), NamedField(u"B").Get()), S_OK);
  const std::string xml = XmlOf(set.Get());
  // The whole text is compared, so the set's name and ID must be the fixed ones from `EmptySet`.
  EXPECT_EQ(xml, ReadFile(fs::path(GOLDEN_DIR) / "fieldset.xml"));

  ComPtr<IKiv2FieldSet> loaded = NewSet();
  ASSERT_EQ(LoadXml(loaded.Get(), xml), S_OK);
  // The new set's own `Field_0` is gone: loading replaces the list and does not add to it.
  EXPECT_EQ(Names(loaded.Get()), (std::vector<std::string>{"A", "-", "B"}));
  EXPECT_TRUE(ParentIs(At(loaded.Get(), 2).Get(), loaded.Get()));
  EXPECT_EQ(NameOf(loaded.Get()), "Scores");

  // Taken before the loads, so that an instance of the counting class created by one of them would
  // raise the later total by more than one.
  const LONG before = FakeInstances();
  // Without `item-pos` an element's index is its position, and of two elements at one position the
  // later wins. The list has at least one entry per element, so two elements at 0 leave a second,
  // empty entry. Positions -2 and 70000 are passed over without failing the load. A `clsid` for
  // another class is ignored and an ordinary field is made. No `Fields` element gives an empty
  // list.
  struct Case {
    const char* name;
    std::string fields;
    std::vector<std::string> names;
  } cases[] = {
      {"child index", "<Fields xmlns=\"\"><Field Name=\"A\"/><Field Name=\"B\"/></Fields>", {"A", "B"}},
      {"another class", "<Fields xmlns=\"\"><Field item-pos=\"1\" clsid=\"{8B51C3B2-6E2F-4D17-A4C9-3F0D2E1B7A01}\" Name=\"C\"/></Fields>",
       {"-", "C"}},
      {"same position", "<Fields xmlns=\"\"><Field item-pos=\"0\" Name=\"A\"/><Field item-pos=\"0\" Name=\"B\"/></Fields>",
       {"B", "-"}},
      {"out of reason", "<Fields xmlns=\"\"><Field item-pos=\"-2\" Name=\"A\"/><Field item-pos=\"70000\" Name=\"B\"/></Fields>",
       {"-", "-"}},
      {"no Fields", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IKiv2FieldSet> target = NewSet();
    ASSERT_EQ(LoadXml(target.Get(), "<FieldSet xmlns=\"urn:schemas-zanovar-com:kiv2\" Name=\"S\">" +
                                         c.fields + "</FieldSet>"),
              S_OK);
    EXPECT_EQ(Names(target.Get()), c.names);
  }
  EXPECT_EQ(FakeInstances(), before + 1);

  // A trailing empty entry is not written, so it is lost on reload.
  ComPtr<IKiv2FieldSet> gap = NewSet();
  ASSERT_EQ(LoadXml(gap.Get(), "<FieldSet xmlns=\"urn:schemas-zanovar-com:kiv2\"><Fields xmlns=\"\">"
                               "<Field item-pos=\"0\" Name=\"A\"/><Field item-pos=\"9\" Name=\"B\"/>"
                               "</Fields></FieldSet>"),
            S_OK);
  // Position 9 made the list ten entries long. Removing it leaves nine: "A" and eight empty ones,
  // none of which is written.
  ASSERT_EQ(gap->RemoveField(I4(9)), S_OK);
  EXPECT_EQ(Count(gap.Get()), 9);
  ComPtr<IKiv2FieldSet> again = NewSet();
  ASSERT_EQ(LoadXml(again.Get(), XmlOf(gap.Get())), S_OK);
  EXPECT_EQ(Names(again.Get()), std::vector<std::string>{"A"});
}

TEST_F(FieldSets, StreamRecordsKeepEmptyEntriesAndRefuseOtherClasses) {
  ComPtr<IKiv2FieldSet> set = EmptySet();
  ASSERT_EQ(set->put_Field(I4(0), NamedField(u"A").Get()), S_OK);
  ASSERT_EQ(set->put_Field(I4(2), NamedField(u"B").Get()), S_OK);
  ComPtr<IZLBindContext> copy;
  // The clone answers the general context interface, so the field-set interface has to be queried.
  // The checks below show that its fields are new objects whose parent is the clone, not fields
  // shared with the original.
  ASSERT_EQ(set->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IKiv2FieldSet> cloned;
  ASSERT_EQ(copy->QueryInterface(IID_IKiv2FieldSet, cloned.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(Names(cloned.Get()), (std::vector<std::string>{"A", "-", "B"}));
  EXPECT_FALSE(platform::IsSameObject(At(cloned.Get(), 0).Get(), At(set.Get(), 0).Get()));
  EXPECT_TRUE(ParentIs(At(cloned.Get(), 0).Get(), cloned.Get()));

  // The first record naming the counting class: that entry stays empty and
  // the next record is read.
  ComPtr<IStream> stream = StreamOf(set.Get());
  HGLOBAL block = nullptr;
  // This is the stream's own memory and not a copy, so a change made here is what the following
  // load reads.
  ASSERT_EQ(GetHGlobalFromStream(stream.Get(), &block), S_OK);
  auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
  const SIZE_T size = GlobalSize(block);
  const auto* field = reinterpret_cast<const unsigned char*>(&CLSID_CXField);
  // A record holds its class ID as raw bytes, so searching for those of the field class finds the
  // first record, that of "A".
  const auto found = std::search(bytes, bytes + size, field, field + sizeof(CLSID));
  ASSERT_NE(found, bytes + size);
  // Both IDs have the same size, so the record lengths and all that follows stay valid.
  std::memcpy(found, &CLSID_CFakeObject, sizeof(CLSID));
  GlobalUnlock(block);
  const LONG before = FakeInstances();
  ComPtr<IKiv2FieldSet> loaded = NewSet();
  ASSERT_EQ(LoadStream(loaded.Get(), stream.Get()), S_OK);
  EXPECT_EQ(Names(loaded.Get()), (std::vector<std::string>{"-", "-", "B"}));
  // The difference of one comes from the counter itself, so the load refused the class without
  // creating it.
  EXPECT_EQ(FakeInstances(), before + 1);

  // A field that fails its save fails the set's save after the others.
  ComPtr<IKiv2Field> failing = FixtureField(u"F");
  ComPtr<IFixtureFieldControl> control;
  ASSERT_EQ(failing->QueryInterface(IID_IFixtureFieldControl, control.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(control->SetSaveFailure(STG_E_WRITEFAULT), S_OK);
  // Fills the gap between "A" and "B", so the failing field has good records on both sides; "C"
  // then follows at position 3.
  ASSERT_EQ(set->put_Field(I4(1), failing.Get()), S_OK);
  ASSERT_EQ(set->AddField(NamedField(u"C").Get()), S_OK);
  stream = StreamOf(set.Get(), STG_E_WRITEFAULT);
  ASSERT_EQ(LoadStream(loaded.Get(), stream.Get()), S_OK);
  // The save went on past the failing field. Its entry loads as empty and the later fields keep
  // their positions.
  EXPECT_EQ(Names(loaded.Get()), (std::vector<std::string>{"A", "-", "B", "C"}));

  // A forged count larger than the bytes that follow fails with no fields.
  ComPtr<IStream> forged;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, forged.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IKiv2FieldSet> empty = EmptySet();
  ComPtr<IStream> head = StreamOf(empty.Get());
  STATSTG stat{};
  ASSERT_EQ(head->Stat(&stat, STATFLAG_NONAME), S_OK);
  ULARGE_INTEGER length{};
  // The stream of a set without fields ends with its field count, so leaving out the last ULONG
  // cuts off exactly that number, and a false one can be written in its place.
  length.QuadPart = stat.cbSize.QuadPart - sizeof(ULONG);
  ASSERT_EQ(head->CopyTo(forged.Get(), length, nullptr, nullptr), S_OK);
  const ULONG count = 1000;
  ASSERT_EQ(forged->Write(&count, sizeof count, nullptr), S_OK);
  LARGE_INTEGER zero{};
  forged->Seek(zero, STREAM_SEEK_SET, nullptr);
  // `loaded` still held four entries from the load before. The failed load drops them, so a caller
  // must not count on the old fields after a failure.
  EXPECT_EQ(LoadStream(loaded.Get(), forged.Get()), E_FAIL);
  EXPECT_EQ(Count(loaded.Get()), 0);
}

TEST_F(FieldSets, FilesAreFieldSetFilesWhateverTheirExtension) {
  ComPtr<IKiv2FieldSet> set = EmptySet();
  ASSERT_EQ(set->AddField(NamedField(u"A").Get()), S_OK);
  const std::u16string path = platform::Utf8ToUtf16((Home() / "x.itf").string());
  ComPtr<IPersistFile> file;
  ASSERT_EQ(set->QueryInterface(IID_IPersistFile, file.ReleaseAndGetVoidAddressOf()), S_OK);
  // The template extension does not change what is written: the result is field-set XML that names
  // its class.
  ASSERT_EQ(file->Save(path.c_str(), TRUE), S_OK);
  const std::string text = ReadFile(Home() / "x.itf");
  EXPECT_NE(text.find("<FieldSet clsid=\"{6171FF1A-9A30-11D7-BAF1-0020ED33F64B}\""),
            std::string::npos)
      << text;

  const std::u16string copy = platform::Utf8ToUtf16((Home() / "x.xfst").string());
  // The same bytes under the field-set extension load without conversion.
  fs::copy_file(Home() / "x.itf", Home() / "x.xfst");
  ComPtr<IKiv2FieldSet> loaded = NewSet();
  ASSERT_EQ(LoadFile(loaded.Get(), copy), S_OK);
  EXPECT_EQ(Names(loaded.Get()), std::vector<std::string>{"A"});
}

// ---- Template import ------------------------------------------------------------------------

struct Expected {
  std::string name;
  std::string text;
  LONG align;  // -1: no style
  // Where the field's slice begins in the buffer: the sum of the lengths counted for the fields
  // before it.
  ULONG offset;
  ULONG length;
};

// Lengths of 10, 4 and 6 give offsets 0, 10 and 14. A missing section still yields a field,
// nameless and of length 0, so "C" starts at 5 after "A". In a section without NAME the other keys
// are ignored: its LENGTH of 8 is not added, and the next field starts at 0.
TEST_F(FieldSets, TemplatesBecomeFieldsNamingTheirSlices) {
  // JUSTIFY gives 0 for L, 1 for C and 2 for R, and "Right" works like R. Lower-case "center" and
  // an unknown X give 0, while an empty or absent value leaves the field without a style. Names
  // are taken over as they stand, so "Home" may appear twice, unlike with `AddField`. Without a
  // count, or with 0, the set ends up empty. Sample text is cut at 1023 characters.
  struct Case {
    const char* name;
    std::string file;
    std::vector<Expected> fields;
  } cases[] = {
      {"three fields",
       "[TEMPLATE]\r\nDESCRIPTION=Score board\r\nNUMFIELDS=3\r\n"
       "[FIELD1]\r\nNAME=Home\r\nLENGTH=10\r\nJUSTIFY=L\r\nSAMPLE_TEXT=HAWKS\r\n"
       "[FIELD2]\r\nNAME=Period\r\nLENGTH=4\r\nJUSTIFY=C\r\nSAMPLE_TEXT=1\r\n"
       "[FIELD3]\r\nNAME=Away\r\nLENGTH=6\r\nJUSTIFY=R\r\nSAMPLE_TEXT=BEARS\r\n",
       {{"Home", "HAWKS", 0, 0, 10}, {"Period", "1", 1, 10, 4}, {"Away", "BEARS", 2, 14, 6}}},
      {"a missing section",
       "[TEMPLATE]\nNUMFIELDS=3\n[FIELD1]\nNAME=A\nLENGTH=5\n[FIELD3]\nNAME=C\nLENGTH=2\n",
       {{"A", "", -1, 0, 5}, {"", "", -1, 5, 0}, {"C", "", -1, 5, 2}}},
      {"a length without a name",
       "[TEMPLATE]\nNUMFIELDS=2\n[FIELD1]\nLENGTH=8\nJUSTIFY=L\n[FIELD2]\nNAME=B\nLENGTH=3\n",
       {{"", "", -1, 0, 0}, {"B", "", -1, 0, 3}}},
      {"justify words",
       "[TEMPLATE]\nNUMFIELDS=4\n[FIELD1]\nNAME=A\nJUSTIFY=Right\n[FIELD2]\nNAME=B\n"
       "JUSTIFY=center\n[FIELD3]\nNAME=C\nJUSTIFY=X\n[FIELD4]\nNAME=D\nJUSTIFY=\n",
       {{"A", "", 2, 0, 0}, {"B", "", 0, 0, 0}, {"C", "", 0, 0, 0}, {"D", "", -1, 0, 0}}},
      {"one name twice",
       "[TEMPLATE]\nNUMFIELDS=2\n[FIELD1]\nNAME=Home\n[FIELD2]\nNAME=Home\n",
       {{"Home", "", -1, 0, 0}, {"Home", "", -1, 0, 0}}},
      {"no count", "[TEMPLATE]\nDESCRIPTION=x\n[FIELD1]\nNAME=A\n", {}},
      {"count 0", "[TEMPLATE]\nNUMFIELDS=0\n[FIELD1]\nNAME=A\n", {}},
      {"a long sample",
       "[TEMPLATE]\nNUMFIELDS=1\n[FIELD1]\nNAME=A\nSAMPLE_TEXT=" + std::string(1500, 's') + "\n",
       {{"A", std::string(1023, 's'), -1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("drives/c/Signs/Score.board.itf", c.file);
    ComPtr<IKiv2FieldSet> set = NewSet();
    // The child shows that an import replaces the fields and leaves the children alone.
    ComPtr<IZLBindContext> child = New<IZLBindContext>(u"ZKiv2.Table", IID_IZLBindContext);
    ASSERT_EQ(set->AddChild(child.Get()), S_OK);
    ASSERT_EQ(LoadFile(set.Get(), u"C:\\Signs\\Score.board.itf"), S_OK);
    // The set takes the file's name without its last extension, so the inner dot in "Score.board"
    // stays. The path on drive C is read from `drives/c` under the data root, where the file was
    // written.
    EXPECT_EQ(NameOf(set.Get()), "Score.board");
    LONG children = 0;
    EXPECT_EQ(set->get_ChildCount(&children), S_OK);
    EXPECT_EQ(children, 1);
    ComPtr<IPersistFile> file;
    ASSERT_EQ(set->QueryInterface(IID_IPersistFile, file.ReleaseAndGetVoidAddressOf()), S_OK);
    LPOLESTR current = nullptr;
    ASSERT_EQ(file->GetCurFile(&current), S_OK);
    // The imported template does not become the set's current file. The call still succeeds and
    // gives an empty string, which the caller has to free with `CoTaskMemFree`.
    EXPECT_EQ(std::u16string(current), u"");
    CoTaskMemFree(current);

    // Fatal on a mismatch, because the loop below reads the list by the index of the expected
    // fields.
    ASSERT_EQ(Count(set.Get()), static_cast<LONG>(c.fields.size()));
    for (size_t i = 0; i < c.fields.size(); ++i) {
      SCOPED_TRACE(i);
      const Expected& e = c.fields[i];
      ComPtr<IKiv2Field> field = At(set.Get(), static_cast<LONG>(i));
      ASSERT_TRUE(field);
      EXPECT_EQ(NameOf(field.Get()), e.name);
      EXPECT_TRUE(ParentIs(field.Get(), set.Get()));
      Variant data;
      ASSERT_EQ(field->get_Data(data.Out()), S_OK);
      ASSERT_EQ(data.vt, VT_BSTR);
      // Uses the stored length of the BSTR and not its terminator, so the comparison covers the
      // text in full.
      EXPECT_EQ(Utf8(std::u16string_view(data.bstrVal, SysStringLen(data.bstrVal))), e.text);
      Bstr type;
      EXPECT_EQ(field->get_DataType(type.Out()), S_OK);
      EXPECT_EQ(type.View(), u"text/plain");
      ComPtr<IKiv2Style> style;
      ASSERT_EQ(field->get_Style(style.ReleaseAndGetAddressOf()), S_OK);
      if (e.align < 0) {
        EXPECT_FALSE(style);
      } else {
        ASSERT_TRUE(style);
        LONG align = -1;
        EXPECT_EQ(style->get_HorizontalAlign(&align), S_OK);
        EXPECT_EQ(align, e.align);
      }
      // Each imported field, a nameless one included, carries a query naming its slice: the
      // buffer, where the slice starts and how long it is.
      ComPtr<IZLCACommand> query;
      ASSERT_EQ(field->get_Query(query.ReleaseAndGetAddressOf()), S_OK);
      ASSERT_TRUE(query);
      ZLCACommandType commandType = ZLCACmdCustom;
      EXPECT_EQ(query->get_CommandType(&commandType), S_OK);
      EXPECT_EQ(commandType, ZLCACmdQuery);
      Variant buffer, offset, length;
      EXPECT_EQ(query->get_ParamValue(0, Bstr(u"BufferName").Get(), buffer.Out()), S_OK);
      EXPECT_EQ(query->get_ParamValue(0, Bstr(u"Offset").Get(), offset.Out()), S_OK);
      EXPECT_EQ(query->get_ParamValue(0, Bstr(u"Length").Get(), length.Out()), S_OK);
      ASSERT_EQ(buffer.vt, VT_BSTR);
      EXPECT_EQ(std::u16string_view(buffer.bstrVal), u"DisplayBuffer");
      ASSERT_EQ(offset.vt, VT_UI4);
      EXPECT_EQ(offset.ulVal, e.offset);
      ASSERT_EQ(length.vt, VT_UI4);
      EXPECT_EQ(length.ulVal, e.length);
    }
  }
}

// The whole template has to pass its checks before the set is touched, so a failure leaves fields,
// name and children as they were.
TEST_F(FieldSets, ATemplateThatCannotBeReadChangesNothing) {
  // A count of 65537 is one over the limit. In the case of the lengths each value fits in 32 bits
  // but their sum, 4294967295 + 2, does not; wrapped round it would be 1, a false offset, so the
  // file is refused. The last case fails for the size of the file, although its header is well
  // formed.
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: the file does not exist
    HRESULT result;
  } cases[] = {
      {"missing", std::nullopt, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"huge count", "[TEMPLATE]\nNUMFIELDS=4294967295\n", E_INVALIDARG},
      {"count over the limit", "[TEMPLATE]\nNUMFIELDS=65537\n", E_INVALIDARG},
      {"lengths over 32 bits",
       "[TEMPLATE]\nNUMFIELDS=2\n[FIELD1]\nNAME=A\nLENGTH=4294967295\n[FIELD2]\nNAME=B\n"
       "LENGTH=2\n",
       E_INVALIDARG},
      {"too large", "[TEMPLATE]\nNUMFIELDS=1\n" + std::string(2 * 1024 * 1024, ';'),
       HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string path = platform::Utf8ToUtf16((Home() / "T-missing.itf").string());
    if (c.file) path = WriteFile("T.itf", *c.file);
    // Filled with a known name, one field and one child, because a successful import would replace
    // the first two and a partial one would show here.
    ComPtr<IKiv2FieldSet> set = EmptySet();
    ASSERT_EQ(set->AddField(NamedField(u"Keep").Get()), S_OK);
    ComPtr<IZLBindContext> child = New<IZLBindContext>(u"ZKiv2.Table", IID_IZLBindContext);
    ASSERT_EQ(set->AddChild(child.Get()), S_OK);
    EXPECT_EQ(LoadFile(set.Get(), path), c.result);
    EXPECT_EQ(Names(set.Get()), std::vector<std::string>{"Keep"});
    EXPECT_EQ(NameOf(set.Get()), "Scores");
    LONG children = 0;
    EXPECT_EQ(set->get_ChildCount(&children), S_OK);
    EXPECT_EQ(children, 1);
  }
}

}  // namespace
